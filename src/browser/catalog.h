// The browser's catalogue (directories, matching files, drives in browser order), the lazy SAUCE
// probe and the browser screen.
#pragma once

#include <cstdint>

#include "platform/bounded_string.h"

namespace ansilink {

enum EntryKind : std::uint8_t { Drive = 0, Directory = 1, SauceFile = 2, PlainFile = 3, EmptySlot = 4 };

struct CatalogEntry {
    BoundedString<12> name;
    EntryKind kind;
    std::uint8_t probed;
    std::uint8_t sauceRecord[128];
};

struct Catalog {
    CatalogEntry entries[256];
    std::uint8_t entryCount;
};

struct BrowserState {
    std::int16_t selection;
    std::int16_t top;
    std::int16_t bottom;
};

extern Catalog catalog;
extern BrowserState browserState;

// What the catalogue is built from, set at start-up and by the command line: the directory the
// program started in (gone back to when a change of directory fails), the mask for the file part
// of the list, and the last drive letter of the drive entries.
extern BoundedString<79> startDirectory;
extern BoundedString<14> fileMask;
extern char lastDriveLetter;

void buildCatalog();
void shiftEntriesDown(std::uint8_t index);
void probeSauce(CatalogEntry& entry);
void runBrowser();

}  // namespace ansilink
