/*
 * Exports a text picture as a 16-colour PNG without opening a window. The picture is loaded into
 * the machine's text page, drawn as one colour number per pixel, and paired with the palette taken
 * from a machine snapshot. The encoder packs two pixels into a byte and writes to a temporary
 * file, which takes the target's name only after encoding, flushing and closing have all
 * succeeded.
 */
#include "host/sdl/png_export.h"

#include <png.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ansi/ansi_terminal.h"
#include "assets/assets.h"
#include "host/host.h"
#include "host/sdl/vga_render.h"
#include "platform/pc.h"

namespace ansilink {

std::vector<std::uint8_t> drawPictureIndexed(const std::uint8_t* page, int rowCount, const std::uint8_t* font,
                                             int cellWidth) {
    vga::TextScreen screen;
    screen.cells = page;
    screen.rowCount = rowCount;
    screen.lineCount = rowCount * vga::kCellHeight;
    const int width = kTextColumns * cellWidth;
    std::vector<std::uint8_t> pixels(std::size_t(width) * screen.lineCount);
    std::uint8_t numbers[16];
    // With each colour standing for its own number, drawText writes palette indexes instead of
    // RGB: attribute 0x1E gives pixels of 14 on 1.
    for (int i = 0; i < 16; ++i) numbers[i] = static_cast<std::uint8_t>(i);
    vga::drawText(screen, font, cellWidth, numbers, pixels.data(), width);
    return pixels;
}

namespace {

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Runs on every return from encode, including the one after a libpng error. If the info struct
    // could not be made, info is still null and no address is passed for it.
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// libpng requires its error handler not to return, so this one stores the message and jumps back
// to the setjmp in encode.
void pngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Encodes into an open file; false with error set when libpng or the file fails.
bool encode(std::FILE* file, const std::vector<std::uint8_t>& pixels, int width, int height,
            const std::uint32_t colours[16], std::string& error) {
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
    if (!w.png) { error = "out of memory"; return false; }
    w.info = png_create_info_struct(w.png);
    if (!w.info) { error = "out of memory"; return false; }
    // Two pixels share a byte and an odd width rounds up, so 5 pixels take 3 bytes. Allocated
    // before setjmp, so that the jump back skips no destructor and the buffer is freed on return.
    std::vector<std::uint8_t> packed(std::size_t((width + 1) / 2));
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_init_io(w.png, file);
    png_set_IHDR(w.png, w.info, width, height, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i) {
        // Colours are 0xAARRGGBB and each cast keeps the low eight bits: 0xFFAA5500 gives AA, 55,
        // 00, and the alpha is dropped.
        palette[i].red = static_cast<png_byte>(colours[i] >> 16);
        palette[i].green = static_cast<png_byte>(colours[i] >> 8);
        palette[i].blue = static_cast<png_byte>(colours[i]);
    }
    png_set_PLTE(w.png, w.info, palette, 16);
    // Palette pictures gain nothing from the row filters; a fast deflate level keeps the export
    // quick while the long runs of equal cells still compress well.
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(w.png, 1);
    png_write_info(w.png, w.info);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + std::size_t(y) * width;
        for (int x = 0; x < width; x += 2) {
            const std::uint8_t right = x + 1 < width ? row[x + 1] : 0;
            // The left pixel goes in the high four bits: 7 then 1 packs to 0x71. An odd width pads
            // the last byte with 0.
            packed[x / 2] = static_cast<std::uint8_t>((row[x] << 4) | (right & 0x0F));
        }
        png_write_row(w.png, packed.data());
    }
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

bool writeIndexedPng(const std::string& path, const std::vector<std::uint8_t>& pixels, int width, int height,
                     const std::uint32_t colours[16], std::string& error) {
    // Written beside the target and renamed into place, so a failed write leaves no partial file
    // and an existing file stays as it was.
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the X's in temp itself, so the later unlink and rename use the name really
    // created.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The umask can only be read by setting it, so it is put back at once. mkstemp creates the
    // file private to its owner; a mask of 022 turns that into the usual 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        error = std::strerror(errno);
        // Without a stream the descriptor still has to be closed here; once fdopen succeeds,
        // fclose closes it.
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool ok = encode(file, pixels, width, height, colours, error);
    // Buffered bytes may reach the disk only now, so a full disk can first show here or in fclose.
    // Testing ok second means both calls always run, while the first error's message is kept.
    if (std::fflush(file) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temp.c_str());
    return ok;
}

int runPngExport(const HostOptions& options) {
    std::string error;
    if (!loadPictureFromHost(options.exportInput, error)) {
        std::fprintf(stderr, "ansilink: cannot read %s: %s\n", options.exportInput.c_str(), error.c_str());
        return 1;
    }
    // An empty picture still exports one row, since a PNG may not have zero height.
    const int rows = std::max<int>(1, AnsiTerminal::highestRow);
    const int width = kTextColumns * options.fontWidth;
    std::vector<std::uint8_t> pixels = drawPictureIndexed(textPage.bytes, rows, font8x16, options.fontWidth);
    // The colours of the machine the picture was loaded on: the default DAC through the default
    // attribute palette.
    auto frame = std::make_unique<Frame>();
    machine::snapshotFrame(*frame);
    std::uint32_t colours[16];
    vga::textColours(*frame, colours);
    if (!writeIndexedPng(options.exportOutput, pixels, width, rows * vga::kCellHeight, colours, error)) {
        std::fprintf(stderr, "ansilink: cannot write %s: %s\n", options.exportOutput.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace ansilink
