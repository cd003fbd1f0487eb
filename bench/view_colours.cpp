// How near the viewer's 16 DAC colours come to the 24-bit colours of the corpus's pictures that
// carry them: each picture is loaded as the viewer loads it on the headless host (its page and
// DAC taken when the load has closed the file) and exported (each cell's own colour), and for every visible part of a cell with a colour
// of its own (the foreground of a glyph that is not blank, the background of one that is not a
// full block) the distance (8-bit RGB, Euclidean) between what the view shows and the cell's own
// colour is measured; beside it the distance of the 16-colour fallback the attribute alone gives
// (the text colours of the default DAC), the time the choice of 16 takes, and that of the
// viewer's whole load (the choice and the attributes rewritten at the file's close included).
//
//   build/bench/bench_view_colours [FILE...]   (default: the corpus's 24-bit pictures and a
//                                               gradient of 80,000 cells made here)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ansi/interpreter.h"
#include "ansi/viewer.h"
#include "app/test_support.h"
#include "host/export/export.h"
#include "host/formats/format_file.h"
#include "platform/compat.h"
#include "platform/frame.h"
#include "platform/palette.h"
#include "platform/picture.h"
#include "platform/view_colours.h"

using namespace ansilink;
using namespace testing_support;

namespace {

struct Viewed {
    std::vector<std::uint8_t> page;
    int columns = 80;
    double loadMs = 0;  // the viewer's load, its file's close (the choice and the rewrite) included
    Frame frame;
};

std::unique_ptr<Viewed> viewed;
std::string viewedName;

// The viewer's load of the picture, as viewFile makes it (the page and the interpreter as the
// show left them, in mode 3), and what it leaves on the page and in the DAC.
int viewOnly() {
    initConsole();
    AnsiTerminal::bindPage();
    setVideoMode(3);
    const auto start = std::chrono::steady_clock::now();
    loadViewedPicture(viewedName);
    viewed->loadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    viewed->page.assign(textMemory.bytes(), textMemory.bytes() + kTextMemoryBytes);
    viewed->columns = viewPage.columns;
    machine::snapshotFrame(viewed->frame);
    return 0;
}

double apart(std::uint32_t a, std::uint32_t b) {
    double d = 0;
    for (int shift : {16, 8, 0}) d += std::pow(double(a >> shift & 0xFF) - double(b >> shift & 0xFF), 2);
    return std::sqrt(d);
}

std::uint32_t dacRgb(const Frame& f, int colour) {
    const std::uint8_t* e = f.dac[f.attributePalette[colour]];
    return std::uint32_t(dacTo8(e[0])) << 16 | std::uint32_t(dacTo8(e[1])) << 8 | dacTo8(e[2]);
}

bool blank(std::uint8_t c) { return c == ' ' || c == 0 || c == 255; }

// A picture of many colours made here: 1,000 rows of 80 half blocks, each with a foreground and a
// background of its own from two smooth gradients.
std::string gradient() {
    std::string s;
    for (int row = 0; row < 1000; ++row) {
        for (int column = 0; column < 80; ++column) {
            char sequence[64];
            std::snprintf(sequence, sizeof sequence, "\x1b[1;%d;%d;%dt\x1b[0;%d;%d;%dt\xDF", column * 3, row / 4, 255 - column * 3,
                          row % 256, (column * 5) % 256, 128);
            s += sequence;
        }
    }
    return s;  // each row of 80 wraps to the next
}

void measure(const std::filesystem::path& file) {
    TempTree tree, scratch;
    const std::string name = "PIC" + file.extension().string();
    tree.file(name, file.empty() ? gradient() : readFile(file.string()));
    compat::configure(compat::usualSettings());
    formats::registerViewReaders();

    Picture picture;
    std::string error;
    if (!loadPictureFromHost(tree.path(name), true, picture, error) || !picture.hasCellColours()) {
        std::printf("%-28s no cell colours (%s)\n", file.filename().c_str(), error.c_str());
        return;
    }
    viewed = std::make_unique<Viewed>();
    RunSetup setup;
    setup.compat = compat::usualSettings();
    setup.drives = {{'C', tree.root()}};
    setup.entry = viewOnly;
    viewedName = name;
    const RunResult r = runProgramHeadless(setup, scratch);
    if (r.status != 0 || viewed->page.empty()) {
        std::printf("%-28s the view failed (%s)\n", file.filename().c_str(), r.outcome.error.c_str());
        return;
    }

    const Frame& f = viewed->frame;
    const auto text = palette::textColorsRgb();
    double viewError = 0, fallbackError = 0, worst = 0;
    long parts = 0;
    std::vector<viewcolours::Level> fg, bg;
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width && column < viewed->columns; ++column) {
            const std::size_t cell = std::size_t(row) * picture.width + column;
            const std::uint8_t character = picture.cells[cell * 2], attribute = picture.cells[cell * 2 + 1];
            const std::size_t at = (std::size_t(row) * viewed->columns + column) * 2 + 1;
            if (at >= viewed->page.size()) break;
            const std::uint8_t shown = viewed->page[at];
            const int fallbackBg = picture.iceColours ? attribute >> 4 : (attribute >> 4) & 7;
            const int shownBg = f.blinkEnabled ? (shown >> 4) & 7 : shown >> 4;
            const std::uint32_t ownFg = picture.foreground[cell], ownBg = picture.background[cell];
            const std::uint32_t fgColour = ownFg != Picture::kNoColour ? ownFg : text[attribute & 15];
            const std::uint32_t bgColour = ownBg != Picture::kNoColour ? ownBg : text[fallbackBg];
            if (!blank(character)) fg.push_back(viewcolours::levelOf(fgColour));
            if (character != 219) bg.push_back(viewcolours::levelOf(bgColour));
            if (ownFg != Picture::kNoColour && !blank(character)) {
                const double e = apart(dacRgb(f, shown & 15), ownFg);
                viewError += e, worst = std::max(worst, e), ++parts;
                fallbackError += apart(text[attribute & 15], ownFg);
            }
            if (ownBg != Picture::kNoColour && character != 219) {
                const double e = apart(dacRgb(f, shownBg), ownBg);
                viewError += e, worst = std::max(worst, e), ++parts;
                fallbackError += apart(text[fallbackBg], ownBg);
            }
        }
    const auto uses = viewcolours::countColours(fg, bg);
    const auto start = std::chrono::steady_clock::now();
    const viewcolours::Chosen chosen = viewcolours::choose(uses);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %4d x %-5d %5zu colours %-6s parts %7ld  view %6.2f (worst %6.1f)  fallback %6.2f  choice %.2f ms  load %.2f ms\n",
                file.empty() ? "(gradient, made here)" : file.filename().c_str(), picture.width, picture.height, uses.size(), chosen.exact ? "exact" : "chosen", parts,
                parts ? viewError / parts : 0, worst, parts ? fallbackError / parts : 0, ms, viewed->loadMs);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty()) {
        const std::filesystem::path corpus = ANSILINK_CORPUS_DIR;
        for (const char* n : {"ZII-RTXT.ans", "README.ans", "Brush.ans", "testcase.ans"}) files.push_back(corpus / n);
        files.push_back(corpus / ".." / "formats" / "bs-alove.tnd");
        files.emplace_back();  // the gradient
    }
    std::printf("mean distance (8-bit RGB) of each visible part with its own colour to what is shown\n");
    for (const auto& f : files) {
        if (!f.empty() && !std::filesystem::exists(f)) {
            std::printf("%-28s missing\n", f.filename().c_str());
            continue;
        }
        measure(f);
    }
    return 0;
}
