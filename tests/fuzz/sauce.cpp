// The SAUCE probe on arbitrary file contents and sizes, sparse files of up to 8 GiB included.
// Expected: a file of more than 128 bytes has its last 128 bytes copied into the entry, which
// becomes SauceFile exactly when they begin with "SAUCE"; a file of 128 bytes or less is not
// read; an entry already probed (or not PlainFile) is left alone; nothing stays open. A file of
// 4 GiB or more is seen by the file services as its first 4 GiB - 1 bytes, so the record is the
// 128 bytes before that offset.
#include <cstring>

#include "app/program.h"
#include "browser/catalog.h"
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/machine.h"

using namespace ansilink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string drive = [] {
        std::string d = fuzzsupport::scratchRoot() + "/sauce";
        mkdir(d.c_str(), 0755);
        return d;
    }();
    static const std::string path = drive + "/F.ANS";
    fuzzsupport::Reader in{data, size};
    std::uint8_t mode = in.byte();
    std::uint64_t offset = 0;
    if (mode & 1) {
        offset = in.u32() & 0x0FFFFFFF;  // up to 256 MiB of hole before the content
        if (mode & 2) offset += 0xFFFFFF00u - (offset & 0xFFFF);  // around and past the 4 GiB line
        if (mode & 8) offset += 0x100000000ull;
    }
    std::string_view content = in.rest();
    fuzzsupport::writeFile(path, "");
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
        FUZZ_CHECK(ftruncate(fd, static_cast<off_t>(offset)) == 0);
        FUZZ_CHECK(pwrite(fd, content.data(), content.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
    std::uint64_t fileBytes = offset + content.size();
    auto byteAt = [&](std::uint64_t p) -> std::uint8_t {
        return p >= offset && p < fileBytes ? static_cast<std::uint8_t>(content[p - offset]) : 0;
    };

    static bool ready = [] {
        machine::reset(ClockKind::Virtual);
        // The program's start state, as the browser sees it when it probes (this also makes the
        // linker take the program's module before the browser's, which refers to it).
        fileMask = "*.*";
        lastDriveLetter = 'C';
        return true;
    }();
    (void)ready;
    resetFileServices({{'C', drive}}, {});
    // The probe reads plain files: content that happens to be an archive would make F.ANS a
    // folder (the packs target covers that).
    setPacksEnabled(false);
    int descriptors = fuzzsupport::openDescriptors();

    CatalogEntry entry;
    entry.name = (mode & 16) ? "f.ans" : "F.ANS";  // the services take a name in any case
    entry.kind = PlainFile;
    entry.probed = (mode & 4) ? 1 : 0;
    std::memset(entry.sauceRecord, 0xA5, sizeof entry.sauceRecord);
    bool probes = entry.probed == 0;
    probeSauce(entry);

    FUZZ_CHECK(entry.probed == 1);
    std::uint64_t seen = fileBytes >= 0xFFFFFFFFull ? 0xFFFFFFFFull : fileBytes;
    if (!probes || seen <= 128) {
        FUZZ_CHECK(entry.kind == PlainFile);
        for (std::uint8_t b : entry.sauceRecord) FUZZ_CHECK(b == 0xA5);
    } else {
        std::uint8_t expected[128];
        for (int i = 0; i < 128; ++i) expected[i] = byteAt(seen - 128 + static_cast<std::uint64_t>(i));
        FUZZ_CHECK(std::memcmp(entry.sauceRecord, expected, 128) == 0);
        bool sauce = std::memcmp(expected, "SAUCE", 5) == 0;
        FUZZ_CHECK(entry.kind == (sauce ? SauceFile : PlainFile));
    }
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    (void)ioResult();
    return 0;
}
