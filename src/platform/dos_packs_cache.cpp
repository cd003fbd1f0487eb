// The cache of packs: each archive's index, read once and kept while the archive file stays the
// same (one stat on each use) and the whole stays within the memory budget, the least recently
// used dropped first; a pack inside a pack is read into memory and cached under its path. And
// what the file services ask of it: a folder's table, whether an entry is a pack.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos.h"
#include "platform/dos_packs_internal.h"

namespace ansilink::packs {

namespace detail {

namespace {

// The map and the list hold the same keys, so each insertion or removal must touch both. A pack
// missing from the list would count towards the total, yet makeRoom could not find it to drop it.
struct Cache {
    std::unordered_map<std::string, std::shared_ptr<Pack>> packs;
    std::list<std::string> order;  // most recently used first
} cache;

// For a pack inside a pack the archive's own bytes are in memory too and are added to the index
// and the decoded files.
std::size_t packMemory(const Pack& p) {
    std::size_t m = p.memory + p.decodedMemory;
    if (auto* mem = dynamic_cast<const MemorySource*>(p.source.get())) m += mem->bytes.size();
    return m;
}

// Also adds a key that is not listed yet, so packAt uses it for new packs and cached ones alike.
void touch(const std::string& key) {
    auto it = std::find(cache.order.begin(), cache.order.end(), key);
    if (it != cache.order.end()) cache.order.erase(it);
    cache.order.push_front(key);
}

}  // namespace

std::string problemText;

std::size_t totalMemory() {
    std::size_t m = entries.size() * (kEntryCost + sizeof(OpenEntry));
    for (auto& [key, p] : cache.packs) m += packMemory(*p);
    return m;
}

// Drops the least recently used packs until `extra` more bytes fit the budget. Packs that open
// entries use stay alive through them.
void makeRoom(std::size_t extra) {
    // The total is summed again after each drop. With 50 MiB held and 16 MiB asked for, 66 exceeds
    // 64, so packs go until at most 48 MiB remain. An empty list ends the loop even if the request
    // still does not fit.
    while (!cache.order.empty() && totalMemory() + extra > kMemoryBudget) {
        std::string key = cache.order.back();
        cache.order.pop_back();
        cache.packs.erase(key);
    }
}

// A file replaced under the same name usually shows by its inode, one rewritten in place by its
// size or its time, compared to the nanosecond.
bool sameHostFile(const Pack& p, const struct stat& st) {
    return p.device == st.st_dev && p.inode == st.st_ino && p.size == st.st_size && p.mtimeSec == st.st_mtim.tv_sec &&
           p.mtimeNsec == st.st_mtim.tv_nsec;
}

// The pack whose archive file is path[0, ends[level]), read or taken from the cache.
std::shared_ptr<Pack> packAt(std::string_view path, const std::vector<std::uint32_t>& ends, std::size_t level,
                             std::uint16_t& code, bool peek) {
    code = kErrPathNotFound;
    // Levels count from 0, so 0 to 3 pass and a fifth pack in the chain is refused.
    if (level >= ends.size() || static_cast<int>(level) >= kNestingLimit) return nullptr;
    std::string key(path.substr(0, ends[level]));
    std::shared_ptr<Pack> parent;
    const PackedItem* item = nullptr;
    if (level > 0) {
        // The recursion goes down to level 0, so the outermost file is checked by stat even when
        // only a nested pack is wanted.
        parent = packAt(path, ends, level - 1, code);
        if (!parent) return nullptr;
        // For "/art/pack.zip/sub/in.zip" with ends 13 and 24 this takes 10 characters from offset
        // 14: "sub/in.zip".
        std::string_view inner = path.substr(ends[level - 1] + 1, ends[level] - ends[level - 1] - 1);
        item = findItem(*parent, inner);
        // Kind 0 means not yet determined and 2 means a pack, so it must be settled before the
        // test below.
        if (item != nullptr && item->kind == 0) settleItems(*parent, {static_cast<std::uint32_t>(item - parent->items.data())});
        if (item == nullptr || item->kind != 2) {
            problemText = std::string(inner) + " is not a pack";
            return nullptr;
        }
    }
    struct stat st {};
    // Looked up only after the parent is fetched, because that call may insert or erase packs and
    // invalidate an earlier iterator.
    auto found = cache.packs.find(key);
    if (level == 0) {
        if (::stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            problemText = key + ": " + std::strerror(errno ? errno : ENOENT);
            return nullptr;
        }
        if (found != cache.packs.end() && sameHostFile(*found->second, st)) {
            touch(key);
            return found->second;
        }
    } else if (found != cache.packs.end()) {
        // A nested pack is valid only for the very Pack object it was read from. When the outer
        // archive is read again its Pack is a new object, so the nested one is read again too.
        auto cachedParent = found->second->parent.lock();
        if (cachedParent == parent && found->second->parentItem == static_cast<std::uint32_t>(item - parent->items.data())) {
            touch(key);
            return found->second;
        }
    }
    if (found != cache.packs.end()) {
        cache.packs.erase(found);
        cache.order.remove(key);
    }

    auto p = std::make_shared<Pack>();
    p->label = key;
    p->depth = static_cast<int>(level) + 1;
    if (level == 0) {
        auto host = std::make_shared<HostSource>();
        // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since the stat.
        host->fd = ::open(key.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // The identity is recorded from the open descriptor, not from the earlier stat, so it
        // describes the file that is actually indexed.
        struct stat opened {};
        if (host->fd < 0 || fstat(host->fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            code = host->fd < 0 && (errno == EACCES || errno == EPERM) ? kErrAccessDenied : kErrPathNotFound;
            problemText = key + " cannot be opened";
            return nullptr;
        }
        host->bytes = static_cast<std::uint64_t>(opened.st_size);
        p->device = opened.st_dev;
        p->inode = opened.st_ino;
        p->size = opened.st_size;
        p->mtimeSec = opened.st_mtim.tv_sec;
        p->mtimeNsec = opened.st_mtim.tv_nsec;
        p->source = host;
    } else {
        // Room is made before the bytes are read. This may drop the parent from the cache, but the
        // local pointer keeps it and `item` alive.
        makeRoom(std::min<std::uint64_t>(item->size, kNestedLimit));
        std::string why;
        p->source = nestedSource(parent, *item, why);
        if (!p->source) {
            problemText = key + ": " + why;
            return nullptr;
        }
        p->parent = parent;
        p->parentItem = static_cast<std::uint32_t>(item - parent->items.data());
    }
    buildIndex(*p, peek && level + 1 == ends.size());
    cache.packs[key] = p;
    touch(key);
    // The index's size is known only now. The new pack is at the front, so it is dropped last, and
    // the caller's pointer keeps it alive even then.
    makeRoom(0);
    code = 0;
    return p;
}

}  // namespace detail

using namespace detail;

std::shared_ptr<const dosdir::Table> folder(std::string_view path, const std::vector<std::uint32_t>& ends,
                                            std::uint16_t& code, bool forListing) {
    // With no ends the level wraps to the largest value, which packAt refuses, so ends.back()
    // below is not reached.
    auto p = packAt(path, ends, ends.size() - 1, code, forListing);
    if (!p) return nullptr;
    std::string_view inner = ends.back() < path.size() ? path.substr(ends.back() + 1) : std::string_view();
    auto f = p->folders.find(std::string(inner));
    if (f == p->folders.end()) {
        code = kErrPathNotFound;
        return nullptr;
    }
    // packAt leaves the error code set when it returns a cached pack, so it is cleared here.
    code = 0;
    return tableOf(*p, f->second);
}

bool entryIsPack(std::string_view path, const std::vector<std::uint32_t>& ends, const dosdir::Table& t, const dosdir::Entry& e) {
    std::size_t i = t.indexOf(e);
    if (i >= t.tags.size() || t.tags[i] == dosdir::kNoTag) return false;
    if (t.packState[i] == 0) {
        std::uint16_t code = 0;
        auto p = packAt(path, ends, ends.size() - 1, code);
        // The table may be older than the pack, which could have been read again with fewer items.
        if (!p || t.tags[i] >= p->items.size()) return false;
        if (p->items[t.tags[i]].kind == 0) settleItems(*p, {t.tags[i]});
        t.packState[i] = p->items[t.tags[i]].kind;
    }
    return t.packState[i] == 2;
}

void settleFolder(std::string_view path, const std::vector<std::uint32_t>& ends, const dosdir::Table& t) {
    std::vector<std::uint32_t> unknown;
    for (std::size_t i = 0; i < t.tags.size(); ++i)
        if (t.tags[i] != dosdir::kNoTag && t.packState[i] == 0) unknown.push_back(t.tags[i]);
    // Once all is settled, a repeated listing returns here without even a stat.
    if (unknown.empty()) return;
    std::uint16_t code = 0;
    auto p = packAt(path, ends, ends.size() - 1, code);
    if (!p) return;
    settleItems(*p, unknown);
    for (std::size_t i = 0; i < t.tags.size(); ++i)
        if (t.tags[i] != dosdir::kNoTag && t.tags[i] < p->items.size()) t.packState[i] = p->items[t.tags[i]].kind;
}

void reset() {
    closeEntries();
    cache.packs.clear();
    cache.order.clear();
    problemText.clear();
}

const std::string& lastProblem() { return problemText; }

std::size_t memoryInUse() { return totalMemory(); }

}  // namespace ansilink::packs
