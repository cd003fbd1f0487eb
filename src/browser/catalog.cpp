// The catalogue: subdirectories, files matching fileMask and the drive letters, kept in browser
// order in a fixed table of 256 slots; and the lazy SAUCE probe that turns file entries into
// SAUCE entries when they are first drawn.
#include "browser/catalog.h"

#include <cstring>

#include "platform/dos.h"

namespace ansilink {

Catalog catalog;
BrowserState browserState;
BoundedString<79> startDirectory;
BoundedString<14> fileMask;
char lastDriveLetter = 'B';

namespace {

// Directory and file entries share one limit; the drive entries come on top of it.
constexpr std::uint8_t kLastListedIndex = 224;  // a pass takes entries while the count is <= this

SearchRecord searchRecord;
CatalogEntry newEntry;

BinaryFile probeFile;
std::uint8_t probeBuffer[128];

// Byte-wise, no case folding; the shorter of two names that agree as far as it goes is smaller.
bool nameGreater(const BoundedString<12>& a, const BoundedString<12>& b) {
    return compareBytes(a.view(), b.view()) > 0;
}

// Puts newEntry into its sorted place among the first `count` slots. Directories are inserted
// among the directories at the front; files go behind all directories.
void insertSorted(std::uint8_t count, bool directoryPass) {
    if (count == 0) {
        catalog.entries[0] = newEntry;
        return;
    }
    int l = 0;
    if (directoryPass) {
        while (l < 255 && nameGreater(newEntry.name, catalog.entries[l].name) && l < count &&
               catalog.entries[l].kind == Directory)
            ++l;
    } else {
        while (l < 255 && catalog.entries[l].kind == Directory) ++l;
        while (l < 255 && nameGreater(newEntry.name, catalog.entries[l].name) && l < count) ++l;
    }
    shiftEntriesDown(static_cast<std::uint8_t>(l));
    catalog.entries[l] = newEntry;
}

}  // namespace

void shiftEntriesDown(std::uint8_t index) {
    for (int slot = 254; slot >= index; --slot) catalog.entries[slot + 1] = catalog.entries[slot];
}

void buildCatalog() {
    for (CatalogEntry& entry : catalog.entries) entry.kind = EmptySlot;
    std::uint8_t count = 0;

    findFirst("*.*", kAttrDirectory, searchRecord);
    // A change of directory made before this build that failed and was not read yet: go back to
    // where the program started and list that instead. That directory pass searches fileMask, not
    // "*.*", as the program always did: after such a fall-back only the folders whose names match
    // the mask are listed (the usual pass lists every folder whatever the mask).
    if (ioResult() > 0) {
        changeDirectory(startDirectory.view());
        findFirst(fileMask.view(), kAttrDirectory, searchRecord);
    }

    while (dosError == 0 && count <= kLastListedIndex) {
        if ((searchRecord.attribute & kAttrDirectory) != 0 && !(searchRecord.name == ".")) {
            newEntry.name = searchRecord.name;
            newEntry.kind = Directory;
            insertSorted(count, true);
            ++count;
        }
        findNext(searchRecord);
    }

    findFirst(fileMask.view(), kAttrReadOnly, searchRecord);
    while (dosError == 0 && count <= kLastListedIndex) {
        newEntry.name = searchRecord.name;
        newEntry.kind = PlainFile;
        newEntry.probed = 0;
        insertSorted(count, false);
        ++count;
        findNext(searchRecord);
    }

    // One entry per drive from A up to lastDriveLetter. The table's last slot bounds the pass, so
    // a letter beyond Z could never run the count past the table.
    if (static_cast<unsigned char>(lastDriveLetter) >= 'A') {
        for (int letter = 'A'; letter <= static_cast<unsigned char>(lastDriveLetter) && count < 255; ++letter) {
            CatalogEntry& entry = catalog.entries[count];
            entry.name.clear();
            entry.name.push(static_cast<char>(letter));
            entry.name.push(':');
            entry.kind = Drive;
            ++count;
        }
    }

    catalog.entryCount = count;
}

void probeSauce(CatalogEntry& entry) {
    if (entry.kind != PlainFile || entry.probed != 0) return;
    // Marked before the file is touched: a file that cannot be read is not tried again until the
    // next build.
    entry.probed = 1;

    probeFile.open(entry.name.view());
    if (ioResult() != 0) {
        // The open is judged failed; should the services still hold a handle, let it go so that
        // no file stays open behind the browser.
        if (probeFile.fd >= 0) {
            probeFile.close();
            (void)ioResult();
        }
        return;
    }

    std::uint32_t size = probeFile.fileSize();
    if (size > 128) {
        probeFile.seek(size - 128);
        std::uint32_t got = probeFile.read(probeBuffer, 128);
        if (got < 128) std::memset(probeBuffer + got, 0, 128 - got);
        std::memcpy(entry.sauceRecord, probeBuffer, 128);
        // A short read (a failing disk) leaves an incomplete record: it is never taken as SAUCE.
        if (got == 128 && std::memcmp(probeBuffer, "SAUCE", 5) == 0) entry.kind = SauceFile;
    }
    probeFile.close();
    // The probe's own read or seek failure must not stay pending: the next probe's open and the
    // next catalogue build judge their own outcome by this code.
    (void)ioResult();
}

}  // namespace ansilink
