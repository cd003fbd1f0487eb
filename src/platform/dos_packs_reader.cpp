// Where archive bytes come from and the libarchive reader over them: the read, skip and seek
// callbacks (small reads after a seek, growing while the reading goes on in order; a stop of the
// machine taken at each), the formats and filters packs may be in, headers and decoded data;
// and the signatures that tell a pack by its first bytes.
#include "platform/dos_packs_library.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_packs_internal.h"
#include "platform/machine.h"
#include "platform/machine_state.h"

namespace ansilink::packs {

namespace detail {

namespace {

la_ssize_t readCallback(archive* a, void* self, const void** out) {
    auto* r = static_cast<Reader*>(self);
    // The stop reaches libarchive as a read error and is kept in `stopped`. next() and data() act
    // on it through throwIfStopped once the library call has returned, so nothing is thrown
    // through libarchive's own frames.
    if (r->stoppable && machine::stopRequested()) {
        r->stopped = true;
        arc().archive_set_error(a, EINTR, "stopped");
        return -1;
    }
    // Small reads after a seek (the walk from one ZIP header to the next needs only the
    // header), growing while the reading goes on in order.
    std::int64_t n = r->source->readAt(r->position, r->block, r->blockSize);
    if (n < 0) {
        arc().archive_set_error(a, EIO, "read error");
        return -1;
    }
    // A result of 0 is passed on as the end of the input. The block belongs to the Reader and is
    // overwritten by the next read.
    r->position += static_cast<std::uint64_t>(n);
    r->blockSize = std::min(sizeof r->block, r->blockSize * 2);
    *out = r->block;
    return static_cast<la_ssize_t>(n);
}

la_int64_t skipCallback(archive*, void* self, la_int64_t request) {
    auto* r = static_cast<Reader*>(self);
    std::uint64_t size = r->source->size();
    // A skip never passes the end: at position 900 of 1000, a request for 300 moves to 1000 and
    // returns 100. A position already past the end gives no room, where the bare subtraction would
    // wrap. The block size is left as it was.
    std::uint64_t room = r->position < size ? size - r->position : 0;
    std::uint64_t n = request < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(request), room);
    r->position += n;
    return static_cast<la_int64_t>(n);
}

la_int64_t seekCallback(archive*, void* self, la_int64_t offset, int whence) {
    auto* r = static_cast<Reader*>(self);
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end.
    std::int64_t base = whence == SEEK_SET ? 0
                        : whence == SEEK_CUR ? static_cast<std::int64_t>(r->position)
                                             : static_cast<std::int64_t>(r->source->size());
    std::int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    // Only a real move goes back to small reads; a seek to the current position keeps the size
    // reached so far. A target past the end is accepted, a negative one is refused above with the
    // position unchanged.
    if (static_cast<std::uint64_t>(to) != r->position) r->blockSize = kFirstBlock;
    r->position = static_cast<std::uint64_t>(to);
    return to;
}

}  // namespace

// open() sets `a` only after archiveCalls() gave a table, so arc() can be used whenever `a` is not
// null. The source, a member, is released after this body and so outlives the archive handle.
Reader::~Reader() {
    if (a != nullptr) arc().archive_read_free(a);
}

// On failure after archive_read_new the handle stays in `a` for the destructor to free. The raw
// format is not enabled, so a compressed file with no archive inside does not pass as a pack.
bool Reader::open() {
    if (archiveCalls() == nullptr) return false;
    a = arc().archive_read_new();
    if (a == nullptr) return false;
    arc().archive_read_support_filter_gzip(a);
    arc().archive_read_support_filter_bzip2(a);
    arc().archive_read_support_filter_xz(a);
    arc().archive_read_support_filter_lzma(a);
    arc().archive_read_support_filter_zstd(a);
    arc().archive_read_support_filter_compress(a);
    arc().archive_read_support_format_zip(a);
    arc().archive_read_support_format_7zip(a);
    arc().archive_read_support_format_rar(a);
    arc().archive_read_support_format_rar5(a);
    arc().archive_read_support_format_lha(a);
    arc().archive_read_support_format_tar(a);
    arc().archive_read_set_callback_data(a, this);
    arc().archive_read_set_read_callback(a, readCallback);
    arc().archive_read_set_skip_callback(a, skipCallback);
    if (seekable) arc().archive_read_set_seek_callback(a, seekCallback);
    return arc().archive_read_open1(a) == ARCHIVE_OK;
}

void Reader::throwIfStopped() const {
    // `stopped` covers a stop that a callback has already taken; the fresh request covers one that
    // came while no read was needed, as when decoding bytes already in memory.
    if (stoppable && (stopped || machine::stopRequested())) vpc::throwStop();
}

bool Reader::next(archive_entry*& entry) {
    // Only ARCHIVE_RETRY goes round again, at most 16 times. The end of the archive and an error
    // both return false, so a caller cannot tell them apart from the result.
    for (int retries = 0; retries < 16; ++retries) {
        int r = arc().archive_read_next_header(a, &entry);
        throwIfStopped();
        // The block pointer belonged to the entry before, so the whole data state starts afresh
        // with each header, even one that fails.
        dataBlock = nullptr;
        dataSize = dataUsed = 0;
        dataOffset = hole = 0;
        dataEnded = dataFailed = false;
        if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
            ++nextOrdinal;
            return true;
        }
        if (r != ARCHIVE_RETRY) return false;
    }
    return false;
}

// Fills the buffer from holes and decoded blocks in turn, coming back short only at the end of the
// entry or on a failure. Bytes gathered before a failure are returned first; the next call then
// gives -1.
std::int64_t Reader::data(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        if (hole > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(hole, count - got));
            std::memset(out + got, 0, n);
            hole -= n;
            dataOffset += n;
            got += n;
            continue;
        }
        if (dataUsed < dataSize) {
            std::size_t n = std::min(dataSize - dataUsed, count - got);
            std::memcpy(out + got, static_cast<const std::uint8_t*>(dataBlock) + dataUsed, n);
            dataUsed += n;
            dataOffset += n;
            got += n;
            continue;
        }
        // Both flags hold until next() clears them, so libarchive is not asked again for an entry
        // that has ended or failed.
        if (dataEnded || dataFailed) break;
        la_int64_t at = 0;
        int r = arc().archive_read_data_block(a, &dataBlock, &dataSize, &at);
        throwIfStopped();
        dataUsed = 0;
        if (r == ARCHIVE_EOF) {
            dataEnded = true;
            dataSize = 0;
        } else if (r < ARCHIVE_WARN) {
            // libarchive's codes below ARCHIVE_WARN are its failed and fatal ones; a warning still
            // delivers its block.
            dataFailed = true;
            dataSize = 0;
        } else if (at > 0 && static_cast<std::uint64_t>(at) > dataOffset) {
            // Sparse entries leave gaps between blocks. With 100 bytes delivered and a block at
            // offset 160, the hole is 60: the loop writes 60 zeros, and then the block's own
            // bytes.
            hole = static_cast<std::uint64_t>(at) - dataOffset;
        }
    }
    if (got == 0 && dataFailed) return -1;
    return static_cast<std::int64_t>(got);
}

// One readable header is enough to confirm a pack, and none of its data is decoded. Without the
// seek callback the input is read from front to back.
bool confirmedBy(std::shared_ptr<const Source> source, bool stoppable) {
    auto r = std::make_unique<Reader>();
    r->stoppable = stoppable;
    r->source = std::move(source);
    r->seekable = false;
    if (!r->open()) return false;
    archive_entry* e = nullptr;
    return r->next(e);
}

bool hostFileIsPackImpl(const std::string& hostPath, bool stoppable) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer.
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t head[kSignatureBytes];
    ssize_t n;
    do n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    Signature s = n > 0 ? signatureOf(head, static_cast<std::size_t>(n)) : Signature::None;
    // Without the archive library no file is a pack.
    if (s != Signature::None && archiveCalls() == nullptr) s = Signature::None;
    // None and Archive are settled by the first bytes alone; only Maybe goes on to a trial read,
    // which needs the descriptor still open.
    if (s != Signature::Maybe) {
        ::close(fd);
        return s == Signature::Archive;
    }
    struct stat st {};
    auto source = std::make_shared<HostSource>();
    source->fd = fd;
    // If fstat fails the size is 0, which leaves skipCallback no room to move.
    source->bytes = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return confirmedBy(source, stoppable);
}

}  // namespace detail

using namespace detail;

// Maybe is returned as it is, without the trial read that hostFileIsPackImpl makes, so the caller
// has to settle it.
Signature signatureAt(int directoryFd, const char* name) {
    int fd = ::openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Signature::None;
    std::uint8_t head[kSignatureBytes];
    ssize_t n;
    do n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    const Signature s = n > 0 ? signatureOf(head, static_cast<std::size_t>(n)) : Signature::None;
    // Without the archive library no file is a pack.
    return s != Signature::None && archiveCalls() == nullptr ? Signature::None : s;
}

// Being stoppable, the trial read may end through throwStop instead of giving an answer.
bool hostFileIsPack(const std::string& hostPath) { return hostFileIsPackImpl(hostPath, true); }

}  // namespace ansilink::packs
