// Starting a run: a fresh machine, file services and program state, then the whole program.
#include <sys/stat.h>

#include "app/program.h"
#include "host/host.h"
#include "platform/dos.h"
#include "platform/pc.h"

namespace ansilink {

std::vector<std::string> programParameters(const std::vector<std::string>& programArgs) {
    std::vector<std::string> params;
    for (const std::string& word : programArgs) {
        struct stat st {};
        if (!word.empty() && stat(word.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            std::string dos = dosPathForHost(word);
            params.push_back(dos.empty() ? word : dos);
        } else {
            params.push_back(word);
        }
    }
    return params;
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

int runWholeProgram(ClockKind clock, const HostOptions& options) {
    machine::reset(clock);
    prepareRun(options);
    return runProgram(runPresentation);
}

}  // namespace ansilink
