// Reading host directories into 8.3 tables, and the run's cache of them.
#include "platform/dos_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/dos_names.h"

namespace ansilink::dosdir {

namespace {

constexpr std::uint8_t kEntryUpperCased = 0x04;  // named while the table is made: its name is an
                                                 // upper-cased host name that a smaller one may take

std::size_t hashName(std::string_view name) { return std::hash<std::string_view>{}(name); }

std::size_t slotCountFor(std::size_t entries) {
    std::size_t n = 16;
    while (n < entries * 2 + 2) n <<= 1;
    return n;
}

// The slot where `name` is, or the empty slot where it would go.
template <typename KeyOf>
std::size_t probe(const std::vector<std::uint32_t>& slots, std::string_view name, KeyOf keyOf) {
    std::size_t mask = slots.size() - 1;
    std::size_t i = hashName(name) & mask;
    while (slots[i] != 0 && keyOf(slots[i] - 1) != name) i = (i + 1) & mask;
    return i;
}

}  // namespace

const Entry* Table::findShort(std::string_view name) const {
    if (shortSlots.empty()) return nullptr;
    std::size_t i = probe(shortSlots, name, [this](std::uint32_t k) { return shortName(entries[k]); });
    return shortSlots[i] == 0 ? nullptr : &entries[shortSlots[i] - 1];
}

const Entry* Table::findHost(std::string_view name) const {
    if (entries.empty()) return nullptr;
    auto keyOf = [this](std::uint32_t k) { return hostName(entries[k]); };
    if (hostSlots.empty()) {
        hostSlots.assign(slotCountFor(entries.size()), 0);
        for (std::uint32_t k = 0; k < entries.size(); ++k) hostSlots[probe(hostSlots, hostName(entries[k]), keyOf)] = k + 1;
    }
    std::size_t i = probe(hostSlots, name, keyOf);
    return hostSlots[i] == 0 ? nullptr : &entries[hostSlots[i] - 1];
}

const Entry* Table::findHostIgnoringCase(std::string_view name) const {
    for (const Entry& e : entries) {
        std::string_view host = hostName(e);
        if (host.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < host.size(); ++i) same = dosnames::upperAscii(host[i]) == dosnames::upperAscii(name[i]);
        if (same) return &e;
    }
    return nullptr;
}

const Entry* Table::lookup(std::string_view name) const {
    if (name.empty()) return nullptr;
    if (name.size() <= dosnames::kShortNameMax) {
        char upper[dosnames::kShortNameMax];
        for (std::size_t i = 0; i < name.size(); ++i) upper[i] = dosnames::upperAscii(name[i]);
        if (const Entry* e = findShort(std::string_view(upper, name.size()))) return e;
    }
    return findHost(name);
}

namespace {

std::unordered_map<std::string, std::shared_ptr<Table>> cache;
std::size_t cachedEntries = 0;
constexpr std::size_t kCacheEntryLimit = 4'000'000;  // about 100 MB of names; then start afresh

std::size_t shortSlotOf(const Table& t, std::string_view name) {
    return probe(t.shortSlots, name, [&t](std::uint32_t k) { return Table::shortName(t.entries[k]); });
}

// Gives entries[index] the 8.3 name `name` unless another entry holds it.
bool claim(Table& t, std::uint32_t index, const char* name, std::uint8_t length) {
    std::size_t slot = shortSlotOf(t, std::string_view(name, length));
    if (t.shortSlots[slot] != 0) return false;
    Entry& e = t.entries[index];
    std::memcpy(e.shortName, name, length);
    e.shortLength = length;
    t.shortSlots[slot] = index + 1;
    return true;
}

// Sort keys for the names that need aliases: the basis first (entries with one basis are numbered
// together), then the host name. `prefix` holds 8 bytes of the host name from the point where
// the names of its group start to differ, so most comparisons need no memcmp.
struct AliasItem {
    std::uint64_t basisName;
    std::uint64_t basisRest;
    std::uint64_t prefix;
    std::string_view host;
    std::uint32_t index;
    dosnames::AliasBasis basis;
};

std::uint64_t bigEndianBytes(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | (i < n ? static_cast<unsigned char>(p[i]) : 0u);
    return v;
}

// Names the entries in `indices` (none named yet). Host names that are 8.3 names as they stand
// keep them; then those that become one when upper-cased (of two that become the same, the
// smaller host name wins); the rest get aliases, numbered within each basis in host-name order.
// The result does not depend on the order in which readdir gave the names.
void assignNames(Table& t, const std::vector<std::uint32_t>& indices) {
    std::vector<std::uint32_t> upperable, aliased;
    char form[dosnames::kShortNameMax];
    std::uint8_t length = 0;
    for (std::uint32_t i : indices) {
        std::string_view host = t.hostName(t.entries[i]);
        if (!dosnames::shortFormOf(host, form, length)) {
            aliased.push_back(i);
        } else if (std::string_view(form, length) == host) {
            if (!claim(t, i, form, length)) aliased.push_back(i);
        } else {
            upperable.push_back(i);
        }
    }
    for (std::uint32_t i : upperable) {
        std::string_view host = t.hostName(t.entries[i]);
        dosnames::shortFormOf(host, form, length);
        std::size_t slot = shortSlotOf(t, std::string_view(form, length));
        std::uint32_t loser = i;
        if (t.shortSlots[slot] == 0) {
            loser = UINT32_MAX;
        } else {
            Entry& holder = t.entries[t.shortSlots[slot] - 1];
            if ((holder.flags & kEntryUpperCased) && host < t.hostName(holder)) {
                loser = t.shortSlots[slot] - 1;
                holder.shortLength = 0;
                holder.flags &= static_cast<std::uint8_t>(~kEntryUpperCased);
            }
        }
        if (loser == i) {
            aliased.push_back(i);
            continue;
        }
        Entry& e = t.entries[i];
        std::memcpy(e.shortName, form, length);
        e.shortLength = length;
        e.flags |= kEntryUpperCased;
        t.shortSlots[slot] = i + 1;
        if (loser != UINT32_MAX) aliased.push_back(loser);
    }
    for (std::uint32_t i : upperable) t.entries[i].flags &= static_cast<std::uint8_t>(~kEntryUpperCased);

    std::vector<AliasItem> items(aliased.size());
    for (std::size_t k = 0; k < aliased.size(); ++k) {
        AliasItem& item = items[k];
        item.index = aliased[k];
        item.host = t.hostName(t.entries[item.index]);
        item.basis = dosnames::aliasBasis(item.host);
        item.basisName = bigEndianBytes(item.basis.name, item.basis.nameLength);
        // The extension (at most 3 bytes) is the top 3 bytes of its 8-byte big-endian key: >> 40
        // keeps just those, << 16 lifts them above the two length bytes, so that one 64-bit key
        // orders by extension, then name length, then extension length (two bases that differ
        // only in their padding never compare equal).
        item.basisRest = (bigEndianBytes(item.basis.ext, item.basis.extLength) >> 40 << 16) |
                         (static_cast<std::uint64_t>(item.basis.nameLength) << 8) | item.basis.extLength;
    }
    auto sameBasis = [](const AliasItem& a, const AliasItem& b) {
        return a.basisName == b.basisName && a.basisRest == b.basisRest;
    };
    std::sort(items.begin(), items.end(), [](const AliasItem& a, const AliasItem& b) {
        return a.basisName != b.basisName ? a.basisName < b.basisName : a.basisRest < b.basisRest;
    });
    for (std::size_t begin = 0; begin < items.size();) {
        std::size_t end = begin + 1;
        while (end < items.size() && sameBasis(items[begin], items[end])) ++end;
        // The group's common prefix, then sorting by the bytes that follow it.
        std::size_t common = items[begin].host.size();
        for (std::size_t k = begin + 1; k < end && common > 0; ++k) {
            std::string_view a = items[begin].host, b = items[k].host;
            std::size_t n = 0, limit = std::min(common, b.size());
            while (n < limit && a[n] == b[n]) ++n;
            common = n;
        }
        for (std::size_t k = begin; k < end; ++k) {
            std::string_view h = items[k].host;
            items[k].prefix = bigEndianBytes(h.data() + common, h.size() - common);
        }
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(begin), items.begin() + static_cast<std::ptrdiff_t>(end),
                  [](const AliasItem& a, const AliasItem& b) {
                      return a.prefix != b.prefix ? a.prefix < b.prefix : a.host < b.host;
                  });
        std::uint32_t n = 1;
        for (std::size_t k = begin; k < end; ++k, ++n) {
            for (;; ++n) {
                length = dosnames::formatAlias(items[k].basis, n, form);
                if (length == 0) break;  // ten million names on one basis: this one stays unnamed
                if (claim(t, items[k].index, form, length)) break;
            }
        }
        begin = end;
    }
}

std::uint64_t readCount = 0;

struct RawEntry {
    std::uint32_t nameOffset;
    std::uint16_t nameLength;
    std::uint8_t flags;
};

// Names the raw entries of `t` (whose names are in t.names) and fills its index; entries left
// without a name are dropped, with their tags.
void finishTable(Table& t, const std::vector<RawEntry>& raw, const Table* previous,
                 const std::vector<std::uint32_t>* tags = nullptr) {
    t.entries.resize(raw.size());
    t.shortSlots.assign(slotCountFor(raw.size()), 0);
    std::vector<std::uint32_t> visible, hidden;
    for (std::uint32_t i = 0; i < raw.size(); ++i) {
        Entry& e = t.entries[i];
        e.nameOffset = raw[i].nameOffset;
        e.nameLength = raw[i].nameLength;
        e.flags = raw[i].flags;
        e.shortLength = 0;
        if (previous != nullptr) {
            if (const Entry* old = previous->findHost(t.hostName(e))) {
                if (claim(t, i, old->shortName, old->shortLength)) continue;
            }
        }
        ((e.flags & kEntryHidden) ? hidden : visible).push_back(i);
    }
    // Hidden entries are named after the visible ones, so they never change a listed name.
    assignNames(t, visible);
    assignNames(t, hidden);
    if (tags != nullptr) t.tags = *tags;
    // An entry left without a name cannot be reached; drop it.
    if (std::any_of(t.entries.begin(), t.entries.end(), [](const Entry& e) { return e.shortLength == 0; })) {
        std::vector<Entry> kept;
        std::vector<std::uint32_t> keptTags;
        for (std::size_t i = 0; i < t.entries.size(); ++i)
            if (t.entries[i].shortLength != 0) {
                kept.push_back(t.entries[i]);
                if (tags != nullptr) keptTags.push_back(t.tags[i]);
            }
        t.entries.swap(kept);
        if (tags != nullptr) t.tags.swap(keptTags);
        t.shortSlots.assign(slotCountFor(t.entries.size()), 0);
        for (std::uint32_t i = 0; i < t.entries.size(); ++i)
            t.shortSlots[shortSlotOf(t, Table::shortName(t.entries[i]))] = i + 1;
    }
}

// Reads the directory open on `fd` into `t` (which takes ownership of fd). `previous`, when given,
// is the table of the same directory before it changed: its names are kept.
bool readTable(int fd, Table& t, const Table* previous, std::uint16_t& code) {
    ++readCount;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        code = 3;
        return false;
    }
    std::vector<RawEntry> raw;
    while (dirent* d = readdir(dir)) {
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        std::size_t length = std::strlen(name);
        if (length > 0xFFFF) continue;
        std::uint8_t flags = 0;
        switch (d->d_type) {
            case DT_REG: break;
            case DT_DIR: flags = kEntryDirectory; break;
            case DT_LNK:
            case DT_UNKNOWN: {
                struct stat st {};
                if (fstatat(dirfd(dir), name, &st, 0) != 0) continue;  // a broken link
                if (S_ISDIR(st.st_mode)) flags = kEntryDirectory;
                else if (!S_ISREG(st.st_mode)) continue;
                break;
            }
            default: continue;  // FIFOs, sockets and devices are not files here
        }
        if (name[0] == '.') flags |= kEntryHidden;
        raw.push_back({static_cast<std::uint32_t>(t.names.size()), static_cast<std::uint16_t>(length), flags});
        t.names.append(name, length);
    }
    closedir(dir);

    finishTable(t, raw, previous);
    return true;
}

}  // namespace

namespace {

// The cache's slot for the table of `hostDirectory`, read or checked as load describes; null on
// failure. The slot stays valid until the cache changes.
const std::shared_ptr<Table>* loadSlot(const std::string& hostDirectory, std::uint16_t& code) {
    // A table already read and unchanged since answers after one stat, without opening anything.
    auto cached = cache.find(hostDirectory);
    if (cached != cache.end()) {
        const Table& t = *cached->second;
        struct stat now {};
        if (::stat(hostDirectory.c_str(), &now) == 0 && S_ISDIR(now.st_mode) && t.device == now.st_dev &&
            t.inode == now.st_ino && t.readSec > t.mtimeSec + 2 && t.mtimeSec == now.st_mtim.tv_sec &&
            t.mtimeNsec == now.st_mtim.tv_nsec) {
            // The directory must still be readable and searchable. A change of its mode, owner
            // or ACL moves its change time, so once access() has said yes at one change time,
            // the same change time means the same answer. That holds only for a change time well
            // before the table was read (and so before that access()), for the reason the
            // modification time needs it: a coarse clock may leave a change made within one
            // tick at the same time. A recent one is asked about every time, as a new table is.
            if (t.readableCtimeSec == now.st_ctim.tv_sec && t.readableCtimeNsec == now.st_ctim.tv_nsec)
                return &cached->second;
            if (::access(hostDirectory.c_str(), R_OK | X_OK) == 0) {
                if (t.readSec > now.st_ctim.tv_sec + 2) {
                    t.readableCtimeSec = now.st_ctim.tv_sec;
                    t.readableCtimeNsec = now.st_ctim.tv_nsec;
                }
                return &cached->second;
            }
            t.readableCtimeSec = -1;
        }
    }
    int fd = ::open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        code = errno == EACCES || errno == EPERM ? 5 : 3;
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        code = 3;
        return nullptr;
    }
    auto found = cache.find(hostDirectory);
    const Table* previous = nullptr;
    if (found != cache.end()) {
        const Table& t = *found->second;
        if (t.device == st.st_dev && t.inode == st.st_ino) {
            // The same modification time proves nothing changed only when the table was read well
            // after that time: a file system with a coarse clock can add an entry within one tick
            // of the listing without moving the time.
            bool settled = t.readSec > t.mtimeSec + 2;
            if (settled && t.mtimeSec == st.st_mtim.tv_sec && t.mtimeNsec == st.st_mtim.tv_nsec) {
                ::close(fd);
                return &found->second;
            }
            previous = &t;
        }
    }
    auto table = std::make_shared<Table>();
    table->device = st.st_dev;
    table->inode = st.st_ino;
    table->mtimeSec = st.st_mtim.tv_sec;
    table->mtimeNsec = st.st_mtim.tv_nsec;
    struct timespec wall {};
    clock_gettime(CLOCK_REALTIME, &wall);
    table->readSec = wall.tv_sec;
    if (!readTable(fd, *table, previous, code)) return nullptr;
    const std::shared_ptr<Table>* slot = nullptr;
    if (found != cache.end()) {
        cachedEntries -= found->second->entries.size();
        found->second = table;
        slot = &found->second;
    } else {
        if (cachedEntries + table->entries.size() > kCacheEntryLimit) clearCache();
        slot = &cache.emplace(hostDirectory, table).first->second;
    }
    cachedEntries += table->entries.size();
    return slot;
}

}  // namespace

std::shared_ptr<const Table> load(const std::string& hostDirectory, std::uint16_t& code) {
    const std::shared_ptr<Table>* slot = loadSlot(hostDirectory, code);
    return slot != nullptr ? *slot : nullptr;
}

const Table* borrow(const std::string& hostDirectory, std::uint16_t& code) {
    const std::shared_ptr<Table>* slot = loadSlot(hostDirectory, code);
    return slot != nullptr ? slot->get() : nullptr;
}

void clearCache() {
    cache.clear();
    cachedEntries = 0;
}

std::uint64_t directoryReads() { return readCount; }

std::shared_ptr<Table> makeTable(const std::vector<NewEntry>& list) {
    auto table = std::make_shared<Table>();
    std::vector<RawEntry> raw;
    std::vector<std::uint32_t> tags;
    raw.reserve(list.size());
    tags.reserve(list.size());
    for (const NewEntry& n : list) {
        if (n.name.empty() || n.name.size() > 0xFFFF) continue;
        raw.push_back({static_cast<std::uint32_t>(table->names.size()), static_cast<std::uint16_t>(n.name.size()),
                       static_cast<std::uint8_t>(n.flags | (n.name[0] == '.' ? kEntryHidden : 0))});
        table->names.append(n.name);
        tags.push_back(n.tag);
    }
    finishTable(*table, raw, nullptr, &tags);
    return table;
}

}  // namespace ansilink::dosdir
