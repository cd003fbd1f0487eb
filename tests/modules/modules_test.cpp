// The libraries loaded on first use, seen from the real executable: the dynamic loader's own
// account (LD_DEBUG=libs) of each run says which modules and libraries it mapped. A plain export
// maps none of them; a pack, the music and a PNG each map theirs and nothing else; --strict never
// loads the archive library; and an executable whose modules are missing says so in one line and
// goes on as a build without them.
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

const std::vector<std::string> kHeavy = {"libansilink_packs", "libarchive", "liblzma", "libxml2", "libpng16", "libansilink_sdl"};

}  // namespace

// Each kind of run maps exactly the modules (and their libraries) it needs.
TEST(Modules, EachRunMapsOnlyTheLibrariesItNeeds) {
    TempTree tree;
    tree.file("pic.ans", kPicture);
    tree.file("pack.zip", makeArchive(ArchiveKind::ZipDeflate, {ArchiveItem {"pic.ans", kPicture}}));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> mapped;  // of kHeavy; every other one must stay unmapped
    };
    const std::vector<Case> cases = {
        {"a plain BinaryText export", {"--export=bin", "pic.ans", "-o", "out.bin"}, {}},
        {"a UTF-8 export", {"--export=utf8", "--colors=16", "pic.ans", "-o", "out.utf8"}, {}},
        {"an export from a pack", {"--export=bin", "pack.zip/pic.ans", "-o", "packed.bin"}, {"libansilink_packs", "libarchive", "liblzma", "libxml2"}},
        {"--info of a file in a pack", {"--info", "pack.zip/pic.ans"}, {"libansilink_packs", "libarchive", "liblzma", "libxml2"}},
        {"--strict reads a pack as a plain file", {"--strict", "--export=bin", "pack.zip", "-o", "strict.bin"}, {}},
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
// on as a build without that library (a pack is a plain file).
TEST(Modules, AMissingModuleIsSaidOnceAndTheRunGoesOn) {
    TempTree tree;
    tree.file("pic.ans", kPicture);
    tree.file("pack.zip", makeArchive(ArchiveKind::ZipDeflate, {ArchiveItem {"pic.ans", kPicture}}));
    const std::string alone = tree.path("alone/ansilink");
    fs::create_directories(tree.path("alone"));
    fs::copy_file(ANSILINK_BINARY, alone);

    const ChildResult plain = runTracing(alone, {"--export=bin", "pic.ans", "-o", "out.bin"}, tree.root());
    ASSERT_TRUE(plain.exited);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;

    const ChildResult packed = runTracing(alone, {"--export=bin", "pack.zip/pic.ans", "-o", "packed.bin"}, tree.root());
    ASSERT_TRUE(packed.exited);
    EXPECT_NE(packed.exitCode, 0);
    const std::string said = "ansilink: archives are read as plain files: ";
    ASSERT_NE(packed.err.find(said), std::string::npos) << packed.err;
    EXPECT_EQ(packed.err.find(said, packed.err.find(said) + 1), std::string::npos) << "said more than once";
    EXPECT_NE(packed.err.find("libansilink_packs.so"), std::string::npos);
    EXPECT_FALSE(maps(packed.err, "libarchive"));
}
