// The headless front end: the options checked before the run, then the whole program on the
// virtual clock with the host's usual drives and the program's own parameters.
#include <csignal>
#include <cstdio>

#include "app/program.h"
#include "host/headless/headless.h"
#include "platform/dos.h"

namespace ansilink {

namespace {

// SIGINT, SIGTERM and SIGHUP end the run quietly, with what was logged so far written out and exit
// status 0, as closing the window does. Signals ignored when the process started stay ignored.
void stopOnSignal(int) { machine::requestStopFromSignal(0); }

void installStopHandlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = stopOnSignal;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

}  // namespace

int runHeadlessHost(const HostOptions& options) {
    HeadlessSettings settings;
    std::string error;
    if (!prepareHeadlessSettings(options, settings, error)) {
        std::fprintf(stderr, "ansilink: %s\n", error.c_str());
        return 2;
    }
    installStopHandlers();
    return runHeadlessSession(settings, [&options] { prepareRun(ClockKind::Virtual, options); }, runPresentation);
}

}  // namespace ansilink
