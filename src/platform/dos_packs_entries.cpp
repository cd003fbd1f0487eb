// Open entries of packs: a file inside a pack opened for reading is decoded as far as it is
// read, one window of decoded bytes at a time; a seek backwards decodes again from the start, a
// seek forwards at most kSeekDecodeLimit bytes. A small file of a solid pack whose bytes the
// listing kept is read from them. Its descriptor is a duplicate of the outermost
// archive's, so that it is a real descriptor to the rest of the services.
#include "platform/dos_packs_library.h"
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos.h"
#include "platform/dos_packs_internal.h"

namespace ansilink::packs {

namespace detail {

std::vector<std::unique_ptr<OpenEntry>> entries;

namespace {

OpenEntry* entryOf(int fd) {
    if (fd < 0) return nullptr;
    for (auto& e : entries)
        if (e->fd == fd) return e.get();
    return nullptr;
}

// Decodes the next window of the entry; false at its end or on failure.
bool fillWindow(OpenEntry& e) {
    if (e.failed || e.ended) return false;
    std::int64_t n;
    if (e.kept != nullptr) {
        n = static_cast<std::int64_t>(std::min<std::uint64_t>(sizeof e.window, e.kept->size() - e.decoded));
        std::memcpy(e.window, e.kept->data() + e.decoded, static_cast<std::size_t>(n));
    } else {
        n = e.reader->data(e.window, sizeof e.window);
    }
    if (n < 0) {
        e.failed = true;
        return false;
    }
    e.windowStart = e.decoded;
    e.windowLength = static_cast<std::size_t>(n);
    e.decoded += static_cast<std::uint64_t>(n);
    if (n == 0) e.ended = true;
    return n > 0;
}

// A reader at the item's data: the pack's parked reader when it stands before the item (it is
// walked on to it), otherwise a new one (readerAt).
std::unique_ptr<Reader> readerFor(Pack& p, const PackedItem& item, std::string& why) {
    if (p.parked && p.parked->nextOrdinal <= item.ordinal) {
        std::unique_ptr<Reader> r = std::move(p.parked);
        p.memory -= std::min(p.memory, kEntryCost);
        archive_entry* header = nullptr;
        bool there = true;
        while (there && r->nextOrdinal <= item.ordinal) there = r->next(header);
        if (there) return r;
    }
    return readerAt(p, item, why);
}

// Keeps the entry's reader for a later entry, when it reads the whole archive in order.
void park(OpenEntry& e) {
    if (!e.reader || e.reader->source != e.pack->source || e.failed) return;
    if (!e.pack->parked) e.pack->memory += kEntryCost;
    e.pack->parked = std::move(e.reader);
}

bool restart(OpenEntry& e) {
    if (e.kept == nullptr) {
        std::string why;
        auto r = readerAt(*e.pack, e.pack->items[e.item], why);
        if (!r) return false;
        e.reader = std::move(r);
    }
    e.decoded = 0;
    e.windowStart = 0;
    e.windowLength = 0;
    e.failed = false;
    e.ended = false;
    return true;
}

}  // namespace

}  // namespace detail

using namespace detail;

int open(std::string_view path, const std::vector<std::uint32_t>& ends, std::uint16_t& code, std::uint64_t& size) {
    problemText.clear();
    auto p = packAt(path, ends, ends.size() - 1, code);
    if (!p) {
        if (code == 0) code = kErrPathNotFound;
        return -1;
    }
    std::string_view inner = ends.back() < path.size() ? path.substr(ends.back() + 1) : std::string_view();
    const PackedItem* item = findItem(*p, inner);
    if (item == nullptr) {
        code = kErrFileNotFound;
        return -1;
    }
    if (item->encrypted) {
        code = kErrAccessDenied;
        problemText = std::string(inner) + " in " + p->label + " is encrypted";
        return -1;
    }
    if (entries.size() >= kOpenEntryLimit) {
        code = 4;  // too many open files
        problemText = "too many entries of packs are open";
        return -1;
    }
    makeRoom(kEntryCost + sizeof(OpenEntry));
    auto e = std::make_unique<OpenEntry>();
    e->pack = p;
    e->item = static_cast<std::uint32_t>(item - p->items.data());
    std::string why;
    e->kept = decodedBytes(*p, *item);
    if (e->kept == nullptr) e->reader = readerFor(*p, *item, why);
    // The first window is decoded at once, so that an entry the library cannot decode fails here.
    if ((!e->kept && !e->reader) || (!fillWindow(*e) && e->failed)) {
        code = kErrDiskRead;
        const char* detail = e->reader ? arc().archive_error_string(e->reader->a) : nullptr;
        problemText = std::string(inner) + " in " + p->label + " cannot be decoded: " +
                      (detail ? detail : why.empty() ? "damaged" : why);
        return -1;
    }
    // A file named as such may be a pack itself (its first bytes are at hand now): a folder, not
    // a file.
    PackedItem& opened = p->items[e->item];
    if (opened.kind == 0 && e->kept != nullptr)
        opened.kind = kindOf(*p, reinterpret_cast<const std::uint8_t*>(e->kept->data()), e->kept->size());
    else if (opened.kind == 0)
        opened.kind = e->windowLength < kWindowBytes || signatureOf(e->window, e->windowLength) != Signature::Maybe
                          ? kindOf(*p, e->window, e->windowLength)
                          : kindOfItem(*p, opened);  // the whole file may be needed: a reader of its own
    if (opened.kind == 2) {
        code = kErrAccessDenied;
        problemText = std::string(inner) + " in " + p->label + " is a pack";
        return -1;
    }
    e->fd = fcntl(p->source->descriptor(), F_DUPFD_CLOEXEC, 0);
    if (e->fd < 0) {
        code = 4;
        return -1;
    }
    size = item->size;
    entries.push_back(std::move(e));
    code = 0;
    return entries.back()->fd;
}

bool isEntry(int fd) { return !entries.empty() && entryOf(fd) != nullptr; }

std::int64_t read(int fd, void* buffer, std::uint32_t count) {
    OpenEntry* e = entryOf(fd);
    if (e == nullptr) return -1;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t got = 0;
    if (e->position < e->windowStart && !restart(*e)) return -1;
    while (got < count) {
        std::uint64_t end = e->windowStart + e->windowLength;
        if (e->position >= e->windowStart && e->position < end) {
            std::size_t from = static_cast<std::size_t>(e->position - e->windowStart);
            std::size_t n = std::min<std::size_t>(count - got, e->windowLength - from);
            std::memcpy(out + got, e->window + from, n);
            got += static_cast<std::uint32_t>(n);
            e->position += n;
            continue;
        }
        if (!fillWindow(*e)) break;
    }
    if (got == 0 && e->failed) return -1;
    return got;
}

bool seek(int fd, std::uint64_t position) {
    OpenEntry* e = entryOf(fd);
    if (e == nullptr) return false;
    if (position < e->windowStart && !restart(*e)) return false;
    // Decode up to the place, within the limit; a place past the end is allowed (reads give 0).
    std::uint64_t budget = kSeekDecodeLimit;
    while (position >= e->windowStart + e->windowLength && !e->ended && !e->failed) {
        std::uint64_t before = e->decoded;
        if (!fillWindow(*e)) break;
        std::uint64_t spent = e->decoded - before;
        if (spent >= budget) {
            e->failed = true;
            break;
        }
        budget -= spent;
    }
    e->position = position;
    return !e->failed;
}

std::int64_t readAt(int fd, std::uint64_t at, void* buffer, std::uint32_t count) {
    OpenEntry* e = entryOf(fd);
    if (e == nullptr) return -1;
    const std::uint64_t saved = e->position;
    std::int64_t n = seek(fd, at) ? read(fd, buffer, count) : -1;
    seek(fd, saved);
    return n;
}

std::int64_t preadAny(int fd, std::uint64_t at, void* buffer, std::uint32_t count) {
    if (isEntry(fd)) return readAt(fd, at, buffer, count);
    for (;;) {
        ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::uint64_t position(int fd) {
    OpenEntry* e = entryOf(fd);
    return e ? e->position : 0;
}

std::uint64_t size(int fd) {
    OpenEntry* e = entryOf(fd);
    return e ? e->pack->items[e->item].size : 0;
}

void close(int fd) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i]->fd == fd) {
            park(*entries[i]);
            ::close(fd);
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void closeEntries() {
    for (auto& e : entries) ::close(e->fd);
    entries.clear();
}

}  // namespace ansilink::packs
