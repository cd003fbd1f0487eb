// 8.3 names for host names: which host names already are 8.3 names, the aliases of the others in
// the long-file-name style ("LONGNA~1.ANS"), and the wildcard masks of the directory search.
// Only the characters below ever appear in an 8.3 name made here; bytes >= 0x80 and control
// bytes of a host name never reach the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ansilink::dosnames {

inline constexpr std::size_t kShortNameMax = 12;  // "NAMENAME.EXT"

// A character that may stand in an 8.3 name: A-Z, 0-9 and ! # $ % & ' ( ) - @ ^ _ ` { } ~.
bool isShortNameChar(unsigned char c);

inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// True when `name`, upper-cased, is an 8.3 name: 1-8 name characters, then optionally a dot and
// 1-3 extension characters. Writes the upper-cased form to `out` (kShortNameMax bytes) and its
// length to `length`.
bool shortFormOf(std::string_view name, char* out, std::uint8_t& length);

// A name in its two parts, the name before the dot and the extension after it, each held in a
// fixed array with its length.
template <std::size_t NameChars, std::size_t ExtChars>
struct NameParts {
    char name[NameChars];
    std::uint8_t nameLength = 0;
    char ext[ExtChars];
    std::uint8_t extLength = 0;
};

// The fixed part of an alias: up to 8 name characters and up to 3 extension characters taken from
// the host name (upper-cased; spaces and dots dropped; other unusable characters, and each
// character of more than one byte, become "_").
using AliasBasis = NameParts<8, 3>;
AliasBasis aliasBasis(std::string_view hostName);

// The alias with number n ("BASIS~n.EXT", the basis shortened so that it fits 8 characters).
// Returns its length, or 0 when n has too many digits to fit.
std::uint8_t formatAlias(const AliasBasis& basis, std::uint32_t n, char* out);

// A search mask's last component, split at its first dot and upper-cased. "?" takes exactly one
// character and "*" the rest of its part; the name and the extension are matched apart.
using Mask = NameParts<80, 80>;
Mask compileMask(std::string_view component);
bool hasWildcards(std::string_view component);
// `shortName` is an upper-case 8.3 name, "." or "..".
bool matchMask(const Mask& mask, std::string_view shortName);

}  // namespace ansilink::dosnames
