// Which rules the program's loader reads art by: the period rules, or today's (control bytes as
// glyphs, 24-bit colours, ...; see ansi/interpreter.h). The host chooses them through
// compat::configure (Settings::artRules; --strict: the period rules); the loader asks once where
// a load starts and keeps the answer for the whole load.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ansilink {

bool todaysArtRules();
// Under today's rules, the width the SAUCE record of the text file opened last gives a character
// picture (ASCII, ANSI or ANSImation: 81-1000 columns), or the width of the picture a format's
// reader read from it (80-1000: a narrower one lies at the left of 80); 80 otherwise.
int todaysPictureWidth();
// Under today's rules, for the viewer's load of the text file opened last: planes for the 24-bit
// colours of its cells (two entries a cell, foreground then background, at the cell's offset on
// the text page), every entry "none" (0xFFFFFFFF), and their size in entries; null when that file
// is not viewed by today's rules. When the file is closed, the view shows the colours the load
// left in them through the DAC, over the rows the load reached (noteViewRows, before the close).
// They hold `entries` at first; grow (as TrueColours::Grow) gives a load that reaches further more
// of them, so that a view fills only as many as its picture reaches.
using ColourPlanesGrow = std::uint32_t* (*)(std::size_t entries, std::size_t& capacity);
std::uint32_t* viewColourPlanes(std::size_t& entries, ColourPlanesGrow& grow);
void noteViewRows(std::uint32_t rows);

}  // namespace ansilink
