// Export output: a new file beside the target, renamed over it on success; devices written straight.
#include "host/export/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ansilink {

namespace {

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The new file that is being written, for a signal that ends the process before the file is
// renamed or removed: SIGINT, SIGTERM and SIGHUP (where nothing else handles them) remove it and
// then end the process as they would have. One output at a time per process.
char pendingName[64];
volatile sig_atomic_t pendingFolder = -1;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removePendingAndEnd(int sig) {
    if (pendingFolder >= 0) ::unlinkat(pendingFolder, pendingName, 0);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void watchEndingSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
        struct sigaction act {};
        act.sa_handler = removePendingAndEnd;
        sigemptyset(&act.sa_mask);
        ::sigaction(sig, &act, nullptr);
    }
}

// Holds the ending signals off while the pending name changes.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndingSignals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A folder opened to hold it: never a link at its last name when noFollow.
int openFolder(int at, const std::string& name, bool noFollow) {
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
}

std::string describe(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "is a link, which is not followed in the output folder";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    return "is not a regular file";
}

}  // namespace

std::string outputTemporaryName(pid_t process, std::uint32_t suffix) {
    return ".al" + std::to_string(process) + (suffix ? "-" + std::to_string(suffix) : "");
}

namespace {

std::atomic<std::uint32_t>* attemptRecord = nullptr;
void (*newFileWatcher)(int folder, const std::string& name, bool made) = nullptr;

}  // namespace

void recordTemporaryAttempts(std::atomic<std::uint32_t>* record) { attemptRecord = record; }
void watchNewFiles(void (*watch)(int folder, const std::string& name, bool made)) { newFileWatcher = watch; }

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& path, std::string& error) {
    abandon();
    if (path.empty()) {
        error = "the output name is empty";
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        // A device or a FIFO: written as it is, never created, truncated or removed. What was
        // opened is checked again, in case a regular file took its place meanwhile.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct stat opened {};
        if (fd >= 0 && ::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode) && (file_ = ::fdopen(fd, "wb"))) return true;
        error = fd < 0 ? std::strerror(errno) : "changed while it was opened";
        if (fd >= 0) ::close(fd);
        return false;
    }
    // A regular file, perhaps through links: the new file goes beside the file itself, so a link
    // that names it stays a link. Its folder is resolved here, once.
    std::string target = path;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a directory";
            return false;
        }
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target = resolved;
    } else {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0) {
            error = "is a symbolic link to nothing";
            return false;
        }
    }
    const int folder = openFolder(AT_FDCWD, directoryOf(target), false);
    if (folder < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = openIn(folder, baseOf(target), error);
    ::close(folder);
    if (ok && exists && !replaces(st.st_dev, st.st_ino)) {
        abandon();
        error = "changed while it was opened";
        return false;
    }
    return ok;
}

bool OutputFile::openIn(int folder, const std::string& name, std::string& error) {
    abandon();
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        error = "is not a file name";
        return false;
    }
    struct stat st {};
    mode_t mode = newFileMode();
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = describe(st);
            return false;
        }
        hadTarget_ = true;
        targetDevice_ = st.st_dev;
        targetInode_ = st.st_ino;
        mode = st.st_mode & 07777;  // the new file keeps the old one's permissions
    } else if (errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    return begin(folder, name, mode, error);
}

// Makes the new file in the folder: first under this process's own name, then, while the name
// tried is taken (a file left by an earlier process of the same id, or put there by someone who
// can write in the folder), under that name with a suffix no one can foretell. Each name's
// suffix is noted before it is tried (recordTemporaryAttempts), so that whoever reads the note
// knows the one name the process could have made.
bool OutputFile::begin(int folder, const std::string& name, mode_t mode, std::string& error) {
    folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    name_ = name;
    watchEndingSignals();
    const pid_t self = ::getpid();
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        std::uint32_t suffix = 0;
        if (attempt > 0) {
            timespec t {};
            clock_gettime(CLOCK_MONOTONIC, &t);
            suffix = 1 + static_cast<std::uint32_t>((t.tv_nsec ^ (attempt * 2654435761u)) % kTemporarySuffixes);
        }
        const std::string candidate = outputTemporaryName(self, suffix);
        if (attemptRecord) attemptRecord->store(suffix);
        if (newFileWatcher) newFileWatcher(folder_, candidate, false);
        SignalsHeld held;
        fd = ::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporary_ = candidate;
            std::memcpy(pendingName, candidate.c_str(), candidate.size() + 1);
            pendingFolder = folder_;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd >= 0 && newFileWatcher) newFileWatcher(folder_, temporary_, true);
    if (fd < 0) {
        error = std::strerror(errno);
        abandon();
        return false;
    }
    ::fchmod(fd, mode);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        error = std::strerror(errno);
        ::close(fd);
        abandon();
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (!file_) {
        error = "the output is not open";
        return false;
    }
    bool ok = !std::ferror(file_);
    int code = ok ? 0 : EIO;
    if (std::fflush(file_) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        code = errno;
    }
    file_ = nullptr;
    if (!temporary_.empty()) {
        SignalsHeld held;
        if (ok && ::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
            ok = false;
            code = errno;
        }
        if (!ok) ::unlinkat(folder_, temporary_.c_str(), 0);
        pendingFolder = -1;
        temporary_.clear();
    }
    if (!ok) error = std::strerror(code);
    abandon();
    return ok;
}

void OutputFile::abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
        SignalsHeld held;
        ::unlinkat(folder_, temporary_.c_str(), 0);
        pendingFolder = -1;
    }
    temporary_.clear();
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
    name_.clear();
    hadTarget_ = false;
}

bool writeOutputFile(const std::string& path, std::string_view data, std::string& error) {
    OutputFile out;
    if (!out.open(path, error)) return false;
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), out.stream()) != data.size()) {
        error = std::strerror(errno);
        return false;
    }
    return out.commit(error);
}

}  // namespace ansilink
