// 8.3 names, aliases and search masks.
#include "platform/dos_names.h"

#include <cstring>

namespace ansilink::dosnames {

bool isShortNameChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the string's closing zero, so without the test for 0 a zero byte would
    // pass as a usable character.
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// When this returns false, `out` may already hold some leading characters and `length` is
// untouched, so both count only after true.
bool shortFormOf(std::string_view name, char* out, std::uint8_t& length) {
    if (name.empty() || name.size() > kShortNameMax) return false;
    std::size_t nameChars = 0, extChars = 0;
    bool dot = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = upperAscii(name[i]);
        if (c == '.') {
            // A dot needs a name character before it and may come only once, which refuses ".",
            // "..", ".X" and "A.B.C".
            if (dot || nameChars == 0) return false;
            dot = true;
        } else if (!isShortNameChar(static_cast<unsigned char>(c))) {
            return false;
        } else if (dot) {
            if (++extChars > 3) return false;
        } else if (++nameChars > 8) {
            return false;
        }
        out[i] = c;
    }
    if (dot && extChars == 0) return false;  // "NAME." is not a name of its own
    length = static_cast<std::uint8_t>(name.size());
    return true;
}

namespace {

// Appends the usable characters of `part` to `out` (at most `room`). A character of several
// bytes (a UTF-8 sequence, or any run of high bytes) becomes one "_"; control bytes become "_".
std::uint8_t basisChars(std::string_view part, char* out, std::size_t room) {
    std::uint8_t n = 0;
    bool inHighRun = false;
    for (std::size_t i = 0; i < part.size() && n < room; ++i) {
        auto c = static_cast<unsigned char>(part[i]);
        if (c >= 0x80) {
            // A UTF-8 continuation byte belongs to the character before it.
            bool continuation = (c & 0xC0) == 0x80 && inHighRun;
            inHighRun = true;
            // The bytes C3 A9 C3 A9 give two "_": each C3 begins a character and each A9 continues
            // it. A continuation byte with no high byte right before it gets a "_" of its own.
            if (!continuation) out[n++] = '_';
            continue;
        }
        inHighRun = false;
        if (c == ' ' || c == '.') continue;
        char u = upperAscii(static_cast<char>(c));
        out[n++] = isShortNameChar(static_cast<unsigned char>(u)) ? u : '_';
    }
    return n;
}

}  // namespace

AliasBasis aliasBasis(std::string_view hostName) {
    AliasBasis basis;
    std::size_t start = 0;
    while (start < hostName.size() && hostName[start] == '.') ++start;  // hidden names
    std::string_view rest = hostName.substr(start);
    // The last dot splits the name, and basisChars drops the earlier ones: "a.tar.gz" gives ATAR
    // and GZ.
    std::size_t dot = rest.rfind('.');
    std::string_view namePart = dot == std::string_view::npos ? rest : rest.substr(0, dot);
    std::string_view extPart = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    basis.nameLength = basisChars(namePart, basis.name, 8);
    basis.extLength = basisChars(extPart, basis.ext, 3);
    // Names such as "..." or " .txt" leave no name characters; the "_" keeps the alias from
    // beginning with "~".
    if (basis.nameLength == 0) {
        basis.name[0] = '_';
        basis.nameLength = 1;
    }
    return basis;
}

std::uint8_t formatAlias(const AliasBasis& basis, std::uint32_t n, char* out) {
    char digits[12];
    std::size_t d = 0;
    do {
        // The digits come out lowest first and are copied back in reverse below; n = 0 still gives
        // one digit.
        digits[d++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    // At most seven digits fit beside the "~". This must come before the next line, where 8 - 1 -
    // d would wrap around for a larger d.
    if (d + 1 > 8) return 0;
    // For n = 12, d is 2 and up to five characters stay: LONGNAME becomes LONGN~12.
    std::size_t keep = basis.nameLength < 8 - 1 - d ? basis.nameLength : 8 - 1 - d;
    std::uint8_t len = 0;
    for (std::size_t i = 0; i < keep; ++i) out[len++] = basis.name[i];
    out[len++] = '~';
    while (d > 0) out[len++] = digits[--d];
    if (basis.extLength > 0) {
        out[len++] = '.';
        for (std::size_t i = 0; i < basis.extLength; ++i) out[len++] = basis.ext[i];
    }
    return len;
}

bool hasWildcards(std::string_view component) {
    return component.find_first_of("*?") != std::string_view::npos;
}

Mask compileMask(std::string_view component) {
    Mask mask;
    // With at most 79 characters, either part fits its 80-byte array wherever the dot falls.
    if (component.size() > 79) component = component.substr(0, 79);
    std::size_t dot = component.find('.');
    std::string_view name = component.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
    for (char c : name) mask.name[mask.nameLength++] = upperAscii(c);
    for (char c : ext) mask.ext[mask.extLength++] = upperAscii(c);
    return mask;
}

namespace {

bool matchPart(const char* pattern, std::size_t patternLength, std::string_view text) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < patternLength; ++i) {
        char p = pattern[i];
        // What follows a "*" in the same part is ignored, so "A*B" matches "AX". It also matches
        // an empty rest, so "*.*" takes names without an extension.
        if (p == '*') return true;
        if (j >= text.size()) return false;
        if (p != '?' && p != upperAscii(text[j])) return false;
        ++j;
    }
    return j == text.size();
}

}  // namespace

bool matchMask(const Mask& mask, std::string_view shortName) {
    std::string_view name = shortName, ext;
    // "." and ".." stay whole as names with an empty extension, so the mask "*" matches them;
    // split at the first dot, ".." would have the extension "." and fail.
    if (shortName != "." && shortName != "..") {
        std::size_t dot = shortName.find('.');
        if (dot != std::string_view::npos) {
            name = shortName.substr(0, dot);
            ext = shortName.substr(dot + 1);
        }
    }
    return matchPart(mask.name, mask.nameLength, name) && matchPart(mask.ext, mask.extLength, ext);
}

}  // namespace ansilink::dosnames
