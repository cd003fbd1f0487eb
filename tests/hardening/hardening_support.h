// Shared by the hardening tests: temporary trees, SAUCE records, whole headless runs in this
// process, and the real binary run as a child with a time limit (optionally as the user nobody,
// under strace, or with a signal sent while it runs).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/shell.h"
#include "support/temp_tree.h"

namespace hardening {

namespace fs = std::filesystem;

using ansilink::testsupport::quote;
using ansilink::testsupport::readFile;
using ansilink::testsupport::shell;
using ansilink::testsupport::writeFile;

// A temporary tree in /tmp (or `base`) that the user nobody may enter: some cases run the binary
// as nobody in it.
struct TempTree : ansilink::testsupport::TempTree {
    explicit TempTree(const char* base = "/tmp") : ansilink::testsupport::TempTree(base) {
        chmod(root().c_str(), 0755);
    }
};

inline std::string sauceRecord(const std::string& title, const std::string& author) {
    std::string t = title, a = author;
    t.resize(35, ' ');
    a.resize(20, ' ');
    std::string rec = "SAUCE00" + t + a;
    rec.resize(128, '\0');
    return rec;
}

// A picture of `rows` numbered lines, so that the screens show which rows were drawn.
inline std::string picture(int rows) {
    std::string s;
    for (int i = 1; i <= rows; ++i) s += "\x1b[1;3" + std::to_string(i % 7 + 1) + "mRow " + std::to_string(i) + "\r\n";
    return s;
}

struct ChildResult {
    bool exited = false;
    int exitCode = -1;    // when exited
    int signal = 0;       // when killed by a signal
    bool timedOut = false;
    std::string out, err;
};

struct ChildCommand {
    std::vector<std::string> argv;
    std::string cwd;               // empty: this process's
    bool asNobody = false;         // setuid to nobody (root only) before exec
    int timeoutSeconds = 120;
    int signalAfterMs = -1;        // send `signalNumber` this long after the start
    int signalNumber = 0;
    std::function<bool()> prepare = nullptr;  // run in the child after cwd, before exec; false: exit 126
};

// Runs a child with stdin from /dev/null, stdout and stderr into files; kills it after the time
// limit.
inline ChildResult runChild(const ChildCommand& command) {
    ChildResult r;
    char outName[] = "/tmp/ansilink-child-out-XXXXXX";
    char errName[] = "/tmp/ansilink-child-err-XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        setpgid(0, 0);
        if (!command.cwd.empty() && chdir(command.cwd.c_str()) != 0) _exit(126);
        if (command.prepare && !command.prepare()) _exit(126);
        // LeakSanitizer cannot work under ptrace: a sanitizer build run under strace checks
        // everything but leaks.
        if (!command.argv.empty() && command.argv[0] == "strace") {
            const char* asan = getenv("ASAN_OPTIONS");
            std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        if (command.asNobody) {
            struct passwd* pw = getpwnam("nobody");
            if (pw == nullptr || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(125);
            setenv("HOME", "/nonexistent", 1);
        }
        std::vector<char*> args;
        for (const std::string& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    auto start = std::chrono::steady_clock::now();
    bool signalled = false;
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (!signalled && command.signalAfterMs >= 0 && ms >= command.signalAfterMs) {
            kill(pid, command.signalNumber);
            signalled = true;
        }
        if (ms > command.timeoutSeconds * 1000) {
            r.timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(signalled || command.signalAfterMs < 0 ? 5 : 1));
    }
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    close(outFd);
    close(errFd);
    r.out = readFile(outName);
    r.err = readFile(errName);
    unlink(outName);
    unlink(errName);
    return r;
}

inline bool runningAsRoot() { return geteuid() == 0; }

// Every screen the headless host wrote (NNNN.txt), in order.
inline std::vector<std::string> screens(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(readFile(f));
    return out;
}

}  // namespace hardening
