// Reading a picture file of a format besides ANSI through the file services.
#include "host/formats/format_file.h"

#include <vector>

#include "platform/compat.h"
#include "platform/dos.h"

namespace ansilink::formats {

namespace {

// The bound is inclusive: a file of exactly 67108864 bytes is still read here, one byte more goes
// to the ANSI loader.
constexpr std::uint32_t kLargest = 64u << 20;
// Shared by loadFormatFile and the viewer's read callback. Both look at it when they read, so
// options set after registerViewReaders still take effect.
ReadOptions options;

}  // namespace

void setReadOptions(const ReadOptions& o) { options = o; }
const ReadOptions& readOptions() { return options; }

FileLoad loadFormatFile(std::string_view dosName, std::string_view name, Picture& picture, std::string& error,
                        const char* (*refuse)(const std::uint8_t* head, std::size_t length)) {
    BinaryFile file;
    file.open(dosName);
    if (file.fd < 0) {
        (void)ioResult();  // the ANSI loader opens it again and says why it cannot
        return FileLoad::Ansi;
    }
    const std::uint32_t size = file.fileSize();
    if (ioResult() != 0 || size > kLargest) {
        file.close();
        (void)ioResult();
        return FileLoad::Ansi;
    }
    std::vector<std::uint8_t> bytes(size);
    const std::uint32_t got = size ? file.read(bytes.data(), size) : 0;
    file.close();
    // An error code counts only when bytes are missing; after a full read it is dropped and the
    // file is used.
    if (std::uint16_t code = ioResult(); code != 0 && got < size) {
        error = "read error (DOS code " + std::to_string(code) + ")";
        return FileLoad::Damaged;
    }
    // Asked before the format is detected, so it can also refuse a file that would turn out to be
    // ANSI. It sees the bytes really read, not the size.
    if (const char* what = refuse ? refuse(bytes.data(), got) : nullptr) {
        error = what;
        return FileLoad::Refused;
    }
    const PictureFormat format = detectFormat(bytes, name);
    // Leaves picture and error untouched, since readPicture has not run yet.
    if (format == PictureFormat::Ansi) return FileLoad::Ansi;
    return readPicture(bytes, format, options, picture, error) ? FileLoad::Read : FileLoad::Damaged;
}

void registerViewReaders() {
    compat::PictureReaders readers;
    readers.detect = [](const std::uint8_t* head, std::size_t count, const std::uint8_t* sauce, const std::string& name) {
        return detectFormat(Bytes(head, count), sauce, name);
    };
    // Captures nothing: options has static storage, so the callback sees its current value.
    readers.read = [](const std::uint8_t* bytes, std::size_t count, PictureFormat format, Picture& out) {
        std::string error;  // the viewer shows what could be read
        (void)readPicture(Bytes(bytes, count), format, options, out, error);
    };
    compat::setPictureReaders(readers);
}

}  // namespace ansilink::formats
