// The scan codes of the BIOS keyboard (set 1, make codes) for the keys the program and the hosts
// name. An extended key reads as character 0 and then its scan code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ansilink::scan {

inline constexpr std::uint8_t kEsc = 0x01;
inline constexpr std::uint8_t kBackspace = 0x0E;
inline constexpr std::uint8_t kTab = 0x0F;
inline constexpr std::uint8_t kEnter = 0x1C;
inline constexpr std::uint8_t kSpace = 0x39;

// The cursor block (and the keypad with Num Lock off).
inline constexpr std::uint8_t kHome = 0x47;
inline constexpr std::uint8_t kUp = 0x48;
inline constexpr std::uint8_t kPageUp = 0x49;
inline constexpr std::uint8_t kLeft = 0x4B;
inline constexpr std::uint8_t kRight = 0x4D;
inline constexpr std::uint8_t kEnd = 0x4F;
inline constexpr std::uint8_t kDown = 0x50;
inline constexpr std::uint8_t kPageDown = 0x51;
inline constexpr std::uint8_t kInsert = 0x52;
inline constexpr std::uint8_t kDelete = 0x53;

// The main block of a US keyboard, unshifted and shifted, from scan code 0x02 on (0x0E-0x0F,
// 0x1C-0x1D and 0x2A are keys that type no character here).
inline constexpr char kUsRowsUnshifted[] = "1234567890-=\0\0qwertyuiop[]\0\0asdfghjkl;'`\0\\zxcvbnm,./";
inline constexpr char kUsRowsShifted[] = "!@#$%^&*()_+\0\0QWERTYUIOP{}\0\0ASDFGHJKL:\"~\0|ZXCVBNM<>?";

// The key a US keyboard sends for a printable ASCII character, with or without Shift (space
// included); 0 for any other byte.
constexpr std::uint8_t ofCharacter(std::uint8_t c) {
    if (c == ' ') return kSpace;
    if (c == 0) return 0;
    for (std::size_t i = 0; i + 1 < sizeof kUsRowsUnshifted; ++i)
        if (kUsRowsUnshifted[i] == static_cast<char>(c) || kUsRowsShifted[i] == static_cast<char>(c))
            return static_cast<std::uint8_t>(0x02 + i);
    return 0;
}

}  // namespace ansilink::scan
