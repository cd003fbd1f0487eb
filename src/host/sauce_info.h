// SAUCE records for the hosts: reading one with its comment block from a host file, printing
// every field (--info), and the window and terminal titles built from what the viewer shows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/compat.h"

namespace ansilink {

struct SauceInfo {
    std::array<std::uint8_t, 128> record{};
    std::vector<std::array<std::uint8_t, 64>> comments;  // the comment block's lines, when found
    bool commentBlockFound = false;
};

// The record at the end of the file (and the comment block before it, when the record counts
// comments and "COMNT" stands where they begin). False when the file has none; error says why
// when it could not be read at all.
bool readSauceInfo(const std::string& hostPath, SauceInfo& out, std::string& error);

// Every field on its own line ("title: ..."), control bytes escaped as \xNN, CP437 as UTF-8.
std::string describeSauce(const SauceInfo& info);

// The font a picture with this record is drawn in under these settings, named with its size and
// code page and why it was chosen when that is not the record ("IBM VGA50 (8x8, code page 437)").
std::string fontChoiceText(const std::array<std::uint8_t, 128>& record, const compat::Settings& settings);

// A field's bytes as printable text: trailing spaces and NULs dropped, CP437 as UTF-8, control
// bytes as \xNN (or '?' when asciiOnly, which also replaces every non-ASCII glyph).
std::string printableField(const std::uint8_t* bytes, std::size_t count, bool asciiOnly = false);

// The title for what is shown: "ansilink - C:\ART (/home/me/art)" in the browser,
// "ansilink - pic.ans: Title by Author / Group" in a view, with " (first N rows)" when the
// picture was cut at the row limit (255, or what the text memory holds under today's rules). Host
// names are passed through sanitiseTitle.
std::string titleFor(const compat::Shown& shown, bool asciiOnly);

// A host string (file names may hold any bytes) as title text: valid UTF-8 printable characters
// kept (ASCII only when asciiOnly), control bytes and invalid sequences as '?'; never a C0 or C1
// control, never longer than maxBytes.
std::string sanitiseTitle(const std::string& text, bool asciiOnly, std::size_t maxBytes = 400);

}  // namespace ansilink
