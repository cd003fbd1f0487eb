// Packs for host tools (the batch export): listing a pack's files, reading one, and visiting
// every file in one pass, through packs inside packs. These touch no state of the file services
// (no cache, no open entries) and may run on any thread at once.
#include "platform/dos_packs_library.h"
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/dos.h"
#include "platform/dos_host_paths.h"
#include "platform/dos_packs_internal.h"

namespace ansilink::packs {

using namespace detail;

namespace {

// A relative path is put after the working directory: "a.zip" run from "/tmp" gives "/tmp/a.zip".
// "." and ".." are left as they are, and when getcwd fails the path is taken from the root.
std::string absoluteHost(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[PATH_MAX];
    std::string full = getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
    return full + "/" + path;
}

// Null, with the reason in error, only when the file cannot be opened or is not a regular one. An
// archive that the library cannot open still comes back as a pack: buildIndex leaves it without
// items and puts the reason in p->problem, so a caller that cares must look there.
std::shared_ptr<Pack> standaloneHostPack(const std::string& path, std::string& error) {
    auto p = std::make_shared<Pack>();
    p->stoppable = false;
    p->label = path;
    auto host = std::make_shared<HostSource>();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one; the S_ISREG test then turns both away.
    host->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (host->fd < 0 || fstat(host->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": " + (host->fd < 0 ? std::strerror(errno) : "not a regular file");
        return nullptr;
    }
    host->bytes = static_cast<std::uint64_t>(st.st_size);
    p->source = host;
    buildIndex(*p);
    return p;
}

// Opens an item of `outer` as a pack of its own, one level deeper. nestedSource decodes the whole
// item into memory first, so the depth is tested before that work. As with a pack on disk, a
// failed index shows in p->problem and not as null.
std::shared_ptr<Pack> standaloneNested(const std::shared_ptr<Pack>& outer, const PackedItem& item, const std::string& label,
                                       std::string& error) {
    if (outer->depth >= kNestingLimit) {
        error = label + ": packs nest deeper than " + std::to_string(kNestingLimit);
        return nullptr;
    }
    auto p = std::make_shared<Pack>();
    // Must be set before buildIndex, which copies the flag into its reader.
    p->stoppable = false;
    p->label = label;
    p->depth = outer->depth + 1;
    std::string why;
    p->source = nestedSource(outer, item, why);
    if (!p->source) {
        error = label + ": " + why;
        return nullptr;
    }
    buildIndex(*p);
    return p;
}

// The item at `path`: the one of that exact name, else the first whose name differs only in the
// case of ASCII letters (the file services find names inside packs in any case too).
const PackedItem* itemByPath(const Pack& p, std::string_view path) {
    for (const PackedItem& item : p.items)
        if (item.path == path) return &item;
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    for (const PackedItem& item : p.items)
        if (item.path.size() == path.size() &&
            std::equal(path.begin(), path.end(), item.path.begin(), [&](char a, char b) { return fold(a) == fold(b); }))
            return &item;
    return nullptr;
}

// Follows a host path into packs: the innermost pack and the path left inside it (empty when
// the path names that pack itself). Null with a reason when it leads nowhere.
std::shared_ptr<Pack> followPath(const std::string& hostPath, std::string& inner, std::string& error) {
    std::string onDisk;
    if (!dosfs::splitAtFile(absoluteHost(hostPath), onDisk, inner)) {
        error = hostPath + ": " + std::strerror(ENOENT);
        return nullptr;
    }
    if (!hostFileIsPackImpl(onDisk, false)) {
        error = onDisk + ": not a pack";
        return nullptr;
    }
    auto pack = standaloneHostPack(onDisk, error);
    std::string label = onDisk;
    // Each round goes one pack deeper. For "/d/a.zip/b/c.zip/x.txt" the file on disk is "/d/a.zip"
    // and inner "b/c.zip/x.txt"; the first round opens "b/c.zip" and leaves "x.txt", which the
    // second round finds as an item.
    while (pack && !inner.empty()) {
        // A second string is needed: cleanPath empties its output before it reads the input. It
        // refuses a ".." and a path with nothing left in it, such as ".".
        std::string clean;
        if (!cleanPath(inner.c_str(), clean)) {
            error = hostPath + ": no such entry";
            return nullptr;
        }
        inner = clean;
        // An entry that is itself a pack is returned unopened, with inner naming it. The caller
        // chooses: listPackedFiles opens it, readPackedFile reads its raw bytes.
        if (itemByPath(*pack, inner) != nullptr) return pack;
        // The longest leading part that is a pack inside this one.
        const PackedItem* nested = nullptr;
        // Cuts at the last "/" first and moves left. The at > 0 test keeps at - 1 from wrapping
        // round.
        for (std::size_t at = inner.rfind('/'); at != std::string::npos && at > 0; at = inner.rfind('/', at - 1)) {
            const PackedItem* item = itemByPath(*pack, std::string_view(inner).substr(0, at));
            // Kind 0 means not looked at yet, 1 a plain file and 2 a pack. settleItems writes the
            // kind in place, so `item` shows the answer on the next line.
            if (item != nullptr && item->kind == 0) settleItems(*pack, {static_cast<std::uint32_t>(item - pack->items.data())});
            if (item != nullptr && item->kind == 2) {
                nested = item;
                break;
            }
        }
        if (nested == nullptr) {
            error = hostPath + ": no such entry in " + label;
            return nullptr;
        }
        label += "/" + nested->path;
        // Taken before `pack` is replaced, since `nested` points into the items of the old pack,
        // which may go away with it. The 1 skips the "/".
        std::string rest = inner.substr(nested->path.size() + 1);
        pack = standaloneNested(pack, *nested, label, error);
        inner = rest;
    }
    return pack;
}

// The entries of a pack whose names lead outside it, as files that cannot be read.
void listRefused(const Pack& pack, const std::string& prefix, std::vector<PackedFile>& files) {
    for (const std::string& name : pack.refusedNames) {
        PackedFile f;
        f.path = prefix + "/" + name;
        f.problem = "its name leads outside the pack: not read";
        files.push_back(f);
    }
    if (pack.refusedCount > pack.refusedNames.size()) {
        PackedFile f;
        f.path = prefix;
        f.isPack = true;
        f.problem = std::to_string(pack.refusedCount - pack.refusedNames.size()) +
                    " more entries whose names lead outside the pack: not read";
        files.push_back(f);
    }
}

// Whether the item's first bytes show an archive, for a pack nested as deep as packs go.
bool looksLikeAPack(const Pack& pack, const PackedItem& item) {
    std::string why;
    auto r = readerAt(pack, item, why);
    std::uint8_t head[kSignatureBytes];
    std::int64_t got = r ? r->data(head, sizeof head) : 0;
    return got > 0 && signatureOf(head, static_cast<std::size_t>(got)) != Signature::None;
}

// False once `mostFiles` are listed (the rest is left out).
bool listInto(const std::shared_ptr<Pack>& pack, const std::string& prefix, std::vector<PackedFile>& files,
              std::size_t mostFiles) {
    std::vector<std::uint32_t> all(pack->items.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    settleItems(*pack, all);
    for (const PackedItem& item : pack->items) {
        if (files.size() >= mostFiles) return false;
        PackedFile f;
        f.path = prefix + "/" + item.path;
        f.size = item.size;
        f.isPack = item.kind == 2;
        f.encrypted = item.encrypted;
        if (pack->depth >= kNestingLimit && !item.encrypted && looksLikeAPack(*pack, item))
            f.problem = "an archive nested deeper than " + std::to_string(kNestingLimit) + " packs: not entered";
        files.push_back(f);
        if (f.isPack) {
            std::string why;
            if (auto inner = standaloneNested(pack, item, f.path, why)) {
                if (!inner->problem.empty()) files.back().problem = inner->problem;
                if (!listInto(inner, f.path, files, mostFiles)) return false;
            } else {
                files.back().isPack = false;
                files.back().problem = "cannot be read as a pack: " + why.substr(why.rfind(": ") == std::string::npos ? 0 : why.rfind(": ") + 2);
            }
        }
    }
    listRefused(*pack, prefix, files);
    return true;
}

// A reader of its own over `source`, standing at the data of header number `ordinal`.
std::unique_ptr<Reader> readerAtHeader(const std::shared_ptr<const Source>& source, std::uint32_t ordinal) {
    auto r = std::make_unique<Reader>();
    r->source = source;
    r->stoppable = false;
    archive_entry* e = nullptr;
    if (!r->open()) return nullptr;
    while (r->nextOrdinal <= ordinal)
        if (!r->next(e)) return nullptr;
    return r;
}

// One pass over the archive in `source`, recursing into the packs inside; false once visit says
// stop.
bool visitLevel(const std::shared_ptr<const Source>& source, int depth, const std::string& prefix, std::uint64_t limit,
                bool (*visit)(void*, const PackedData&), void* context, std::string& error) {
    if (std::string refusal = sevenZipMemoryProblem(*source); !refusal.empty()) {
        error = prefix + ": " + refusal;
        return true;
    }
    auto r = std::make_unique<Reader>();
    r->source = source;
    r->stoppable = false;
    if (!r->open()) {
        const char* why = arc().archive_error_string(r->a);
        error = prefix + ": " + (why ? why : "not an archive the library reads");
        return true;
    }
    Pack limits;  // for kindOf: the depth and the standalone flag
    limits.depth = depth;
    limits.stoppable = false;
    std::string path, target;
    archive_entry* e = nullptr;
    std::vector<std::uint8_t> buffer(65536);
    std::unordered_map<std::string, std::uint32_t> files;  // path -> header number, for hard links
    std::size_t filesRead = 0;
    while (r->next(e)) {
        const char* raw = arc().archive_entry_pathname(e);
        if (!cleanPath(raw, path)) {
            PackedData d;
            d.file.path = prefix + "/" + escapedName(raw ? std::string_view(raw).substr(0, 255) : std::string_view());
            d.problem = "its name leads outside the pack: not read";
            if (!visit(context, d)) return false;
            continue;
        }
        // A hard link without data of its own (tar) has the bytes of the file it links to, read
        // again from the archive by a reader of its own.
        const char* link = arc().archive_entry_hardlink(e);
        const bool ownData = arc().archive_entry_size_is_set(e) && arc().archive_entry_size(e) > 0;
        std::unique_ptr<Reader> linked;
        if (link != nullptr && !ownData) {
            auto t = cleanPath(link, target) ? files.find(target) : files.end();
            if (t == files.end()) continue;
            linked = readerAtHeader(source, t->second);
            if (!linked) continue;
        } else if (arc().archive_entry_filetype(e) != AE_IFREG) {
            continue;
        }
        files.emplace(path, r->nextOrdinal - 1);
        ++filesRead;
        Reader& from = linked ? *linked : *r;
        PackedData d;
        d.file.path = prefix + "/" + path;
        d.file.size = arc().archive_entry_size_is_set(e) && arc().archive_entry_size(e) > 0 ? static_cast<std::uint64_t>(arc().archive_entry_size(e)) : 0;
        d.file.encrypted = arc().archive_entry_is_encrypted(e) != 0;
        if (d.file.encrypted) {
            d.problem = "encrypted";
            if (!visit(context, d)) return false;
            continue;
        }
        // A pack inside may be read whole up to kNestedLimit; any other file up to `limit`.
        const std::uint64_t keep = std::max<std::uint64_t>(limit, depth < kNestingLimit ? kNestedLimit : 0);
        bool failed = false, cut = false;
        for (;;) {
            std::int64_t n = from.data(buffer.data(), buffer.size());
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0) break;
            if (d.bytes.size() + static_cast<std::size_t>(n) > keep) {
                cut = true;
                break;  // the rest is skipped by the next header
            }
            d.bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
        if (linked && d.file.size == 0) d.file.size = d.bytes.size();
        if (failed) {
            const char* why = arc().archive_error_string(from.a);
            d.problem = std::string("cannot be decoded: ") + (why ? why : "damaged");
            d.bytes.clear();
        } else if (!cut && depth < kNestingLimit && !d.bytes.empty() &&
                   kindOf(limits, reinterpret_cast<const std::uint8_t*>(d.bytes.data()), d.bytes.size()) == 2) {
            d.file.isPack = true;
            auto inner = std::make_shared<MemorySource>();
            inner->bytes = std::move(d.bytes);
            d.bytes.clear();
            if (!visit(context, d)) return false;
            std::string damage;
            if (!visitLevel(inner, depth + 1, d.file.path, limit, visit, context, damage)) return false;
            if (!damage.empty()) {
                // Visited again after its files: what was wrong with it.
                d.problem = damage.substr(std::min(damage.size(), d.file.path.size() + 2));
                if (!visit(context, d)) return false;
            }
            continue;
        }
        if (cut || d.bytes.size() > limit) {
            d.problem = "larger than the limit";
            d.bytes.clear();
        }
        if (!visit(context, d)) return false;
    }
    if (arc().archive_errno(r->a) != 0 && arc().archive_error_string(r->a) != nullptr) error = prefix + ": " + arc().archive_error_string(r->a);
    std::uint8_t sig[4];
    if (source->readAt(0, sig, 4) == 4 && std::memcmp(sig, "PK\x03\x04", 4) == 0) {
        std::string damage = zipEndProblem(*source, r->nextOrdinal, filesRead);
        if (!damage.empty()) error = prefix + ": " + damage + (error.empty() ? "" : " (" + error.substr(prefix.size() + 2) + ")");
    }
    return true;
}

}  // namespace

}  // namespace ansilink::packs

namespace ansilink {

// False means the walk never began. True may come with a text in error, when the archive is
// damaged or unreadable, and also when visit stopped the walk.
bool visitPackedFiles(const std::string& hostPath, std::uint64_t limit, bool (*visit)(void*, const PackedData&), void* context,
                      std::string& error) {
    error.clear();
    if (!packs::hostFileIsPackImpl(hostPath, false)) {
        error = hostPath + ": not a pack";
        return false;
    }
    auto host = std::make_shared<packs::HostSource>();
    host->fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (host->fd < 0 || fstat(host->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = hostPath + ": cannot be opened";
        return false;
    }
    host->bytes = static_cast<std::uint64_t>(st.st_size);
    std::string prefix = hostPath;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    packs::visitLevel(host, 1, prefix, limit, visit, context, error);
    return true;
}

bool isPackFile(const std::string& hostPath) { return packs::hostFileIsPackImpl(hostPath, false); }

bool packedFileExists(const std::string& hostPath) {
    std::string inner, error;
    auto pack = packs::followPath(hostPath, inner, error);
    return pack && !inner.empty() && packs::itemByPath(*pack, inner) != nullptr;
}

bool listPackedFiles(const std::string& hostPath, std::vector<PackedFile>& files, std::string& error,
                     std::size_t mostFiles) {
    files.clear();
    error.clear();
    std::string inner;
    auto pack = packs::followPath(hostPath, inner, error);
    if (!pack) return false;
    if (!inner.empty()) {
        packs::PackedItem* item = const_cast<packs::PackedItem*>(packs::itemByPath(*pack, inner));
        if (item != nullptr && item->kind == 0) packs::settleItems(*pack, {static_cast<std::uint32_t>(item - pack->items.data())});
        if (item == nullptr || item->kind != 2) {
            error = hostPath + ": not a pack";
            return false;
        }
        pack = packs::standaloneNested(pack, *item, hostPath, error);
        if (!pack) return false;
    }
    std::string prefix = hostPath;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (!packs::listInto(pack, prefix, files, mostFiles))
        error = "the listing stopped after " + std::to_string(mostFiles) + " files";
    else if (!pack->problem.empty())
        error = pack->problem;
    return true;
}

bool readPackedFile(const std::string& hostPath, std::string& data, std::uint64_t limit, std::string& error) {
    data.clear();
    error.clear();
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::strerror(errno);
                ::close(fd);
                return false;
            }
            if (n == 0) break;
            if (data.size() + static_cast<std::size_t>(n) > limit) {
                ::close(fd);
                error = "larger than the limit";
                return false;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return true;
    }
    std::string inner;
    auto pack = packs::followPath(hostPath, inner, error);
    if (!pack) return false;
    const packs::PackedItem* item = inner.empty() ? nullptr : packs::itemByPath(*pack, inner);
    if (item == nullptr) {
        error = inner.empty() ? "is a pack" : "no such entry";
        return false;
    }
    if (item->encrypted) {
        error = "the entry is encrypted";
        return false;
    }
    std::string why;
    auto reader = packs::readerAt(*pack, *item, why);
    if (!reader) {
        error = why;
        return false;
    }
    char buffer[65536];
    for (;;) {
        std::int64_t n = reader->data(buffer, sizeof buffer);
        if (n < 0) {
            const char* detail = packs::arc().archive_error_string(reader->a);
            error = std::string("the entry cannot be decoded: ") + (detail ? detail : "damaged");
            return false;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::uint64_t>(n) > limit) {
            error = "larger than the limit";
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace ansilink
