// The final screen's text for the terminal a run was started from.
#include "host/last_words.h"

#include <cstdio>
#include <memory>

#include "host/cp437.h"
#include "platform/machine.h"

namespace ansilink {

std::string lastWords(const Frame& frame) {
    if (frame.mode != 3 || !frame.cursorVisible || frame.cursorRow >= kTextRows) return {};
    std::string text;
    bool anything = false;
    for (int row = 0; row <= frame.cursorRow; ++row) {
        const int end = row < frame.cursorRow ? kTextColumns : frame.cursorColumn;
        std::string line;
        std::size_t kept = 0;
        for (int col = 0; col < end && col < kTextColumns; ++col) {
            const std::uint8_t ch = frame.text[(row * kTextColumns + col) * 2];
            // 0 and 255 show as blanks, like the space itself.
            const bool blank = ch == 0x00 || ch == 0x20 || ch == 0xFF;
            appendCp437Glyph(line, blank ? 0x20 : ch);
            if (!blank) kept = line.size();
        }
        line.resize(kept);
        anything |= kept > 0;
        text += line;
        // The cursor's own row ends with a newline only when something stands on it.
        if (row < frame.cursorRow || kept > 0) text += '\n';
    }
    return anything ? text : std::string();
}

void writeLastWords() {
    auto frame = std::make_unique<Frame>();
    machine::snapshotFrame(*frame);
    const std::string text = lastWords(*frame);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace ansilink
