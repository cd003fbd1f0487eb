// The ANSI interpreter's records and their byte-wise operations. The grammar is in
// interpreter_grammar.h, the two pages it writes in interpreter_pages.h, and the larger steps of
// feedBytes in interpreter_fast_path.cpp.
#include "ansi/interpreter.h"

#include "ansi/interpreter_grammar.h"

namespace ansilink {

// The two page records and the colour record are static, so a load continues from whatever the
// last one left unless a bind or reset runs first. An escape sequence split between two feed calls
// therefore still completes.
std::int16_t AnsiTerminal::cursorX = 0;
std::int16_t AnsiTerminal::cursorY = 0;
std::uint16_t AnsiTerminal::highestRow = 0;
TextPage* AnsiTerminal::page = nullptr;
EscapeState AnsiTerminal::escapeState = EscapeState::Normal;
BoundedString<255> AnsiTerminal::parameters;
std::uint8_t AnsiTerminal::savedX = 0;
std::uint8_t AnsiTerminal::savedY = 0;

std::int16_t TallPage::cursorX = 0;
std::int32_t TallPage::cursorY = 0;
std::uint32_t TallPage::highestRow = 0;
std::int16_t TallPage::savedX = 0;
int TallPage::columns = 80;
std::int32_t TallPage::savedY = 0;
std::uint8_t* TallPage::cells = nullptr;
std::size_t TallPage::capacity = 0;
TallPage::Grow TallPage::grow = nullptr;

// The empty mark is kNone rather than zero, because 0x000000 is a real colour, black.
std::uint32_t TrueColours::foreground = TrueColours::kNone;
std::uint32_t TrueColours::background = TrueColours::kNone;
std::uint32_t* TrueColours::planes = nullptr;
std::size_t TrueColours::capacity = 0;
TrueColours::Grow TrueColours::grow = nullptr;
bool TrueColours::used = false;

void TrueColours::bind(std::uint32_t* boundPlanes, std::size_t entries, Grow growPlanes) {
    planes = boundPlanes;
    // Null planes count as zero entries whatever size was passed, so reach then succeeds only for
    // zero entries or through grow.
    capacity = boundPlanes ? entries : 0;
    grow = growPlanes;
    used = false;
}

void TrueColours::beginLoad() {
    foreground = background = kNone;
    used = false;
}

bool TrueColours::reach(std::size_t entries) {
    // grow updates capacity by reference, so the test below sees the new size: with 4000 entries
    // held and 4002 wanted, the result is true only if grow raised capacity to at least 4002.
    if (entries > capacity && grow) planes = grow(entries, capacity);
    return entries <= capacity;
}

namespace {

using namespace interpreter;

// A record's cursor, highest row and saved cursor back to zero.
template <class Record>
void zeroCursor() {
    Record::cursorX = 0;
    Record::cursorY = 0;
    Record::highestRow = 0;
    Record::savedX = 0;
    Record::savedY = 0;
}

}  // namespace

void AnsiTerminal::bindPage() { page = &textPage; }

void AnsiTerminal::resetForRun() {
    zeroCursor<AnsiTerminal>();
    // bindPage has to run again after this to restore the pointer.
    page = nullptr;
    escapeState = EscapeState::Normal;
    parameters.clear();
}

void AnsiTerminal::moveTo(std::uint8_t column, std::uint8_t row) { place<ViewerPagePolicy>(cursorX, cursorY, column, row); }

void AnsiTerminal::feedByte(std::uint8_t byte, ReadingRules rules) {
    // The run-time choice of rules becomes a template argument here, so the grammar tests it at
    // compile time.
    if (rules == ReadingRules::Today) feedOne<ReadBy<ViewerPagePolicy, ReadingRules::Today>>(byte);
    else feedOne<ReadBy<ViewerPagePolicy, ReadingRules::Period>>(byte);
}

void TallPage::bind(std::uint8_t* zeroedCells, std::size_t bytes, Grow growCells) {
    cells = zeroedCells;
    capacity = bytes;
    grow = growCells;
    // Columns and rows count from 1, so zero is a position before the first cell. The width,
    // escape state and parameters are left as they were.
    zeroCursor<TallPage>();
}

void TallPage::moveTo(std::uint8_t column, std::int32_t row) { place<TallPagePolicy>(cursorX, cursorY, column, row); }

void TallPage::feedByte(std::uint8_t byte, ReadingRules rules) {
    if (rules == ReadingRules::Today) feedOne<ReadBy<TallPagePolicy, ReadingRules::Today>>(byte);
    else feedOne<ReadBy<TallPagePolicy, ReadingRules::Period>>(byte);
}

}  // namespace ansilink
