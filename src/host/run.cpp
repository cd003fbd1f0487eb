// Starting a run: the one reset of the virtual PC with the run's choices, then the whole program.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "app/virtual_pc.h"
#include "host/formats/format_file.h"
#include "host/host.h"
#include "host/shown_name.h"
#include "platform/dos.h"
#include "platform/pc.h"

namespace ansilink {

std::vector<std::string> programParameters(const std::vector<std::string>& programArgs) {
    std::vector<std::string> params;
    for (const std::string& word : programArgs) {
        struct stat st {};
        bool exists = !word.empty() && stat(word.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
        // A path that goes on past a file ("art/pack.zip/pic.ans") may name something in a pack.
        bool throughFile = !exists && !word.empty() && errno == ENOTDIR && packsEnabled();
        if (exists || throughFile) {
            std::string dos = dosPathForHost(word);
            // The program's paths hold 79 characters; its file services find nothing by a longer
            // one (cut, it could name another file), so the program does as for a missing name.
            if (dos.size() > 79 && params.empty())
                std::fprintf(stderr, "ansilink: %s is not found: its DOS path (%zu characters) is longer than 79\n",
                             shownName(word).c_str(), dos.size());
            params.push_back(dos.empty() ? word : dos);
        } else {
            params.push_back(word);
        }
    }
    return params;
}

namespace {

bool isDosAbsolute(const std::string& word) {
    return word.size() >= 3 && word[1] == ':' && (word[2] == '\\' || word[2] == '/') &&
           ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

// The folder part of a host path (separated by "/" only) or of a DOS path (by either slash): up
// to its last separator, keeping the separator of a root ("/", "C:" and its backslash).
std::string folderOf(const std::string& word) {
    std::size_t cut = word[0] == '/' ? word.find_last_of('/') : word.find_last_of("/\\");
    if (cut == std::string::npos) return {};
    return word.substr(0, cut == 0 || (cut == 2 && word[1] == ':') ? cut + 1 : cut);
}

}  // namespace

std::string workingDirectoryProblem() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr) return {};
    const int code = errno;
    std::string why = code == ENOENT                           ? "it was removed"
                      : code == ERANGE || code == ENAMETOOLONG ? "its path is longer than " + std::to_string(PATH_MAX) + " bytes"
                                                               : std::strerror(code);
    return "the working directory cannot be named (" + why + ")";
}

bool workingDirectoryUsable(const HostOptions& options, std::string& error) {
    const std::vector<std::string>& programArgs = options.programArgs;
    const std::string lead = workingDirectoryProblem();
    if (lead.empty()) return true;
    if (programArgs.empty() || programArgs[0].empty()) {
        error = lead + ", so it cannot be browsed: name a folder by its full path";
        return false;
    }
    const std::string& word = programArgs[0];
    if (word[0] != '/' && !isDosAbsolute(word)) {
        error = lead + ", so " + shownName(word) + " cannot be found from it: give its full path";
        return false;
    }
    // The program falls back on its start directory (here a drive's root) when the folder named
    // cannot be entered: that folder must be there.
    const std::string folder = folderOf(word);
    bool there;
    if (word[0] == '/') {
        struct stat st {};
        there = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
        std::string host = resetDrivesAndResolve(options, folder);
        struct stat st {};
        there = !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!there) {
        error = lead + ", and the folder of " + shownName(word) + " is not there";
        return false;
    }
    return true;
}

int runWholeProgram(ClockKind clock, const std::vector<std::string>& programArgs) {
    HostOptions options;
    options.programArgs = programArgs;
    return runWholeProgram(clock, options);
}

std::vector<DriveMapping> runDrives(const std::vector<DriveMapping>& mapped) {
    std::vector<DriveMapping> drives;
    for (const DriveMapping& d : defaultDrives()) {
        bool replaced = false;
        for (const DriveMapping& m : mapped) replaced = replaced || m.letter == d.letter;
        if (!replaced) drives.push_back(d);
    }
    char highest = 'C';
    for (const DriveMapping& m : mapped) {
        drives.push_back(m);
        if (m.letter > highest) highest = m.letter;
    }
    for (char letter = 'C'; letter < highest; ++letter) {
        bool present = false;
        for (const DriveMapping& d : drives) present = present || d.letter == letter;
        if (!present) drives.push_back(DriveMapping{letter, std::string(), true});
    }
    return drives;
}

std::string resetDrivesAndResolve(const HostOptions& options, const std::string& dosPath) {
    resetFileServices(runDrives(options.drives), {});
    return resolveHostPath(dosPath);
}

void prepareRun(ClockKind clock, const HostOptions& options) {
    PcSetup setup;
    setup.clock = clock;
    setup.compat = compatSettings(options);
    setup.drives = runDrives(options.drives);
    setup.showSpeedup = options.quick ? kQuickShowSpeedup : 1;
    formats::setReadOptions({options.columns});
    formats::registerViewReaders();
    resetVirtualPc(setup);
    // With the drives in place, host paths among the parameters can take their DOS form.
    setProgramParameters(programParameters(options.programArgs));
}

void exportInputsFromDrives(HostOptions& options) {
    if (options.drives.empty()) return;
    for (std::string& word : options.exportInputs) {
        struct stat st {};
        if (!isDosAbsolute(word) || ::lstat(word.c_str(), &st) == 0) continue;  // a host file of that name wins
        std::string host = resetDrivesAndResolve(options, word);
        if (!host.empty()) word = host;
    }
    if (!options.exportInputs.empty()) options.exportInput = options.exportInputs[0];
}

int runWholeProgram(ClockKind clock, const HostOptions& options) {
    prepareRun(clock, options);
    return runProgram(runPresentation);
}

}  // namespace ansilink
