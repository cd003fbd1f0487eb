// A file name (or any word the user gave) as it may be printed on a terminal: every byte that a
// terminal could take as a control is written as \xNN instead. That is C0 (0x00-0x1F), DEL (0x7F),
// the C1 controls (U+0080-U+009F, and the raw bytes 0x80-0x9F) and every byte that is not part
// of well-formed UTF-8 (an 8-bit terminal reads 0x9B as CSI). Printable ASCII and valid UTF-8 of
// U+00A0 and above pass unchanged, so ordinary names, accented ones included, read as they are.
// Header-only: the audio library below the shared host code uses it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ansilink {

// The length of the well-formed UTF-8 sequence of a printable character at the start of `s`
// (U+00A0 or above: no C1, no surrogate, no overlong form, at most U+10FFFF); 0 when there is none.
inline std::size_t printableUtf8Length(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned long code;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    static constexpr unsigned long kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code < 0xA0) return 0;  // C1 controls
    return length;
}

inline std::string shownName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (std::size_t n = c >= 0x80 ? printableUtf8Length(name.substr(i)) : 0) {
            out.append(name.substr(i, n));
            i += n;
            continue;
        }
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        ++i;
    }
    return out;
}

}  // namespace ansilink
