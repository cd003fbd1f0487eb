// Batch conversion: every picture found in the sources (files, folders walked recursively) is
// converted into an output folder under its relative path, on several worker processes.
//
// The conversions load each picture on the virtual PC and its file services, which are
// module-level state of the process: two conversions at once need two processes. The parent
// walks the sources first, then forks the workers; each takes the next file from a counter in
// shared memory, converts it and sends one result message (index, outcome, reason) up a pipe.
// The parent only prints: failures as they come, a progress bar when standard error is a
// terminal, and a summary at the end. A worker that dies (a fault in a conversion) costs only its
// current file, which is reported, and a new worker takes its place.
//
// Links in the sources: a link to a file is followed (the file is converted under the link's
// name); a link to a folder is followed unless the folder is one the walk is already inside (a
// loop), which is reported and skipped; a link to nothing is reported as a failure. The output folder itself is
// never walked, should it lie inside a source. Inside the output folder nothing is written
// through a link: a folder or file there that is a link fails that picture.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/export/export.h"
#include "host/export/output_file.h"
#include "host/host.h"
#include "host/shown_name.h"
#include "platform/dos.h"

namespace ansilink {

namespace {

constexpr off_t kLargestPicture = 64 * 1024 * 1024;

std::string extensionFor(const std::string& format) {
    if (format == "png") return ".png";
    if (format == "bin") return ".bin";
    return ".utf8";
}

// Archives by their first bytes or by their name: zip, rar, 7z, arj, lha/lzh, gzip, bzip2, xz,
// zstd, tar. They are never pictures.
bool looksLikeArchive(const std::string& path, const std::string& name) {
    static const char* const kExtensions[] = {".zip", ".rar", ".7z", ".arj", ".lha", ".lzh", ".gz",  ".tgz",
                                              ".bz2", ".xz",  ".zst", ".tar", ".cab", ".arc", ".zoo"};
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const char* e : kExtensions) {
        const std::size_t n = std::strlen(e);
        if (lower.size() > n && lower.compare(lower.size() - n, n, e) == 0) return true;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;  // unreadable: the conversion reports why
    unsigned char head[265] = {};
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got < 4) return false;
    auto starts = [&](const char* magic, std::size_t n) { return std::size_t(got) >= n && std::memcmp(head, magic, n) == 0; };
    if (starts("PK\x03\x04", 4) || starts("PK\x05\x06", 4) || starts("Rar!\x1a\x07", 6) ||
        starts("7z\xbc\xaf\x27\x1c", 6) || starts("\x60\xea", 2) || starts("\x1f\x8b", 2) || starts("BZh", 3) ||
        starts("\xfd" "7zXZ", 5) || starts("\x28\xb5\x2f\xfd", 4))
        return true;
    if (got >= 7 && head[2] == '-' && head[3] == 'l' && head[6] == '-') return true;  // lha: "-lh5-" at 2
    if (got >= 262 && std::memcmp(head + 257, "ustar", 5) == 0) return true;
    return false;
}

struct Item {
    std::string input;   // host path
    std::string output;  // path relative to the output folder
    off_t bytes = 0;
};

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId& o) const { return dev == o.dev && ino == o.ino; }
};

struct Walk {
    std::vector<std::string> patterns;  // the mask, split at commas
    DirId outputFolder{};
    bool haveOutputFolder = false;
    std::vector<Item> items;
    std::vector<std::string> problems;  // reported before the conversions start
    int skippedArchives = 0;

    bool isPicture(const std::string& path, const std::string& name, const struct stat& st) {
        if (looksLikeArchive(path, name)) {
            ++skippedArchives;
            return false;
        }
        if (patterns.empty()) return st.st_size <= kLargestPicture;
        return nameMatches(name);
    }

    // Whether the mask takes the name (every name without a mask).
    bool nameMatches(const std::string& name) const {
        if (patterns.empty()) return true;
        for (const std::string& p : patterns)
            if (::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
        return false;
    }

    void folder(const std::string& path, const std::string& relative, std::vector<DirId>& inside) {
        DIR* dir = ::opendir(path.c_str());
        if (!dir) {
            problems.push_back(shownName(path) + ": " + std::strerror(errno));
            return;
        }
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            const char* n = entry->d_name;
            if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
            names.emplace_back(n);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string child = path + (path.back() == '/' ? "" : "/") + name;
            const std::string childRelative = relative.empty() ? name : relative + "/" + name;
            struct stat st {};
            if (::stat(child.c_str(), &st) != 0) {
                // A link to nothing is named (when the mask would take its name): the picture it
                // stood for is missing.
                struct stat link {};
                if (errno == ENOENT && ::lstat(child.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                    if (nameMatches(name)) problems.push_back(shownName(child) + ": is a link to nothing");
                    continue;
                }
                problems.push_back(shownName(child) + ": " + std::strerror(errno));
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                const DirId id{st.st_dev, st.st_ino};
                if (haveOutputFolder && id == outputFolder) continue;
                if (std::find(inside.begin(), inside.end(), id) != inside.end()) {
                    problems.push_back(shownName(child) + ": links back to a folder it lies in; not walked again");
                    continue;
                }
                inside.push_back(id);
                folder(child, childRelative, inside);
                inside.pop_back();
            } else if (S_ISREG(st.st_mode)) {
                if (packsEnabled() && isPackFile(child)) pack(child, childRelative);
                else if (isPicture(child, name, st)) items.push_back({child, childRelative, st.st_size});
            }
            // FIFOs, sockets and devices are not pictures; they are never opened.
        }
    }

    // A pack is one more kind of folder: its files, and those of the packs inside it, go under
    // the pack's own name. A damaged pack gives the files listed before the damage and is named
    // as a failure.
    void pack(const std::string& path, const std::string& relative) {
        std::vector<PackedFile> files;
        std::string error;
        if (!listPackedFiles(path, files, error)) {
            problems.push_back(shownName(path) + ": " + error);
            return;
        }
        if (!error.empty()) problems.push_back(shownName(path) + ": " + error);
        for (const PackedFile& f : files) {
            if (f.isPack || f.path.size() <= path.size() + 1 || f.path.compare(0, path.size(), path) != 0) continue;
            const std::string inner = f.path.substr(path.size() + 1);
            const std::size_t slash = inner.rfind('/');
            const std::string name = slash == std::string::npos ? inner : inner.substr(slash + 1);
            if (!patterns.empty() ? !nameMatches(name) : f.size > static_cast<std::uint64_t>(kLargestPicture)) continue;
            items.push_back({f.path, relative.empty() ? inner : relative + "/" + inner, static_cast<off_t>(f.size)});
        }
    }

    void source(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            problems.push_back(shownName(path) + ": " + std::strerror(errno));
            return;
        }
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        const std::size_t slash = trimmed.rfind('/');
        std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        if (S_ISDIR(st.st_mode)) {
            // A folder keeps its own name under the output folder (as cp -r does), except one
            // named "." or "..", whose contents go there directly.
            if (name == "." || name == ".." || name == "/" || name.empty()) name.clear();
            std::vector<DirId> inside{{st.st_dev, st.st_ino}};
            folder(path, name, inside);
        } else if (S_ISREG(st.st_mode)) {
            // A pack is a folder of its own name; a file named on the command line is converted
            // whatever the mask, unless it is an archive that cannot be read as a pack.
            if (packsEnabled() && isPackFile(path)) pack(path, name);
            else if (looksLikeArchive(path, name)) problems.push_back(shownName(path) + ": is an archive that cannot be read as a pack");
            else items.push_back({path, name, st.st_size});
        } else {
            problems.push_back(shownName(path) + ": is not a regular file or a folder");
        }
    }
};

// Whether a relative output path stays inside the output folder: no empty, "." or ".."
// component and no leading slash. Names from folders always do; names from inside packs are
// checked before anything is written.
bool staysInside(const std::string& relative) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Opens the folder that receives `relative` (all but its last component) under the output folder,
// held by `root`, making the folders that are missing: each one is made and opened by its name
// in the one before (mkdirat, openat with O_NOFOLLOW), so a link swapped in at any of them, even
// while the batch runs, fails that picture instead of leading out. The descriptor, or -1 with
// the reason.
int openOutputFolder(int root, const std::string& shownRoot, const std::string& relative, std::string& error) {
    int folder = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    std::string shown = shownRoot;
    std::size_t start = 0;
    for (std::size_t slash; folder >= 0 && (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string part = relative.substr(start, slash - start);
        shown += "/" + shownName(part);
        if (::mkdirat(folder, part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + shown + ": " + std::strerror(errno);
            ::close(folder);
            return -1;
        }
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        if (next < 0) {
            error = shown + (errno == ELOOP || errno == ENOTDIR ? " is not a folder (a link or a file is in the way)"
                                                               : ": " + std::string(std::strerror(errno)));
            return -1;
        }
        folder = next;
    }
    if (folder < 0) error = std::strerror(errno);
    return folder;
}

// Makes a folder and any missing parents; false (with a message) when one cannot be made.
bool makeOutputFolder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;  // what it is, is checked by the caller
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeOutputFolder(path.substr(0, slash))) return false;
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "ansilink: cannot make the folder %s: %s\n", shownName(path).c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// What workers and parent share: the next file to take, what each worker holds, and the stop.
struct Shared {
    std::atomic<std::uint32_t> next;
    std::atomic<std::uint32_t> stop;
    std::atomic<std::uint32_t> current[1024];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct Message {
    std::uint32_t index;
    std::uint32_t ok;
    std::uint32_t length;  // of the reason that follows
};
constexpr std::size_t kLongestReason = 1024;  // a message stays within PIPE_BUF: one atomic write

volatile sig_atomic_t gStopSignal = 0;
void onStopSignal(int sig) { gStopSignal = sig; }
void onChildEnded(int) {}

// Converts one picture. It is read first, so that a file that cannot be read leaves no folder
// behind; then its folder is made and held, and the new file made in it and renamed over the
// output, never through a link. False with the reason.
bool convert(const HostOptions& options, PictureWriter writer, Picture& picture, const Item& item, int root,
             const std::string& shownRoot, std::string& error) {
    if (!staysInside(item.output)) {
        error = "its name would lead out of the output folder";
        return false;
    }
    if (!loadPictureFromHost(item.input, options.allRows, picture, error)) return false;
    const int folder = openOutputFolder(root, shownRoot, item.output, error);
    if (folder < 0) return false;
    const std::size_t slash = item.output.rfind('/');
    OutputFile out;
    bool ok = out.openIn(folder, slash == std::string::npos ? item.output : item.output.substr(slash + 1), error);
    ::close(folder);
    struct stat input {};
    if (ok && ::stat(item.input.c_str(), &input) == 0 && out.replaces(input.st_dev, input.st_ino)) {
        error = "is the input file; it is not overwritten";
        ok = false;
    }
    if (ok) ok = writer(options, picture, out.stream(), error) && out.commit(error);
    if (!ok) error = "cannot write " + shownRoot + "/" + shownName(item.output) + ": " + error;
    return ok;
}

[[noreturn]] void workerLoop(int slot, const HostOptions& options, PictureWriter writer, const std::vector<Item>& items,
                             int root, const std::string& shownRoot, Shared* shared, int resultFd) {
    // Each conversion frees what the PNG encoder and deflate took (some 400 KB); kept, the next
    // one takes it again without returning it to the system and faulting it back in.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
    Picture picture;  // its cells are kept from one picture to the next
    for (;;) {
        if (gStopSignal || shared->stop.load()) break;
        const std::uint32_t i = shared->next.fetch_add(1);
        if (i >= items.size()) break;
        shared->current[slot].store(i);
        const Item& item = items[i];
        std::string error;
        const bool ok = convert(options, writer, picture, item, root, shownRoot, error);
        if (error.size() > kLongestReason) error.resize(kLongestReason);
        char buffer[sizeof(Message) + kLongestReason];
        const Message m{i, ok ? 1u : 0u, static_cast<std::uint32_t>(ok ? 0 : error.size())};
        std::memcpy(buffer, &m, sizeof m);
        std::memcpy(buffer + sizeof m, error.data(), m.length);
        if (::write(resultFd, buffer, sizeof m + m.length) < 0) break;
        shared->current[slot].store(kNone);
    }
    ::_exit(0);
}

double now() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int coresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

std::string clockText(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

struct Progress {
    bool shown = false;
    bool drawn = false;
    double start = 0;
    double lastDraw = 0;
    std::size_t total = 0;

    void clear() {
        if (drawn) std::fputs("\r\x1b[K", stderr);
        drawn = false;
    }
    void draw(std::size_t done, bool force) {
        if (!shown) return;
        const double t = now();
        if (!force && t - lastDraw < 0.1) return;
        lastDraw = t;
        const double elapsed = t - start;
        const double rate = elapsed > 0 ? done / elapsed : 0;
        constexpr int kWidth = 30;
        const int filled = total ? static_cast<int>(kWidth * done / total) : kWidth;
        std::string bar(filled, '=');
        bar.resize(kWidth, ' ');
        std::string left = rate > 0 && done < total ? clockText((total - done) / rate) + " left" : "";
        std::fprintf(stderr, "\r\x1b[K[%s] %zu/%zu  %.0f files/s  %s", bar.c_str(), done, total, rate, left.c_str());
        std::fflush(stderr);
        drawn = true;
    }
};

// One batch run, step by step: the output folder is set up, the sources walked, the pictures put
// in their order, the workers started and their results collected, and the summary written.
class BatchRun {
public:
    BatchRun(const HostOptions& options, PictureWriter writer) : options_(options), writer_(writer) {}

    int run() {
        if (!setUpOutputFolder()) return 1;
        walkSources();
        orderItems();
        reportWalkProblems();
        if (!startWorkers()) return 1;
        collectResults();
        tearDown();
        writeSummary();
        return failed_ || items_.size() != done_ ? 1 : 0;
    }

private:
    // The output folder, made as mkdir -p makes it (only the folders that are missing).
    bool setUpOutputFolder() {
        root_ = options_.exportOutput;
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
        if (!makeOutputFolder(root_)) return false;
        // Held from here on: every output is made through this descriptor.
        rootFd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd_ < 0 || ::fstat(rootFd_, &rootStat_) != 0) {
            std::fprintf(stderr, "ansilink: %s is not a folder\n", shownName(root_).c_str());
            return false;
        }
        return true;
    }

    void walkSources() {
        walk_.outputFolder = {rootStat_.st_dev, rootStat_.st_ino};
        walk_.haveOutputFolder = true;
        for (std::size_t start = 0; !options_.mask.empty() && start <= options_.mask.size();) {
            std::size_t comma = options_.mask.find(',', start);
            if (comma == std::string::npos) comma = options_.mask.size();
            if (comma > start) walk_.patterns.push_back(options_.mask.substr(start, comma - start));
            start = comma + 1;
        }
        for (const std::string& source : options_.exportInputs) walk_.source(source);
    }

    // Two sources can name the same output (a/x.ans and b/x.ans given as files): only the first
    // is converted. The largest files go first, so that the last conversions to finish are short
    // ones and the workers end together.
    void orderItems() {
        const std::string extension = extensionFor(options_.exportFormat);
        std::vector<std::pair<std::string, std::size_t>> seen;
        for (std::size_t i = 0; i < walk_.items.size(); ++i) seen.emplace_back(walk_.items[i].output, i);
        std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<bool> keep(walk_.items.size(), true);
        for (std::size_t k = 1; k < seen.size(); ++k)
            if (seen[k].first == seen[k - 1].first) {
                keep[seen[k].second] = false;
                walk_.problems.push_back(shownName(walk_.items[seen[k].second].input) + ": same output name as " +
                                         shownName(walk_.items[seen[k - 1].second].input) + "; not converted");
            }
        for (std::size_t i = 0; i < walk_.items.size(); ++i)
            if (keep[i]) items_.push_back({walk_.items[i].input, walk_.items[i].output + extension, walk_.items[i].bytes});
        std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.bytes > b.bytes; });
    }

    void reportWalkProblems() {
        if (options_.exportFormat == "utf8") noteAsciiGlyphs();  // once, not once per worker
        for (const std::string& p : walk_.problems) std::fprintf(stderr, "ansilink: %s\n", p.c_str());
        failed_ = walk_.problems.size();
    }

    // The shared memory, the result pipe and the signals, then one worker per job.
    bool startWorkers() {
        workers_ = std::max(1, std::min<int>(options_.jobs > 0 ? options_.jobs : coresAvailable(),
                                             static_cast<int>(std::min<std::size_t>(items_.size(), 1024))));
        shared_ = static_cast<Shared*>(
            ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (shared_ == MAP_FAILED) {
            std::fprintf(stderr, "ansilink: cannot share memory with the workers: %s\n", std::strerror(errno));
            return false;
        }
        new (shared_) Shared();
        for (auto& c : shared_->current) c.store(kNone);
        if (::pipe2(pipeFds_, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "ansilink: cannot make a pipe: %s\n", std::strerror(errno));
            return false;
        }
        holdSignals();
        std::fflush(stderr);
        pids_.assign(workers_, -1);
        for (int w = 0; w < workers_ && !items_.empty(); ++w) spawn(w);
        if (alive_ == 0 && !items_.empty()) {
            std::fprintf(stderr, "ansilink: cannot start a worker: %s\n", std::strerror(errno));
            return false;
        }
        progress_.shown = ::isatty(STDERR_FILENO) == 1;
        progress_.start = now();
        progress_.total = items_.size();
        reported_.assign(items_.size(), false);
        return true;
    }

    // A stop signal asks the workers to take no new file; a closed standard error must not end
    // the batch; SIGCHLD is blocked but for the wait for messages, which a worker's end cuts short.
    void holdSignals() {
        struct sigaction stopAction {}, ignore {};
        stopAction.sa_handler = onStopSignal;
        sigemptyset(&stopAction.sa_mask);
        ignore.sa_handler = SIG_IGN;
        for (int k = 0; k < 3; ++k) sigaction(kStopSignals[k], &stopAction, &previous_[k]);
        sigaction(SIGPIPE, &ignore, &previous_[3]);
        struct sigaction childAction {};
        childAction.sa_handler = onChildEnded;
        sigemptyset(&childAction.sa_mask);
        sigaction(SIGCHLD, &childAction, &previousChild_);
        sigset_t childOnly;
        sigemptyset(&childOnly);
        sigaddset(&childOnly, SIGCHLD);
        sigprocmask(SIG_BLOCK, &childOnly, &previousMask_);
        waitMask_ = previousMask_;
        sigdelset(&waitMask_, SIGCHLD);
    }

    void spawn(int slot) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
            ::close(pipeFds_[0]);
            workerLoop(slot, options_, writer_, items_, rootFd_, shownName(root_), shared_, pipeFds_[1]);
        }
        pids_[slot] = pid;
        if (pid > 0) ++alive_;
    }

    // Results as they come, workers that end (one that dies costs its current file, and a new
    // one takes its place unless the batch is stopping or done), and the progress bar.
    void collectResults() {
        while (alive_ > 0) {
            readMessages(true);
            if (gStopSignal) shared_->stop.store(1);
            int status = 0;
            pid_t pid;
            while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) workerEnded(pid, status);
            progress_.draw(done_, false);
        }
        readMessages(false);
        progress_.draw(done_, true);
        progress_.clear();
    }

    void workerEnded(pid_t pid, int status) {
        const auto slot = static_cast<int>(std::find(pids_.begin(), pids_.end(), pid) - pids_.begin());
        if (slot >= workers_) return;
        --alive_;
        pids_[slot] = -1;
        readMessages(false);  // what it sent before it ended
        const std::uint32_t held = shared_->current[slot].exchange(kNone);
        if (held != kNone && held < items_.size() && !reported_[held]) {
            reported_[held] = true;
            ++done_;
            ++failed_;
            progress_.clear();
            std::string why = WIFSIGNALED(status) ? "the conversion failed (signal " + std::to_string(WTERMSIG(status)) + ")"
                                                  : "the conversion ended early";
            std::fprintf(stderr, "ansilink: %s: %s\n", shownName(items_[held].input).c_str(), why.c_str());
        }
        if (!gStopSignal && !shared_->stop.load() && shared_->next.load() < items_.size()) spawn(slot);
    }

    // Messages arrive whole (each one write of at most PIPE_BUF bytes) but a read may return
    // several, so they are taken off a buffer.
    void takeMessages() {
        std::size_t at = 0;
        while (pending_.size() - at >= sizeof(Message)) {
            Message m;
            std::memcpy(&m, pending_.data() + at, sizeof m);
            if (pending_.size() - at < sizeof m + m.length) break;
            const char* reason = pending_.data() + at + sizeof m;
            at += sizeof m + m.length;
            if (m.index >= items_.size() || reported_[m.index]) continue;
            reported_[m.index] = true;
            ++done_;
            if (m.ok) {
                ++converted_;
            } else {
                ++failed_;
                progress_.clear();
                std::fprintf(stderr, "ansilink: %s: %.*s\n", shownName(items_[m.index].input).c_str(),
                             static_cast<int>(m.length), reason);
            }
        }
        pending_.erase(0, at);
    }

    // The wait for messages ends early when a worker ends: SIGCHLD is blocked but for the wait.
    void readMessages(bool wait) {
        pollfd p{pipeFds_[0], POLLIN, 0};
        char chunk[16384];
        timespec timeout{0, wait ? 100'000'000L : 0L};
        while (::ppoll(&p, 1, &timeout, &waitMask_) > 0 && (p.revents & POLLIN)) {
            const ssize_t got = ::read(pipeFds_[0], chunk, sizeof chunk);
            if (got <= 0) break;
            pending_.append(chunk, static_cast<std::size_t>(got));
            takeMessages();
            timeout = {0, 0};
        }
    }

    void tearDown() {
        ::close(pipeFds_[0]);
        ::close(pipeFds_[1]);
        for (int k = 0; k < 3; ++k) sigaction(kStopSignals[k], &previous_[k], nullptr);
        sigaction(SIGPIPE, &previous_[3], nullptr);
        sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
        sigaction(SIGCHLD, &previousChild_, nullptr);
        ::munmap(shared_, sizeof(Shared));
        ::close(rootFd_);
    }

    void writeSummary() const {
        const double elapsed = now() - progress_.start;
        const std::size_t notDone = items_.size() - done_;
        std::string summary = "ansilink: " + std::to_string(converted_) + " of " + std::to_string(items_.size()) +
                              " pictures converted into " + shownName(root_) + "/";
        char timing[64];
        std::snprintf(timing, sizeof timing, " in %.2f s (%.0f a second)", elapsed, elapsed > 0 ? done_ / elapsed : 0.0);
        summary += timing;
        if (failed_) summary += ", " + std::to_string(failed_) + " failed";
        if (notDone) summary += ", " + std::to_string(notDone) + " not started (stopped by a signal)";
        if (walk_.skippedArchives)
            summary += ", " + std::to_string(walk_.skippedArchives) +
                       (walk_.skippedArchives == 1 ? " archive" : " archives") + " skipped";
        std::fprintf(stderr, "%s\n", summary.c_str());
    }

    static constexpr int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

    const HostOptions& options_;
    PictureWriter writer_;
    std::string root_;
    int rootFd_ = -1;
    struct stat rootStat_ {};
    Walk walk_;
    std::vector<Item> items_;
    Shared* shared_ = nullptr;
    int pipeFds_[2] = {-1, -1};
    struct sigaction previous_[4] {};
    struct sigaction previousChild_ {};
    sigset_t previousMask_ {}, waitMask_ {};
    int workers_ = 0;
    std::vector<pid_t> pids_;
    int alive_ = 0;
    Progress progress_;
    std::vector<bool> reported_;
    std::string pending_;
    std::size_t done_ = 0, converted_ = 0, failed_ = 0;
};

}  // namespace

int runBatchExport(const HostOptions& options, PictureWriter writer) { return BatchRun(options, writer).run(); }

}  // namespace ansilink
