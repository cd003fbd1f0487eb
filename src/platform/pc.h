// The program's view of the virtual PC: text and graphics memory, BIOS video services, VGA ports,
// the speaker, the BIOS keyboard, the millisecond delay, the random generator and the console.
// Everything here is called from the program's thread only; hosts use machine.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/bounded_string.h"

namespace ansilink {

// ---- Memory ------------------------------------------------------------------------------------

inline constexpr std::uint32_t kTextPageBytes = 65536;
inline constexpr std::uint32_t kGraphicsPageBytes = 64000;
// The card's whole text memory: the 64 KiB page the period VGA's address counter wraps in, then
// what this virtual card has above it (2 MiB in all), which the CRT controller reaches through its
// extension register (crtc_registers.h).
inline constexpr std::uint32_t kTextMemoryBytes = 2u << 20;

// The colour text page: rows of 80 cells, each a CP437 character byte and its attribute byte.
// Indexing with a 16-bit offset makes every address land inside the page.
struct TextPage {
    std::uint8_t bytes[kTextPageBytes];
    std::uint8_t& operator[](std::uint16_t offset) { return bytes[offset]; }
    std::uint8_t operator[](std::uint16_t offset) const { return bytes[offset]; }
};

// Attribute byte: bits 0-3 foreground (bit 3 bright), bits 4-6 background, bit 7 blink.
using TextAttribute = std::uint8_t;

// The text memory: textPage (segment 0xB800 in mode 3), directly followed by the memory above it.
struct TextMemory {
    TextPage page;
    std::uint8_t above[kTextMemoryBytes - kTextPageBytes];
    // All of it as one run of bytes, textPage's first.
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this); }
};
extern TextMemory textMemory;
extern TextPage& textPage;                         // textMemory's first 64 KiB
extern std::uint8_t graphicsPage[kGraphicsPageBytes];  // segment 0xA000 in mode 0x13

// The rows of `columns` cells (80-1000) a page laid over the whole text memory can hold, keeping one
// row free behind the last for the part of a row a preset row scan shows: 13,106 at 80 columns,
// 6,552 at 160, 1,047 at 1,000.
inline std::uint32_t textMemoryRows(int columns) { return kTextMemoryBytes / (2u * static_cast<std::uint32_t>(columns)) - 1; }

// Byte offset of the cell at row r, column c (both from 1), modulo 65,536.
inline std::uint16_t cellOffset(int row, int column) {
    return static_cast<std::uint16_t>((row - 1) * 160 + (column - 1) * 2);
}

// ---- Ports (the VGA, PIT and system control port B are behind these) --------------------------

void portOut8(std::uint16_t port, std::uint8_t value);
void portOut16(std::uint16_t port, std::uint16_t value);  // low byte to port, high byte to port + 1
std::uint8_t portIn8(std::uint16_t port);

// ---- BIOS video and VGA ------------------------------------------------------------------------

std::uint8_t getVideoMode();
void setVideoMode(std::uint8_t mode);          // 3 or 0x13: clears, default palette and cursor
void setCursorShape(std::uint8_t start, std::uint8_t end);  // start bit 5 hides the cursor
void setDacEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void crtcWrite(std::uint8_t index, std::uint8_t value);     // one 16-bit write to port 0x3D4
bool retraceActive();                          // bit 3 of port 0x3DA
// Scanlines per character row, as the BIOS keeps it (its data area's character height): the CRT
// controller's maximum scan line plus one; 16 in mode 3 unless a font of another height is loaded.
std::int32_t characterHeight();

// ---- Console (window = the whole 80 x 25 screen; its cursor is the hardware cursor) ------------

extern TextAttribute currentAttribute;

void initConsole();                            // currentAttribute from the cell under the cursor
void gotoXY(int x, int y);                     // 1-based; outside the window: ignored
int whereX();
int whereY();
void clearScreen();
void writeChar(std::uint8_t c);
void writeText(std::string_view text);
template <std::size_t N>
inline void writeText(const BoundedString<N>& text) { writeText(text.view()); }
void writeLine();
void setTextColor(std::uint8_t color);
void setTextBackground(std::uint8_t color);
void lowVideo();
void highVideo();

// ---- Keyboard ----------------------------------------------------------------------------------

bool keyPressed();
std::uint8_t readKey();                        // extended keys: 0, then the scan code

// ---- Speaker, time, random numbers -------------------------------------------------------------

void sound(std::uint16_t hz);
void noSound();
void delay(std::uint16_t ms);
std::uint16_t random(std::uint16_t n);         // seed 0 at start, one LCG for the whole run

// Ends the run here with the given exit code (the program's Halt). Never returns.
[[noreturn]] void haltProgram(int exitCode);

}  // namespace ansilink
