// The one reset of the whole virtual PC with the program loaded in it: the machine (memory,
// devices, clock, hooks, a stop requested), the compatibility settings, the file services with
// every file they hold open and the packs' open entries, and every module-level variable of the
// program. Every host calls it before a run and every test fixture before each test, so nothing a
// run or a test leaves behind (a stop, an open file, a drive, a setting, the program's records)
// reaches the next. Not during a run.
#pragma once

#include <string>
#include <vector>

#include "platform/compat.h"
#include "platform/dos.h"
#include "platform/machine.h"

namespace ansilink {

struct PcSetup {
    ClockKind clock = ClockKind::Virtual;
    compat::Settings compat{};          // the default is the period machine (--strict)
    std::vector<DriveMapping> drives{}; // none: the PC has no drive at all
    std::vector<std::string> params{};  // the program's command line, as DOS words
    // An export of one file: direct host paths, and nothing listed (resetFileServicesForOneFile).
    bool oneFile = false;
    // The packs' cached indexes dropped too, for a test or fuzz input that rewrites a pack in place
    // with the same size and time; a host keeps them (each is checked against its file on use).
    bool freshPackIndexes = false;
    unsigned showSpeedup = 1;           // machine::setShowSpeedup
    DiskSizeHook diskSize = nullptr;    // setDiskSizeHook (tests)
};

void resetVirtualPc(const PcSetup& setup);

}  // namespace ansilink
