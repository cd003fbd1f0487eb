// The host's drive mapping: the drives a run starts with (resetFileServices: each --drive, C: as
// "/" and D: as the home folder the host names), where the program starts on them, and the two
// ways between host and DOS paths (resolveHostPath, dosPathForHost).
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/dos_packs.h"

namespace ansilink {

using namespace dosfs;

namespace {

bool publishAtReset = true;
std::string homeFolder;  // setHomeFolder

}  // namespace

void resetFileServices(const std::vector<DriveMapping>& mappings, const std::vector<std::string>& params) {
    clearSearches();
    dosdir::clearCache();
    closeOpenFiles();
    packs::closeEntries();  // the packs' indexes stay, checked against their files on each use
    borrowedPackTable.reset();
    directHost = false;
    pendingCode = 0;
    dosError = 0;
    parameters = params;

    drives.clear();
    for (const DriveMapping& m : mappings) {
        char letter = upperLetter(m.letter);
        if (letter < 'A' || letter > 'Z' || findDrive(letter) != nullptr) continue;
        Drive d;
        d.letter = letter;
        if (m.noMedium) {
            d.noMedium = true;
            setCurrentDirectory(d, std::vector<std::string>());
            drives.push_back(std::move(d));
            continue;
        }
        if (m.hostRoot.empty()) continue;
        d.root = normalizeHost(m.hostRoot);
        if (d.root.empty()) continue;
        char resolved[PATH_MAX];
        d.realRoot = realpath(d.root.c_str(), resolved) != nullptr ? std::string(resolved) : d.root;
        // A root that is no host folder may be a pack, or a folder inside packs; otherwise (or
        // with packs off) it is a root that is not there, as for a folder that went away.
        if (packsOn && !isHostDirectory(d.root) && packRootEnds(d.root, d.rootEnds)) {
            std::string disk = rootOnDisk(d);
            if (realpath(disk.c_str(), resolved) != nullptr) d.realRoot = resolved + d.root.substr(disk.size());
        }
        setCurrentDirectory(d, std::vector<std::string>());
        drives.push_back(std::move(d));
    }

    // Start on the drive that holds the host's working directory, in that directory; otherwise
    // (it lies on no drive, or cannot be named) on C: (or the lowest drive there is) at its root.
    currentLetter = 'C';
    if (findDrive('C') == nullptr && !drives.empty()) {
        currentLetter = 'Z' + 1;
        for (const Drive& d : drives)
            if (!d.noMedium && d.letter < currentLetter) currentLetter = d.letter;
        if (currentLetter > 'Z') currentLetter = drives.front().letter;
    }
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr) {
        std::string cwd = buffer;
        std::string_view rest;
        if (Drive* d = deepestDrive(cwd, rest)) {
            currentLetter = d->letter;
            setCurrentDirectory(*d, splitHost(rest));
        }
    }
    if (publishAtReset) publishFolder();
}

void resetFileServicesForOneFile(const std::vector<DriveMapping>& mappings) {
    publishAtReset = false;  // naming the current folder would read every folder on its way
    resetFileServices(mappings, {});
    publishAtReset = true;
    directHost = true;
}

void setHomeFolder(std::string_view folder) { homeFolder = folder; }

std::vector<DriveMapping> defaultDrives() {
    std::vector<DriveMapping> result = {{'C', "/"}};
    if (!homeFolder.empty() && isHostDirectory(homeFolder)) result.push_back({'D', homeFolder});
    return result;
}

std::string resolveHostPath(std::string_view dosPath) {
    if (dosPath.empty()) return {};
    Place place;
    if (resolve(dosPath, Want::FileOrDirectory, place) != 0) return {};
    return place.host;
}

std::string dosPathForHost(std::string_view hostPath) {
    if (hostPath.empty()) return {};
    std::string plain = normalizeHost(hostPath);
    if (plain.empty()) return {};
    // A path that goes on past a regular file may lead into a pack.
    std::string onDisk = plain, inside;
    if (packsOn) splitAtFile(plain, onDisk, inside);
    // The whole path, names inside packs too, so that a drive whose root is a pack holds it.
    std::vector<std::string> candidates = {plain};
    char resolved[PATH_MAX];
    if (realpath(onDisk.c_str(), resolved) != nullptr && onDisk != resolved)
        candidates.emplace_back(inside.empty() ? std::string(resolved) : std::string(resolved) + "/" + inside);

    for (const std::string& candidate : candidates) {
        std::string_view rest;
        Drive* d = deepestDrive(candidate, rest);
        if (d == nullptr || !rootThere(*d)) continue;
        std::vector<std::string> parts = splitHost(rest);
        bool belowCurrent = d->letter == currentLetter && parts.size() > d->cwd.size();
        for (std::size_t i = 0; belowCurrent && i < d->cwd.size(); ++i) belowCurrent = parts[i] == d->cwd[i];
        std::string names;
        if (!shortPathOf(*d, parts, nullptr, belowCurrent ? d->cwd.size() : 0, names)) continue;
        if (belowCurrent) return names;
        std::string dos;
        dos.push_back(d->letter);
        dos += ":\\";
        dos += names;
        return dos;
    }
    return {};
}

bool isPackDriveRoot(const std::string& hostPath) {
    std::string root = normalizeHost(hostPath);
    std::vector<std::uint32_t> ends;
    return !root.empty() && !isHostDirectory(root) && packRootEnds(root, ends);
}

}  // namespace ansilink
