// Batch conversion (--export=FORMAT SOURCE... -o OUTDIR/): the layout of the outputs, failures
// that are named while the rest goes on, links in the sources and in the output folder,
// replacement by rename, and a stop by signal that leaves only whole files.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "hardening_support.h"
#include "support/archives.h"

using namespace hardening;

namespace {

std::vector<std::string> batchArgs(const std::string& format, std::vector<std::string> sources, const std::string& out,
                                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args{ANSILINK_BINARY, "--export=" + format};
    for (auto& s : sources) args.push_back(s);
    args.push_back("-o");
    args.push_back(out);
    for (auto& e : extra) args.push_back(e);
    return args;
}

// Every file and link under root, relative (folders themselves left out).
std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_symlink() || !it->is_directory()) files.insert(it->path().lexically_relative(root).string());
    return files;
}

// The height of a PNG from its header; -1 when it is no whole PNG (signature, IHDR, IEND at the end).
long pngHeight(const std::string& png) {
    if (png.size() < 45 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return -1;
    if (png.compare(png.size() - 8, 4, "IEND") != 0) return -1;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
    return (long(byte(20)) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// A tree with a nested folder, a link to a file, a link back up, a broken link, a FIFO, an
// archive, an unreadable file with a control byte in its name and a file whose output is
// blocked: the good ones converted at their relative paths, the bad ones named (escaped) on
// standard error, exit 1.
TEST(BatchExport, ConvertsATreeAndNamesEveryFailure) {
    TempTree tree;
    tree.file("art/top.ans", picture(3));
    tree.file("art/sub/deeper/low.asc", picture(30));
    tree.file("art/blocked.ans", picture(2));
    tree.file("art/closed/locked\x1b[31m.ans", picture(2));
    tree.file("art/old.arj", std::string("\x60\xea", 2) + std::string(40, '\0'));  // an archive no pack reader reads
    ASSERT_EQ(symlink("top.ans", tree.path("art/same.ans").c_str()), 0);
    ASSERT_EQ(symlink("..", tree.path("art/sub/up").c_str()), 0);
    ASSERT_EQ(symlink("nothing", tree.path("art/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(tree.path("art/fifo").c_str(), 0644), 0);
    tree.dir("out/art/blocked.ans.png");  // a folder where the output would go
    chmod(tree.path("out").c_str(), 0777);
    chmod(tree.path("out/art").c_str(), 0777);
    const bool asNobody = runningAsRoot();  // as root, permissions would not bite
    chmod(tree.path("art/closed/locked\x1b[31m.ans").c_str(), 0);
    ChildResult r = runChild({batchArgs("png", {"art"}, "out/", {"--jobs=3"}), tree.root(), asNobody, 60});
    ASSERT_FALSE(r.timedOut) << "a FIFO or a loop held the walk";
    EXPECT_TRUE(r.exited && r.exitCode == 1) << r.err;

    EXPECT_EQ(filesUnder(tree.path("out")), (std::set<std::string>{"art/top.ans.png", "art/same.ans.png",
                                                                    "art/sub/deeper/low.asc.png"}));
    EXPECT_EQ(pngHeight(readFile(tree.path("out/art/top.ans.png"))), 3 * 16);
    EXPECT_EQ(pngHeight(readFile(tree.path("out/art/sub/deeper/low.asc.png"))), 30 * 16);
    EXPECT_EQ(readFile(tree.path("out/art/same.ans.png")), readFile(tree.path("out/art/top.ans.png")));
    EXPECT_FALSE(fs::exists(tree.path("out/art/closed"))) << "a folder was made for a file that could not be read";

    const std::string& err = r.err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "a control byte of a name reached the terminal";
    EXPECT_NE(err.find("closed/locked\\x1b[31m.ans: Permission denied"), std::string::npos) << err;
    EXPECT_NE(err.find("art/blocked.ans: cannot write"), std::string::npos) << err;
    EXPECT_NE(err.find("links back to a folder it lies in"), std::string::npos) << err;
    EXPECT_EQ(err.find("fifo"), std::string::npos) << err;
    EXPECT_NE(err.find("art/dangling: is a link to nothing"), std::string::npos) << err;
    // One line per failure and the summary, which counts what was and was not converted.
    EXPECT_EQ(count(err, "\n"), 4u + 1) << err;
    EXPECT_NE(err.find("3 of 5 pictures converted"), std::string::npos) << err;
    EXPECT_NE(err.find("4 failed"), std::string::npos) << err;
    EXPECT_NE(err.find("1 archive skipped"), std::string::npos) << err;
}

// Where outputs go: a folder keeps its name (its contents when named "."), a file goes to the
// top; the mask picks pictures by name, any case; the text formats get their extensions; and
// what a batch writes is what the one-file export writes.
TEST(BatchExport, LayoutMaskAndFormatsMatchTheOneFileExport) {
    TempTree tree;
    tree.file("art/a.ans", picture(4));
    tree.file("art/B.ANS", picture(5));
    tree.file("art/notes.txt", "plain words");
    tree.file("art/deep/c.ans", picture(6));
    tree.file("one/x.ans", picture(7));
    // Each expected output with the source it comes from (relative to the tree).
    struct Case {
        std::string cwd;
        std::vector<std::string> sources;
        std::vector<std::string> extra;
        std::string format;
        std::string out;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"", {"art", "one/x.ans"}, {}, "bin", "out0/",
         {{"art/a.ans.bin", "art/a.ans"}, {"art/B.ANS.bin", "art/B.ANS"}, {"art/notes.txt.bin", "art/notes.txt"},
          {"art/deep/c.ans.bin", "art/deep/c.ans"}, {"x.ans.bin", "one/x.ans"}}},
        {"", {"art"}, {"--mask=*.ans"}, "utf8", "out1",  // an existing folder needs no slash
         {{"art/a.ans.utf8", "art/a.ans"}, {"art/B.ANS.utf8", "art/B.ANS"}, {"art/deep/c.ans.utf8", "art/deep/c.ans"}}},
        {"art", {"."}, {"--mask=*.txt,c.*"}, "bin", "../out2/",
         {{"notes.txt.bin", "art/notes.txt"}, {"deep/c.ans.bin", "art/deep/c.ans"}}},
        {"", {"one/x.ans"}, {"--jobs=1", "--png-scale=2"}, "png", "out3/", {{"x.ans.png", "one/x.ans"}}},
    };
    tree.dir("out1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        ChildResult r = runChild({batchArgs(c.format, c.sources, c.out, c.extra), tree.path(c.cwd), false, 60});
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
        const fs::path outDir = fs::path(tree.path(c.cwd)) / c.out;
        std::set<std::string> names;
        for (const auto& [output, source] : c.expected) names.insert(output);
        EXPECT_EQ(filesUnder(outDir), names);
        for (const auto& [output, source] : c.expected) {
            const std::string single = tree.path("single");
            std::vector<std::string> args{ANSILINK_BINARY, "--export=" + c.format, source, "-o", single};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            ChildResult one = runChild({args, tree.root(), false, 60});
            ASSERT_TRUE(one.exited && one.exitCode == 0) << one.err;
            EXPECT_EQ(readFile(outDir / output), readFile(single)) << output;
        }
    }
    EXPECT_EQ(pngHeight(readFile(tree.path("out3/x.ans.png"))), 7 * 16 * 2);
}

// An existing output is replaced by a new file renamed over it: a hard link to the old one keeps
// the old bytes. Nothing is written through a link inside the output folder, and the output
// folder inside a source is not walked.
TEST(BatchExport, ReplacesByRenameAndWritesNothingThroughLinks) {
    TempTree tree;
    tree.file("art/a.ans", picture(4));
    tree.file("art/sub/b.ans", picture(5));
    tree.file("out/art/a.ans.png", "old");
    ASSERT_EQ(link(tree.path("out/art/a.ans.png").c_str(), tree.path("kept").c_str()), 0);
    tree.dir("elsewhere");
    ASSERT_EQ(symlink(tree.path("elsewhere").c_str(), tree.path("out/art/sub").c_str()), 0);
    ChildResult r = runChild({batchArgs("png", {"art"}, "out"), tree.root(), false, 60});
    EXPECT_TRUE(r.exited && r.exitCode == 1) << r.err;
    EXPECT_EQ(pngHeight(readFile(tree.path("out/art/a.ans.png"))), 4 * 16);
    EXPECT_EQ(readFile(tree.path("kept")), "old") << "the old file was written in place";
    EXPECT_TRUE(fs::is_empty(tree.path("elsewhere"))) << "a link in the output folder was followed";
    EXPECT_NE(r.err.find("art/sub/b.ans"), std::string::npos) << r.err;
    EXPECT_EQ(filesUnder(tree.path("out")), (std::set<std::string>{"art/a.ans.png", "art/sub"}));

    // The output folder inside the source: its own outputs are not converted again.
    ChildResult again = runChild({batchArgs("bin", {"."}, "out/"), tree.path("art"), false, 60});
    ASSERT_TRUE(again.exited) << again.err;
    EXPECT_EQ(filesUnder(tree.path("art/out")), (std::set<std::string>{"a.ans.bin", "sub/b.ans.bin"}));
}

// A stop by SIGINT or SIGTERM in the middle of a batch ends it with status 1 and a summary;
// every output present is whole and no new file is left half-written beside one.
TEST(BatchExport, AStopLeavesOnlyWholeFiles) {
    TempTree tree;
    for (int i = 0; i < 300; ++i) tree.file("art/p" + std::to_string(i) + ".ans", picture(200));
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        fs::remove_all(tree.path("out"));
        ChildCommand command{batchArgs("png", {"art"}, "out/", {"--jobs=2"}), tree.root(), false, 60};
        command.signalAfterMs = 150;
        command.signalNumber = sig;
        ChildResult r = runChild(command);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
        const std::set<std::string> files = filesUnder(tree.path("out"));
        if (r.exitCode == 0) {
            EXPECT_EQ(files.size(), 300u) << "the batch ended before the signal";
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("stopped by a signal"), std::string::npos) << r.err;
        EXPECT_LT(files.size(), 300u);
        for (const std::string& f : files) {
            EXPECT_NE(f.find(".ans.png"), std::string::npos) << f;
            EXPECT_EQ(f.find("/."), std::string::npos) << "a new file was left: " << f;
            EXPECT_EQ(pngHeight(readFile(tree.path("out/" + f))), 200 * 16) << f;
        }
    }
}

// Packs are folders of their own name, packs inside them too: every picture inside is converted
// under its path in the pack, to the same bytes as the picture converted from the folder it came
// from; an encrypted entry and a damaged pack are named, the rest goes on, exit 1.
TEST(BatchExport, PacksAreFoldersOfTheirOwnName) {
    using ansilink::testsupport::ArchiveItem;
    using ansilink::testsupport::ArchiveKind;
    using ansilink::testsupport::makeArchive;
    TempTree tree;
    const std::string a = picture(4), b = picture(9), deep = picture(12);
    tree.file("plain/in/a.ans", a);
    tree.file("plain/b.ans", b);
    tree.file("plain/inner/deep.ans", deep);
    const std::string inner = makeArchive(ArchiveKind::TarGz, {{"inner/deep.ans", deep}});
    tree.file("art/pack.zip", makeArchive(ArchiveKind::ZipDeflate, {{"in/a.ans", a}, {"b.ans", b}, {"inner.tgz", inner}}));
    tree.file("art/locked.zip", makeArchive(ArchiveKind::ZipEncrypted, {{"secret.ans", a}}));
    const std::string whole = makeArchive(ArchiveKind::ZipStored, {{"first.ans", a}, {"second.ans", b}});
    tree.file("art/damaged.zip", whole.substr(0, whole.find("second.ans") + 10 + 20));  // second's data cut
    ChildResult r = runChild({batchArgs("png", {"art"}, "out/"), tree.root(), false, 60});
    EXPECT_TRUE(r.exited && r.exitCode == 1) << r.err;
    ChildResult plain = runChild({batchArgs("png", {"plain"}, "ref/"), tree.root(), false, 60});
    ASSERT_TRUE(plain.exited && plain.exitCode == 0) << plain.err;
    for (const auto& [packed, loose] : std::vector<std::pair<std::string, std::string>>{
             {"out/art/pack.zip/in/a.ans.png", "ref/plain/in/a.ans.png"},
             {"out/art/pack.zip/b.ans.png", "ref/plain/b.ans.png"},
             {"out/art/pack.zip/inner.tgz/inner/deep.ans.png", "ref/plain/inner/deep.ans.png"}}) {
        SCOPED_TRACE(packed);
        EXPECT_GT(pngHeight(readFile(tree.path(packed))), 0);
        EXPECT_EQ(readFile(tree.path(packed)), readFile(tree.path(loose)));
    }
    EXPECT_NE(r.err.find("art/locked.zip/secret.ans: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("art/damaged.zip"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tree.path("out/art/locked.zip/secret.ans.png")));
    EXPECT_EQ(readFile(tree.path("out/art/damaged.zip/first.ans.png")), readFile(tree.path("out/art/pack.zip/in/a.ans.png")))
        << "the entries before the damage are converted";
}

// A folder of the output tree swapped for a link to another folder while the batch runs (a loop
// of renameat2 RENAME_EXCHANGE, as an attacker sharing the output folder could run): nothing is
// ever written in the other folder, whichever way round the two names are when each output is
// made.
TEST(BatchExport, AFolderSwappedForALinkWhileItRunsLeadsNowhereElse) {
    TempTree tree;
    for (int i = 0; i < 1500; ++i) tree.file("art/p" + std::to_string(i) + ".ans", picture(2));
    tree.dir("out/art");
    for (int i = 0; i < 1500; ++i) tree.file("victim/p" + std::to_string(i) + ".ans.bin", "keep");
    ASSERT_EQ(symlink(tree.path("victim").c_str(), tree.path("out/decoy").c_str()), 0);
    const int out = open(tree.path("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    std::atomic<bool> running{true};
    std::atomic<long> swaps{0};
    std::thread racer([&] {
        while (running.load())
            if (renameat2(out, "art", out, "decoy", RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
    });
    ChildResult r = runChild({batchArgs("bin", {"art"}, "out/", {"--jobs=4"}), tree.root(), false, 60});
    running.store(false);
    racer.join();
    close(out);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_GT(swaps.load(), 100) << "the race did not run";
    EXPECT_EQ(filesUnder(tree.path("victim")).size(), 1500u) << "a file was made in the other folder";
    std::size_t replaced = 0;
    for (int i = 0; i < 1500; ++i) replaced += readFile(tree.path("victim/p" + std::to_string(i) + ".ans.bin")) != "keep";
    EXPECT_EQ(replaced, 0u) << "outputs were written through the link";
}
