// The one reset of the virtual PC (virtual_pc.h). The order matters: the compatibility settings
// switch packs on or off before the drives are set (a drive's root may be a pack), and the
// file services close what they hold before the program's records are cleared.
#include "app/virtual_pc.h"

#include "app/program.h"
#include "platform/dos_packs.h"

namespace ansilink {

void resetVirtualPc(const PcSetup& setup) {
    machine::reset(setup.clock);
    machine::setShowSpeedup(setup.showSpeedup);
    compat::configure(setup.compat);
    setDiskSizeHook(setup.diskSize);
    if (setup.freshPackIndexes) {
        resetFileServices({}, {});  // closes the open files and entries before the indexes go
        packs::reset();
    }
    if (setup.oneFile) resetFileServicesForOneFile(setup.drives);
    else resetFileServices(setup.drives, setup.params);
    resetProgramState();
}

}  // namespace ansilink
