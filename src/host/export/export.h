// The exports: a picture loaded from a host file as the viewer loads it, and written as
// BinaryText, UTF-8 text with colours, or PNG; one file or many (the batch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "platform/picture.h"

namespace ansilink {

int runTextExport(const HostOptions& options);  // bin, utf8 (options.colors: 16, 256 or 24; 0: 24 when
                                                // COLORTERM says so, else 16)
int runPngExport(const HostOptions& options);   // png

// Loads a host file into the text page as the conversions do (no announcement, sound or waiting),
// on a fresh machine and file services. False with a one-line reason when it cannot be read.
bool loadPictureFromHost(const std::string& hostPath, std::string& error);

// loadPictureFromHost with the choice of page: the viewer's 255 rows, or (allRows) the same loading
// rules on a page that grows as needed, up to 100,000 rows. The picture holds the rows reached
// (rows 1 to the highest row written), the iCE colours and letter spacing the view applied, and
// the file's SAUCE record.
bool loadPictureFromHost(const std::string& hostPath, bool allRows, Picture& picture, std::string& error);

// The same, asking `refuse` first about the file's bytes as the load reads them (through the file
// services, so inside packs too; where the other formats are read, which packs always come with):
// when it names what the file is ("a GIF image"), the file is not loaded, `refused` is set and
// error holds the name.
using HeadCheck = const char* (*)(const std::uint8_t* head, std::size_t length);
bool loadPictureFromHost(const std::string& hostPath, bool allRows, Picture& picture, std::string& error, HeadCheck refuse,
                         bool& refused);

// Writes a loaded picture in one export format to an open output (the caller opened it and
// commits it); false with a one-line reason.
using PictureWriter = bool (*)(const HostOptions& options, const Picture& picture, std::FILE* out, std::string& error);
bool writeTextPicture(const HostOptions& options, const Picture& picture, std::FILE* out, std::string& error);  // bin, utf8
bool writePngPicture(const HostOptions& options, const Picture& picture, std::FILE* out, std::string& error);   // png

// The picture as BinaryText (character, attribute pairs, 2 x width bytes a row) and as UTF-8 text
// with SGR colours (colors: 16, 256 or 24), one line a row.
std::string binaryText(const Picture& picture);
std::string terminalText(const Picture& picture, int colors);

// The format a host file is read in and the size of its picture, as --info names them ("XBin,
// 80 x 59"; "ANSI, 80 x 25"); empty when it cannot be read. Loads it as an export does.
std::string pictureFormatLine(const std::string& hostPath);

// Whether two paths name the same file (an export never overwrites its input).
bool sameFile(const std::string& a, const std::string& b);

// The batch walk's bounds, across every folder and pack it meets: what lies beyond them is left
// out, and said. A pack counts the files of the packs inside it too. (Tests lower them.)
struct BatchBounds {
    std::size_t pictures = 1'000'000;
    std::size_t nameBytes = std::size_t(256) << 20;  // the pictures' names, inputs and outputs
    std::size_t packFiles = 100'000;                 // listed of one pack
    double walkAlone = 0.01;  // seconds the walk goes on alone before it hands pictures on
};
extern BatchBounds batchBounds;
// For tests: called in the batch between the walk's files and packs, with the number of
// pictures found so far, once those have been handed on to the workers; null: none.
extern void (*batchWalkWatcher)(std::size_t found);

// Converts every picture of the sources into the output folder, on several processes; returns the
// exit status (1 when any file failed).
int runBatchExport(const HostOptions& options, PictureWriter writer);

}  // namespace ansilink
