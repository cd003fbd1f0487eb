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
    machine::reset(clock);
    resetFileServices(defaultDrives(), {});
    setProgramParameters(programParameters(programArgs));
    resetProgramState();
    return runProgram(runPresentation);
}

}  // namespace ansilink
