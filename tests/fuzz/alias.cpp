// The 8.3 names of host files with arbitrary byte names. Each input is a list of names ("/"
// between them); they are made as files (or directories) in a fresh folder, which is then listed
// as drive C. Every entry that does not begin with "." must be listed once, under a valid
// upper-case 8.3 name, no two alike; each name must lead back to its own host entry (by opening
// the file and reading what was written in it, or by entering the directory), in any case; the
// names must be the same on a second listing, after the services are reset (a fresh table), and
// after another entry is added to the folder.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/machine.h"

using namespace ansilink;

namespace {

std::string lower(std::string s) {
    for (char& c : s) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// alias -> host name, from one listing of C:\ with directories.
std::map<std::string, std::string> listing(const std::string& root) {
    std::map<std::string, std::string> names;
    SearchRecord r;
    findFirst("C:\\*.*", kAttrDirectory, r);
    while (dosError == 0) {
        std::string alias(r.name.view());
        FUZZ_CHECK(fuzzsupport::validShortName(alias));
        std::string host = resolveHostPath("C:\\" + alias);
        FUZZ_CHECK(host.size() > root.size() + 1 && host.compare(0, root.size() + 1, root + "/") == 0);
        FUZZ_CHECK(names.emplace(alias, host.substr(root.size() + 1)).second);
        FUZZ_CHECK(names.size() <= 200);
        findNext(r);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        machine::reset(ClockKind::Virtual);
        return true;
    }();
    (void)ready;
    if (size > 4096) return 0;
    fuzzsupport::Reader in{data, size};
    std::uint8_t directories = in.byte();  // bit i: the i-th name (of the first 8) is a directory

    std::string pattern = fuzzsupport::scratchRoot() + "/alias-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 0;
    const std::string root = pattern;

    std::map<std::string, std::string> contents;  // host name -> what the file holds ("" for a folder)
    std::size_t index = 0;
    while (!in.done() && contents.size() < 48) {
        std::string name(in.until('/'));
        for (char& c : name) if (c == 0) c = '\x01';
        if (name.empty() || name == "." || name == ".." || name.size() > 255 || contents.count(name)) continue;
        std::string path = root + "/" + name;
        bool directory = index < 8 && (directories >> index & 1);
        ++index;
        if (directory) {
            if (mkdir(path.c_str(), 0755) != 0) continue;
            contents[name] = "";
        } else {
            std::string text = "file " + std::to_string(index);
            fuzzsupport::writeFile(path, text);
            contents[name] = text;
        }
    }

    resetFileServices({{'C', root}}, {});
    int descriptors = fuzzsupport::openDescriptors();
    std::map<std::string, std::string> first = listing(root);

    std::set<std::string> hostsListed;
    for (const auto& [alias, host] : first) {
        FUZZ_CHECK(contents.count(host) == 1);
        FUZZ_CHECK(hostsListed.insert(host).second);
        const std::string& text = contents[host];
        for (const std::string& asTyped : {alias, lower(alias)}) {
            // An exact host name wins over a name in another case ("art" next to "ART").
            if (asTyped != alias && contents.count(asTyped)) continue;
            if (text.empty()) {
                changeDirectory("C:\\" + asTyped);
                FUZZ_CHECK(ioResult() == 0);
                FUZZ_CHECK(getCurrentDirectory(0).view() == "C:\\" + alias);
                changeDirectory("C:\\");
                FUZZ_CHECK(ioResult() == 0);
            } else {
                BinaryFile f;
                f.open(asTyped);
                FUZZ_CHECK(ioResult() == 0 && f.fd >= 0);
                FUZZ_CHECK(f.fileSize() == text.size());
                char buffer[64] = {};
                FUZZ_CHECK(f.read(buffer, static_cast<std::uint32_t>(text.size())) == text.size());
                FUZZ_CHECK(std::string_view(buffer, text.size()) == text);
                f.close();
                FUZZ_CHECK(ioResult() == 0);
            }
        }
    }
    for (const auto& [host, text] : contents)
        if (host[0] != '.') FUZZ_CHECK(hostsListed.count(host) == 1);

    FUZZ_CHECK(listing(root) == first);
    resetFileServices({{'C', root}}, {});
    FUZZ_CHECK(listing(root) == first);
    const std::string added = "added later with a long name.ans";
    if (contents.count(added)) goto done;
    fuzzsupport::writeFile(root + "/" + added, "x");
    {
        // The cache of directory tables trusts the folder's modification time; give it one that
        // certainly differs (a coarse clock may not have moved since the first listing).
        struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
        FUZZ_CHECK(utimensat(AT_FDCWD, root.c_str(), times, 0) == 0);
    }
    {
        std::map<std::string, std::string> after = listing(root);
        for (const auto& [alias, host] : first) {
            auto it = after.find(alias);
            FUZZ_CHECK(it != after.end() && it->second == host);
        }
        FUZZ_CHECK(after.size() == first.size() + 1);
    }
done:
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);

    resetFileServices({}, {});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
