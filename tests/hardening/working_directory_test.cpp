// A working directory that cannot be named (getcwd fails: deeper than PATH_MAX, or removed). A
// name relative to it must never be taken from "/" instead (which reads a different file of the
// same relative name), and the browser must not open on a drive's root that nobody named: the
// run fails with a message and status 1. Absolute names still work.
#include <gtest/gtest.h>

#include <limits.h>

#include "hardening_support.h"

using namespace hardening;

namespace {

const std::string kLevel(200, 'd');
constexpr int kLevels = 25;  // 25 x 201 bytes: deeper than PATH_MAX (4096)

// Enters the chain of kLevels folders below `root` one at a time (no path that long can be
// given to chdir whole).
bool enterDeep(const std::string& root) {
    if (chdir(root.c_str()) != 0) return false;
    for (int i = 0; i < kLevels; ++i)
        if (chdir(kLevel.c_str()) != 0) return false;
    return true;
}

// Removes what lies below the folder open at `dir`, one level at a time.
void removeBelow(int dir) {
    if (int sub = openat(dir, kLevel.c_str(), O_RDONLY | O_DIRECTORY); sub >= 0) {
        removeBelow(sub);
        close(sub);
        unlinkat(dir, kLevel.c_str(), AT_REMOVEDIR);
    }
}

// The chain of folders in a temporary tree; holds `relative` (a path without its leading "/")
// with `content` at its bottom.
struct DeepTree {
    TempTree tree;
    DeepTree(const std::string& relative, const std::string& content) {
        int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < kLevels && fd >= 0; ++i) {
            mkdirat(fd, kLevel.c_str(), 0755);
            int sub = openat(fd, kLevel.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = sub;
        }
        if (fd < 0) return;
        // The file at the bottom, made relative to the last folder.
        std::string path;
        std::size_t from = 0;
        for (std::size_t cut; (cut = relative.find('/', from)) != std::string::npos; from = cut + 1) {
            path = relative.substr(0, cut);
            mkdirat(fd, path.c_str(), 0755);
        }
        int file = openat(fd, relative.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            if (write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {}
            close(file);
        }
        close(fd);
    }
    ~DeepTree() {
        int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            removeBelow(fd);
            close(fd);
        }
    }
};

ChildResult runIn(const std::function<bool()>& enter, std::vector<std::string> args) {
    ChildCommand command;
    command.argv = {ANSILINK_BINARY};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.prepare = enter;
    command.timeoutSeconds = 60;
    return runChild(command);
}

}  // namespace

TEST(WorkingDirectory, DeeperThanPathMaxNothingIsTakenFromTheRoot) {
    // The decoy: a file whose absolute path is the relative name given in the deep folder, where
    // a different file of that name lies.
    TempTree elsewhere;
    const std::string decoy = elsewhere.file("PIC.ANS", "DECOY\r\n");
    const std::string relative = decoy.substr(1);
    DeepTree deep(relative, "REAL\r\n");
    auto enter = [&] { return enterDeep(deep.tree.root()); };
    {
        ChildResult probe = runIn(enter, {"--export=bin", relative});
        ASSERT_NE(probe.exitCode, 126) << "cannot enter the deep folder";
    }
    const std::string screens = elsewhere.path("screens");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"a text export of a relative name", {"--export=bin", relative}, 1},
        {"a PNG export of a relative name", {"--export=png", relative, "-o", elsewhere.path("out.png")}, 1},
        {"a relative name to view", {"--headless", "--screens=" + screens, "--keys=ESC", relative}, 1},
        {"no name: the current directory to browse", {"--headless", "--screens=" + screens, "--keys=ESC"}, 1},
        {"an absolute name", {"--headless", "--screens=" + screens, "--keys=ESC", decoy}, 0},
        {"drive C's root, named", {"--headless", "--keys=ESC", "C:\\"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(screens);
        ChildResult r = runIn(enter, c.args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_EQ(r.out.find("D\x07" "E\x07" "C"), std::string::npos) << "the decoy was exported";
        if (c.status != 0) {
            EXPECT_NE(r.err.find("the working directory cannot be named (its path is longer than"), std::string::npos) << r.err;
            EXPECT_TRUE(hardening::screens(screens).empty()) << "the run went ahead";
            EXPECT_FALSE(fs::exists(elsewhere.path("out.png")));
        }
    }
    // The absolute name showed the file it names.
    fs::remove_all(screens);
    ChildResult r = runIn(enter, {"--headless", "--screens=" + screens, "--keys=ESC", decoy});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> shown = hardening::screens(screens);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().rfind("DECOY", 0), 0u);
}

TEST(WorkingDirectory, RemovedOnlyAbsoluteNamesWork) {
    TempTree tree;
    const std::string picture = tree.file("PIC.ANS", "HERE\r\n");
    const std::string gone = tree.dir("gone");
    auto enter = [&] { return chdir(gone.c_str()) == 0 && rmdir(gone.c_str()) == 0; };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"no name", {"--headless", "--keys=ESC"}, 1},
        {"a relative name", {"--headless", "--keys=ESC", "../PIC.ANS"}, 1},
        {"an export of a relative name", {"--export=bin", "../PIC.ANS"}, 1},
        {"an export of an absolute name", {"--export=bin", picture}, 0},
        {"an absolute name to view", {"--headless", "--keys=ESC", picture}, 0},
        {"a drive mapped to a relative folder", {"--headless", "--keys=ESC", "--drive=E:..", picture}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(gone);
        ChildResult r = runIn(enter, c.args);
        ASSERT_TRUE(r.exited);
        ASSERT_NE(r.exitCode, 126) << "cannot make the removed working directory";
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("cannot"), std::string::npos) << r.err;
        }
    }
    fs::create_directories(gone);
    ChildResult r = runIn(enter, {"--export=bin", picture});
    EXPECT_EQ(r.out.substr(0, 8), std::string("H\x07" "E\x07" "R\x07" "E\x07", 8));
}
