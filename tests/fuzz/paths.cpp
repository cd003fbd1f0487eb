// The mask matcher, splitPath and path resolution over a small fixed tree, with paths of up to
// 255 characters mixing drive letters, "..", "/" and "\".
//
// - splitPath is compared with its rule: directory through the last "\", "/" or ":" (67), name up
//   to the next "." (8), extension from that "." (4).
// - A search whose mask (of at most 79 characters) has no directory part must deliver exactly the
//   names of the current directory that a model matcher accepts ("?" one character, "*" the rest
//   of its part, name and extension apart, case ignored), each once, directories only when asked
//   for; a plain name may also find its entry by the host name. With a directory part every name
//   delivered must be "." or "..", or a valid upper-case 8.3 name that the model accepts.
// - changeDirectory, resolveHostPath and opening a file never lead outside the drive roots
//   (".." stops at a root), and the current directory always reads back as "X:\...".
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/machine.h"

using namespace ansilink;

namespace {

std::string cRoot, dRoot;

void makeTree() {
    std::string base = fuzzsupport::scratchRoot() + "/paths";
    cRoot = base + "/c";
    dRoot = base + "/d";
    for (const char* d : {"", "/c", "/c/ART", "/c/ART/OLD", "/c/DIR.EXT", "/c/Mixed Case", "/d", "/d/SUB"})
        mkdir((base + d).c_str(), 0755);
    for (const char* f : {"/c/README.TXT", "/c/A", "/c/AB.ANS", "/c/A.ANS", "/c/long name.ans", "/c/lower.ans",
                          "/c/.hidden", "/c/ART/PIC.ANS", "/c/ART/OLD/X.ANS", "/c/ART/THREE.D.ANS",
                          "/c/DIR.EXT/IN.ANS", "/d/FILE.ANS", "/d/SUB/DEEP.ANS"})
        fuzzsupport::writeFile(base + f, "x");
    symlink("..", (cRoot + "/ART/UP").c_str());
    symlink("LOOP", (cRoot + "/LOOP").c_str());
}

void resetServices() {
    resetFileServices({{'C', cRoot}, {'D', dRoot}, {'E', cRoot + "/gone"}}, {});
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool matchPart(std::string_view pattern, std::string_view name) {
    std::size_t i = 0;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == '*') return true;
        if (i >= name.size()) return false;
        if (pattern[i] != '?' && upper(pattern[i]) != upper(name[i])) return false;
    }
    return i == name.size();
}

bool modelMatch(std::string_view mask, std::string_view name) {
    std::string_view mn = mask, me, nn = name, ne;
    if (auto dot = mask.find('.'); dot != std::string_view::npos) { mn = mask.substr(0, dot); me = mask.substr(dot + 1); }
    if (name != "." && name != "..") {
        if (auto dot = name.find('.'); dot != std::string_view::npos) { nn = name.substr(0, dot); ne = name.substr(dot + 1); }
    }
    return matchPart(mn, nn) && matchPart(me, ne);
}

bool insideRoots(const std::string& host) {
    auto below = [&](const std::string& root) {
        return host.compare(0, root.size(), root) == 0 && (host.size() == root.size() || host[root.size()] == '/');
    };
    return below(cRoot) || below(dRoot);
}

struct Listed {
    std::string name;
    bool directory;
};
std::vector<Listed> rootListing;  // everything "*.*" with directories finds at C:\ (no "." there)

std::vector<Listed> search(std::string_view mask, std::uint8_t attributes) {
    std::vector<Listed> found;
    SearchRecord r;
    findFirst(mask, attributes, r);
    while (dosError == 0) {
        found.push_back({std::string(r.name.view()), (r.attribute & kAttrDirectory) != 0});
        FUZZ_CHECK(found.size() < 64);  // the tree is small: more means a search that never ends
        findNext(r);
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        makeTree();
        machine::reset(ClockKind::Virtual);
        resetServices();
        rootListing = search("*.*", kAttrDirectory);
        FUZZ_CHECK(rootListing.size() >= 9);
        return true;
    }();
    (void)ready;
    if (size > 300) return 0;
    fuzzsupport::Reader in{data, size};
    std::uint8_t op = in.byte();
    std::string first(in.until('\n'));
    std::string second(in.rest());
    if (first.size() > 255) first.resize(255);
    if (second.size() > 255) second.resize(255);
    resetServices();
    int descriptors = fuzzsupport::openDescriptors();

    // splitPath
    {
        BoundedString<67> d;
        BoundedString<8> n;
        BoundedString<4> e;
        splitPath(first, d, n, e);
        std::string_view p = first;
        std::size_t cut = p.find_last_of("\\/:");
        std::string_view dir = cut == std::string_view::npos ? std::string_view() : p.substr(0, cut + 1);
        std::string_view rest = cut == std::string_view::npos ? p : p.substr(cut + 1);
        std::size_t dot = rest.find('.');
        std::string_view name = rest.substr(0, dot);
        std::string_view ext = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
        FUZZ_CHECK(d.view() == dir.substr(0, 67));
        FUZZ_CHECK(n.view() == name.substr(0, 8));
        FUZZ_CHECK(e.view() == ext.substr(0, 4));
    }

    // An optional change of directory first (from the second line), then the checks below run
    // wherever it led.
    if (op & 1) {
        changeDirectory(second);
        (void)ioResult();
    }
    BoundedString<255> cwd = getCurrentDirectory(0);
    FUZZ_CHECK(cwd.size() >= 3 && cwd[0] >= 'A' && cwd[0] <= 'Z' && cwd[1] == ':' && cwd[2] == '\\');
    std::string cwdHost = resolveHostPath(cwd.view());
    FUZZ_CHECK(!cwdHost.empty() && insideRoots(cwdHost));
    bool atCRoot = cwd.view() == "C:\\";

    // The search.
    std::uint8_t attributes = (op & 2) ? kAttrDirectory : kAttrReadOnly;
    std::vector<Listed> found = search(first, attributes);
    std::string_view mask = first;
    if (mask.size() > 79) FUZZ_CHECK(found.empty());  // a mask longer than a DOS path finds nothing
    bool hasDirectory = mask.find_first_of("\\/:") != std::string_view::npos;
    bool wild = mask.find_first_of("*?") != std::string_view::npos;
    std::set<std::string> seen;
    for (const Listed& l : found) {
        FUZZ_CHECK(seen.insert(l.name).second);
        FUZZ_CHECK(l.name == "." || l.name == ".." || fuzzsupport::validShortName(l.name));
        if (l.directory) FUZZ_CHECK(attributes & kAttrDirectory);
        if (wild) FUZZ_CHECK(modelMatch(hasDirectory ? mask.substr(mask.find_last_of("\\/:") + 1) : mask, l.name));
    }
    if (!hasDirectory && atCRoot && mask.size() <= 79) {
        if (wild) {
            std::size_t expected = 0;
            for (const Listed& l : rootListing)
                if ((attributes & kAttrDirectory || !l.directory) && modelMatch(mask, l.name)) {
                    ++expected;
                    FUZZ_CHECK(seen.count(l.name) == 1);
                }
            FUZZ_CHECK(found.size() == expected);
        } else {
            FUZZ_CHECK(found.size() <= 1);
        }
    }

    // Resolution and opening stay inside the drives.
    for (const std::string* p : {&first, &second}) {
        std::string host = resolveHostPath(*p);
        if (!host.empty()) FUZZ_CHECK(insideRoots(host));
        BinaryFile f;
        f.open(*p);
        if (f.fd >= 0) {
            char link[4096];
            std::string self = "/proc/self/fd/" + std::to_string(f.fd);
            ssize_t n = readlink(self.c_str(), link, sizeof link - 1);
            FUZZ_CHECK(n > 0);
            link[n] = 0;
            FUZZ_CHECK(insideRoots(link));
            f.close();
        }
        (void)ioResult();
    }
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    return 0;
}
