// The whole-picture loading (--rows=all): file bytes -> TextFile -> token loop -> interpreter on
// the tall page that grows.
//
// Each input is written to a file and loaded with loadWholePicture, as the exports load it. A
// second load runs over the same bytes in memory through the token rules (as in load.cpp) and
// feeds the tall page byte by byte through feedByte, the general path. Both must leave the same
// cells, cursor, highestRow, attribute and escape state: the short cuts of feedBytes, the growing
// of the page and the file's buffering add nothing of their own. Every cell write is checked, and
// the page never grows past its bound.
#include <cstring>
#include <vector>

#include "ansi/interpreter.h"
#include "app/virtual_pc.h"
#include "ansi/viewer.h"
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

std::vector<std::uint8_t> cells;

std::uint8_t* grow(std::size_t bytes, std::size_t& capacity) {
    FUZZ_CHECK(bytes <= TallPage::kMaxBytes);
    cells.resize(std::max(bytes, std::min(cells.size() * 2, TallPage::kMaxBytes)), 0);
    capacity = cells.size();
    return cells.data();
}

void bindFresh() {
    cells.assign(256 * 160, 0);
    TallPage::bind(cells.data(), cells.size(), grow);
}

struct Snapshot {
    std::vector<std::uint8_t> page;
    std::int16_t cursorX;
    std::int32_t cursorY;
    std::uint32_t highestRow;
    std::uint8_t attribute;
    EscapeState state;
    BoundedString<255> parameters;
};

void take(Snapshot& s) {
    s.page.assign(cells.begin(), cells.end());
    // Trailing zeros are the same as cells never grown into.
    while (!s.page.empty() && s.page.back() == 0) s.page.pop_back();
    s.cursorX = TallPage::cursorX;
    s.cursorY = TallPage::cursorY;
    s.highestRow = TallPage::highestRow;
    s.attribute = currentAttribute;
    s.state = AnsiTerminal::escapeState;
    s.parameters = AnsiTerminal::parameters;
}

Snapshot fromFile, fromModel;

bool plainCharacter(std::uint8_t b) { return !(b >= 7 && b <= 13) && b != 27; }

void feedChecked(std::uint8_t b) {
    const bool writes = AnsiTerminal::escapeState == EscapeState::Normal && plainCharacter(b);
    const std::int16_t x = TallPage::cursorX;
    const std::int32_t y = TallPage::cursorY;
    const std::uint8_t attribute = currentAttribute;
    TallPage::feedByte(b);
    FUZZ_CHECK(TallPage::capacity <= TallPage::kMaxBytes);
    if (!writes) return;
    const std::int64_t at = (std::int64_t(y) - 1) * 160 + (std::int64_t(x) - 1) * 2;
    if (at >= 0 && at + 2 <= static_cast<std::int64_t>(TallPage::kMaxBytes)) {
        FUZZ_CHECK(static_cast<std::size_t>(at) + 2 <= cells.size());
        FUZZ_CHECK(cells[at] == b && cells[at + 1] == attribute);
    }
    if (x >= 1 && x <= 80 && y >= 1) FUZZ_CHECK(TallPage::highestRow >= static_cast<std::uint32_t>(y));
}

void modelLoad(const std::uint8_t* data, std::size_t size) {
    AnsiTerminal::resetForRun();
    bindFresh();
    setTextColor(7);
    setTextBackground(0);
    TallPage::highestRow = 0;
    TallPage::moveTo(1, 1);
    std::size_t pos = 0;
    auto atEof = [&] { return pos >= size || data[pos] == 26; };
    auto atEoln = [&] { return atEof() || data[pos] == 13; };
    while (!atEof() && TallPage::highestRow < TallPage::kMaxRows) {
        std::uint8_t token[255];
        std::size_t length = 0;
        std::uint8_t c;
        for (;;) {
            if (length == sizeof token) break;  // full: the next character begins the next token
            c = atEof() ? 26 : data[pos++];
            if (c != 12) token[length++] = c;
            if (atEoln() || c == ' ' || c == 'm') break;
        }
        for (std::size_t i = 0; i < length; ++i) feedChecked(token[i]);
        if (atEoln() && !atEof()) {
            while (pos < size && data[pos] != 26) {
                if (data[pos++] == 13) {
                    if (pos < size && data[pos] == 10) ++pos;
                    break;
                }
            }
            TallPage::cursorY = static_cast<std::int32_t>(static_cast<std::uint32_t>(TallPage::cursorY) + 1u);
            TallPage::cursorX = 1;
        }
    }
}

void drainSound() {
    SoundEvent events[256];
    while (machine::drainSoundEvents(events, 256) == 256) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string drive = [] {
        std::string d = fuzzsupport::scratchRoot() + "/load_tall";
        mkdir(d.c_str(), 0755);
        return d;
    }();
    fuzzsupport::writeFile(drive + "/PIC.ANS", data, size);
    int descriptors = fuzzsupport::openDescriptors();

    // The picture is read as stored (packs off): content that happens to be an archive would make
    // PIC.ANS a folder (the packs target covers that).
    resetVirtualPc({.drives = {{'C', drive}}});
    bindFresh();
    FUZZ_CHECK(loadWholePicture("C:\\PIC.ANS"));
    FUZZ_CHECK(ioResult() == 0);
    take(fromFile);
    drainSound();

    modelLoad(data, size);
    take(fromModel);
    drainSound();

    FUZZ_CHECK(fromFile.highestRow == fromModel.highestRow);
    FUZZ_CHECK(fromFile.cursorX == fromModel.cursorX && fromFile.cursorY == fromModel.cursorY);
    FUZZ_CHECK(fromFile.attribute == fromModel.attribute);
    FUZZ_CHECK(fromFile.state == fromModel.state);
    FUZZ_CHECK(fromFile.parameters == fromModel.parameters);
    FUZZ_CHECK(fromFile.page == fromModel.page);
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    return 0;
}
