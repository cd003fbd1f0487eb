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
#include "host/export/export.h"
#include "host/export/output_file.h"
#include "host/formats/format_file.h"
#include "platform/compat.h"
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

// The batch run in a child of this test rather than by the binary, as main runs it, so that the
// test can first change what the binary cannot: the walk's bounds, a watcher of new files.
ChildResult batchHere(const std::vector<std::string>& args, const std::string& cwd, std::function<void()> setUp) {
    return runChild({{}, cwd, false, 60, -1, 0, [args, setUp] {
                         std::vector<char*> argv;
                         for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                         ansilink::HostOptions options = ansilink::parseHostOptions(static_cast<int>(argv.size()), argv.data());
                         ansilink::formats::setReadOptions({options.columns});
                         ansilink::compat::configure(ansilink::compatSettings(options));
                         ansilink::exportInputsFromDrives(options);
                         setUp();
                         const int status = options.error.empty() && options.exportBatch
                                                ? ansilink::runBatchExport(options, ansilink::writeTextPicture)
                                                : 2;
                         std::fflush(nullptr);
                         _exit(status);
                         return false;
                     }});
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

// The walk's bounds: folders that link to the next one twice over (d0 ... d22) are each walked
// once, not once per way to them; a pack holding more files than the bound (packs inside it
// counted) is named with what was left out.
TEST(BatchExport, TheWalkVisitsEachFolderOnceAndBoundsWhatPacksHold) {
    using ansilink::testsupport::ArchiveItem;
    using ansilink::testsupport::ArchiveKind;
    using ansilink::testsupport::makeArchive;
    TempTree tree;
    for (int i = 0; i <= 22; ++i) {
        const std::string d = "art/d" + std::to_string(i);
        tree.file(d + "/p.ans", picture(2));
        if (i == 22) continue;
        for (const char* link : {"/a", "/b"})
            ASSERT_EQ(symlink(("../d" + std::to_string(i + 1)).c_str(), tree.path(d + link).c_str()), 0);
    }
    ChildResult r = runChild({batchArgs("bin", {"art"}, "out/"), tree.root(), false, 30});
    ASSERT_FALSE(r.timedOut) << "the walk went down every way to every folder";
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    EXPECT_NE(r.err.find("23 of 23 pictures converted"), std::string::npos) << r.err;

    std::vector<ArchiveItem> many;
    for (int i = 0; i < 50'001; ++i) many.push_back({"m" + std::to_string(i) + ".ans", ""});
    const std::string zip = makeArchive(ArchiveKind::ZipStored, many);
    tree.file("packs/bomb.tgz", makeArchive(ArchiveKind::TarGz, {{"one.zip", zip}, {"two.zip", zip}}));
    ChildResult bounded = runChild({batchArgs("bin", {"packs"}, "out2/", {"--mask=none"}), tree.root(), false, 60});
    ASSERT_FALSE(bounded.timedOut);
    EXPECT_TRUE(bounded.exited && bounded.exitCode == 1) << bounded.err;
    EXPECT_NE(bounded.err.find("packs/bomb.tgz: the listing stopped after 100000 files; the rest of it was left out"),
              std::string::npos)
        << bounded.err;
}

// A link that leads out of the sources named (a file or a folder) is refused and named, unless
// --follow-links; a link inside them, or to a file of another source named, is followed.
TEST(BatchExport, LinksOutOfTheSourcesAreRefusedUnlessAsked) {
    TempTree tree;
    tree.file("art/sub/x.ans", picture(2));
    tree.file("secret/shadow.ans", picture(3));
    ASSERT_EQ(symlink("sub/x.ans", tree.path("art/inner.ans").c_str()), 0);
    ASSERT_EQ(symlink(tree.path("secret/shadow.ans").c_str(), tree.path("art/nice.ans").c_str()), 0);
    ASSERT_EQ(symlink("../secret", tree.path("art/more").c_str()), 0);
    struct Case {
        std::vector<std::string> sources, extra;
        int status;
        std::set<std::string> outputs;
    } cases[] = {
        {{"art"}, {}, 1, {"art/sub/x.ans.bin", "art/inner.ans.bin"}},
        {{"art"}, {"--follow-links"}, 0,
         {"art/sub/x.ans.bin", "art/inner.ans.bin", "art/nice.ans.bin", "art/more/shadow.ans.bin"}},
        // A link to a folder named as a source leaves it to be walked there, under its own name.
        {{"art", "secret"}, {}, 0, {"art/sub/x.ans.bin", "art/inner.ans.bin", "art/nice.ans.bin", "secret/shadow.ans.bin"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = "out" + std::to_string(n++) + "/";
        SCOPED_TRACE(out);
        ChildResult r = runChild({batchArgs("bin", c.sources, out, c.extra), tree.root(), false, 60});
        EXPECT_TRUE(r.exited && r.exitCode == c.status) << r.err;
        std::set<std::string> expected = c.outputs;
        EXPECT_EQ(filesUnder(tree.path(out)), expected);
        if (c.status == 1) {
            EXPECT_NE(r.err.find("art/nice.ans: is a link to " + tree.path("secret/shadow.ans") + ", outside the sources named"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("art/more: is a link to " + tree.path("secret")), std::string::npos) << r.err;
        }
    }
}

// Without a mask, files that are plainly not text art (by their first bytes: images, programs,
// music) are skipped and counted; text that merely begins like one ("MZ", "BM") is a picture;
// a mask takes anything it names.
TEST(BatchExport, TheDefaultSelectionSkipsWhatIsPlainlyNotTextArt) {
    TempTree tree;
    tree.file("art/a.ans", picture(2));
    tree.file("art/mz.txt", "MZ was here\r\n");
    tree.file("art/bm.txt", "BMX bikes, 1987\r\n");
    tree.file("art/logo.gif", std::string("GIF89a\x10\x00\x10\x00", 10) + std::string(30, '\0'));
    tree.file("art/pic.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(30, '\0'));
    std::string exe = "MZ" + std::string(26, '\0');
    exe[8] = 4;  // a header of four paragraphs
    tree.file("art/view.exe", exe + std::string(100, '\x90'));
    tree.file("art/tool", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(60, '\0'));
    tree.file("art/tune.xm", "Extended Module: tune" + std::string(60, '\0'));
    tree.file("art/scene.rip", "!|*|1K|w0000001A00|Y00000100\r\n");
    ChildResult r = runChild({batchArgs("bin", {"art"}, "out/"), tree.root(), false, 60});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    EXPECT_EQ(filesUnder(tree.path("out")), (std::set<std::string>{"art/a.ans.bin", "art/mz.txt.bin", "art/bm.txt.bin"}));
    EXPECT_NE(r.err.find("3 of 3 pictures converted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("6 files that are not text art skipped"), std::string::npos) << r.err;

    ChildResult masked = runChild({batchArgs("bin", {"art"}, "all/", {"--mask=*.gif,*.exe"}), tree.root(), false, 60});
    EXPECT_TRUE(masked.exited && masked.exitCode == 0) << masked.err;
    EXPECT_EQ(filesUnder(tree.path("all")), (std::set<std::string>{"art/logo.gif.bin", "art/view.exe.bin"}));
}

// Files inside packs are checked by their first bytes as the worker reads them, as files on disk
// are by the walk: a GIF and a program in a ZIP or a tar.gz are skipped and counted, nothing
// written for them; a mask takes all of them.
TEST(BatchExport, FilesInsidePacksThatAreNotTextArtAreSkipped) {
    using ansilink::testsupport::ArchiveKind;
    using ansilink::testsupport::makeArchive;
    TempTree tree;
    std::string exe = "MZ" + std::string(26, '\0');
    exe[8] = 4;
    const std::vector<ansilink::testsupport::ArchiveItem> members{
        {"a.ans", picture(3)},
        {"sub/logo.gif", std::string("GIF89a\x10\x00\x10\x00", 10) + std::string(30, '\0')},
        {"view.exe", exe + std::string(100, '\x90')}};
    tree.file("zip/pack.zip", makeArchive(ArchiveKind::ZipStored, members));
    tree.file("tgz/pack.tgz", makeArchive(ArchiveKind::TarGz, members));
    struct Case {
        std::string source, pack, mask;
        std::set<std::string> outputs;
        std::string summary;
    } cases[] = {
        {"zip", "pack.zip", "", {"a.ans.bin"}, "1 of 1 pictures converted"},
        {"tgz", "pack.tgz", "", {"a.ans.bin"}, "1 of 1 pictures converted"},
        {"zip", "pack.zip", "*", {"a.ans.bin", "sub/logo.gif.bin", "view.exe.bin"}, "3 of 3 pictures converted"},
        {"tgz", "pack.tgz", "*", {"a.ans.bin", "sub/logo.gif.bin", "view.exe.bin"}, "3 of 3 pictures converted"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = "out" + std::to_string(n++) + "/";
        SCOPED_TRACE(c.pack + " --mask=" + c.mask);
        std::vector<std::string> extra;
        if (!c.mask.empty()) extra.push_back("--mask=" + c.mask);
        ChildResult r = runChild({batchArgs("bin", {c.source}, out, extra), tree.root(), false, 60});
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
        std::set<std::string> expected;
        for (const std::string& o : c.outputs) expected.insert(c.source + "/" + c.pack + "/" + o);
        EXPECT_EQ(filesUnder(tree.path(out)), expected);
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("2 files that are not text art skipped") != std::string::npos, c.mask.empty()) << r.err;
    }
}

// The walk's bound across every folder and pack (lowered here to 5 pictures, or to the bytes of
// 5 pictures' names): the walk stops there, says where and that the rest was left out, converts
// what it queued and ends with status 1.
TEST(BatchExport, TheWalksBoundAcrossFoldersAndPacksSaysWhatWasLeftOut) {
    using ansilink::testsupport::ArchiveKind;
    using ansilink::testsupport::makeArchive;
    TempTree tree;
    for (int i = 0; i < 3; ++i) tree.file("art/a/p" + std::to_string(i) + ".ans", picture(2));
    tree.file("art/b/pack.zip", makeArchive(ArchiveKind::ZipStored, {{"q0.ans", picture(2)}, {"q1.ans", picture(2)},
                                                                      {"q2.ans", picture(2)}, {"q3.ans", picture(2)}}));
    tree.file("art/c/r.ans", picture(2));
    // "art/a/p0.ans" twice (input, output): 24 bytes; a file of the pack's, 42.
    struct Case {
        const char* what;
        ansilink::BatchBounds bounds;
        std::size_t converted;
        std::string stopped;
    } cases[] = {
        {"pictures", {5, std::size_t(256) << 20, 100'000}, 5, "the walk stopped at 5 pictures, its bound, in art/b/pack.zip"},
        {"name bytes", {1'000'000, 3 * 24 + 2 * 42, 100'000}, 5, "the walk stopped at 5 pictures, its bound, in art/b/pack.zip"},
        {"name bytes, in a folder", {1'000'000, 3 * 24 + 4 * 42, 100'000}, 7, "the walk stopped at 7 pictures, its bound, in art/c/r.ans"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = "out" + std::to_string(n++) + "/";
        SCOPED_TRACE(c.what);
        const ansilink::BatchBounds bounds = c.bounds;
        ChildResult r = batchHere(batchArgs("bin", {"art"}, out), tree.root(), [bounds] { ansilink::batchBounds = bounds; });
        EXPECT_TRUE(r.exited && r.exitCode == 1) << r.err;
        EXPECT_NE(r.err.find(c.stopped + ": the rest of it and what follows it were left out"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::to_string(c.converted) + " of " + std::to_string(c.converted) + " pictures converted"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(filesUnder(tree.path(out)).size(), c.converted);
    }
}

// The workers start while the walk goes on: the first picture found is converted before the
// walk takes the next source (the walk waits here, up to 10 s, for its output to appear; and
// hands pictures on from its start, where a real one waits 10 ms, so that a short walk gives
// one order).
TEST(BatchExport, WorkersConvertWhileTheWalkGoesOn) {
    TempTree tree;
    tree.file("a/first.ans", picture(2));
    tree.file("b/second.ans", picture(3));
    ChildResult r = batchHere(batchArgs("bin", {"a", "b"}, "out/", {"--jobs=2"}), tree.root(), [] {
        ansilink::batchBounds.walkAlone = 0;
        ansilink::batchWalkWatcher = [](std::size_t found) {
            if (found != 1) return;
            for (int waited = 0; waited < 10000; waited += 5) {
                if (access("out/a/first.ans.bin", F_OK) == 0) {
                    std::fputs("converted during the walk\n", stderr);
                    return;
                }
                usleep(5000);
            }
        };
    });
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    EXPECT_NE(r.err.find("converted during the walk"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 of 2 pictures converted"), std::string::npos) << r.err;
}

// Sources inside packs (a folder keeps its name, a file goes to the top), the same file named
// twice (converted once, no failure), and an output name of 255 bytes (the new file's temporary
// name is short).
TEST(BatchExport, SourcesInPacksTheSameFileTwiceAndLongNames) {
    using ansilink::testsupport::ArchiveKind;
    using ansilink::testsupport::makeArchive;
    TempTree tree;
    const std::string a = picture(4), b = picture(5);
    tree.file("art/pack.zip", makeArchive(ArchiveKind::ZipDeflate, {{"sub/a.ans", a}, {"sub/deep/b.ans", b}, {"top.ans", b}}));
    const std::string longName = std::string(251, 'n');  // + ".bin": 255 bytes
    tree.file("art/" + longName, a);
    tree.file("art/one.ans", a);
    struct Case {
        std::vector<std::string> sources;
        std::set<std::string> outputs;
        std::string summary;
    } cases[] = {
        {{"art/pack.zip/sub"}, {"sub/a.ans.bin", "sub/deep/b.ans.bin"}, "2 of 2 pictures"},
        {{"art/pack.zip/sub/deep/b.ans", "art/pack.zip/top.ans"}, {"b.ans.bin", "top.ans.bin"}, "2 of 2 pictures"},
        {{"art/one.ans", "art/one.ans", "./art/one.ans"}, {"one.ans.bin"}, "1 of 1 pictures"},
        {{"art/" + longName}, {longName + ".bin"}, "1 of 1 pictures"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = "out" + std::to_string(n++) + "/";
        SCOPED_TRACE(out);
        ChildResult r = runChild({batchArgs("bin", c.sources, out), tree.root(), false, 60});
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
        EXPECT_EQ(filesUnder(tree.path(out)), c.outputs);
        EXPECT_NE(r.err.find(c.summary + " converted"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(tree.path("out0/sub/a.ans.bin")), readFile(tree.path("out2/one.ans.bin")));
    tree.file("other/one.ans", b);
    ChildResult twice = runChild({batchArgs("bin", {"art/one.ans", "art/pack.zip/top.ans", "other/one.ans"}, "out8/"), tree.root(), false, 60});
    EXPECT_TRUE(twice.exited && twice.exitCode == 1) << twice.err;
    EXPECT_NE(twice.err.find("other/one.ans: same output name as art/one.ans; not converted"), std::string::npos) << twice.err;
    EXPECT_EQ(readFile(tree.path("out8/one.ans.bin")), readFile(tree.path("out2/one.ans.bin")));
    ChildResult missing = runChild({batchArgs("bin", {"art/pack.zip/nope"}, "out9/"), tree.root(), false, 60});
    EXPECT_TRUE(missing.exited && missing.exitCode == 1) << missing.err;
    EXPECT_NE(missing.err.find("art/pack.zip/nope: no such file or folder in the pack"), std::string::npos) << missing.err;
}

// The pictures of one pack inside a pack are converted one after another (a worker keeps the
// inner pack it read for the next picture), not interleaved with another pack's by size.
TEST(BatchExport, EachPackInsideAPackIsConvertedTogether) {
    using ansilink::testsupport::ArchiveItem;
    using ansilink::testsupport::ArchiveKind;
    using ansilink::testsupport::makeArchive;
    TempTree tree;
    std::vector<ArchiveItem> outer;
    for (int k = 0; k < 3; ++k) {
        std::vector<ArchiveItem> inner;
        for (int j = 0; j < 4; ++j) inner.push_back({"p" + std::to_string(j) + ".ans", picture(10 + j * 3 + k)});
        outer.push_back({"in" + std::to_string(k) + ".zip", makeArchive(ArchiveKind::ZipDeflate, inner)});
    }
    tree.file("art/outer.zip", makeArchive(ArchiveKind::ZipStored, outer));
    ChildResult r = runChild({batchArgs("bin", {"art"}, "out/", {"--jobs=1"}), tree.root(), false, 60});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
    // The order the one worker wrote them in, by their modification times.
    std::vector<std::pair<long long, std::string>> written;
    for (const std::string& f : filesUnder(tree.path("out"))) {
        struct stat st {};
        ASSERT_EQ(stat(tree.path("out/" + f).c_str(), &st), 0);
        written.emplace_back(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, f);
    }
    ASSERT_EQ(written.size(), 12u);
    std::sort(written.begin(), written.end());
    int changes = 0;
    for (std::size_t i = 1; i < written.size(); ++i)
        changes += written[i].second.substr(0, 18) != written[i - 1].second.substr(0, 18);  // "art/outer.zip/inK."
    EXPECT_EQ(changes, 2) << "the packs' pictures were interleaved";
}

namespace {

// A batch started in the background, for a test that acts on its workers while it runs.
struct RunningBatch {
    pid_t pid = -1;
    std::string errName;

    RunningBatch(const std::vector<std::string>& args, const std::string& cwd) {
        char name[] = "/tmp/ansilink-batch-err-XXXXXX";
        const int errFd = mkstemp(name);
        errName = name;
        pid = fork();
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(errFd, 1);
            dup2(errFd, 2);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(errFd);
    }
    ~RunningBatch() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink(errName.c_str());
    }
    // The first worker process, once one has made its new file in `folder` (-1 after the limit).
    pid_t workerWritingIn(const std::string& folder, int limitMs = 20000) const {
        for (int waited = 0; waited < limitMs; waited += 5) {
            std::istringstream children(readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
            pid_t worker;
            while (children >> worker)
                if (access((folder + "/" + ".al" + std::to_string(worker)).c_str(), F_OK) == 0) return worker;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    // The exit status, or -1 when it did not end within the limit.
    int wait(int limitMs) {
        for (int waited = 0; waited < limitMs; waited += 5) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    std::string err() const { return readFile(errName); }
};

// The names in a folder that begin with a dot: new files left behind.
std::vector<std::string> leftBehind(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

// Workers that are killed or stopped in the middle of a large PNG (255 rows at --png-scale=16,
// seconds of deflate each): a worker killed with SIGKILL costs its picture, named, and its new
// file is removed by the batch; a stop by signal gives up the pictures being drawn at their next
// band instead of finishing them; and when a worker does not stop (here: it is itself stopped), a
// second signal ends the run at once. No new file is left in any case.
TEST(BatchExport, KilledWorkersAndStopsLeaveNoNewFileAndEndPromptly) {
    TempTree tree;
    for (int i = 0; i < 3; ++i) tree.file("art/big" + std::to_string(i) + ".ans", picture(255));
    const std::vector<std::string> args = batchArgs("png", {"art"}, "out/", {"--png-scale=16", "--jobs=1"});
    const std::string folder = tree.path("out/art");
    {
        SCOPED_TRACE("SIGKILL");
        RunningBatch batch(args, tree.root());
        const pid_t worker = batch.workerWritingIn(folder);
        ASSERT_GT(worker, 0) << batch.err();
        kill(worker, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(batch.pid, SIGTERM);  // the other pictures are not waited for
        EXPECT_EQ(batch.wait(20000), 1) << batch.err();
        EXPECT_NE(batch.err().find("the conversion failed (signal 9)"), std::string::npos) << batch.err();
        EXPECT_EQ(leftBehind(folder), std::vector<std::string>{}) << "the killed worker's new file was left";
    }
    fs::remove_all(tree.path("out"));
    {
        SCOPED_TRACE("a stop");
        RunningBatch batch(args, tree.root());
        ASSERT_GT(batch.workerWritingIn(folder), 0) << batch.err();
        kill(batch.pid, SIGTERM);
        EXPECT_EQ(batch.wait(3000), 1) << "the picture being drawn was finished first";
        EXPECT_NE(batch.err().find("stopped by a signal"), std::string::npos) << batch.err();
        EXPECT_EQ(leftBehind(folder), std::vector<std::string>{});
        EXPECT_EQ(filesUnder(tree.path("out")), std::set<std::string>{}) << "a picture was finished";
    }
    fs::remove_all(tree.path("out"));
    {
        SCOPED_TRACE("a second stop");
        RunningBatch batch(args, tree.root());
        const pid_t worker = batch.workerWritingIn(folder);
        ASSERT_GT(worker, 0) << batch.err();
        kill(worker, SIGSTOP);
        kill(batch.pid, SIGTERM);
        EXPECT_EQ(batch.wait(500), -1) << "the first stop waits for the worker";
        kill(batch.pid, SIGTERM);
        EXPECT_EQ(batch.wait(3000), 1) << "the second stop did not end the run";
        EXPECT_EQ(leftBehind(folder), std::vector<std::string>{});
    }
}

// A worker whose own temporary name is taken (a file left by an earlier process with its id)
// makes its new file under the next name of its own, and is killed once it has made it: the
// batch removes that one, names the picture as failed, and leaves the file that was there.
TEST(BatchExport, AKilledWorkersNextTemporaryNameIsRemovedToo) {
    TempTree tree;
    tree.file("art/one.ans", picture(3));
    ChildResult r = batchHere(batchArgs("bin", {"art"}, "out/", {"--jobs=1"}), tree.root(), [] {
        ansilink::watchNewFiles([](int folder, const std::string& name, bool made) {
            if (made) raise(SIGKILL);
            else if (name.find('-') == std::string::npos) close(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        });
    });
    EXPECT_TRUE(r.exited && r.exitCode == 1) << r.err;
    EXPECT_NE(r.err.find("art/one.ans: the conversion failed (signal 9)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0 of 1 pictures converted"), std::string::npos) << r.err;
    const std::vector<std::string> left = leftBehind(tree.path("out/art"));
    ASSERT_EQ(left.size(), 1u) << "the new file under the next name was left";
    EXPECT_EQ(left[0].find('-'), std::string::npos) << left[0];
}

// The batch ended while it walks (killed, or by a second stop signal, which ends it at once
// even inside a long pack listing): its workers, which would wait for pictures the walk will never
// queue, end too, and leave no new file.
TEST(BatchExport, WorkersEndWithABatchEndedWhileItWalks) {
    TempTree tree;
    for (int i = 0; i < 2; ++i) tree.file("a/p" + std::to_string(i) + ".ans", picture(3));
    tree.file("b/later.ans", picture(2));
    static int ending;  // the signals the watcher raises in the batch, once its first picture is converted
    for (int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "two SIGTERMs");
        ending = signal;
        fs::remove_all(tree.path("out"));
        ChildResult r = batchHere(batchArgs("bin", {"a", "b"}, "out/", {"--jobs=2"}), tree.root(), [] {
            ansilink::batchBounds.walkAlone = 0;
            ansilink::batchWalkWatcher = [](std::size_t found) {
                if (found != 1) return;
                for (int waited = 0; waited < 10000 && access("out/a/p0.ans.bin", F_OK) != 0; waited += 5) usleep(5000);
                std::fprintf(stderr, "workers: %s\n", readFile("/proc/self/task/" + std::to_string(getpid()) + "/children").c_str());
                raise(ending);
                if (ending == SIGTERM) raise(SIGTERM);
                usleep(2'000'000);  // not reached: the second one ends it
                std::fputs("the walk went on\n", stderr);
            };
        });
        EXPECT_EQ(r.signal, signal) << r.err;
        const std::size_t at = r.err.find("workers: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        std::istringstream pids(r.err.substr(at + 9));
        pid_t worker;
        int workers = 0;
        while (pids >> worker) {
            ++workers;
            bool ended = false;
            for (int waited = 0; waited < 5000 && !ended; waited += 10) {
                const std::string stat = readFile("/proc/" + std::to_string(worker) + "/stat");
                ended = stat.empty() || stat.find(") Z") != std::string::npos;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(ended) << "worker " << worker << " went on waiting";
            if (!ended) kill(worker, SIGKILL);
        }
        EXPECT_GE(workers, 1);
        EXPECT_EQ(leftBehind(tree.path("out/a")), std::vector<std::string>{});
    }
}
