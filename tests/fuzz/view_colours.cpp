// The viewer's 24-bit cell colours shown through the DAC: each input is loaded as the viewer loads
// it by today's rules, a format by its reader (the view's colour planes bound, the colours chosen and the attributes
// rewritten when the file is closed), and as the exports load it (no view planes). Both loads must
// leave the same characters everywhere and the same attributes on the rows the view does not show;
// the chosen colours are a function of the input (a second view leaves the same page and DAC);
// and the view's end (gotoXY) puts back the default DAC and blink of mode 3.
#include <cstring>

#include "ansi/interpreter.h"
#include "ansi/viewer.h"
#include "app/virtual_pc.h"
#include "fuzz_support.h"
#include "host/formats/format_file.h"
#include "platform/compat.h"
#include "platform/dos.h"
#include "platform/frame.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

std::uint8_t plain[kTextPageBytes], viewed[kTextPageBytes];
Frame defaults, shown, after;

// A fresh PC (in mode 3) with today's rules and the format readers (TundraDraw's cell colours), the
// file never taken for a pack.
void freshMachine(const std::string& drive) {
    static const bool readers = (formats::registerViewReaders(), true);
    (void)readers;
    compat::Settings settings = compat::usualSettings();
    settings.packs = false;
    resetVirtualPc({.compat = settings, .drives = {{'C', drive}}});
    machine::setSoundEventsKept(false);  // nothing here listens
    initConsole();
    AnsiTerminal::bindPage();
}

// The viewer's load on a cleared page with a fresh interpreter, so that it starts where the
// exports' load starts.
void viewLoad() {
    std::memset(textPage.bytes, 0, kTextPageBytes);
    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    FUZZ_CHECK(loadPicture("C:\\PIC.ANS", LoadStart::AsLeft));
    FUZZ_CHECK(ioResult() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string drive = [] {
        std::string d = fuzzsupport::scratchRoot() + "/view";
        mkdir(d.c_str(), 0755);
        return d;
    }();
    fuzzsupport::writeFile(drive + "/PIC.ANS", data, size);
    const int descriptors = fuzzsupport::openDescriptors();

    freshMachine(drive);
    machine::snapshotFrame(defaults);
    FUZZ_CHECK(loadPicture("C:\\PIC.ANS"));
    FUZZ_CHECK(ioResult() == 0);
    std::memcpy(plain, textPage.bytes, kTextPageBytes);
    gotoXY(1, 1);

    viewLoad();
    const int screenRows = kTextScanLines / characterHeight();
    const int rows = AnsiTerminal::highestRow > screenRows ? AnsiTerminal::highestRow : screenRows;
    std::memcpy(viewed, textPage.bytes, kTextPageBytes);
    machine::snapshotFrame(shown);
    for (std::size_t i = 0; i < kTextPageBytes; i += 2) {
        FUZZ_CHECK(viewed[i] == plain[i]);
        if (i >= std::size_t(rows) * 160) FUZZ_CHECK(viewed[i + 1] == plain[i + 1]);
    }
    gotoXY(1, 1);  // the view ends
    machine::snapshotFrame(after);
    FUZZ_CHECK(std::memcmp(after.dac, defaults.dac, sizeof after.dac) == 0);
    FUZZ_CHECK(after.blinkEnabled == defaults.blinkEnabled);

    viewLoad();
    FUZZ_CHECK(std::memcmp(textPage.bytes, viewed, kTextPageBytes) == 0);
    machine::snapshotFrame(after);
    FUZZ_CHECK(std::memcmp(after.dac, shown.dac, sizeof after.dac) == 0);
    FUZZ_CHECK(after.blinkEnabled == shown.blinkEnabled);
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    return 0;
}
