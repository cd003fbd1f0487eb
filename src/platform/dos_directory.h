// The 8.3 view of host directories: one table per directory with every entry the services can
// see (regular files and directories, through symbolic links) and its 8.3 name or alias.
//
// A table is read with one pass of readdir; an entry costs a stat only when readdir cannot tell
// its type (a symbolic link, or a file system without d_type). Tables are cached for the run and
// checked against the directory's identity and modification time on every use; when a directory
// changes, its entries keep the names they had and only new entries get new ones, so an alias
// stays the same on every listing of a run. A fresh table assigns names in a fixed order (by host
// name), so two runs over the same directory agree too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ansilink::dosdir {

inline constexpr std::uint8_t kEntryDirectory = 0x01;
inline constexpr std::uint8_t kEntryHidden = 0x02;  // host name starts with "."

struct Entry {
    std::uint32_t nameOffset;  // host name in Table::names
    std::uint16_t nameLength;
    std::uint8_t flags;
    std::uint8_t shortLength;
    char shortName[12];
};

struct Table {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t readSec = 0;  // wall-clock second at which the directory was read
    std::int64_t mtimeNsec = 0;
    // The directory's change time (ctime) when access() last found it readable and searchable,
    // once that time lay well before the table was read (see load); -1 while unknown.
    mutable std::int64_t readableCtimeSec = -1;
    mutable std::int64_t readableCtimeNsec = 0;
    std::string names;           // every host name, back to back
    std::vector<Entry> entries;  // in the order readdir gave them
    // Tables of folders inside packs (see dos_packs.h): for each entry, the index of its file in
    // the pack (or kNoTag for a folder). Empty for a host directory.
    std::vector<std::uint32_t> tags;
    // Whether each regular file is itself a pack: 0 not known yet, 1 no, 2 yes. Filled as the
    // file services first ask (host directories) or when the table is made (packs).
    mutable std::vector<std::uint8_t> packState;

    std::size_t indexOf(const Entry& e) const { return static_cast<std::size_t>(&e - entries.data()); }

    std::string_view hostName(const Entry& e) const { return {names.data() + e.nameOffset, e.nameLength}; }
    static std::string_view shortName(const Entry& e) { return {e.shortName, e.shortLength}; }
    bool isDirectory(const Entry& e) const { return (e.flags & kEntryDirectory) != 0; }

    // A name as the program may write it: an 8.3 name in any case, else the exact host name (so
    // every spelling of a listed name leads to that entry, even where another host file is named
    // that way: "readme.txt" beside "README.TXT" is reached as "README~1.TXT"). Null when
    // nothing answers to it.
    const Entry* lookup(std::string_view name) const;
    const Entry* findHost(std::string_view hostName) const;
    // The first entry whose host name differs from hostName only in the case of ASCII letters.
    const Entry* findHostIgnoringCase(std::string_view hostName) const;

    // Open-addressing indexes of the entries by 8.3 name and by host name: each slot holds an
    // entry's index + 1, or 0. The host index is built on first use.
    std::vector<std::uint32_t> shortSlots;
    mutable std::vector<std::uint32_t> hostSlots;

    const Entry* findShort(std::string_view shortName) const;
};

// The table of a host directory, read or taken from the cache. On failure returns null and sets
// `code`: 3 when the path is no directory, 5 when it may not be read.
std::shared_ptr<const Table> load(const std::string& hostDirectory, std::uint16_t& code);

// The same table borrowed from the cache, without taking a share of it: valid until the next
// call of load, borrow or clearCache. For look-ups on the way through a path.
const Table* borrow(const std::string& hostDirectory, std::uint16_t& code);

// Drops every cached table (open searches keep theirs).
void clearCache();

// How many host directories have been read (listed with readdir) since the process started: for
// tests that show an operation lists nothing.
std::uint64_t directoryReads();

// A table made from names the caller gives (the folders of a pack), named as a fresh host
// directory would be. flags as in Entry; a tag is kept for each entry that stays.
inline constexpr std::uint32_t kNoTag = 0xFFFFFFFFu;
struct NewEntry {
    std::string_view name;
    std::uint8_t flags;
    std::uint32_t tag;
};
std::shared_ptr<Table> makeTable(const std::vector<NewEntry>& entries);

}  // namespace ansilink::dosdir
