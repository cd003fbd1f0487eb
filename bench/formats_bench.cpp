// Decoding an XBin of 5,000 rows (80 columns, run-length compressed, made here) against loading
// the same cells written as ANSI (an SGR every 8 cells, CR LF a row) through the interpreter on
// the tall page. Both count cells a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ansi/interpreter.h"
#include "tall_cells.h"
#include "host/formats/formats.h"
#include "platform/palette.h"

using namespace ansilink;

namespace {

// The generator leans on these values: the XBin header stores the width's high byte as 0, so
// kColumns must stay below 256, kRows must fit 16 bits, and kColumns must be a multiple of 8 for
// the groups of 8 to start at column 0 of each row.
constexpr int kRows = 5000, kColumns = 80;

struct Files {
    std::vector<std::uint8_t> xbin, ansi;
};

// Built on the first call and shared by both benchmarks. The fixed seed gives the same bytes in
// every run.
const Files& files() {
    static const Files f = [] {
        Files out;
        std::vector<std::uint8_t> cells;
        std::uint32_t seed = 1;
        const std::uint8_t glyphs[] = {0xDB, 0xDC, 0xDF, 0xB0, 0xB1, 0xB2, ' ', 'a'};
        for (int i = 0; i < kRows * kColumns; ++i) {
            seed = seed * 1103515245u + 12345u;
            const std::uint8_t attribute = static_cast<std::uint8_t>((seed >> 16) & 0x7F);
            cells.push_back(glyphs[(seed >> 24) & 7]);
            // An SGR sets a run of 8: the cells of a run share their attribute.
            cells.push_back(i % 8 ? cells[cells.size() - 2 - 1] : attribute);
        }
        // Width and height are little-endian words: 5000 is 0x1388, stored as 0x88, 0x13. Flag 4
        // marks compressed data, with no palette or font following the header.
        out.xbin = {'X', 'B', 'I', 'N', 0x1A, kColumns, 0, kRows & 0xFF, kRows >> 8, 16, 4};
        for (std::size_t i = 0; i < cells.size(); i += 128) {
            const std::size_t n = std::min<std::size_t>(128, cells.size() - i) / 2;
            // A count byte whose top two bits are clear introduces uncompressed pairs and holds
            // the number of cells less one: 128 bytes are 64 cells, written as 63.
            out.xbin.push_back(static_cast<std::uint8_t>(n - 1));
            out.xbin.insert(out.xbin.end(), cells.begin() + long(i), cells.begin() + long(i + 2 * n));
        }
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; c += 8) {
                const std::uint8_t a = cells[(std::size_t(r) * kColumns + c) * 2 + 1];
                // The leading 0 resets the previous group's attribute; without it, a bold set
                // there would carry over into a group with bit 3 clear.
                const std::string sgr = "\x1b[0;" + std::to_string(30 + palette::kPcToAnsi[a & 7]) + ";" +
                                        std::to_string(40 + palette::kPcToAnsi[(a >> 4) & 7]) + (a & 8 ? ";1m" : "m");
                out.ansi.insert(out.ansi.end(), sgr.begin(), sgr.end());
                for (int k = 0; k < 8 && c + k < kColumns - 1; ++k) out.ansi.push_back(cells[(std::size_t(r) * kColumns + c + k) * 2]);
            }
            out.ansi.push_back('\r');  // 79 characters and a line end: no wrap at column 81
            out.ansi.push_back('\n');
        }
        return out;
    }();
    return f;
}

void BM_XBinDecode(benchmark::State& state) {
    // Fetched before the loop so that building the inputs is not timed.
    const Files& f = files();
    Picture picture;
    std::string error;
    for (auto _ : state) {
        formats::readPicture(f.xbin, PictureFormat::XBin, {}, picture, error);
        benchmark::DoNotOptimize(picture.cells.data());
    }
    if (picture.height != kRows) state.SkipWithError("the XBin did not decode whole");
    state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}

using bench::growTall;
using bench::tallCells;

void BM_AnsiInterpreterTallPage(benchmark::State& state) {
    const Files& f = files();
    for (auto _ : state) {
        AnsiTerminal::resetForRun();
        // Clears the page but keeps any size it has reached. This comes before bind, since assign
        // may move the storage whose address bind receives.
        tallCells.assign(std::max<std::size_t>(tallCells.size(), 256 * 160), 0);
        TallPage::bind(tallCells.data(), tallCells.size(), growTall);
        TallPage::moveTo(1, 1);
        TallPage::feedBytes(f.ansi.data(), f.ansi.size());
        benchmark::DoNotOptimize(tallCells.data());
    }
    if (TallPage::highestRow < kRows) state.SkipWithError("the ANSI did not load whole");
    state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}

}  // namespace

BENCHMARK(BM_XBinDecode);
BENCHMARK(BM_AnsiInterpreterTallPage);
BENCHMARK_MAIN();
