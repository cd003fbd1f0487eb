// What an export does to the path it is told to write: a regular file is replaced only by a
// complete new file renamed over it, a device or FIFO is written straight and never removed, and
// a failed write leaves nothing of the export's own behind.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include "hardening_support.h"
#include "host/export/output_file.h"

using namespace hardening;

namespace {

// Each name serves as the --export value and, in the failed-write test, as the suffix of the
// output file, so a format added here must also join the listing that test expects.
const std::vector<std::string> kFormats = {"png", "utf8", "bin"};

// The input is named relative to the child's working directory, so each run starts in the tree's
// root; the output may be absolute or, as for link.bin, relative to that same folder.
std::vector<std::string> exportArgs(const std::string& format, const std::string& input, const std::string& output) {
    return {ANSILINK_BINARY, "--export=" + format, input, "-o", output};
}

// The names in a folder, so a test can see that no new file was left behind.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, and the tests compare against lists written in byte
    // order (capitals first).
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ExportOutput, AFullDeviceFailsAndTheNodeStays) {
    if (!runningAsRoot()) GTEST_SKIP() << "making a device node needs root";
    TempTree tree;
    tree.file("PIC.ANS", picture(30));
    const std::string node = tree.path("out/full");
    // The node gets a folder of its own, so the listing below must be exactly one name and PIC.ANS
    // does not appear in it.
    fs::create_directories(tree.path("out"));
    // On Linux this device opens like any other but refuses each write with ENOSPC, which is the
    // error text looked for below.
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << "the full device";
    for (const std::string& format : kFormats) {
        // The braces fill ChildCommand in order: argv, cwd, asNobody, timeoutSeconds.
        ChildResult r = runChild({exportArgs(format, "PIC.ANS", node), tree.root(), false, 60});
        EXPECT_TRUE(r.exited && r.exitCode == 1) << format << ": " << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << format << ": " << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(node.c_str(), &st), 0) << format << ": the device node was removed";
        // A regular file renamed over the node would still pass the lstat, so the type is checked
        // too.
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << format;
        EXPECT_EQ(namesIn(tree.path("out")), std::vector<std::string>{"full"}) << format;
    }
}

TEST(ExportOutput, AFifoIsWrittenStraightAndStays) {
    TempTree tree;
    tree.file("PIC.ANS", picture(3));
    const std::string fifo = tree.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO blocks until the other end is opened as well, so the reader has to run beside
    // the child, not after it.
    std::thread reader([&] { received = readFile(fifo); });
    ChildResult r = runChild({exportArgs("bin", "PIC.ANS", fifo), tree.root(), false, 60});
    // The thread writes `received`, so it must have ended before the size is read.
    reader.join();
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    // picture(3) draws three rows, counted here at 160 bytes each: 480 in all.
    EXPECT_EQ(received.size(), 3u * 160u) << "the rendered rows came through the FIFO";
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ExportOutput, AFailedWriteLeavesTheOldFileWhole) {
    // A file-size limit of 1 KiB (with SIGXFSZ ignored, so the write fails with EFBIG) cuts every
    // export of this picture short.
    TempTree tree;
    tree.file("PIC.ANS", picture(60));
    const std::string old = std::string(600, 'x');
    for (const std::string& format : kFormats) {
        const std::string out = tree.path("out." + format);
        tree.file("out." + format, old);
        // sh -c takes the argument after the command as $0, here the binary, and the rest as $@.
        // The limit and the ignored signal both survive exec, and since exec keeps the process,
        // the exit code seen is the export's own.
        const std::string command = "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"";
        std::vector<std::string> argv = {"sh", "-c", command};
        for (const std::string& a : exportArgs(format, "PIC.ANS", out)) argv.push_back(a);
        ChildResult r = runChild({argv, tree.root(), false, 60});
        EXPECT_TRUE(r.exited && r.exitCode == 1) << format << ": " << r.err;
        EXPECT_EQ(readFile(out), old) << format << ": the old output was changed";
    }
    // Checked once after the loop: the old outputs of all three formats stay, so anything beyond
    // them and the picture is a leftover.
    EXPECT_EQ(namesIn(tree.root()), (std::vector<std::string>{"PIC.ANS", "out.bin", "out.png", "out.utf8"}))
        << "a new file was left behind";
}

TEST(ExportOutput, ALinkToTheOutputStaysALinkAndItsFileIsReplaced) {
    TempTree tree;
    tree.file("PIC.ANS", picture(3));
    tree.file("real/out.bin", "old");
    // 0640 differs from both mkstemp's 0600 and the 0644 usual under a umask of 022, so a new file
    // that did not take over the old mode would show.
    chmod(tree.path("real/out.bin").c_str(), 0640);
    // The target is relative, so it resolves from the link's own folder, the tree's root.
    ASSERT_EQ(symlink("real/out.bin", tree.path("link.bin").c_str()), 0);
    ChildResult r = runChild({exportArgs("bin", "PIC.ANS", "link.bin"), tree.root(), false, 60});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and report a regular file either
    // way.
    ASSERT_EQ(lstat(tree.path("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(readFile(tree.path("real/out.bin")).size(), 3u * 160u);
    ASSERT_EQ(stat(tree.path("real/out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";
    EXPECT_EQ(namesIn(tree.path("real")), std::vector<std::string>{"out.bin"});
}

TEST(ExportOutput, ASignalWhileWritingRemovesTheNewFileAndLeavesTheOldOne) {
    TempTree tree;
    tree.file("out.png", "old");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // The child drives OutputFile directly, so the signal falls at a known point: after some
        // output, before the file is finished.
        pid_t pid = fork();
        if (pid == 0) {
            ansilink::OutputFile out;
            std::string error;
            // _exit skips destructors, so the child does not delete the tree the parent still
            // checks. Codes 3 and 4 tell a failed open from a signal that did not end the process.
            if (!out.open(tree.path("out.png"), error)) _exit(3);
            std::fputs("half a picture", out.stream());
            // Without the flush the text could still sit in the stdio buffer, and the signal would
            // meet a new file with nothing written to it.
            std::fflush(out.stream());
            raise(sig);
            _exit(4);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The process must die of the same signal after cleaning up; an ordinary exit, whatever
        // its code, fails here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
        EXPECT_EQ(readFile(tree.path("out.png")), "old");
        EXPECT_EQ(namesIn(tree.root()), std::vector<std::string>{"out.png"}) << "signal " << sig;
    }
}

// A link swapped in after the output was opened, at its name or at its folder's, is not
// followed by the commit: the new file lands in the folder that was opened, and the file the
// link names elsewhere keeps its bytes. Inside a held folder (the batch), a link at the name is
// refused from the start.
TEST(ExportOutput, ALinkSwappedInBeforeTheCommitIsNotFollowed) {
    struct Case {
        const char* what;
        bool inFolder;      // openIn on the folder "dir", else open("dir/out.bin")
        const char* swap;   // the name that becomes a link to "elsewhere" (its folder or its file)
    } cases[] = {
        {"the name, one-file output", false, "dir/out.bin"},
        {"the folder, one-file output", false, "dir"},
        {"the name, held folder", true, "dir/out.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.file("dir/out.bin", "old");
        tree.file("elsewhere/out.bin", "theirs");
        const int dir = open(tree.path("dir").c_str(), O_RDONLY | O_DIRECTORY);
        ansilink::OutputFile out;
        std::string error;
        ASSERT_TRUE(c.inFolder ? out.openIn(dir, "out.bin", error) : out.open(tree.path("dir/out.bin"), error)) << error;
        const std::string moved = tree.path(std::string(c.swap) + ".moved");
        ASSERT_EQ(rename(tree.path(c.swap).c_str(), moved.c_str()), 0);
        const std::string target = std::string(c.swap) == "dir" ? tree.path("elsewhere") : tree.path("elsewhere/out.bin");
        ASSERT_EQ(symlink(target.c_str(), tree.path(c.swap).c_str()), 0);
        std::fputs("new", out.stream());
        out.commit(error);
        EXPECT_EQ(readFile(tree.path("elsewhere/out.bin")), "theirs") << "written through the link";
        EXPECT_EQ(namesIn(tree.path("elsewhere")), std::vector<std::string>{"out.bin"});
        close(dir);
    }
    TempTree tree;
    tree.file("elsewhere/out.bin", "theirs");
    tree.dir("dir");
    ASSERT_EQ(symlink(tree.path("elsewhere/out.bin").c_str(), tree.path("dir/out.bin").c_str()), 0);
    const int dir = open(tree.path("dir").c_str(), O_RDONLY | O_DIRECTORY);
    ansilink::OutputFile out;
    std::string error;
    EXPECT_FALSE(out.openIn(dir, "out.bin", error));
    EXPECT_NE(error.find("is a link"), std::string::npos) << error;
    close(dir);
}

// The headless host's outputs never name the picture the run is to view: --log and --audio on
// it, or --screens on its folder when its name is a screen's, are refused (status 2) and the
// picture keeps its bytes.
TEST(ExportOutput, HeadlessOutputsNeverOverwriteThePictureToView) {
    TempTree tree;
    const std::string pic = picture(3);
    tree.file("art/pic.ans", pic);
    tree.file("art/0001.txt", pic);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--log=art/pic.ans", "art/pic.ans"}, "--log: 'art/pic.ans' is the picture to view"},
        {{"--audio=./art/pic.ans", "art/pic.ans"}, "--audio: './art/pic.ans' is the picture to view"},
        {{"--screens=art", "art/0001.txt"}, "--screens: 'art' holds the picture to view"},
    };
    for (const auto& [words, message] : cases) {
        SCOPED_TRACE(message);
        std::vector<std::string> argv{ANSILINK_BINARY, "--headless", "--keys=ESC ESC"};
        argv.insert(argv.end(), words.begin(), words.end());
        ChildResult r = runChild({argv, tree.root(), false, 60});
        EXPECT_TRUE(r.exited && r.exitCode == 2) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(readFile(tree.path("art/pic.ans")), pic);
        EXPECT_EQ(readFile(tree.path("art/0001.txt")), pic);
    }
    ChildResult fine = runChild({{ANSILINK_BINARY, "--headless", "--keys=ESC ESC", "--screens=art", "art/pic.ans"}, tree.root(), false, 60});
    EXPECT_TRUE(fine.exited && fine.exitCode == 0) << fine.err;
}
