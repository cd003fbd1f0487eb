// The libraries loaded on first use, seen from the real executable: the dynamic loader's own
// account (LD_DEBUG=libs) of each run says which modules and libraries it mapped. A plain export
// and a run that plays nothing map none of them; a pack, the music and a PNG each map theirs and
// nothing else; --strict never loads the archive library; and an executable whose modules are
// missing says so in one line and goes on as a build without them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hardening/hardening_support.h"
#include "support/archives.h"

using namespace ansilink;
using ansilink::testsupport::ArchiveItem;
using ansilink::testsupport::ArchiveKind;
using ansilink::testsupport::makeArchive;
using hardening::ChildResult;
using hardening::runChild;
using hardening::TempTree;
namespace fs = std::filesystem;

namespace {

const std::string kPicture = "\x1b[1;31mHello\x1b[0m, \x1b[44mworld\x1b[0m\r\n";

// The run of `binary` in `cwd` with the dynamic loader telling every library it loads.
ChildResult runTracing(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild({argv, cwd, false, 120, -1, 0, [] {
                         setenv("LD_DEBUG", "libs", 1);
                         setenv("HOME", "/nonexistent", 1);
                         setenv("TERM", "xterm-256color", 1);
                         unsetenv("COLORTERM");
                         return true;
                     }});
}

// Whether the loader's account names a library whose file name begins with `stem` ("libarchive"
// matches libarchive.so.13 wherever the machine keeps it).
bool maps(const std::string& trace, const std::string& stem) {
    for (std::size_t at = trace.find(stem); at != std::string::npos; at = trace.find(stem, at + 1)) {
        const char before = at == 0 ? '/' : trace[at - 1];
        if ((before == '/' || before == '=' || before == ' ') && trace.compare(at + stem.size(), 3, ".so") == 0) return true;
        if ((before == '/' || before == '=' || before == ' ') && trace.compare(at + stem.size(), 1, "-") == 0) return true;
    }
    return false;
}

const std::vector<std::string> kHeavy = {"libansilink_packs", "libarchive", "liblzma", "libxml2", "libansilink_png",
                                         "libdeflate", "libz", "libpng16", "libansilink_music", "libadplug",
                                         "libbinio", "libansilink_terminfo", "libtinfo", "libansilink_sdl"};
const std::string kShortShow = "--keys=+3000 ESC +1000 ESC";  // the show's start, the browser, the end

// A picture, a folder of two and a pack holding the picture.
void makeFiles(const TempTree& tree) {
    tree.file("pic.ans", kPicture);
    tree.file("art/a.ans", kPicture);
    tree.file("art/b.ans", kPicture);
    tree.file("pack.zip", makeArchive(ArchiveKind::ZipDeflate, {ArchiveItem {"pic.ans", kPicture}}));
}

}  // namespace

// Each kind of run maps exactly the modules (and their libraries) it needs.
TEST(Modules, EachRunMapsOnlyTheLibrariesItNeeds) {
    TempTree tree;
    makeFiles(tree);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> mapped;  // of kHeavy; every other one must stay unmapped
    };
    const std::vector<Case> cases = {
        {"a plain BinaryText export", {"--export=bin", "pic.ans", "-o", "out.bin"}, {}},
        {"a UTF-8 export in the colours given", {"--export=utf8", "--colors=16", "pic.ans", "-o", "out.utf8"}, {}},
        {"a UTF-8 export in the terminal's colours", {"--export=utf8", "pic.ans", "-o", "term.utf8"}, {"libansilink_terminfo", "libtinfo"}},
        {"an export from a pack", {"--export=bin", "pack.zip/pic.ans", "-o", "packed.bin"}, {"libansilink_packs", "libarchive", "liblzma", "libxml2", "libz"}},
        {"--info of a file in a pack", {"--info", "pack.zip/pic.ans"}, {"libansilink_packs", "libarchive", "liblzma", "libxml2", "libz"}},
        {"--strict reads a pack as a plain file", {"--strict", "--export=bin", "pack.zip", "-o", "strict.bin"}, {}},
        {"a PNG export", {"--export=png", "pic.ans", "-o", "out.png"}, {"libansilink_png", "libdeflate", "libz"}},
        {"a batch to PNG", {"--export=png", "art", "-o", "pngs/"}, {"libansilink_png", "libdeflate", "libz"}},
        {"the headless show recorded", {"--headless", kShortShow, "--audio=show.wav", "art/"}, {"libansilink_music", "libadplug", "libbinio"}},
        {"the headless show unheard", {"--headless", kShortShow, "art/"}, {}},
        {"the browser in a folder with a pack", {"--headless", kShortShow}, {"libansilink_packs", "libarchive", "liblzma", "libxml2", "libz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildResult r = runTracing(ANSILINK_BINARY, c.args, tree.root());
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_LE(r.exitCode, 1) << r.err;
        for (const std::string& library : kHeavy) {
            const bool wanted = std::find(c.mapped.begin(), c.mapped.end(), library) != c.mapped.end();
            EXPECT_EQ(maps(r.err, library), wanted) << library;
        }
    }
    // The export through the pack wrote what the plain one did.
    EXPECT_EQ(hardening::readFile(tree.path("packed.bin")), hardening::readFile(tree.path("out.bin")));
}

// An executable without its modules beside it: one line says what is missing, and the run goes
// on as a build without that library (a pack is a plain file, a PNG is refused, the music is
// silent, a terminal has no terminfo entry).
TEST(Modules, AMissingModuleIsSaidOnceAndTheRunGoesOn) {
    TempTree tree;
    makeFiles(tree);
    const std::string alone = tree.path("alone/ansilink");
    fs::create_directories(tree.path("alone"));
    fs::copy_file(ANSILINK_BINARY, alone);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;  // the line's beginning, the module's path and dlerror's reason after it
        std::string module;  // empty: nothing said
    };
    const std::vector<Case> cases = {
        {{"--export=bin", "pic.ans", "-o", "out.bin"}, 0, "", ""},
        {{"--export=bin", "pack.zip/pic.ans", "-o", "packed.bin"}, 1, "ansilink: archives are read as plain files: ",
         "libansilink_packs.so"},
        {{"--export=png", "pic.ans", "-o", "out.png"}, 1, "ansilink: no PNG can be written: ", "libansilink_png.so"},
        {{"--export=png", "art", "-o", "pngs/"}, 1, "ansilink: no PNG can be written: ", "libansilink_png.so"},
        {{"--headless", kShortShow, "--audio=silent.wav", "art/"}, 0, "ansilink: the music is silent: ", "libansilink_music.so"},
        {{"--export=utf8", "pic.ans", "-o", "out.utf8"}, 0, "ansilink: terminals are written as xterm: ", "libansilink_terminfo.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ChildResult r = runTracing(alone, c.args, tree.root());
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err.find("ansilink: "), std::string::npos) << r.err;
            continue;
        }
        const std::size_t at = r.err.find(c.said);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.said, at + 1), std::string::npos) << "said more than once";
        EXPECT_NE(r.err.find(tree.path("alone/") + c.module, at), std::string::npos) << "looked for beside the executable";
        EXPECT_FALSE(maps(r.err, "libarchive"));
        EXPECT_FALSE(maps(r.err, "libdeflate"));
    }
    EXPECT_FALSE(fs::exists(tree.path("out.png")));
    EXPECT_FALSE(fs::exists(tree.path("pngs")));
    EXPECT_TRUE(fs::exists(tree.path("silent.wav")));
}
