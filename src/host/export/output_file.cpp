// Export output: a new file beside the target, renamed over it on success; devices written straight.
#include "host/export/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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
char pendingName[PATH_MAX];
volatile sig_atomic_t pendingSet = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removePendingAndEnd(int sig) {
    if (pendingSet) ::unlink(pendingName);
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

void setPending(const std::string& name) {
    if (name.size() >= sizeof pendingName) return;
    std::memcpy(pendingName, name.c_str(), name.size() + 1);
    pendingSet = 1;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& path, std::string& error) {
    abandon();
    if (path.empty()) {
        error = "the output name is empty";
        return false;
    }
    struct stat st {};
    std::string target = path;
    mode_t mode = newFileMode();
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a directory";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or a FIFO: written as it is, never created, truncated or removed.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0 || !(file_ = ::fdopen(fd, "wb"))) {
                error = std::strerror(errno);
                if (fd >= 0) ::close(fd);
                return false;
            }
            return true;
        }
        // A regular file, perhaps through links: the new file goes beside the file itself, so a
        // link that names it stays a link, and it keeps the old file's permissions.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target = resolved;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    } else {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0) {
            error = "is a symbolic link to nothing";
            return false;
        }
    }
    std::string name = directoryOf(target) + "/." + baseOf(target) + ".XXXXXX";
    watchEndingSignals();
    int fd;
    {
        SignalsHeld held;
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) setPending(name);
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    target_ = target;
    temporary_ = name;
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
    {
        SignalsHeld held;
        if (ok && !temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
            ok = false;
            code = errno;
        }
        if (!ok && !temporary_.empty()) ::unlink(temporary_.c_str());
        pendingSet = 0;
    }
    if (!ok) error = std::strerror(code);
    temporary_.clear();
    target_.clear();
    return ok;
}

void OutputFile::abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
        SignalsHeld held;
        ::unlink(temporary_.c_str());
        pendingSet = 0;
    }
    temporary_.clear();
    target_.clear();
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
