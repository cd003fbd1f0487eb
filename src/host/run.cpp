// Starting a run: a fresh machine, file services and program state, then the whole program.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <cerrno>

#include "app/program.h"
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
        resetFileServices(runDrives(options.drives), {});
        std::string host = resolveHostPath(folder);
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

void prepareRun(const HostOptions& options) {
    machine::setShowSpeedup(options.quick ? kQuickShowSpeedup : 1);
    // The drives first, so that host paths among the parameters can take their DOS form.
    resetFileServices(runDrives(options.drives), {});
    setProgramParameters(programParameters(options.programArgs));
    resetProgramState();
}

void exportInputsFromDrives(HostOptions& options) {
    if (options.drives.empty()) return;
    bool reset = false;
    for (std::string& word : options.exportInputs) {
        struct stat st {};
        if (!isDosAbsolute(word) || ::lstat(word.c_str(), &st) == 0) continue;  // a host file of that name wins
        if (!reset) resetFileServices(runDrives(options.drives), {});
        reset = true;
        std::string host = resolveHostPath(word);
        if (!host.empty()) word = host;
    }
    if (!options.exportInputs.empty()) options.exportInput = options.exportInputs[0];
}

int runWholeProgram(ClockKind clock, const HostOptions& options) {
    machine::reset(clock);
    prepareRun(options);
    return runProgram(runPresentation);
}

}  // namespace ansilink
