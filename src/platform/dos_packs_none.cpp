// The packs in a build without libarchive: no file is a pack, so every archive is a plain file
// (as under --strict) and nothing is ever opened through one. Built in place of the pack rooms
// that read archives (dos_packs_reader, _index, _cache, _entries, _host).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos.h"
#include "platform/dos_packs.h"

namespace ansilink::packs {

namespace {
const std::string kNoPacks = "this build reads no packs (configured without libarchive)";
}

Signature signatureAt(int, const char*) { return Signature::None; }
// With this false, dosfs::entryIsPack marks the entry 1 in packState (not a pack), and walk treats
// the file as one that cannot hold anything.
bool hostFileIsPack(const std::string&) { return false; }

std::shared_ptr<const dosdir::Table> folder(std::string_view, const std::vector<std::uint32_t>&, std::uint16_t& code,
                                            bool) {
    // The null table is the failure. walk reads the code only then, and answers path not found for
    // everything but access denied.
    code = 3;
    return nullptr;
}
bool entryIsPack(std::string_view, const std::vector<std::uint32_t>&, const dosdir::Table&, const dosdir::Entry&) {
    return false;
}
void settleFolder(std::string_view, const std::vector<std::uint32_t>&, const dosdir::Table&) {}

int open(std::string_view, const std::vector<std::uint32_t>&, std::uint16_t& code, std::uint64_t& size) {
    code = 2;
    size = 0;
    return -1;
}
bool isEntry(int) { return false; }
// The answer is -1 and not 0, since 0 from a read means the end of the file.
std::int64_t read(int, void*, std::uint32_t) { return -1; }
bool seek(int, std::uint64_t) { return false; }
std::int64_t readAt(int, std::uint64_t, void*, std::uint32_t) { return -1; }
// No entry handles exist here, so fd goes straight to pread, which leaves the descriptor's own
// offset alone. It may give fewer bytes than asked, 0 at the end, or -1 with errno set.
std::int64_t preadAny(int fd, std::uint64_t at, void* buffer, std::uint32_t count) {
    for (;;) {
        ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}
std::uint64_t position(int) { return 0; }
std::uint64_t size(int) { return 0; }
void close(int) {}
void closeEntries() {}
void reset() {}
const std::string& lastProblem() { return kNoPacks; }
std::size_t memoryInUse() { return 0; }
void setArchiveLoader(ArchiveLoader) {}

}  // namespace ansilink::packs

namespace ansilink {

bool isPackFile(const std::string&) { return false; }
bool packedFileExists(const std::string&) { return false; }

bool listPackedFiles(const std::string&, std::vector<PackedFile>& files, std::string& error, std::size_t) {
    files.clear();
    error = packs::lastProblem();
    return false;
}

// A host file is read whole; nothing lies inside a pack here.
bool readPackedFile(const std::string& hostPath, std::string& data, std::uint64_t limit, std::string& error) {
    data.clear();
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = packs::lastProblem();
        return false;
    }
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    std::int64_t n = 0;
    // data.size() doubles as the file offset, and a block that would pass the limit is dropped
    // whole. With a limit of 100000 and a file of 150000, the first 65536 bytes are kept; the
    // second read would make 131072, so the loop ends with n > 0.
    while ((n = packs::preadAny(fd, data.size(), buffer, sizeof buffer)) > 0 && data.size() + static_cast<std::uint64_t>(n) <= limit)
        data.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // The last n tells the endings apart: negative is a failed read, positive a file over the
    // limit, zero the end. A file of exactly the limit succeeds, because the read after it gives
    // 0.
    error = n < 0 ? std::strerror(errno) : n > 0 ? "larger than the limit" : "";
    return n == 0;
}

bool visitPackedFiles(const std::string&, std::uint64_t, bool (*)(void*, const PackedData&), void*, std::string& error) {
    error = packs::lastProblem();
    return false;
}

}  // namespace ansilink
