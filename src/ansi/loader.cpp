// Loading a picture: the file is read as text and handed to the interpreter one token at a time.
// A token ends at a space, at an "m" (the end of most colour sequences), at a line end, or once it
// holds 255 characters (the next one then begins the next token); the line break itself is
// consumed here and moves the interpreter's cursor to the start of the next row. The row limit is
// tested between tokens.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ansi/interpreter.h"
#include "ansi/viewer.h"
#include "platform/compat.h"
#include "platform/dos.h"
#include "platform/picture.h"
#include "platform/reading_rules.h"

namespace ansilink {

namespace {

constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint16_t kRowLimit = 255;

BoundedString<255> token;  // the characters read since the last hand-over
TextFile loadFile;         // the file loadPicture reads

// Where a token's bytes lie: in the file's buffer itself when they could be handed over in place,
// else in `token`.
struct TokenBytes {
    const std::uint8_t* bytes;
    std::size_t length;
};

// Whether a form feed is dropped from its token (the period rules) or enters it (today's).
template <ReadingRules R>
constexpr bool isDropped(std::uint8_t c) {
    return R == ReadingRules::Period && c == kFormFeed;
}

inline bool endsToken(std::uint8_t c, std::uint8_t next) { return c == ' ' || c == 'm' || next == 13 || next == 26; }

// Reads one token. While at least two bytes wait in the file's buffer, the next byte and the one
// behind it (which atEoln would look at) are taken from the buffered bytes; near their end the
// file's own operations read and refill. The loop never reads at a byte 26, since atEoln ends
// the token before one. A token that holds 255 characters is full and ends there: the character
// that would follow is left in the file to begin the next token, so a long run loses nothing. A
// token with no form feed, all buffered, is handed over in place.
template <ReadingRules R>
TokenBytes readToken(TextFile& file) {
    constexpr std::size_t kFull = token.capacity;
    std::span<const std::uint8_t> waiting = file.buffered();
    const std::uint8_t* bytes = waiting.data();
    std::uint32_t pos = 0;
    bool ended = false;
    while (pos + 1 < waiting.size() && pos < kFull) {
        const std::uint8_t c = bytes[pos];
        if (isDropped<R>(c) || c == 26) break;
        ++pos;
        if (endsToken(c, bytes[pos])) {
            ended = true;
            break;
        }
    }
    file.consume(pos);
    if (ended || pos == kFull) return {bytes, pos};

    // The general case: collect into `token`, dropping form feeds.
    std::size_t length = pos;
    std::memcpy(token.chars, bytes, length);
    while (!ended && length < kFull) {
        waiting = file.buffered();
        bytes = waiting.data();
        pos = 0;
        while (pos + 1 < waiting.size() && length < kFull) {
            const std::uint8_t c = bytes[pos];
            if (c == 26) break;
            ++pos;
            if (!isDropped<R>(c)) token.chars[length++] = static_cast<char>(c);
            if (endsToken(c, bytes[pos])) {
                ended = true;
                break;
            }
        }
        file.consume(pos);
        if (ended || length == kFull) break;
        const std::uint8_t c = file.readChar();
        if (!isDropped<R>(c)) token.chars[length++] = static_cast<char>(c);
        ended = file.atEoln() || c == ' ' || c == 'm';
    }
    token.length = static_cast<std::uint8_t>(length);
    token.chars[length] = 0;
    return {reinterpret_cast<const std::uint8_t*>(token.chars), length};
}

// The line end that the viewer finds: the break is consumed and the cursor goes to the next row.
// A CR with the byte behind it buffered is consumed in place, with the LF when that is the byte;
// anything else (the buffer's edge) is left to skipLine.
template <class Terminal>
void lineEnd(TextFile& file) {
    const std::span<const std::uint8_t> next = file.buffered();
    if (next.size() >= 2 && next[0] == 13) file.consume(next[1] == 10 ? 2 : 1);
    else file.skipLine();
    using Row = decltype(Terminal::cursorY);
    using Wide = std::make_unsigned_t<Row>;
    Terminal::cursorY = static_cast<Row>(static_cast<Wide>(Terminal::cursorY) + 1u);
    Terminal::cursorX = 1;
}

// For 16 bytes: a bit for each byte that ends a token (a space or an "m") and for each that
// stops a stretch (CR, Ctrl-Z, form feed).
template <ReadingRules R>
inline void blockMasks(const std::uint8_t* block, std::uint32_t& enders, std::uint32_t& stops) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i end = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('m')));
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(13)), _mm_cmpeq_epi8(v, _mm_set1_epi8(26)));
    if constexpr (R == ReadingRules::Period) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(kFormFeed)));
    enders = static_cast<std::uint32_t>(_mm_movemask_epi8(end));
    stops = static_cast<std::uint32_t>(_mm_movemask_epi8(stop));
#else
    enders = stops = 0;
    for (int k = 0; k < 16; ++k) {
        const std::uint8_t c = block[k];
        if (c == ' ' || c == 'm') enders |= 1u << k;
        if (c == 13 || c == 26 || isDropped<R>(c)) stops |= 1u << k;
    }
#endif
}

// A stretch of whole tokens at the start of `bytes` (a token start) that the token loop would
// hand to the interpreter unchanged and in order: no CR, Ctrl-Z or form feed inside, and no
// token long enough to meet the 255-character limit. It ends before the first CR or Ctrl-Z (the
// last token ends there, at the line end the loop finds) or, when a form feed, an over-long token
// or the end of the bytes comes first, behind the last space or "m" before it. Returns its
// length; 0 when no whole token qualifies (the token loop then reads one token the general way).
// A run of 255 characters with no space or "m" fills a token, which readToken ends there.
constexpr std::ptrdiff_t kLongRun = 255;

// The offset of the first CR, Ctrl-Z or form feed in the bytes, or `waiting` when none is there.
template <ReadingRules R>
std::size_t firstStop(const std::uint8_t* bytes, std::size_t waiting) {
    std::size_t at = 0;
    std::uint32_t enders, stops;
    for (; at + 16 <= waiting; at += 16) {
        blockMasks<R>(bytes + at, enders, stops);
        if (stops) return at + static_cast<std::size_t>(__builtin_ctz(stops));
    }
    for (; at < waiting; ++at)
        if (bytes[at] == 13 || bytes[at] == 26 || isDropped<R>(bytes[at])) return at;
    return waiting;
}

template <ReadingRules R>
std::size_t wholeTokens(const std::uint8_t* bytes, std::size_t waiting) {
    // The usual case, a line shorter than any run that could be too long: it is all whole tokens
    // up to its CR or Ctrl-Z; before a form feed or the end of the bytes it is cut behind its
    // last space or "m".
    const std::size_t stop = firstStop<R>(bytes, waiting < kLongRun ? waiting : kLongRun);
    if (stop < static_cast<std::size_t>(kLongRun) && stop < waiting) {
        if (!isDropped<R>(bytes[stop])) return stop;
    }
    if (stop < static_cast<std::size_t>(kLongRun)) {
        std::size_t end = stop;
        while (end > 0 && bytes[end - 1] != ' ' && bytes[end - 1] != 'm') --end;
        return end;
    }
    std::ptrdiff_t lastEnder = -1;
    for (std::size_t at = 0; at < waiting; at += 16) {
        const std::uint8_t* block = bytes + at;
        std::uint8_t tail[16];
        if (waiting - at < 16) {
            // Zero fills the rest: a zero neither ends a token nor stops the stretch.
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, block, waiting - at);
            block = tail;
        }
        std::uint32_t enders, stops;
        blockMasks<R>(block, enders, stops);
        const int stop = stops ? __builtin_ctz(stops) : 16;
        enders &= (1u << stop) - 1;
        if (enders) {
            const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(at) + __builtin_ctz(enders);
            if (first - lastEnder - 1 >= kLongRun) return static_cast<std::size_t>(lastEnder + 1);
            lastEnder = static_cast<std::ptrdiff_t>(at) + 31 - __builtin_clz(enders);
        }
        const std::ptrdiff_t runEnd = static_cast<std::ptrdiff_t>(at) + stop;  // one behind the run
        if (runEnd - lastEnder - 1 >= kLongRun) return static_cast<std::size_t>(lastEnder + 1);
        if (stops) {
            if (isDropped<R>(block[stop])) return static_cast<std::size_t>(lastEnder + 1);
            return static_cast<std::size_t>(runEnd);
        }
    }
    return static_cast<std::size_t>(lastEnder + 1);
}

// Hands over a stretch of whole tokens (the first `length` of the file's buffered `bytes`) in one
// call. Only the row limit, tested at every token
// boundary, needs care: once highestRow reaches 255 the rest of the token that reached it goes
// on, and loading ends after it.
template <class Terminal, ReadingRules R>
void loadStretch(TextFile& file, const std::uint8_t* bytes, std::size_t length, std::uint32_t rowLimit) {
    std::size_t fed = Terminal::feedBytesUntilRow(bytes, length, rowLimit, R);
    if (fed < length && bytes[fed - 1] != ' ' && bytes[fed - 1] != 'm') {
        std::size_t tokenEnd = fed;
        while (tokenEnd < length && bytes[tokenEnd] != ' ' && bytes[tokenEnd] != 'm') ++tokenEnd;
        if (tokenEnd < length) ++tokenEnd;  // the ending character belongs to the token
        Terminal::feedBytes(bytes + fed, tokenEnd - fed, R);
        fed = tokenEnd;
    }
    file.consume(static_cast<std::uint32_t>(fed));
}

// The token loop on either page: the viewer's (AnsiTerminal, 255 rows) or a tall one.
template <class Terminal, ReadingRules R>
void loadTokensOn(TextFile& file, std::uint32_t rowLimit) {
    // The first test goes through the file itself: it also answers for a code left pending.
    if (file.atEof()) return;
    while (Terminal::highestRow < rowLimit) {
        const std::span<const std::uint8_t> waiting = file.buffered();
        const std::size_t stretch = wholeTokens<R>(waiting.data(), waiting.size());
        if (stretch) {
            loadStretch<Terminal, R>(file, waiting.data(), stretch, rowLimit);
        } else {
            const TokenBytes t = readToken<R>(file);  // a full token ends; a period form feed is dropped
            Terminal::feedBytes(t.bytes, t.length, R);
        }
        if (file.atEoln() && !file.atEof()) lineEnd<Terminal>(file);
        if (file.atEof()) break;
    }
}

}  // namespace

// The token loop by the rules the host chose, asked once where the load starts.
template <class Terminal>
void loadTokensByRules(TextFile& file, std::uint32_t rowLimit) {
    if (todaysArtRules()) loadTokensOn<Terminal, ReadingRules::Today>(file, rowLimit);
    else loadTokensOn<Terminal, ReadingRules::Period>(file, rowLimit);
}

void loadTokens(TextFile& file) { loadTokensByRules<AnsiTerminal>(file, kRowLimit); }

namespace {

// The 24-bit colours of a format picture's row r (TundraDraw's) into the planes a loader bound
// (TrueColours), at the offsets of the row's cells on the page.
template <class Terminal>
void placeCellColours(const Picture& picture, std::uint32_t r, std::size_t columns, std::size_t pageColumns) {
    using C = TrueColours;
    if (C::planes == nullptr) return;
    const std::size_t from = std::size_t(r) * static_cast<std::size_t>(picture.width);
    for (std::size_t c = 0; c < columns; ++c) {
        std::size_t at = (std::size_t(r) * pageColumns + c) * 2;
        if constexpr (!std::is_same_v<Terminal, TallPage>) at &= 0xFFFF;
        if (!C::reach(at + 2)) return;
        C::planes[at] = picture.foreground[from + c];
        C::planes[at + 1] = picture.background[from + c];
        if (C::planes[at] != C::kNone || C::planes[at + 1] != C::kNone) C::used = true;
    }
}

// A picture the file services read in a format besides ANSI (host side): its rows go onto the
// page as they are, up to the row limit and the page's width, and highestRow is the last of them.
template <class Terminal>
void placePicture(const Picture& picture, std::uint32_t rowLimit) {
    const std::uint32_t rows = std::min<std::uint32_t>(static_cast<std::uint32_t>(picture.height), rowLimit);
    const std::size_t pageColumns = std::is_same_v<Terminal, TallPage> ? TallPage::columns : 80;
    const std::size_t columns = std::min<std::size_t>(static_cast<std::size_t>(picture.width), pageColumns);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* from = picture.row(static_cast<int>(r));
        if constexpr (std::is_same_v<Terminal, TallPage>) {
            const std::size_t at = std::size_t(r) * pageColumns * 2;
            if (at + pageColumns * 2 > TallPage::capacity && TallPage::grow)
                TallPage::cells = TallPage::grow(at + pageColumns * 2, TallPage::capacity);
            if (at + columns * 2 > TallPage::capacity) break;
            std::memcpy(TallPage::cells + at, from, columns * 2);
        } else {
            for (std::size_t i = 0; i < columns * 2; ++i) textPage.bytes[(std::size_t(r) * 160 + i) & 0xFFFF] = from[i];
        }
        if (picture.hasCellColours()) placeCellColours<Terminal>(picture, r, columns, pageColumns);
    }
    Terminal::highestRow = static_cast<decltype(Terminal::highestRow)>(rows);
}

// Opens the file and feeds it to the interpreter on Terminal's page from light grey on black at
// row 1, column 1, as the viewer loads a picture; false when the open fails (its code read, and
// so cleared, at once: the load is judged by this open alone).
// The viewer's load (viewing) binds the planes the view offers for its cells' 24-bit colours and
// tells the view the rows it reached before the file is closed.
template <class Terminal>
bool loadOn(std::string_view dosName, std::uint32_t rowLimit, bool viewing = false) {
    loadFile.open(dosName);
    const bool opened = loadFile.isOpen();
    if (!opened) (void)ioResult();
    if (viewing) {
        std::size_t entries = 0;
        ColourPlanesGrow grow = nullptr;
        std::uint32_t* planes = opened ? viewColourPlanes(entries, grow) : nullptr;
        TrueColours::bind(planes, entries, grow);
    }
    setTextColor(7);
    setTextBackground(0);
    TrueColours::beginLoad();
    Terminal::highestRow = 0;
    Terminal::moveTo(1, 1);
    // Today's rules: the tall page is as wide as the picture's SAUCE record (or its format) says.
    // A page of fixed cells (the viewer's over the text memory) holds as many rows as fit.
    if constexpr (std::is_same_v<Terminal, TallPage>) {
        TallPage::columns = opened && todaysArtRules() ? todaysPictureWidth() : 80;
        if (!TallPage::grow)
            rowLimit = std::min<std::uint32_t>(rowLimit, static_cast<std::uint32_t>(TallPage::capacity / (2u * TallPage::columns)) - 1);
        // The viewer's whole page: shown at its width from the start, as the picture loads.
        if (viewing) {
            viewPage = ViewPage{true, TallPage::columns, 0};
            setDisplayStart(0);
        }
    }
    if (!opened) return false;
    if (const Picture* picture = openedPicture()) placePicture<Terminal>(*picture, rowLimit);
    else loadTokensByRules<Terminal>(loadFile, rowLimit);
    // The rest of the token that reached the limit may have gone a row or two further; a page of
    // fixed cells shows no row it could not hold.
    if constexpr (std::is_same_v<Terminal, TallPage>)
        if (!TallPage::grow) TallPage::highestRow = std::min(TallPage::highestRow, rowLimit);
    if (viewing) noteViewRows(Terminal::highestRow);
    loadFile.close();
    return true;
}

}  // namespace

bool loadPicture(std::string_view dosName, LoadStart start) {
    if (start == LoadStart::Fresh) {
        std::memset(textPage.bytes, 0, sizeof textPage.bytes);
        AnsiTerminal::resetForRun();
        AnsiTerminal::bindPage();
    }
    return loadOn<AnsiTerminal>(dosName, kRowLimit, start == LoadStart::AsLeft);
}

ViewPage viewPage;

std::uint32_t viewedRows() { return viewPage.whole ? TallPage::highestRow : AnsiTerminal::highestRow; }

bool loadViewedPicture(std::string_view dosName) {
    viewPage = ViewPage{};
    if (!todaysArtRules()) return loadPicture(dosName, LoadStart::AsLeft);
    // Today's rules: the whole text memory is the page, every cell of it as clearScreen left the
    // screen's, its rows as wide as the picture.
    std::uint8_t* memory = textMemory.bytes();
    const std::uint8_t cleared[2] = {memory[0], memory[1]};
    for (std::uint32_t at = 0; at < kTextMemoryBytes; at += 2) std::memcpy(memory + at, cleared, 2);
    TallPage::bind(memory, kTextMemoryBytes, nullptr);
    return loadOn<TallPage>(dosName, TallPage::kMaxRows, true);
}

bool loadWholePicture(std::string_view dosName) {
    AnsiTerminal::resetForRun();
    return loadOn<TallPage>(dosName, TallPage::kMaxRows);
}

}  // namespace ansilink
