// The viewer's 24-bit cell colours shown through the DAC: each input is loaded as the viewer loads
// it by today's rules on its whole page, a format by its reader (the view's colour planes bound, the colours chosen and the attributes
// rewritten when the file is closed), and as the exports load it (no view planes). Both loads must
// leave the same characters everywhere and the same attributes on the rows the view does not show;
// the chosen colours are a function of the input (a second view leaves the same page and DAC);
// and the view's end (gotoXY) puts back the default DAC and blink of mode 3.
#include <algorithm>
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

std::uint8_t plain[kTextMemoryBytes], viewed[kTextMemoryBytes];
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

// The viewer's load on cleared memory with a fresh interpreter, so that it starts where the
// exports' load starts: by today's rules on its whole page over the text memory.
void viewLoad() {
    std::memset(textMemory.bytes(), 0, kTextMemoryBytes);
    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    FUZZ_CHECK(loadViewedPicture("C:\\PIC.ANS"));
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
    // The exports' load of the whole picture at its width, on as many cells as the text memory has.
    std::memset(plain, 0, kTextMemoryBytes);
    TrueColours::bind(nullptr, 0, nullptr);
    TallPage::bind(plain, kTextMemoryBytes, nullptr);
    FUZZ_CHECK(loadWholePicture("C:\\PIC.ANS"));
    FUZZ_CHECK(ioResult() == 0);
    gotoXY(1, 1);

    viewLoad();
    const int screenRows = kTextScanLines / characterHeight();
    const std::size_t rows = std::max<std::size_t>(viewedRows(), static_cast<std::size_t>(screenRows));
    std::memcpy(viewed, textMemory.bytes(), kTextMemoryBytes);
    machine::snapshotFrame(shown);
    for (std::size_t i = 0; i < kTextMemoryBytes; i += 2) {
        FUZZ_CHECK(viewed[i] == plain[i]);
        if (i >= rows * 2 * std::size_t(viewPage.columns)) FUZZ_CHECK(viewed[i + 1] == plain[i + 1]);
    }
    gotoXY(1, 1);  // the view ends
    machine::snapshotFrame(after);
    FUZZ_CHECK(std::memcmp(after.dac, defaults.dac, sizeof after.dac) == 0);
    FUZZ_CHECK(after.blinkEnabled == defaults.blinkEnabled);

    viewLoad();
    FUZZ_CHECK(std::memcmp(textMemory.bytes(), viewed, kTextMemoryBytes) == 0);
    machine::snapshotFrame(after);
    FUZZ_CHECK(std::memcmp(after.dac, shown.dac, sizeof after.dac) == 0);
    FUZZ_CHECK(after.blinkEnabled == shown.blinkEnabled);
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    return 0;
}
