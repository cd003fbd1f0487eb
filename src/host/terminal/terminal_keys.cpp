/*
 * Turns raw terminal bytes into key, interrupt, mouse and mode-report events. feed appends bytes
 * to pending_ and drain takes one unit after another off its front through decodeOne, which
 * returns how many bytes it used, or 0 to wait for more. What is left stays in pending_ for the
 * next feed, or until tick finds the timeout passed and forces a decision. feed, tick and
 * msUntilTimeout must be given times from the same clock, since all three work from
 * pendingSinceMs_.
 */
#include "host/terminal/terminal_keys.h"

#include "host/terminal/terminal_glyphs.h"
#include "platform/scan_codes.h"

namespace ansilink::terminal {

namespace {

InputEvent key(std::uint8_t character, std::uint8_t scan) {
    InputEvent e;
    e.character = character;
    e.scanCode = scan;
    return e;
}
InputEvent extended(std::uint8_t scan) { return key(0, scan); }
InputEvent escapeKey() { return key(27, scan::kEsc); }

// The cursor keys by the final byte that CSI and SS3 sequences share for them.
bool cursorKey(char final, InputEvent& e) {
    switch (final) {
        case 'A': e = extended(scan::kUp); return true;
        case 'B': e = extended(scan::kDown); return true;
        case 'C': e = extended(scan::kRight); return true;
        case 'D': e = extended(scan::kLeft); return true;
        case 'H': e = extended(scan::kHome); return true;
        case 'F': e = extended(scan::kEnd); return true;
        default: return false;
    }
}

// The keys of an SS3 sequence (ESC O x: application cursor keys and keypad).
bool ss3Key(char final, InputEvent& e) {
    if (final == 'M') {
        e = key(13, scan::kEnter);
        return true;
    }
    return cursorKey(final, e);
}

// A complete CSI sequence: params (0x30-0x3F), intermediates (0x20-0x2F), final byte.
InputEvent pointerEvent(int button, int column, int row, bool press) {
    InputEvent e;
    e.kind = InputEvent::Pointer;
    // The wheel's bit 64 survives the mask: Shift with wheel up arrives as 68 and becomes 64.
    e.value = button & ~(4 | 8 | 16 | 32);  // Shift, Meta, Ctrl and motion
    e.column = column;
    e.row = row;
    e.mode = press ? 1 : 0;
    return e;
}

// Fills e and returns true when the sequence means something here. On false the caller still
// consumes the whole sequence, so an unknown one vanishes instead of being typed as letters.
bool csiEvent(std::string_view params, std::string_view intermediates, char final, InputEvent& e) {
    // An SGR mouse report (mode 1006): CSI < button ; column ; row M (press) or m (release).
    if (!params.empty() && params[0] == '<' && intermediates.empty() && (final == 'M' || final == 'm')) {
        int values[3] = {0, 0, 0};
        int count = 0;
        // Runs one step past the end so that the last number is counted too: "<0;10;5" gives 0,
        // 10, 5 and a count of 3.
        for (std::size_t i = 1; i <= params.size(); ++i) {
            if (i == params.size()) {
                ++count;
                break;
            }
            if (params[i] == ';') {
                if (++count == 3) return false;  // a fourth number: not a report
                continue;
            }
            // The limit is tested before the multiplication, so a value cannot pass 1000009 and
            // stays within int; count is at most 2 here, inside the array.
            if (params[i] < '0' || params[i] > '9' || values[count] > 100000) return false;
            values[count] = values[count] * 10 + (params[i] - '0');
        }
        if (count != 3) return false;
        e = pointerEvent(values[0], values[1], values[2], final == 'M');
        return true;
    }
    if (!params.empty() && params[0] >= 0x3C) {  // private parameters: answers, not keys
        // The answer CSI ? 2026 ; 2 $ y arrives as params "?2026;2", intermediates "$" and final
        // y, and gives mode 2026 with value 2.
        if (params[0] == '?' && intermediates == "$" && final == 'y') {
            int mode = 0, value = 0;
            std::size_t i = 1;
            while (i < params.size() && params[i] >= '0' && params[i] <= '9') mode = mode * 10 + (params[i++] - '0');
            if (i < params.size() && params[i] == ';') ++i;
            while (i < params.size() && params[i] >= '0' && params[i] <= '9') value = value * 10 + (params[i++] - '0');
            e = InputEvent{};
            e.kind = InputEvent::ModeReport;
            e.mode = mode;
            e.value = value;
            return true;
        }
        return false;
    }
    if (!intermediates.empty()) return false;
    int first = 0;
    // Stops at the first semicolon, so modifiers are ignored: "3;5" with a final ~ is plain
    // Delete, and "1;5" with a final A is plain Up.
    for (char c : params) {
        if (c < '0' || c > '9') break;
        first = first * 10 + (c - '0');
        if (first > 1000) return false;
    }
    if (final != '~') return cursorKey(final, e);
    switch (first) {
        case 1: case 7: e = extended(scan::kHome); return true;
        case 4: case 8: e = extended(scan::kEnd); return true;
        case 5: e = extended(scan::kPageUp); return true;
        case 6: e = extended(scan::kPageDown); return true;
        case 2: e = extended(scan::kInsert); return true;
        case 3: e = extended(scan::kDelete); return true;
        default: return false;
    }
}

}  // namespace

KeyDecoder::KeyDecoder(std::vector<KeyString> terminalKeys, int escapeTimeoutMs)
    : terminalKeys_(std::move(terminalKeys)), escapeTimeoutMs_(escapeTimeoutMs) {}

void KeyDecoder::feed(std::string_view bytes, std::uint64_t nowMs, std::vector<InputEvent>& out) {
    if (bytes.empty()) return;
    // The wait counts from the first pending byte; later bytes of the same unit do not extend it.
    if (pending_.empty()) pendingSinceMs_ = nowMs;
    pending_.append(bytes);
    drain(false, nowMs, out);
}

void KeyDecoder::tick(std::uint64_t nowMs, std::vector<InputEvent>& out) {
    if (!pending_.empty() && nowMs >= pendingSinceMs_ + static_cast<std::uint64_t>(escapeTimeoutMs_))
        drain(true, nowMs, out);
}

int KeyDecoder::msUntilTimeout(std::uint64_t nowMs) const {
    if (pending_.empty()) return -1;
    std::uint64_t due = pendingSinceMs_ + static_cast<std::uint64_t>(escapeTimeoutMs_);
    // 0 means that tick would act now. With an Esc fed at 1000 and a timeout of 50, a call at 1020
    // gives 30.
    return due > nowMs ? static_cast<int>(due - nowMs) : 0;
}

void KeyDecoder::drain(bool force, std::uint64_t nowMs, std::vector<InputEvent>& out) {
    while (!pending_.empty()) {
        std::size_t used = decodeOne(force, out);
        if (used == 0) break;
        pending_.erase(0, used);
        force = false;  // only the unit that waited out the timeout is cut short
        // The bytes left over begin a new unit with a full wait of their own.
        pendingSinceMs_ = nowMs;
    }
}

std::size_t KeyDecoder::decodeOne(bool force, std::vector<InputEvent>& out) {
    const std::string& p = pending_;
    const std::size_t n = p.size();
    const auto b = static_cast<unsigned char>(p[0]);

    if (b == 0x1B) {
        // The terminal's own strings first (longest match); wait while the bytes so far could
        // still become one of them.
        const KeyString* best = nullptr;
        bool couldGrow = false;
        for (const KeyString& k : terminalKeys_) {
            if (n >= k.sequence.size() && p.compare(0, k.sequence.size(), k.sequence) == 0) {
                if (!best || k.sequence.size() > best->sequence.size()) best = &k;
            } else if (n < k.sequence.size() && k.sequence.compare(0, n, p) == 0) {
                couldGrow = true;
            }
        }
        if (best) {
            out.push_back(key(best->character, best->scanCode));
            return best->sequence.size();
        }
        // Returns 0 to wait for more bytes. When forced it gives up only the Esc byte, so a
        // timed-out "ESC [" becomes Esc and then the key [.
        auto incomplete = [&]() -> std::size_t {
            if (!force) return 0;
            out.push_back(escapeKey());  // a lone Esc; what followed it is read as keys
            return 1;
        };
        if (n == 1) return incomplete();
        if (couldGrow && !force) return 0;
        const char second = p[1];
        if (second == '[') {
            // Reached when none of the terminal's own strings matched. All four bytes are
            // swallowed, or the last would be read as a typed letter.
            if (n >= 3 && p[2] == '[') return n >= 4 ? 4 : incomplete();  // Linux console F1-F5
            // The older mouse report: CSI M and three bytes (button, column, row, each + 32).
            if (n >= 3 && p[2] == 'M') {
                if (n < 6) return incomplete();
                const int button = static_cast<unsigned char>(p[3]) - 32;
                // Low bits of 3 mean a release in this form, except from 64 up, where the wheel
                // counts as a press. The bytes 32, 33, 33 are a left press at column 1, row 1.
                out.push_back(pointerEvent(button, static_cast<unsigned char>(p[4]) - 32,
                                           static_cast<unsigned char>(p[5]) - 32, (button & 3) != 3 || button >= 64));
                return 6;
            }
            std::size_t i = 2;
            while (i < n && p[i] >= 0x30 && p[i] <= 0x3F) ++i;
            std::size_t paramsEnd = i;
            while (i < n && p[i] >= 0x20 && p[i] <= 0x2F) ++i;
            if (i >= n) {
                if (n > 64) return n;  // no terminal sends this: drop it
                return incomplete();
            }
            const char final = p[i];
            // The offending byte may start a unit of its own: in ESC [ 1 ESC the first three bytes
            // go and the second ESC is decoded afresh.
            if (final < 0x40 || final > 0x7E) return i;  // broken sequence: drop it, keep the byte
            InputEvent e;
            if (csiEvent(std::string_view(p).substr(2, paramsEnd - 2), std::string_view(p).substr(paramsEnd, i - paramsEnd),
                         final, e))
                out.push_back(e);
            return i + 1;
        }
        if (second == 'O') {
            if (n < 3) return incomplete();
            InputEvent e;
            if (ss3Key(p[2], e)) out.push_back(e);
            return 3;
        }
        // Esc followed by another key (Alt+key, or two quick presses): Esc, then that key.
        out.push_back(escapeKey());
        // Uses only the Esc; drain's next turn decodes the byte after it, so Alt+x gives Esc, then
        // x.
        return 1;
    }

    if (b >= 0x80) {
        // The first byte tells the UTF-8 length. Stray continuation bytes and impossible first
        // bytes get 0 and are dropped singly.
        std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (length == 0) return 1;
        if (n < length) return force ? 1 : 0;
        // Keeps the payload bits of the first byte: for C3 A9 the mask is 0x1F, leaving 3, and the
        // loop then makes 0xE9.
        char32_t cp = b & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            auto c = static_cast<unsigned char>(p[i]);
            // Drops only the first byte, because the one that broke the sequence may be a key or
            // an Esc.
            if ((c & 0xC0) != 0x80) return 1;
            cp = (cp << 6) | (c & 0x3F);
        }
        int code = unicodeToCp437(cp);
        if (code >= 0x80) out.push_back(key(static_cast<std::uint8_t>(code), 0));
        return length;
    }

    switch (b) {
        case 0x03: {
            InputEvent e;
            e.kind = InputEvent::Interrupt;
            out.push_back(e);
            return 1;
        }
        // These cases come before the Ctrl+letter range below, so Ctrl-J, Ctrl-H and Ctrl-I act as
        // Enter, Backspace and Tab.
        case 0x0D:
        case 0x0A: out.push_back(key(13, scan::kEnter)); return 1;
        case 0x7F:
        case 0x08: out.push_back(key(8, scan::kBackspace)); return 1;
        case 0x09: out.push_back(key(9, scan::kTab)); return 1;
        default: break;
    }
    // A control byte keeps its value but takes its letter's scan code: 24 is looked up as x. Bytes
    // 0 and 28 to 31 are consumed without an event.
    if (b >= 0x20 && b < 0x7F) out.push_back(key(b, scan::ofCharacter(b)));
    else if (b >= 1 && b <= 26) out.push_back(key(b, scan::ofCharacter(static_cast<std::uint8_t>('a' + b - 1))));
    return 1;
}

}  // namespace ansilink::terminal
