// Reading host directories into 8.3 tables, and the run's cache of them.
#include "platform/dos_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_names.h"

namespace ansilink::dosdir {

const Entry* Table::findHost(std::string_view hostName) const {
    if (byHost.empty() && !entries.empty()) {
        byHost.reserve(entries.size());
        for (std::uint32_t i = 0; i < entries.size(); ++i) byHost.emplace(this->hostName(entries[i]), i);
    }
    auto it = byHost.find(hostName);
    return it == byHost.end() ? nullptr : &entries[it->second];
}

const Entry* Table::lookup(std::string_view name) const {
    if (name.empty()) return nullptr;
    auto it = byShort.find(name);
    if (it != byShort.end()) return &entries[it->second];
    if (const Entry* e = findHost(name)) return e;
    if (name.size() > dosnames::kShortNameMax) return nullptr;
    char upper[dosnames::kShortNameMax];
    for (std::size_t i = 0; i < name.size(); ++i) upper[i] = dosnames::upperAscii(name[i]);
    it = byShort.find(std::string_view(upper, name.size()));
    return it == byShort.end() ? nullptr : &entries[it->second];
}

namespace {

struct CachedTable {
    std::shared_ptr<Table> table;
};

std::unordered_map<std::string, CachedTable> cache;
std::size_t cachedEntries = 0;
constexpr std::size_t kCacheEntryLimit = 4'000'000;  // about 100 MB of names; then start afresh

// Gives entries[index] the 8.3 name `name` unless another entry holds it.
bool claim(Table& t, std::uint32_t index, const char* name, std::uint8_t length) {
    Entry& e = t.entries[index];
    std::memcpy(e.shortName, name, length);
    e.shortLength = length;
    if (t.byShort.emplace(std::string_view(e.shortName, length), index).second) return true;
    e.shortLength = 0;
    return false;
}

// Names the entries in `indices` (none named yet): first those that are 8.3 names as they stand,
// then those that become one when upper-cased, then aliases for the rest; each group in host-name
// order so that the result does not depend on the order of readdir.
void assignNames(Table& t, std::vector<std::uint32_t>& indices) {
    auto byName = [&t](std::uint32_t a, std::uint32_t b) {
        return t.hostName(t.entries[a]) < t.hostName(t.entries[b]);
    };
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
    std::sort(upperable.begin(), upperable.end(), byName);
    for (std::uint32_t i : upperable) {
        dosnames::shortFormOf(t.hostName(t.entries[i]), form, length);
        if (!claim(t, i, form, length)) aliased.push_back(i);
    }
    std::sort(aliased.begin(), aliased.end(), byName);
    // The next number to try for each basis, so that many names with one basis cost no search.
    std::unordered_map<std::string, std::uint32_t> nextNumber;
    std::string key;
    for (std::uint32_t i : aliased) {
        dosnames::AliasBasis basis = dosnames::aliasBasis(t.hostName(t.entries[i]));
        key.assign(basis.name, basis.nameLength);
        key.push_back('.');
        key.append(basis.ext, basis.extLength);
        std::uint32_t& n = nextNumber.try_emplace(key, 1).first->second;
        for (;; ++n) {
            length = dosnames::formatAlias(basis, n, form);
            if (length == 0) break;  // ten million names on one basis: this one stays unnamed
            if (claim(t, i, form, length)) break;
        }
        ++n;
    }
}

struct RawEntry {
    std::uint32_t nameOffset;
    std::uint16_t nameLength;
    std::uint8_t flags;
};

// Reads the directory open on `fd` into `t` (which takes ownership of fd). `previous`, when given,
// is the table of the same directory before it changed: its names are kept.
bool readTable(int fd, Table& t, const Table* previous, std::uint16_t& code) {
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

    t.entries.resize(raw.size());
    t.byShort.reserve(raw.size());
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
    // An entry left without a name cannot be reached; drop it.
    if (std::any_of(t.entries.begin(), t.entries.end(), [](const Entry& e) { return e.shortLength == 0; })) {
        std::vector<Entry> kept;
        for (const Entry& e : t.entries)
            if (e.shortLength != 0) kept.push_back(e);
        t.entries.swap(kept);
        t.byShort.clear();
        for (std::uint32_t i = 0; i < t.entries.size(); ++i)
            t.byShort.emplace(Table::shortName(t.entries[i]), i);
    }
    return true;
}

}  // namespace

std::shared_ptr<const Table> load(const std::string& hostDirectory, std::uint16_t& code) {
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
        const Table& t = *found->second.table;
        if (t.device == st.st_dev && t.inode == st.st_ino) {
            if (t.mtimeSec == st.st_mtim.tv_sec && t.mtimeNsec == st.st_mtim.tv_nsec) {
                ::close(fd);
                return found->second.table;
            }
            previous = &t;
        }
    }
    auto table = std::make_shared<Table>();
    table->device = st.st_dev;
    table->inode = st.st_ino;
    table->mtimeSec = st.st_mtim.tv_sec;
    table->mtimeNsec = st.st_mtim.tv_nsec;
    if (!readTable(fd, *table, previous, code)) return nullptr;
    if (found != cache.end()) {
        cachedEntries -= found->second.table->entries.size();
        found->second.table = table;
    } else {
        if (cachedEntries + table->entries.size() > kCacheEntryLimit) clearCache();
        cache.emplace(hostDirectory, CachedTable{table});
    }
    cachedEntries += table->entries.size();
    return table;
}

void clearCache() {
    cache.clear();
    cachedEntries = 0;
}

}  // namespace ansilink::dosdir
