// The rendered picture as a 16-colour indexed PNG, drawn by the same renderer as the window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ansilink {

// Draws rows 1 to rowCount of a text page (rows of 160 bytes) in an 8x16 font (256 glyphs of 16
// bytes) at 1x with square pixels: colour numbers 0-15, one byte per pixel, cellWidth * 80 wide
// and 16 * rowCount high. Blinking
// characters are drawn in their visible phase over the 8-colour background, as the screen shows
// them while blink is enabled (with blinkEnabled false, bit 7 brightens the background instead).
std::vector<std::uint8_t> drawPictureIndexed(const std::uint8_t* page, int rowCount, const std::uint8_t* font,
                                             int cellWidth, bool blinkEnabled = true);

// Writes width x height colour numbers (0-15) as a 4-bit indexed PNG with the given 16 colours
// (0xRRGGBB). A file that cannot be written completely is removed again.
bool writeIndexedPng(const std::string& path, const std::vector<std::uint8_t>& pixels, int width, int height,
                     const std::uint32_t colours[16], std::string& error);

// The same, drawn band by band: source fills one text row (bandLines scanlines of width colour
// numbers) at a time; scale draws every pixel as scale x scale.
using BandSource = void (*)(void* context, int band, std::uint8_t* out);
bool writeIndexedPngBands(const std::string& path, int width, int bands, int bandLines, const std::uint32_t colours[16],
                          BandSource source, void* context, std::string& error, int scale = 1);
// A check asked before each band a PNG is drawn (a batch's stop): once it answers true, the
// PNG is given up with the reason "stopped".
void setPngAbandonCheck(bool (*check)());
// The same PNG written to an open stream (the caller opened the output and commits it).
bool encodeIndexedPng(std::FILE* out, int width, int bands, int bandLines, const std::uint32_t colours[16],
                      BandSource source, void* context, std::string& error, int scale = 1);

}  // namespace ansilink
