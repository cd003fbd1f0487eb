// The directory search: findFirst and findNext over a directory's 8.3 table, with up to 32
// searches open at once in slots the records name (the oldest slot is taken over after that).
//
// Choices made where DOS has no answer:
// - The search reports attribute 0x10 for a directory and 0x20 for a file, with size and time 0:
//   readdir alone tells names and types, and a stat per entry would make listing a large
//   directory several times slower. The program uses only the names and the directory bit; the
//   size of a file comes from BinaryFile::fileSize.
// - A search mask without wildcards is a look-up and also finds a hidden entry by its name; a
//   mask with wildcards never lists hidden entries.
// - A search mask longer than the 79 characters of a DOS path is not cut: it finds nothing
//   (code 3), since the cut text may name a different file.
// - Host side (dos_packs.h): with packs on, a pack is listed among the directories (attribute
//   0x10), never among the files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/dos_internal.h"
#include "platform/dos_names.h"
#include "platform/dos_packs.h"
#include "platform/machine.h"

namespace ansilink {

namespace dosfs {

namespace {

struct Search {
    bool active = false;
    std::shared_ptr<const dosdir::Table> table;
    std::string host;  // the directory's path, for the signatures of its files
    std::vector<std::uint32_t> ends;  // where the packs on its way end in host
    std::size_t next = 0;
    std::uint8_t dots = 0;  // 2: "." and ".." still to offer, 1: "..", 0: none
    std::uint8_t attributes = 0;
    dosnames::Mask mask;
};

constexpr std::size_t kSearchSlots = 32;
std::vector<Search> searches;
std::size_t nextRecycled = 0;

void releaseSearch(SearchRecord& record) {
    if (record.searchSlot >= 0 && static_cast<std::size_t>(record.searchSlot) < searches.size()) {
        Search& s = searches[static_cast<std::size_t>(record.searchSlot)];
        s.active = false;
        s.table.reset();
    }
    record.searchSlot = -1;
}

// A slot for a new search: the record's own one, a free one, or the oldest in turn.
std::int32_t takeSearchSlot(const SearchRecord& record) {
    if (record.searchSlot >= 0 && static_cast<std::size_t>(record.searchSlot) < searches.size())
        return record.searchSlot;
    for (std::size_t i = 0; i < searches.size(); ++i)
        if (!searches[i].active) return static_cast<std::int32_t>(i);
    if (searches.size() < kSearchSlots) {
        searches.emplace_back();
        return static_cast<std::int32_t>(searches.size() - 1);
    }
    std::size_t slot = nextRecycled;
    nextRecycled = (nextRecycled + 1) % kSearchSlots;
    return static_cast<std::int32_t>(slot);
}

void deliver(SearchRecord& record, std::string_view name, bool directory) {
    record.attribute = directory ? kAttrDirectory : kAttrArchive;
    record.size = 0;
    record.time = 0;
    record.name = name;
    dosError = 0;
}

void endSearch(SearchRecord& record, std::uint16_t code) {
    releaseSearch(record);
    dosError = code;
}

void advance(SearchRecord& record) {
    Search& s = searches[static_cast<std::size_t>(record.searchSlot)];
    while (s.dots > 0) {
        std::string_view name = s.dots == 2 ? "." : "..";
        --s.dots;
        if (dosnames::matchMask(s.mask, name)) return deliver(record, name, true);
    }
    const auto& entries = s.table->entries;
    while (s.next < entries.size()) {
        const dosdir::Entry& e = entries[s.next++];
        if (e.flags & dosdir::kEntryHidden) continue;
        bool directory = (e.flags & dosdir::kEntryDirectory) != 0;
        if (directory && !(s.attributes & kAttrDirectory)) continue;
        std::string_view name = dosdir::Table::shortName(e);
        if (!dosnames::matchMask(s.mask, name)) continue;
        // A pack is a directory: listed as one, and not among the files.
        if (!directory && entryIsPack(s.host, s.ends, *s.table, e)) {
            if (!(s.attributes & kAttrDirectory)) continue;
            directory = true;
        }
        return deliver(record, name, directory);
    }
    endSearch(record, kErrNoMoreFiles);
}

// Before a listing of a host directory: the first bytes of every visible file not looked at yet,
// read on a few threads at once when there are many (four threads take about a third of the time
// one would). A Maybe signature is left for entryIsPack to settle. In a directory of more than
// kEveryFileLooked entries only the files named as archives are looked at.
void sniffFiles(const std::string& host, const dosdir::Table& t) {
    if (!packsOn) return;
    if (t.packState.size() != t.entries.size()) t.packState.assign(t.entries.size(), 0);
    std::vector<std::uint32_t> todo;
    const bool large = t.entries.size() > kEveryFileLooked;
    for (std::uint32_t i = 0; i < t.entries.size(); ++i) {
        const dosdir::Entry& e = t.entries[i];
        if ((e.flags & (dosdir::kEntryDirectory | dosdir::kEntryHidden)) || t.packState[i] != 0) continue;
        if (large && !archiveName(t.hostName(e))) t.packState[i] = 1;
        else todo.push_back(i);
    }
    constexpr std::size_t kPerThread = 512;
    if (todo.size() < kPerThread) return;  // few: each is looked at when it is listed
    int dirFd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    auto work = [&](std::size_t begin, std::size_t end) {
        char name[4096];
        for (std::size_t k = begin; k < end; ++k) {
            if ((k & 255) == 0 && machine::stopRequested()) return;
            const dosdir::Entry& e = t.entries[todo[k]];
            std::string_view n = t.hostName(e);
            if (n.size() >= sizeof name) continue;
            std::memcpy(name, n.data(), n.size());
            name[n.size()] = 0;
            packs::Signature s = packs::signatureAt(dirFd, name);
            t.packState[todo[k]] = s == packs::Signature::Archive ? 2 : s == packs::Signature::None ? 1 : 0;
        }
    };
    unsigned cores = std::thread::hardware_concurrency();
    std::size_t threads = std::min<std::size_t>({4, cores == 0 ? 1 : cores, todo.size() / kPerThread});
    std::vector<std::thread> pool;
    std::size_t share = (todo.size() + threads - 1) / threads;
    for (std::size_t k = 1; k < threads; ++k)
        pool.emplace_back(work, k * share, std::min(todo.size(), (k + 1) * share));
    work(0, std::min(todo.size(), share));
    for (std::thread& th : pool) th.join();
    ::close(dirFd);
}

}  // namespace

void clearSearches() {
    searches.clear();
    nextRecycled = 0;
}

}  // namespace dosfs

using namespace dosfs;

void findFirst(std::string_view mask, std::uint8_t attributes, SearchRecord& record) {
    // A DOS path holds at most 79 characters. A longer mask names nothing (code 3): cut to 79 it
    // could name another file or folder, which the program would then open as the one named.
    if (mask.size() > 79) return endSearch(record, kErrPathNotFound);
    std::size_t cut = mask.find_last_of("\\/:");
    std::string_view directory = cut == std::string_view::npos ? std::string_view() : mask.substr(0, cut + 1);
    std::string_view pattern = cut == std::string_view::npos ? mask : mask.substr(cut + 1);

    Place place;
    std::uint16_t code = resolve(directory, Want::Directory, place);
    if (code != 0) return endSearch(record, code == kErrFileNotFound ? kErrPathNotFound : code);
    auto table = loadAt(place, code);
    if (!table) return endSearch(record, code);
    if (pattern.empty()) return endSearch(record, kErrNoMoreFiles);
    bool atRoot = place.atRoot();
    bool withDirectories = (attributes & kAttrDirectory) != 0;

    if (!dosnames::hasWildcards(pattern)) {
        // A plain name is looked up, so that the exact host name and any case work too.
        if (pattern == "." || pattern == "..") {
            if (atRoot || !withDirectories) return endSearch(record, kErrNoMoreFiles);
            releaseSearch(record);
            return deliver(record, pattern, true);
        }
        if (const dosdir::Entry* e = table->lookup(pattern)) {
            bool dir = table->isDirectory(*e) || entryIsPack(place, *table, *e);
            if (dir && !withDirectories) return endSearch(record, kErrNoMoreFiles);
            releaseSearch(record);
            return deliver(record, dosdir::Table::shortName(*e), dir);
        }
    }

    std::int32_t slot = takeSearchSlot(record);
    Search& s = searches[static_cast<std::size_t>(slot)];
    s.active = true;
    place.packEnds(placeEnds);
    if (!packsOn) {
    } else if (place.packs == 0) {
        sniffFiles(place.host, *table);
    } else if (place.packs < packs::kNestingLimit) {
        packs::settleFolder(place.host, placeEnds, *table);
    }
    s.table = std::move(table);
    s.host = place.host;
    s.ends = placeEnds;
    s.next = 0;
    s.dots = withDirectories && !atRoot ? 2 : 0;
    s.attributes = attributes;
    s.mask = dosnames::compileMask(pattern);
    record.searchSlot = slot;
    advance(record);
}

void findNext(SearchRecord& record) {
    if (record.searchSlot < 0 || static_cast<std::size_t>(record.searchSlot) >= searches.size() ||
        !searches[static_cast<std::size_t>(record.searchSlot)].active) {
        record.searchSlot = -1;
        dosError = kErrNoMoreFiles;
        return;
    }
    advance(record);
}

}  // namespace ansilink
