// The drives and what the program asks of them: each drive's current directory (changeDirectory,
// getCurrentDirectory), diskSize, splitPath, the program's parameters and the pending ioResult
// code, with the state every room of the file services shares.
//
// Drives are host directories (C: is "/", D: is the home folder; see dos_host_drives.cpp). Each
// drive keeps its own current directory as a list of host names below its root; the process's
// own working directory is never changed. Nothing here writes to the host file system.
//
// Choices made where DOS has no answer:
// - Entering a directory that may not be read and searched fails with code 5 (access denied),
//   so the program never stands in a directory it cannot list.
// - A drive whose root is gone (an unmounted disk, a removed home) is a drive without a medium:
//   code 152 (and no change of drive or directory), diskSize -1. A drive that answers but reports
//   no blocks (some virtual file systems) has size 1, so that it still counts as present.
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/dos_packs.h"
#include "platform/view.h"

namespace ansilink {

std::uint16_t dosError = 0;

namespace dosfs {

std::vector<Drive> drives;
char currentLetter = 'C';
std::uint16_t pendingCode = 0;
std::vector<std::string> parameters;
DiskSizeHook diskSizeHook = nullptr;
bool packsOn = true;
bool directHost = false;

Drive* findDrive(char letter) {
    letter = upperLetter(letter);
    for (Drive& d : drives)
        if (d.letter == letter) return &d;
    return nullptr;
}

Drive* deepestDrive(const std::string& path, std::string_view& rest) {
    Drive* best = nullptr;
    std::size_t bestLength = 0;
    for (Drive& d : drives) {
        if (d.noMedium) continue;
        for (const std::string* root : {&d.root, &d.realRoot}) {
            std::string_view r;
            if (belowRoot(*root, path, r) && (best == nullptr || root->size() > bestLength)) {
                best = &d;
                bestLength = root->size();
                rest = r;
            }
        }
    }
    return best;
}

bool rootThere(const Drive& d) {
    if (d.rootEnds.empty()) return isHostDirectory(d.root);
    std::uint16_t code = 0;
    return packsOn && packs::folder(d.root, d.rootEnds, code) != nullptr;
}

std::string rootOnDisk(const Drive& d) { return d.rootEnds.empty() ? d.root : d.root.substr(0, d.rootEnds[0]); }

void publishFolder() {
    const Drive* d = findDrive(currentLetter);
    vpc::noteFolder(std::string(getCurrentDirectory(0).view()), d != nullptr ? d->cwdHost : std::string());
}

namespace {

struct PublishFolderAfter {
    ~PublishFolderAfter() { publishFolder(); }
};

}  // namespace

}  // namespace dosfs

using namespace dosfs;

void changeDirectory(std::string_view path) {
    if (path.empty()) return;
    PublishFolderAfter publish;
    if (path.size() == 2 && path[1] == ':' && isLetter(path[0])) {
        Drive* d = findDrive(path[0]);
        if (d == nullptr) return fail(kErrInvalidDrive);
        if (d->noMedium || !rootThere(*d)) return fail(kErrDriveNotReady);
        currentLetter = d->letter;
        return;
    }
    Place place;
    std::string_view rest = path;
    std::uint16_t code = startPlace(rest, place);
    if (code == 0 && !rootThere(*place.drive)) code = kErrDriveNotReady;
    if (code != 0) return fail(code);     // no such drive, or no medium: nothing changes
    currentLetter = place.drive->letter;  // the drive is taken even when the directory fails
    code = walk(place, rest, Want::Directory);
    if (code == kErrFileNotFound) code = kErrPathNotFound;
    if (code != 0) return fail(code);
    // (a pack's folders were read with the pack: there is nothing more to ask)
    if (place.packs == 0 && ::access(place.host.c_str(), R_OK | X_OK) != 0) return fail(kErrAccessDenied);
    setCurrentDirectory(*place.drive, place);
}

BoundedString<255> getCurrentDirectory(std::uint8_t drive) {
    char letter = drive == 0 ? currentLetter : static_cast<char>('A' + drive - 1);
    BoundedString<255> result;
    result.push(letter);
    result.append(":\\");
    Drive* d = drive <= 26 ? findDrive(letter) : nullptr;
    if (d == nullptr) return result;
    std::string path;
    if (shortPathOf(*d, d->cwd, &d->cwdCuts, 0, path)) result.append(path);  // else gone: the root alone
    return result;
}

std::int32_t diskSize(std::uint8_t drive) {
    if (diskSizeHook != nullptr) return diskSizeHook(drive);
    if (drive > 26) return -1;
    Drive* d = findDrive(drive == 0 ? currentLetter : static_cast<char>('A' + drive - 1));
    if (d != nullptr && d->noMedium) return 1;  // present to the probe, empty to everything else
    if (d == nullptr || !rootThere(*d)) return -1;
    struct statvfs fs {};
    if (statvfs(rootOnDisk(*d).c_str(), &fs) != 0) return -1;
    std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    std::uint64_t total = static_cast<std::uint64_t>(fs.f_blocks) * unit;
    if (total > 0x7FFFFFFFu) return 0x7FFFFFFF;
    return total == 0 ? 1 : static_cast<std::int32_t>(total);
}

void splitPath(std::string_view path, BoundedString<67>& directory, BoundedString<8>& name,
               BoundedString<4>& extension) {
    std::size_t cut = path.find_last_of("\\:/");
    std::string_view rest = path;
    if (cut == std::string_view::npos) {
        directory.clear();
    } else {
        directory = path.substr(0, cut + 1);
        rest = path.substr(cut + 1);
    }
    std::size_t dot = rest.find('.');
    name = rest.substr(0, dot);
    if (dot == std::string_view::npos) extension.clear();
    else extension = rest.substr(dot);
}

int paramCount() { return static_cast<int>(parameters.size()); }

BoundedString<255> paramStr(int n) {
    if (n < 1 || n > paramCount()) return {};
    return BoundedString<255>(parameters[static_cast<std::size_t>(n - 1)]);
}

std::uint16_t ioResult() {
    std::uint16_t code = pendingCode;
    pendingCode = 0;
    return code;
}

void setProgramParameters(const std::vector<std::string>& params) { parameters = params; }
void setDiskSizeHook(DiskSizeHook hook) { diskSizeHook = hook; }
void setPacksEnabled(bool enabled) { packsOn = enabled; }
bool packsEnabled() { return packsOn; }
void setDirectHostPaths(bool direct) { directHost = direct; }

}  // namespace ansilink
