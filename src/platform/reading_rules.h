// Which rules the program's loader reads art by: the period rules, or today's (control bytes as
// glyphs, 24-bit colours, ...; see ansi/interpreter.h). The host chooses them through
// compat::configure (Settings::artRules; --strict: the period rules); the loader asks once where
// a load starts and keeps the answer for the whole load.
#pragma once

namespace ansilink {

bool todaysArtRules();
// Under today's rules, the width the SAUCE record of the text file opened last gives a character
// picture (ASCII, ANSI or ANSImation: 81-1000 columns); 80 otherwise.
int todaysPictureWidth();

}  // namespace ansilink
