// The headless front end: the options checked before the run, then the whole program on the
// virtual clock with the host's usual drives and the program's own parameters.
#include <cstdio>

#include "app/program.h"
#include "host/headless/headless.h"
#include "platform/dos.h"

namespace ansilink {

int runHeadlessHost(const HostOptions& options) {
    HeadlessSettings settings;
    std::string error;
    if (!prepareHeadlessSettings(options, settings, error)) {
        std::fprintf(stderr, "ansilink: %s\n", error.c_str());
        return 2;
    }
    const std::vector<std::string>& args = options.programArgs;
    // As runWholeProgram prepares a run, but after the hooks are in place (a machine reset clears
    // them): the drives first, so that host paths among the parameters can take their DOS form.
    return runHeadlessSession(settings, [&args] {
        resetFileServices(defaultDrives(), {});
        resetFileServices(defaultDrives(), programParameters(args));
        resetProgramState();
    }, runPresentation);
}

}  // namespace ansilink
