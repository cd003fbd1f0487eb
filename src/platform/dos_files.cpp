// Files opened read-only by DOS name: BinaryFile (reads at byte positions) and TextFile (a block
// buffer read one byte at a time, its fill, the line-end translation and the SAUCE read at the
// open), over a host file or an entry of a pack.
//
// Choices made where DOS has no answer:
// - Files of 4 GiB or more are seen as their first 4 GiB - 1 bytes: fileSize gives 0xFFFFFFFF,
//   and reads stop at that offset as at an end of file. A size, a seek and a read always agree,
//   so the SAUCE probe of such a file reads the bytes at that offset (not the file's real tail)
//   and finds a record only when one happens to lie there.
// - Host side (compat.h): with Unix line ends on, a TextFile whose first 64 KiB hold LF but no CR
//   is read as if each LF were CR LF; every TextFile open begins a view (view.h), which reads the
//   file's SAUCE record with pread.
// - A text file is read up to the size it had at its open (so at most 4 GiB - 1 bytes), even when
//   it grows or never ends; one that reports a size of 0 is read up to 64 KiB. A stop of the run
//   is taken at each of its block reads, so that no load outlasts a quit.
// - Host side (dos_packs.h): a descriptor of an open file inside a pack is a duplicate of the
//   archive's, and every read, seek and pread of one goes through the pack layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_internal.h"
#include "platform/dos_packs.h"
#include "platform/machine.h"
#include "platform/machine_state.h"
#include "platform/view.h"

namespace ansilink {

using namespace dosfs;

namespace {

// The place of the file being opened, kept between opens so that its path and cuts reuse their
// storage.
Place openPlace;

std::string lastOpenProblem;

int openHostFile(std::string_view name, std::uint16_t& code, std::uint64_t* size = nullptr) {
    lastOpenProblem.clear();
    if (name.empty()) {
        code = kErrFileNotFound;
        return -1;
    }
    Place& place = openPlace;
    code = resolve(name, Want::File, place);
    if (code != 0) return -1;
    if (place.isDirectory) {
        code = kErrAccessDenied;
        return -1;
    }
    if (place.packs > 0) {
        place.packEnds(endsScratch);
        std::uint64_t entrySize = 0;
        int fd = packs::open(place.host, endsScratch, code, entrySize);
        if (fd < 0) lastOpenProblem = packs::lastProblem();
        if (fd >= 0 && size) *size = entrySize;
        return fd;
    }
    // Non-blocking and without a controlling terminal, so that nothing but a regular file (seen
    // by fstat below) can hold up the open; a FIFO or device swapped in meanwhile is refused.
    int fd = ::open(place.host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        code = errno == EACCES || errno == EPERM ? kErrAccessDenied : kErrFileNotFound;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        code = kErrFileNotFound;
        return -1;
    }
    if (size) *size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return fd;
}

constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;
// A regular file that reports a size of 0 may still deliver bytes (the kernel's own files under
// /proc and /sys, some of which never end): a text file of size 0 is read up to this bound.
constexpr std::uint64_t kUnsizedTextBytes = 65536;

// How much of a text file of this size is read: its size at the open, at most 4 GiB - 1.
std::uint64_t textBytesOf(std::uint64_t size) {
    if (size == 0) return kUnsizedTextBytes;
    return size > kLargestFile ? kLargestFile : size;
}

void resetText(TextFile& f) {
    f.bufferPos = 0;
    f.bufferEnd = 0;
    f.endOfData = false;
    f.bytesLeft = 0;
    f.lineEnds = 0;
}

// Reads from a host file or an open entry of a pack; -1 on failure (errno set).
ssize_t readDescriptor(int fd, void* buffer, std::size_t count) {
    if (packs::isEntry(fd)) {
        std::int64_t n = packs::read(fd, buffer, static_cast<std::uint32_t>(count));
        if (n < 0) errno = EIO;
        return static_cast<ssize_t>(n);
    }
    return ::read(fd, buffer, count);
}

// The same at a position, leaving the reading position alone.
ssize_t preadDescriptor(int fd, void* buffer, std::size_t count, std::uint64_t at) {
    if (packs::isEntry(fd)) {
        std::int64_t n = packs::readAt(fd, at, buffer, static_cast<std::uint32_t>(count));
        if (n < 0) errno = EIO;
        return static_cast<ssize_t>(n);
    }
    return ::pread(fd, buffer, count, static_cast<off_t>(at));
}

bool rewindDescriptor(int fd) {
    if (packs::isEntry(fd)) return packs::seek(fd, 0);
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

// The descriptors the records hold now, each with the record that opened it. A record closes
// only a descriptor it opened, and a reset of the services closes every one still open: a run
// stopped in the middle of a read leaves its records as they were (the program's own records
// keep their descriptor numbers), and neither such a stale number nor a pack entry left behind
// may reach a descriptor that a later open is given.
struct OpenFile {
    int fd;
    const void* owner;
};
std::vector<OpenFile> openFiles;

void closeAny(int fd) {
    if (packs::isEntry(fd)) packs::close(fd);
    else ::close(fd);
}

void noteOpened(int fd, const void* owner) {
    if (fd >= 0) openFiles.push_back({fd, owner});
}

// Closes `fd` when `owner` opened it and has not closed it yet; otherwise does nothing.
void closeDescriptor(int fd, const void* owner) {
    for (std::size_t i = 0; i < openFiles.size(); ++i) {
        if (openFiles[i].fd != fd || openFiles[i].owner != owner) continue;
        openFiles.erase(openFiles.begin() + static_cast<std::ptrdiff_t>(i));
        closeAny(fd);
        return;
    }
}

// One read of up to `count` bytes into `into`, and never more than is still due of the size seen
// at the open; 0 at the end of the data, -1 on failure (the error is left in errno).
ssize_t readBlock(TextFile& f, std::uint8_t* into, std::uint32_t count) {
    if (f.bytesLeft < count) count = static_cast<std::uint32_t>(f.bytesLeft);
    if (count == 0) return 0;
    for (;;) {
        ssize_t n = readDescriptor(f.fd, into, count);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// Counts a block read off the bytes due: once they have all been read, the data ends with this
// block and no further read is needed to learn it.
void countRead(TextFile& f, ssize_t n) {
    f.bytesLeft -= static_cast<std::uint64_t>(n);
    if (f.bytesLeft == 0) f.endOfData = true;
}

// Unix line ends (host side): a file that holds line feeds but no carriage return in its first
// 64 KiB is read as if each LF were CR LF. Decided at the first block: a CR there settles it at
// once (the usual case costs one memchr); without one the rest of the first 64 KiB is looked at
// with pread, which leaves the reading position alone.
constexpr std::uint32_t kLineEndWindow = 65536;
std::uint8_t lineEndProbe[kLineEndWindow - TextFile::kBufferBytes];

bool decideLineEnds(TextFile& f, std::uint32_t got) {
    f.lineEnds = 1;
    if (!vpc::unixLineEndsOn() || std::memchr(f.buffer, 13, got) != nullptr) return false;
    bool lineFeed = std::memchr(f.buffer, 10, got) != nullptr;
    if (!f.endOfData && got < kLineEndWindow) {
        std::uint64_t probe = kLineEndWindow - got;
        if (f.bytesLeft < probe) probe = f.bytesLeft;
        ssize_t n = preadDescriptor(f.fd, lineEndProbe, static_cast<std::size_t>(probe), got);
        if (n > 0) {
            if (std::memchr(lineEndProbe, 13, static_cast<std::size_t>(n)) != nullptr) return false;
            lineFeed = lineFeed || std::memchr(lineEndProbe, 10, static_cast<std::size_t>(n)) != nullptr;
        }
    }
    if (!lineFeed) return false;
    // The block already read is read again from the start, translated.
    if (!rewindDescriptor(f.fd)) return false;
    f.lineEnds = 2;
    if (f.bytesLeft != 0 || f.endOfData) f.bytesLeft += got;
    f.endOfData = false;
    f.bufferPos = f.bufferEnd = 0;
    return true;
}

// A translated fill reads at most half a buffer of raw bytes into the top half and expands them
// into the buffer from its start, each LF as CR LF: all of them fit, and the write position never
// passes the byte being read, so one buffer serves both. A CR LF pair is never split by a fill.
constexpr std::uint32_t kHalfBuffer = TextFile::kBufferBytes / 2;

std::uint32_t expandLineFeeds(std::uint8_t* buffer, std::uint32_t from, std::uint32_t rawEnd) {
    std::uint32_t out = 0;
    for (std::uint32_t r = from; r < rawEnd;) {
        const void* lf = std::memchr(buffer + r, 10, rawEnd - r);
        const std::uint32_t stop =
            lf ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(lf) - buffer) : rawEnd;
        std::memmove(buffer + out, buffer + r, stop - r);
        out += stop - r;
        r = stop;
        if (r < rawEnd) {
            buffer[out++] = 13;
            buffer[out++] = 10;
            ++r;
        }
    }
    return out;
}

// Makes a byte of the text file available; false at the end of the data or after a read error
// (code 100, which ends the data too). The data ends where the size seen at the open (bounded as
// above) has been read, even when the file goes on. A stop of the run is taken at each block read:
// the file is closed and the run ends there, so a long load ends as soon as it is asked to.
bool fillText(TextFile& f) {
    if (f.bufferPos < f.bufferEnd) return true;
    if (f.endOfData) return false;
    if (machine::stopRequested()) {
        closeDescriptor(f.fd, &f);
        f.fd = -1;
        resetText(f);
        vpc::throwStop();
    }
    const bool translated = f.lineEnds == 2;
    std::uint8_t* into = translated ? f.buffer + kHalfBuffer : f.buffer;
    const ssize_t n = readBlock(f, into, translated ? kHalfBuffer : TextFile::kBufferBytes);
    if (n > 0) {
        countRead(f, n);
        f.bufferPos = 0;
        if (translated) {
            f.bufferEnd = expandLineFeeds(f.buffer, kHalfBuffer, kHalfBuffer + static_cast<std::uint32_t>(n));
            return true;
        }
        f.bufferEnd = static_cast<std::uint32_t>(n);
        if (f.lineEnds == 0 && decideLineEnds(f, f.bufferEnd)) return fillText(f);
        return true;
    }
    f.endOfData = true;
    if (n < 0) fail(kErrDiskRead);
    return false;
}

// The next byte of an open text file with nothing pending, or -1 at the end (or on failure).
int peekText(TextFile& f) {
    if (pendingCode != 0 || !fillText(f)) return -1;
    return f.buffer[f.bufferPos];
}

// Whether anything but line ends and spaces is left before the end of the data (as far as the
// buffer tells; a block not yet read counts as more).
bool moreUnread(const TextFile& f) {
    for (std::uint32_t i = f.bufferPos; i < f.bufferEnd; ++i) {
        const std::uint8_t c = f.buffer[i];
        if (c == 26) return false;
        if (c != 13 && c != 10 && c != ' ') return true;
    }
    return !f.endOfData;
}


}  // namespace

// ---- BinaryFile ------------------------------------------------------------------------------

void BinaryFile::open(std::string_view name) {
    vpc::notePace(vpc::Pace::Reading);
    if (fd >= 0) closeDescriptor(fd, this);
    std::uint16_t code = 0;
    fd = openHostFile(name, code);
    if (fd < 0) return fail(code);
    noteOpened(fd, this);
}

std::uint32_t BinaryFile::fileSize() {
    if (fd < 0) {
        fail(kErrFileNotOpen);
        return 0;
    }
    std::uint64_t size = 0;
    if (packs::isEntry(fd)) {
        size = packs::size(fd);
    } else {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            fail(kErrDiskRead);
            return 0;
        }
        size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    }
    return static_cast<std::uint32_t>(size > kLargestFile ? kLargestFile : size);
}

void BinaryFile::seek(std::uint32_t position) {
    if (fd < 0) return fail(kErrFileNotOpen);
    if (packs::isEntry(fd)) {
        if (!packs::seek(fd, position)) fail(kErrDiskRead);
        return;
    }
    if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) fail(kErrDiskRead);
}

std::uint32_t BinaryFile::read(void* buffer, std::uint32_t count) {
    if (fd < 0) {
        fail(kErrFileNotOpen);
        return 0;
    }
    const bool entry = packs::isEntry(fd);
    off_t at = entry ? static_cast<off_t>(packs::position(fd)) : ::lseek(fd, 0, SEEK_CUR);
    std::uint64_t room = at < 0 || static_cast<std::uint64_t>(at) >= kLargestFile
                             ? 0
                             : kLargestFile - static_cast<std::uint64_t>(at);
    std::uint32_t wanted = static_cast<std::uint32_t>(count < room ? count : room);
    std::uint32_t got = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (got < wanted) {
        ssize_t n = readDescriptor(fd, out + got, wanted - got);
        if (n > 0) {
            got += static_cast<std::uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got < count) fail(kErrDiskRead);
    return got;
}

void BinaryFile::close() {
    if (fd < 0) return fail(kErrFileNotOpen);
    closeDescriptor(fd, this);
    fd = -1;
}

// ---- TextFile --------------------------------------------------------------------------------

void TextFile::open(std::string_view name) {
    vpc::notePace(vpc::Pace::Reading);
    if (fd >= 0) closeDescriptor(fd, this);
    resetText(*this);
    std::uint16_t code = 0;
    std::uint64_t size = 0;
    fd = openHostFile(name, code, &size);
    if (fd < 0) return fail(code);
    noteOpened(fd, this);
    bytesLeft = textBytesOf(size);
    const std::uint64_t textEnd = vpc::beginView(openPlace.host, fd, size);
    if (textEnd < bytesLeft) bytesLeft = textEnd;  // today's rules: the SAUCE record is not text
}

std::uint8_t TextFile::readChar() {
    if (fd < 0) {
        fail(kErrFileNotOpenForInput);
        return 26;
    }
    int c = peekText(*this);
    if (c < 0 || c == 26) return 26;  // a 26 stays in place: the data ends before it
    ++bufferPos;
    return static_cast<std::uint8_t>(c);
}

bool TextFile::atEofAfterFill() {
    if (fd < 0) {
        fail(kErrFileNotOpenForInput);
        return true;
    }
    int c = peekText(*this);
    return c < 0 || c == 26;
}

bool TextFile::atEolnAfterFill() {
    if (fd < 0) {
        fail(kErrFileNotOpenForInput);
        return true;
    }
    int c = peekText(*this);
    return c < 0 || c == 26 || c == 13;
}

void TextFile::skipLine() {
    if (fd < 0) return fail(kErrFileNotOpenForInput);
    for (;;) {
        int c = peekText(*this);
        if (c < 0 || c == 26) return;
        ++bufferPos;
        if (c == 13) {
            if (peekText(*this) == 10) ++bufferPos;
            return;
        }
    }
}

void TextFile::close() {
    if (fd < 0) return fail(kErrFileNotOpen);
    vpc::noteViewClosed(moreUnread(*this));
    closeDescriptor(fd, this);
    fd = -1;
    resetText(*this);
}

const std::string& lastOpenProblemText() { return lastOpenProblem; }

namespace dosfs {
void closeOpenFiles() {
    for (const OpenFile& f : openFiles) closeAny(f.fd);
    openFiles.clear();
    lastOpenProblem.clear();
}
}  // namespace dosfs

}  // namespace ansilink
