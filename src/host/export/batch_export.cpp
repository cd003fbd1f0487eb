// Batch conversion: every picture found in the sources (files, folders walked recursively) is
// converted into an output folder under its relative path, on several worker processes.
//
// The conversions load each picture on the virtual PC and its file services, which are
// module-level state of the process: two conversions at once need two processes. The parent
// walks the sources and queues the pictures it finds in memory it shares with the workers, which
// it forks as soon as there is a picture for each, while the walk goes on; each takes the next
// picture queued from a counter there (sleeping while the walk has queued nothing new), converts
// it and sends one result message (index, outcome, reason) up a pipe.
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
#include <sys/prctl.h>
#include <signal.h>
#include <sys/mman.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/export/export.h"
#include "host/export/file_kinds.h"
#include "host/export/output_file.h"
#include "host/export/png_export.h"
#include "host/host.h"
#include "host/shown_name.h"
#include "platform/dos.h"
#include "platform/dos_packs.h"

namespace ansilink {

BatchBounds batchBounds;
void (*batchWalkWatcher)(std::size_t found) = nullptr;

namespace {

constexpr off_t kLargestPicture = 64 * 1024 * 1024;


std::string extensionFor(const std::string& format) {
    if (format == "png") return ".png";
    if (format == "bin") return ".bin";
    return ".utf8";
}

struct Item {
    std::string input;   // host path
    std::string output;  // path relative to the output folder
    off_t bytes = 0;
    std::uint32_t group = 0;  // the pictures of one pack share it; a loose file has its own
    bool packed = false;      // inside a pack: what it is, is known only once its bytes are read
    dev_t device = 0;         // the file on disk (0 inside a pack)
    ino_t inode = 0;
};

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId& o) const { return dev == o.dev && ino == o.ino; }
    bool operator<(const DirId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// A stop signal: the first ends the walk and asks every worker to give up its picture at its next band and take
// no new one; a second one (in the parent) ends the run at once.
// While the parent walks (a pack's listing cannot be cut short), a second one ends it by the
// signal's own action; its workers then stop as at a first one (they asked for SIGTERM when
// their parent ends).
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gStopSignals = 0;
volatile sig_atomic_t gWalking = 0;
void onStopSignal(int sig) {
    gStopSignal = sig;
    gStopSignals = gStopSignals + 1;
    if (gStopSignals >= 2 && gWalking) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);  // delivered as the handler returns
    }
}

double now() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The count of pictures found, shown while the walk goes on and standard error is a terminal.
struct WalkProgress {
    bool shown = false;
    bool drawn = false;
    double lastDraw = 0;

    void tick(std::size_t found) {
        if (!shown) return;
        const double t = now();
        if (t - lastDraw < 0.1) return;
        lastDraw = t;
        std::fprintf(stderr, "\r\x1b[Kwalking the sources: %zu pictures found", found);
        std::fflush(stderr);
        drawn = true;
    }
    void clear() {
        if (drawn) std::fputs("\r\x1b[K", stderr);
        drawn = false;
    }
};

// What a regular file is, by its first bytes (read once, with one open).
enum class FileKind { Picture, Pack, Archive, NotArt };

FileKind kindOf(const std::string& path, const std::string& name) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FileKind::Picture;  // unreadable: the conversion reports why
    std::uint8_t head[kKindBytes];
    ssize_t got;
    do got = ::pread(fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (packsEnabled()) {
        const packs::Signature s = packs::signatureOf(head, std::min(n, packs::kSignatureBytes));
        if (s == packs::Signature::Archive || (s == packs::Signature::Maybe && isPackFile(path))) return FileKind::Pack;
    }
    if (looksLikeArchive(head, n, name)) return FileKind::Archive;
    if (notTextArt(head, n)) return FileKind::NotArt;
    return FileKind::Picture;
}

struct Walk {
    std::vector<std::string> patterns;  // the mask, split at commas
    DirId outputFolder{};
    bool haveOutputFolder = false;
    bool followLinks = false;
    std::vector<std::string> roots;  // the real paths of the sources named
    std::set<DirId> visited;         // every folder walked, each once
    std::set<DirId> named;           // the folders named as sources, each walked as its own
    std::vector<Item> items;            // found and not yet handed on (atBoundary hands them on)
    std::size_t found = 0;              // all pictures found
    std::function<void()> atBoundary;   // called between the walk's files and packs
    std::vector<std::string> problems;  // failures, reported before the conversions start
    std::vector<std::string> notes;     // said, but no failure
    int skippedArchives = 0;
    int skippedNotArt = 0;
    std::size_t nameBytes = 0;
    std::uint32_t groups = 0;
    bool full = false;  // a bound was reached: nothing more is queued
    WalkProgress progress;

    // Whether the mask takes the name (every name without a mask).
    bool nameMatches(const std::string& name) const {
        if (patterns.empty()) return true;
        for (const std::string& p : patterns)
            if (::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
        return false;
    }

    // Queues a picture; false once the walk's bounds are reached (said once, with where).
    bool add(Item item, const std::string& where) {
        if (full) return false;
        if (found >= batchBounds.pictures || nameBytes + item.input.size() + item.output.size() > batchBounds.nameBytes) {
            full = true;
            problems.push_back("the walk stopped at " + std::to_string(found) + " pictures, its bound, in " +
                               shownName(where) + ": the rest of it and what follows it were left out");
            return false;
        }
        nameBytes += item.input.size() + item.output.size();
        items.push_back(std::move(item));
        progress.tick(++found);
        return true;
    }

    // Whether a path's real place lies inside one of the sources named.
    bool leadsInside(const std::string& path, std::string& real) const {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) return false;
        real = resolved;
        for (const std::string& root : roots)
            if (real == root || root == "/" || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                                                real[root.size()] == '/'))
                return true;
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
            if (full || gStopSignal) return;
            const std::string child = path + (path.back() == '/' ? "" : "/") + name;
            const std::string childRelative = relative.empty() ? name : relative + "/" + name;
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0) {
                problems.push_back(shownName(child) + ": " + std::strerror(errno));
                continue;
            }
            if (S_ISLNK(st.st_mode) && !followLink(child, name, st)) continue;
            if (S_ISDIR(st.st_mode)) {
                const DirId id{st.st_dev, st.st_ino};
                if (haveOutputFolder && id == outputFolder) continue;
                if (std::find(inside.begin(), inside.end(), id) != inside.end()) {
                    problems.push_back(shownName(child) + ": links back to a folder it lies in; not walked again");
                    continue;
                }
                if (named.count(id)) {
                    notes.push_back(shownName(child) + ": a folder named as a source; walked there");
                    continue;
                }
                if (!visited.insert(id).second) {
                    notes.push_back(shownName(child) + ": a folder already walked under another name; not walked again");
                    continue;
                }
                inside.push_back(id);
                folder(child, childRelative, inside);
                inside.pop_back();
            } else if (S_ISREG(st.st_mode)) {
                file(child, childRelative, name, st);
                if (atBoundary) atBoundary();
            }
            // FIFOs, sockets and devices are not pictures; they are never opened.
        }
    }

    // A link in a folder: what it leads to (in st), unless it leads nowhere (a failure when the
    // mask takes its name: the picture it stood for is missing) or, without --follow-links, out
    // of the sources named.
    bool followLink(const std::string& child, const std::string& name, struct stat& st) {
        if (::stat(child.c_str(), &st) != 0) {
            if (errno != ENOENT) problems.push_back(shownName(child) + ": " + std::strerror(errno));
            else if (nameMatches(name)) problems.push_back(shownName(child) + ": is a link to nothing");
            return false;
        }
        std::string real;
        if (followLinks || leadsInside(child, real)) return true;
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
            problems.push_back(shownName(child) + ": is a link to " + shownName(real) +
                               ", outside the sources named; not followed (--follow-links follows it)");
        return false;
    }

    void file(const std::string& path, const std::string& relative, const std::string& name, const struct stat& st) {
        switch (kindOf(path, name)) {
        case FileKind::Pack: pack(path, relative, path, ""); return;
        case FileKind::Archive: ++skippedArchives; return;
        case FileKind::NotArt:
            if (patterns.empty()) {
                ++skippedNotArt;
                return;
            }
            break;
        case FileKind::Picture: break;
        }
        if (patterns.empty() ? st.st_size <= kLargestPicture : nameMatches(name))
            add({path, relative, st.st_size, groups++, false, st.st_dev, st.st_ino}, path);
    }

    // A pack is one more kind of folder: its files, and those of the packs inside it, go under
    // the pack's own name. A damaged pack gives the files listed before the damage and is named
    // as a failure. `within` picks a file or folder inside it (empty: all of it); `path` is the
    // pack file's host path.
    void pack(const std::string& path, const std::string& relative, const std::string& shown, const std::string& within) {
        std::vector<PackedFile> files;
        std::string error;
        if (!listPackedFiles(path, files, error, batchBounds.packFiles)) {
            problems.push_back(shownName(shown) + ": " + error);
            return;
        }
        if (!error.empty())
            problems.push_back(shownName(path) + ": " + error + (files.size() >= batchBounds.packFiles ? "; the rest of it was left out" : ""));
        // Each pack inside has a group of its own, so that its pictures stay together in the order.
        std::vector<std::pair<std::string, std::uint32_t>> packsOpen{{path, groups++}};
        const std::string base = within.empty() ? path : path + "/" + within;
        bool any = false;
        for (const PackedFile& f : files) {
            while (packsOpen.size() > 1 && f.path.compare(0, packsOpen.back().first.size() + 1, packsOpen.back().first + "/") != 0)
                packsOpen.pop_back();
            // Only what was asked for: the whole pack, or the file or folder `within` it.
            const bool asked = f.path.size() >= base.size() && f.path.compare(0, base.size(), base) == 0 &&
                               (f.path.size() == base.size() || f.path[base.size()] == '/');
            const bool onTheWay = base.compare(0, f.path.size() + 1, f.path + "/") == 0;  // a pack holding it
            if (!f.problem.empty() && (asked || onTheWay))
                problems.push_back(shownName(f.path) + ": " + f.problem);
            if (f.isPack) {
                packsOpen.emplace_back(f.path, groups++);
                continue;
            }
            if (!f.problem.empty() || !asked) continue;
            any = true;
            std::string inner = f.path.size() == base.size() ? "" : f.path.substr(base.size() + 1);
            const std::size_t slash = f.path.rfind('/');
            const std::string name = f.path.substr(slash + 1);
            if (!patterns.empty() ? !nameMatches(name) : f.size > static_cast<std::uint64_t>(kLargestPicture)) continue;
            std::string output = relative.empty() ? inner : inner.empty() ? relative : relative + "/" + inner;
            if (!add({f.path, output, static_cast<off_t>(f.size), packsOpen.back().second, true}, path)) return;
        }
        if (!any && !within.empty()) problems.push_back(shownName(shown) + ": no such file or folder in the pack");
    }

    // The real place of a source named (of the pack file, for a source inside a pack): links
    // that lead inside one of them are followed.
    void addRoot(const std::string& source) {
        char resolved[PATH_MAX];
        for (std::string path = source; !path.empty(); path.resize(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'))) {
            if (::realpath(path.c_str(), resolved)) {
                roots.push_back(resolved);
                struct stat st {};
                if (path == source && ::stat(resolved, &st) == 0 && S_ISDIR(st.st_mode)) named.insert({st.st_dev, st.st_ino});
                return;
            }
            if (errno != ENOTDIR && errno != ENOENT) return;
        }
    }

    // A source that goes on through a pack (art/pack.zip/sub): the pack file on its way, and the
    // file or folder inside it.
    bool packSource(const std::string& path, const std::string& name) {
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
            const std::string head = path.substr(0, slash);
            struct stat st {};
            if (::stat(head.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            if (!S_ISREG(st.st_mode) || !packsEnabled() || !isPackFile(head)) return false;
            pack(head, name, path, path.substr(slash + 1));
            return true;
        }
        return false;
    }

    void source(const std::string& given) {
        std::string path = given;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            const int code = errno;
            if ((code == ENOTDIR || code == ENOENT) && packSource(path, name)) return;
            problems.push_back(shownName(given) + ": " + std::strerror(code));
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            // A folder keeps its own name under the output folder (as cp -r does), except one
            // named "." or "..", whose contents go there directly.
            if (name == "." || name == ".." || name == "/" || name.empty()) name.clear();
            const DirId id{st.st_dev, st.st_ino};
            if (!visited.insert(id).second) {
                notes.push_back(shownName(given) + ": a folder already walked; not walked again");
                return;
            }
            std::vector<DirId> inside{id};
            folder(path, name, inside);
        } else if (S_ISREG(st.st_mode)) {
            // A pack is a folder of its own name; a file named on the command line is converted
            // whatever the mask, unless it is an archive that cannot be read as a pack.
            const FileKind kind = kindOf(path, name);
            if (kind == FileKind::Pack) pack(path, name, path, "");
            else if (kind == FileKind::Archive) problems.push_back(shownName(given) + ": is an archive that cannot be read as a pack");
            else add({path, name, st.st_size, groups++, false, st.st_dev, st.st_ino}, path);
        } else {
            problems.push_back(shownName(given) + ": is not a regular file or a folder");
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
// the reason. Without `make`, a folder that is missing is not made (-1).
int openOutputFolder(int root, const std::string& shownRoot, const std::string& relative, std::string& error,
                     bool make = true) {
    int folder = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    std::string shown = shownRoot;
    std::size_t start = 0;
    for (std::size_t slash; folder >= 0 && (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string part = relative.substr(start, slash - start);
        shown += "/" + shownName(part);
        if (make && ::mkdirat(folder, part.c_str(), 0777) != 0 && errno != EEXIST) {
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

// What workers and parent share: the pictures the walk has queued so far and whether it has
// ended, the next picture to take, what each worker holds, the suffix of the new file's name it
// is trying (which names its temporary), and the stop.
struct Shared {
    std::atomic<std::uint32_t> published;
    std::atomic<std::uint32_t> walkDone;
    std::atomic<std::uint32_t> next;
    std::atomic<std::uint32_t> stop;
    std::atomic<std::uint32_t> current[1024];
    std::atomic<std::uint32_t> attempt[1024];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && sizeof(std::atomic<std::uint32_t>) == 4);

// A worker that finds nothing queued sleeps on `published` until the walk queues more (or for
// a tenth of a second, to look at the stop again); the futex word lies in the shared memory.
void waitForMore(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    timespec limit{0, 100'000'000L};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, seen, &limit, nullptr, 0);
}
void wakeAll(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The pictures queued for the workers, in the order they are taken, in memory shared with them:
// the parent appends while the walk goes on, the workers read what `published` covers. Reserved
// once for the walk's bounds; only what is written takes memory.
struct QueuedPicture {
    std::uint64_t namesAt;  // the input's name, then the output's, in `names`
    std::uint32_t inputLength, outputLength;
    std::int64_t bytes;
    std::uint64_t device, inode;
    std::uint32_t packed;
};

struct Queue {
    QueuedPicture* pictures = nullptr;
    char* names = nullptr;
    std::size_t capacity = 0, nameCapacity = 0;
    std::size_t count = 0, nameBytes = 0;
    void* mapped = MAP_FAILED;
    std::size_t mappedBytes = 0;

    bool reserve(std::size_t most, std::size_t mostNameBytes) {
        capacity = most;
        nameCapacity = mostNameBytes;
        mappedBytes = most * sizeof(QueuedPicture) + mostNameBytes;
        mapped = ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) return false;
        pictures = static_cast<QueuedPicture*>(mapped);
        names = static_cast<char*>(mapped) + most * sizeof(QueuedPicture);
        return true;
    }
    void release() {
        if (mapped != MAP_FAILED) ::munmap(mapped, mappedBytes);
        mapped = MAP_FAILED;
    }
    bool append(const Item& item) {
        if (count >= capacity || nameBytes + item.input.size() + item.output.size() > nameCapacity) return false;
        std::memcpy(names + nameBytes, item.input.data(), item.input.size());
        std::memcpy(names + nameBytes + item.input.size(), item.output.data(), item.output.size());
        pictures[count++] = {nameBytes,
                             static_cast<std::uint32_t>(item.input.size()),
                             static_cast<std::uint32_t>(item.output.size()),
                             static_cast<std::int64_t>(item.bytes),
                             static_cast<std::uint64_t>(item.device),
                             static_cast<std::uint64_t>(item.inode),
                             item.packed};
        nameBytes += item.input.size() + item.output.size();
        return true;
    }
    std::string input(std::size_t i) const { return {names + pictures[i].namesAt, pictures[i].inputLength}; }
    std::string output(std::size_t i) const {
        return {names + pictures[i].namesAt + pictures[i].inputLength, pictures[i].outputLength};
    }
    Item at(std::size_t i) const {
        const QueuedPicture& q = pictures[i];
        return {input(i), output(i), static_cast<off_t>(q.bytes), 0, q.packed != 0, static_cast<dev_t>(q.device),
                static_cast<ino_t>(q.inode)};
    }
};

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// abandoned: by a stop; skipped: a file inside a pack that is plainly not text art (its reason says what)
enum Outcome : std::uint32_t { kFailed = 0, kConverted = 1, kAbandoned = 2, kSkipped = 3 };

struct Message {
    std::uint32_t index;
    std::uint32_t outcome;
    std::uint32_t length;  // of the reason that follows
};
constexpr std::size_t kLongestReason = 1024;  // a message stays within PIPE_BUF: one atomic write


// The worker's view of a stop: its own signal or the parent's word.
Shared* gShared = nullptr;
bool stopAsked() { return gStopSignal || (gShared && gShared->stop.load()); }
void onChildEnded(int) {}

// Converts one picture. It is read first, so that a file that cannot be read leaves no folder
// behind; then its folder is made and held, and the new file made in it and renamed over the
// output, never through a link. False with the reason. A file inside a pack is first checked by
// its first bytes, as the walk checks files on disk (unless a mask chose it): one that is
// plainly not text art is `skipped`.
bool convert(const HostOptions& options, PictureWriter writer, Picture& picture, const Item& item, int root,
             const std::string& shownRoot, std::string& error, bool& skipped) {
    skipped = false;
    if (!staysInside(item.output)) {
        error = "its name would lead out of the output folder";
        return false;
    }
    const HeadCheck refuse = item.packed && options.mask.empty() ? notTextArt : nullptr;
    if (!loadPictureFromHost(item.input, options.allRows, picture, error, refuse, skipped)) return false;
    const int folder = openOutputFolder(root, shownRoot, item.output, error);
    if (folder < 0) return false;
    const std::size_t slash = item.output.rfind('/');
    OutputFile out;
    bool ok = out.openIn(folder, slash == std::string::npos ? item.output : item.output.substr(slash + 1), error);
    ::close(folder);
    if (ok && item.inode != 0 && out.replaces(item.device, item.inode)) {
        error = "is the input file; it is not overwritten";
        ok = false;
    }
    if (ok) ok = writer(options, picture, out.stream(), error) && out.commit(error);
    if (!ok) error = "cannot write " + shownRoot + "/" + shownName(item.output) + ": " + error;
    return ok;
}

// Removes the new file a worker that was killed left beside the output of `item`: the one name
// it could have made, its own with the suffix it had noted (kNone: it had begun none), through
// the folders as the worker reached them from the output folder's descriptor.
void removeTemporary(int root, const std::string& relative, pid_t worker, std::uint32_t suffix) {
    if (suffix > kTemporarySuffixes) return;
    std::string ignored;
    const int folder = openOutputFolder(root, "", relative, ignored, false);
    if (folder < 0) return;
    ::unlinkat(folder, outputTemporaryName(worker, suffix).c_str(), 0);
    ::close(folder);
}

// The next picture for a worker: the first one queued that no worker took, once the walk has
// queued it; kNone when the walk has ended and every one is taken, or at a stop.
std::uint32_t takeNext(Shared* shared) {
    for (;;) {
        std::uint32_t next = shared->next.load();
        const std::uint32_t published = shared->published.load();
        if (next < published) {
            if (shared->next.compare_exchange_weak(next, next + 1)) return next;
            continue;
        }
        if (shared->walkDone.load()) {
            if (shared->published.load() == published) return kNone;
            continue;
        }
        if (stopAsked()) return kNone;
        waitForMore(shared->published, published);
    }
}

[[noreturn]] void workerLoop(int slot, const HostOptions& options, PictureWriter writer, const Queue& queue, int root,
                             const std::string& shownRoot, Shared* shared, int resultFd) {
    // Each conversion frees what the PNG encoder and deflate took (some 400 KB); kept, the next
    // one takes it again without returning it to the system and faulting it back in.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
    Picture picture;  // its cells are kept from one picture to the next
    gShared = shared;
    setPngAbandonCheck(stopAsked);
    recordTemporaryAttempts(&shared->attempt[slot]);
    for (;;) {
        if (stopAsked()) break;
        const std::uint32_t i = takeNext(shared);
        if (i == kNone) break;
        shared->attempt[slot].store(kNone);
        shared->current[slot].store(i);
        const Item item = queue.at(i);
        std::string error;
        bool skipped = false;
        const bool ok = convert(options, writer, picture, item, root, shownRoot, error, skipped);
        const Outcome outcome = ok ? kConverted : skipped ? kSkipped : stopAsked() ? kAbandoned : kFailed;
        if (error.size() > kLongestReason) error.resize(kLongestReason);
        char buffer[sizeof(Message) + kLongestReason];
        const Message m{i, outcome, static_cast<std::uint32_t>(outcome == kFailed ? error.size() : 0)};
        std::memcpy(buffer, &m, sizeof m);
        std::memcpy(buffer + sizeof m, error.data(), m.length);
        if (::write(resultFd, buffer, sizeof m + m.length) < 0) break;
        shared->current[slot].store(kNone);
    }
    ::_exit(0);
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

// One batch run, step by step: the output folder is set up, the memory shared with the workers
// made, the sources walked (the pictures queued in their order as they are found, and the
// workers started as soon as there is a picture for each), the results collected, and the
// summary written.
class BatchRun {
public:
    BatchRun(const HostOptions& options, PictureWriter writer) : options_(options), writer_(writer) {}

    int run() {
        started_ = now();  // the summary's time covers the walk and the workers' start too
        if (!setUpOutputFolder()) return 1;
        if (!shareWithWorkers()) return 1;
        walkSources();
        if (alive_ == 0 && queue_.count > done_) {
            std::fprintf(stderr, "ansilink: cannot start a worker: %s\n", std::strerror(forkError_));
            return 1;
        }
        collectResults();
        tearDown();
        writeSummary();
        return failed_ || queue_.count != done_ ? 1 : 0;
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

    // The shared memory (counters and the queue, room for the walk's bounds), the result pipe
    // and the signals, before the walk, so that workers can start while it goes on.
    bool shareWithWorkers() {
        if (options_.exportFormat == "utf8") noteAsciiGlyphs();  // once, not once per worker
        workers_ = std::max(1, std::min(options_.jobs > 0 ? options_.jobs : coresAvailable(), 1024));
        shared_ = static_cast<Shared*>(
            ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        const std::size_t most = std::min<std::size_t>(batchBounds.pictures, kNone - 1);
        if (shared_ == MAP_FAILED || !queue_.reserve(most, batchBounds.nameBytes + most * 8)) {
            std::fprintf(stderr, "ansilink: cannot share memory with the workers: %s\n", std::strerror(errno));
            return false;
        }
        new (shared_) Shared();
        for (auto& c : shared_->current) c.store(kNone);
        for (auto& a : shared_->attempt) a.store(kNone);
        if (::pipe2(pipeFds_, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "ansilink: cannot make a pipe: %s\n", std::strerror(errno));
            return false;
        }
        std::fflush(stderr);
        holdSignals();
        pids_.assign(workers_, -1);
        progress_.shown = ::isatty(STDERR_FILENO) == 1;
        progress_.start = started_;
        return true;
    }

    void walkSources() {
        walk_.outputFolder = {rootStat_.st_dev, rootStat_.st_ino};
        walk_.haveOutputFolder = true;
        walk_.followLinks = options_.followLinks;
        walk_.progress.shown = ::isatty(STDERR_FILENO) == 1;
        gWalking = 1;
        const double walkStarted = now();
        walk_.atBoundary = [this, walkStarted] {
            if (walk_.items.size() >= std::max<std::size_t>(1, std::min<std::size_t>(queue_.count / 4, 4096)) &&
                (queue_.count > 0 || now() - walkStarted >= batchBounds.walkAlone))
                publish();
            if (batchWalkWatcher && walk_.items.empty()) batchWalkWatcher(walk_.found);
        };
        for (std::size_t start = 0; !options_.mask.empty() && start <= options_.mask.size();) {
            std::size_t comma = options_.mask.find(',', start);
            if (comma == std::string::npos) comma = options_.mask.size();
            if (comma > start) walk_.patterns.push_back(options_.mask.substr(start, comma - start));
            start = comma + 1;
        }
        for (const std::string& source : options_.exportInputs) walk_.addRoot(source);
        for (const std::string& source : options_.exportInputs) {
            if (walk_.full || gStopSignal) break;
            walk_.source(source);
            walk_.atBoundary();
        }
        gWalking = 0;
        publish();
        shared_->walkDone.store(1);
        wakeAll(shared_->published);
        walk_.progress.clear();
        reportWalkProblems();
    }

    // Hands what the walk found since the last time on to the workers (a walk shorter than
    // batchBounds.walkAlone hands everything on at its end, in one order, the largest groups of
    // all first; a longer one what it found so far, then a quarter of what it handed on before
    // at a time, so that the workers convert while it goes on), and starts workers while
    // there are fewer than pictures. Two sources can name the same output (a/x.ans and b/x.ans
    // given as files): only the first is converted; the same file named twice is simply
    // converted once. Then the order: each pack's pictures together, in the pack's own order (a
    // worker that reads a pack inside a pack keeps it in memory for the next picture; a solid
    // pack is read forward), and of what is handed on at once, the largest groups first, so that
    // the last conversions to finish are short ones and the workers end together.
    void publish() {
        std::vector<Item>& found = walk_.items;
        const std::size_t firstNumber = queuedAt_.size();
        std::vector<Item> kept;
        for (Item& item : found) {
            const auto [first, fresh] = firstByOutput_.try_emplace(item.output, static_cast<std::uint32_t>(firstNumber + kept.size()));
            if (!fresh) {
                const Item earlier = first->second < firstNumber ? queue_.at(queuedAt_[first->second])
                                                                  : kept[first->second - firstNumber];
                if (!sameInput(earlier, item))
                    walk_.problems.push_back(shownName(item.input) + ": same output name as " + shownName(earlier.input) +
                                             "; not converted");
                continue;
            }
            kept.push_back(std::move(item));
        }
        found.clear();
        std::unordered_map<std::uint32_t, std::uint64_t> groupBytes;
        for (const Item& item : kept) groupBytes[item.group] += static_cast<std::uint64_t>(item.bytes);
        std::vector<std::uint32_t> order(kept.size());
        for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::uint64_t ga = groupBytes[kept[a].group], gb = groupBytes[kept[b].group];
            return ga != gb ? ga > gb : kept[a].group < kept[b].group;
        });
        const std::string extension = extensionFor(options_.exportFormat);
        queuedAt_.resize(firstNumber + kept.size());
        for (std::uint32_t k : order) {
            queuedAt_[firstNumber + k] = static_cast<std::uint32_t>(queue_.count);
            kept[k].output += extension;
            queue_.append(kept[k]);
        }
        shared_->published.store(static_cast<std::uint32_t>(queue_.count));
        wakeAll(shared_->published);
        reported_.resize(queue_.count, false);
        progress_.total = queue_.count;
        while (spawned_ < workers_ && static_cast<std::size_t>(spawned_) < queue_.count) spawn(spawned_++);
        serviceWorkers(false);
    }

    static bool sameInput(const Item& a, const Item& b) {
        return a.input == b.input || (a.inode != 0 && a.device == b.device && a.inode == b.inode);
    }

    void reportWalkProblems() {
        walk_.progress.clear();
        progress_.clear();
        for (const std::string& n : walk_.notes) std::fprintf(stderr, "ansilink: %s\n", n.c_str());
        for (const std::string& p : walk_.problems) std::fprintf(stderr, "ansilink: %s\n", p.c_str());
        failed_ += walk_.problems.size();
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
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A worker whose parent ends (killed, or ended by a second stop) stops as at a stop
            // signal instead of waiting for pictures that will never be queued.
            gWalking = 0;
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::raise(SIGTERM);
            sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
            ::close(pipeFds_[0]);
            workerLoop(slot, options_, writer_, queue_, rootFd_, shownName(root_), shared_, pipeFds_[1]);
        }
        pids_[slot] = pid;
        if (pid > 0) ++alive_;
        else forkError_ = errno;
    }

    // Results as they come, workers that end (one that dies costs its current file, and a new
    // one takes its place unless the batch is stopping or done), and the progress bar.
    void collectResults() {
        while (alive_ > 0) serviceWorkers(true);
        readMessages(false);
        progress_.draw(done_, true);
        progress_.clear();
    }

    // One look at the workers: their messages (waited for a moment when `wait`), a stop, and
    // those that ended. While the walk goes on it is taken between its files, without waiting.
    void serviceWorkers(bool wait) {
        readMessages(wait);
        if (gStopSignal) shared_->stop.store(1);
        if (gStopSignals >= 2 && !killing_) {
            killing_ = true;  // a second stop: every worker ends now, its picture abandoned
            for (pid_t pid : pids_)
                if (pid > 0) ::kill(pid, SIGKILL);
        }
        int status = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) workerEnded(pid, status);
        if (wait) progress_.draw(done_, false);
    }

    void workerEnded(pid_t pid, int status) {
        const auto slot = static_cast<int>(std::find(pids_.begin(), pids_.end(), pid) - pids_.begin());
        if (slot >= workers_) return;
        --alive_;
        pids_[slot] = -1;
        readMessages(false);  // what it sent before it ended
        const std::uint32_t held = shared_->current[slot].exchange(kNone);
        if (held != kNone && held < queue_.count && WIFSIGNALED(status))
            removeTemporary(rootFd_, queue_.output(held), pid, shared_->attempt[slot].load());
        if (held != kNone && held < queue_.count && !reported_[held] && !killing_) {
            reported_[held] = true;
            ++done_;
            ++failed_;
            progress_.clear();
            std::string why = WIFSIGNALED(status) ? "the conversion failed (signal " + std::to_string(WTERMSIG(status)) + ")"
                                                  : "the conversion ended early";
            walk_.progress.clear();
            std::fprintf(stderr, "ansilink: %s: %s\n", shownName(queue_.input(held)).c_str(), why.c_str());
        }
        if (!gStopSignal && !shared_->stop.load() && (!shared_->walkDone.load() || shared_->next.load() < queue_.count))
            spawn(slot);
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
            if (m.index >= queue_.count || reported_[m.index] || m.outcome == kAbandoned) continue;
            reported_[m.index] = true;
            ++done_;
            if (m.outcome == kConverted) {
                ++converted_;
            } else if (m.outcome == kSkipped) {
                ++skippedInPacks_;
            } else {
                ++failed_;
                progress_.clear();
                walk_.progress.clear();
                std::fprintf(stderr, "ansilink: %s: %.*s\n", shownName(queue_.input(m.index)).c_str(),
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
        queue_.release();
        ::close(rootFd_);
    }

    void writeSummary() const {
        const double elapsed = now() - started_;
        const std::size_t notDone = queue_.count - done_;
        const std::size_t skippedNotArt = walk_.skippedNotArt + skippedInPacks_;
        std::string summary = "ansilink: " + std::to_string(converted_) + " of " + std::to_string(queue_.count - skippedInPacks_) +
                              " pictures converted into " + shownName(root_) + "/";
        char timing[64];
        std::snprintf(timing, sizeof timing, " in %.2f s (%.0f a second)", elapsed, elapsed > 0 ? done_ / elapsed : 0.0);
        summary += timing;
        if (failed_) summary += ", " + std::to_string(failed_) + " failed";
        if (notDone) summary += ", " + std::to_string(notDone) + " not converted (stopped by a signal)";
        if (walk_.skippedArchives)
            summary += ", " + std::to_string(walk_.skippedArchives) +
                       (walk_.skippedArchives == 1 ? " archive" : " archives") + " skipped";
        if (skippedNotArt)
            summary += ", " + std::to_string(skippedNotArt) + (skippedNotArt == 1 ? " file" : " files") + " that are not text art skipped (images, programs, music)";
        std::fprintf(stderr, "%s\n", summary.c_str());
    }

    static constexpr int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

    const HostOptions& options_;
    PictureWriter writer_;
    double started_ = 0;
    std::string root_;
    int rootFd_ = -1;
    struct stat rootStat_ {};
    Walk walk_;
    Queue queue_;
    std::unordered_map<std::string, std::uint32_t> firstByOutput_;  // an output: the number of the picture first found for it
    std::vector<std::uint32_t> queuedAt_;  // a picture's number: its place in the queue
    Shared* shared_ = nullptr;
    int pipeFds_[2] = {-1, -1};
    struct sigaction previous_[4] {};
    struct sigaction previousChild_ {};
    sigset_t previousMask_ {}, waitMask_ {};
    int workers_ = 0, spawned_ = 0, forkError_ = 0;
    std::vector<pid_t> pids_;
    int alive_ = 0;
    bool killing_ = false;
    Progress progress_;
    std::vector<bool> reported_;
    std::string pending_;
    std::size_t done_ = 0, converted_ = 0, failed_ = 0, skippedInPacks_ = 0;
};

}  // namespace

int runBatchExport(const HostOptions& options, PictureWriter writer) { return BatchRun(options, writer).run(); }

}  // namespace ansilink
