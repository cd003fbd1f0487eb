// Long loads: a picture of 1 EiB (a sparse file) or one that never ends (a link to
// /proc/self/pagemap, a regular file of size 0). An export of either ends by itself (at the row
// limit, or at 64 KiB for a size of 0), and a signal during a load that lasts seconds (192 MiB of
// sequences that keep to the screen's top) ends a headless run and a run in the terminal (under
// tmux) at once, the terminal restored.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "hardening_support.h"
#include "support/files.h"

using namespace hardening;

namespace {

// A picture made by `make` (given its path; false when it could not be made) in the first temporary
// folder that holds it, in memory first; empty when none does.
struct PictureInSomeFolder {
    std::unique_ptr<TempTree> tree;
    std::string path;

    template <class Make>
    PictureInSomeFolder(const char* name, Make make) {
        std::vector<std::string> bases = {"/dev/shm"};
        if (const char* t = getenv("TMPDIR"); t && *t) bases.emplace_back(t);
        bases.insert(bases.end(), {"/tmp", "/var/tmp"});
        for (const std::string& base : bases) {
            std::error_code ec;
            if (!fs::is_directory(base, ec)) continue;
            auto candidate = std::make_unique<TempTree>(base.c_str());
            std::string file = candidate->path(name);
            if (!make(file)) continue;
            tree = std::move(candidate);
            path = file;
            return;
        }
    }
};

// A sparse file of 1 EiB (tmpfs holds one; ext4 stops at 16 TiB).
struct HugePicture : PictureInSomeFolder {
    HugePicture()
        : PictureInSomeFolder("HUGE.ANS", [](const std::string& file) {
              int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
              if (fd < 0) return false;
              bool made = ftruncate(fd, static_cast<off_t>(1ull << 60)) == 0;
              close(fd);
              return made;
          }) {}
};

// A picture whose load lasts seconds (writeLongPicture).
struct LongPicture : PictureInSomeFolder {
    LongPicture()
        : PictureInSomeFolder("LONG.ANS", [](const std::string& file) { return ansilink::testsupport::writeLongPicture(file, 192); }) {}
};

// The bytes a process has read so far (/proc/PID/io), or -1 when it is gone.
long long bytesRead(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// Waits until the process has read `bytes` (it is then inside the load of the huge picture).
bool waitUntilRead(pid_t pid, long long bytes, int seconds) {
    for (int i = 0; i < seconds * 200; ++i) {
        long long n = bytesRead(pid);
        if (n < 0) return false;
        if (n >= bytes) return true;
        usleep(5000);
    }
    return false;
}

constexpr long long kInsideTheLoad = 16ll << 20;

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(LongLoad, ExportsOfAHugeAndOfAnEndlessFileEndByThemselves) {
    HugePicture huge;
    if (huge.path.empty()) GTEST_SKIP() << "no file system here holds a sparse file of 1 EiB";
    TempTree tree;
    fs::create_symlink("/proc/self/pagemap", tree.path("PAGEMAP.ANS"));
    for (const std::string& input : {huge.path, tree.path("PAGEMAP.ANS")}) {
        SCOPED_TRACE(input);
        ChildCommand command;
        command.argv = {ANSILINK_BINARY, "--export=bin", input, "-o", tree.path("out.bin")};
        command.timeoutSeconds = 90;  // 4 GiB of holes take about 4 s in memory, 15 s on a disk
        ChildResult r = runChild(command);
        ASSERT_FALSE(r.timedOut) << "the export did not end";
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(fs::file_size(tree.path("out.bin")) % 160, 0u);
    }
}

TEST(LongLoad, ASignalDuringALongLoadEndsTheHeadlessRun) {
    LongPicture huge;
    if (huge.path.empty()) GTEST_SKIP() << "no file system here holds a file of 192 MiB";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        // No keys: a load that came to its end would leave the viewer waiting, and the run would
        // end with status 3 (the script ran out); the signal ends it with status 0.
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execl(ANSILINK_BINARY, ANSILINK_BINARY, "--headless", huge.path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        bool loading = waitUntilRead(pid, kInsideTheLoad, 60);
        auto sent = std::chrono::steady_clock::now();
        kill(pid, sig);
        int status = 0;
        long long ms = -1;
        while (msSince(sent) < 10000) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ms = msSince(sent);
                break;
            }
            usleep(2000);
        }
        if (ms < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(loading) << "the run never got into the load";
        ASSERT_GE(ms, 0) << "the run went on for 10 s after the signal";
        RecordProperty(std::string("ms_after_") + sigabbrev_np(sig), static_cast<int>(ms));
        EXPECT_LT(ms, 1000);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(LongLoad, SigtermDuringALongLoadEndsTheTerminalRunWithTheTerminalRestored) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    LongPicture huge;
    if (huge.path.empty()) GTEST_SKIP() << "no file system here holds a file of 192 MiB";
    TempTree ws;
    std::string socket = "ansilink-longload-" + std::to_string(getpid());
    auto tmux = [&](const std::string& args) {
        return shell("LANG=C.UTF-8 tmux -u -L " + socket + " -f /dev/null " + args + " 2>/dev/null");
    };
    // The server goes however the test ends.
    struct ServerGuard {
        std::function<void()> end;
        ~ServerGuard() { end(); }
    } guard{[&] { tmux("kill-server"); }};
    fs::path w = ws.root();
    std::string script = "ulimit -c 0\nstty -a > " + quote((w / "before").string()) + "\n" +
                         "sh -c 'echo $$ > \"$0\"; exec \"$1\" --terminal --mute \"$2\"' " + quote((w / "pid").string()) +
                         " " + quote(ANSILINK_BINARY) + " " + quote(huge.path) + "\necho $? > " +
                         quote((w / "rc").string()) + "\nstty -a > " + quote((w / "after").string()) +
                         "\nexec sleep 600\n";
    writeFile(w / "run.sh", script);
    tmux("new-session -d -x 80 -y 25 -s load " + quote("TERM=tmux-256color sh " + (w / "run.sh").string()));
    pid_t pid = 0;
    for (int i = 0; i < 400 && pid == 0; ++i) {
        pid = static_cast<pid_t>(std::atoll(readFile(w / "pid").c_str()));
        if (pid == 0) usleep(50000);
    }
    ASSERT_GT(pid, 0) << "the run did not start";
    // The announcement lasts 2 s of real time; the load begins after it.
    bool loading = waitUntilRead(pid, kInsideTheLoad, 60);
    auto sent = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    long long ms = -1;
    while (msSince(sent) < 10000) {
        if (!readFile(w / "after").empty()) {
            ms = msSince(sent);
            break;
        }
        usleep(2000);
    }
    if (ms < 0) kill(pid, SIGKILL);
    EXPECT_TRUE(loading) << "the run never got into the load";
    ASSERT_GE(ms, 0) << "the run went on for 10 s after SIGTERM";
    RecordProperty("ms_after_TERM", static_cast<int>(ms));
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(readFile(w / "rc"), "0\n");
    EXPECT_EQ(readFile(w / "after"), readFile(w / "before")) << "the terminal settings";
    EXPECT_EQ(tmux("display -p -t load '#{cursor_flag} #{alternate_on}'"), "1 0\n");
}
