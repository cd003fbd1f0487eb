// The pack layer on any bytes: the input is written as a file and browsed as the program would
// (listed, every folder inside entered, every file opened, sized, probed at its last 128 bytes and
// read), and listed and read by the host tools' functions too.
//
// - Nothing crashes, hangs or trips a sanitizer; every name listed is "." or "..", or a valid
//   upper-case 8.3 name; the current directory inside a pack reads back as the path taken.
// - The memory the pack layer holds stays within its budget.
// - A read never gives more bytes than asked; every descriptor is returned once the services
//   are reset.
#include <string>
#include <vector>

#include "app/virtual_pc.h"
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/dos_packs.h"
#include "platform/machine.h"

using namespace ansilink;

namespace {

std::string root;
int opens = 0;

void readFileAt(const std::string& dosName) {
    if (++opens > 40) return;
    BinaryFile f;
    f.open(dosName);
    if (ioResult() != 0) return;
    std::uint32_t size = f.fileSize();
    static std::uint8_t buffer[65536];
    if (size > 128) {
        f.seek(size - 128);
        FUZZ_CHECK(f.read(buffer, 128) <= 128);
    }
    (void)ioResult();
    f.seek(0);
    FUZZ_CHECK(f.read(buffer, sizeof buffer) <= sizeof buffer);
    f.close();
    (void)ioResult();

    static TextFile t;
    t.open(dosName);
    if (ioResult() == 0) {
        for (int i = 0; i < 70000 && !t.atEof(); ++i) t.readChar();
        t.close();
    }
    (void)ioResult();
}

void browse(const std::string& directory, int depth) {
    if (depth > packs::kNestingLimit + 2) return;
    struct Found {
        std::string name;
        bool directory;
    };
    std::vector<Found> found;
    SearchRecord r;
    findFirst(directory + "*.*", kAttrDirectory, r);
    while (dosError == 0 && found.size() < 300) {
        std::string name(r.name.view());
        FUZZ_CHECK(name == "." || name == ".." || fuzzsupport::validShortName(name));
        found.push_back({name, (r.attribute & kAttrDirectory) != 0});
        findNext(r);
    }
    for (const Found& f : found) {
        if (f.name == "." || f.name == "..") continue;
        if (f.directory) {
            changeDirectory(directory + f.name);
            if (ioResult() == 0) {
                BoundedString<255> cwd = getCurrentDirectory(0);
                std::string expected = "C:\\" + directory + f.name;
                if (expected.size() <= 255) FUZZ_CHECK(cwd.view() == expected);
                changeDirectory("C:\\");
                (void)ioResult();
            }
            browse(directory + f.name + "\\", depth + 1);
        } else {
            readFileAt(directory + f.name);
        }
        FUZZ_CHECK(packs::memoryInUse() <= packs::kMemoryBudget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        root = fuzzsupport::scratchRoot() + "/packs";
        mkdir(root.c_str(), 0755);
        machine::reset(ClockKind::Virtual);
        return true;
    }();
    (void)ready;
    const int descriptors = fuzzsupport::openDescriptors();
    fuzzsupport::writeFile(root + "/P.ZIP", data, size);
    // The same path and maybe the same size and time: never an earlier input's index.
    resetVirtualPc({.compat = {.packs = true}, .drives = {{'C', root}}, .freshPackIndexes = true});
    opens = 0;
    browse("", 0);

    // The host tools' side.
    std::vector<PackedFile> files;
    std::string error;
    if (listPackedFiles(root + "/P.ZIP", files, error)) {
        std::size_t n = 0;
        for (const PackedFile& f : files) {
            FUZZ_CHECK(f.path.compare(0, root.size() + 6, root + "/P.ZIP") == 0);
            if (f.isPack || ++n > 10) continue;
            std::string bytes;
            if (readPackedFile(f.path, bytes, 1 << 20, error)) FUZZ_CHECK(bytes.size() <= (1u << 20));
        }
    }
    resetFileServices({{'C', root}}, {});
    packs::reset();
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    return 0;
}
