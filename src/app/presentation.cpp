// The program's main sequence: the intro of the satellite link, start-up and the command line, the
// browse-and-view loop with the music playing, and the outro that ends with the credit line.
#include "ansi/interpreter.h"
#include "ansi/viewer.h"
#include "app/program.h"
#include "assets/assets.h"
#include "browser/catalog.h"
#include "effects/effects.h"
#include "platform/music_player.h"
#include "platform/pc.h"

namespace ansilink {

int runPresentation() {
    initConsole();
    AnsiTerminal::bindPage();

    // Intro: the link comes up.
    showNoiseBurst();
    gotoXY(15, 15);
    typeMessage("Establishing Link To Vorn Satellite System.........");
    delay(2000);
    showNoiseBurst();
    gotoXY(15, 15);
    typeMessage("Link Established.... Loading Main Viewer Window..");
    delay(2000);

    // Start: a single named file is shown here and the program ends inside applyCommandLine.
    startUp();
    applyCommandLine();
    buildCatalog();
    MusicPlayer::create(0);
    MusicPlayer::setModule(musicModule);
    MusicPlayer::play();

    // Browse and view until the browser hands back "*".
    do {
        runBrowser();
        if (!(chosenName == "*")) {
            clearTextMemory();
            setTextBackground(0);
            viewFile();
        }
    } while (!(chosenName == "*"));

    // Outro: the link breaks down.
    restoreStartState();
    MusicPlayer::destroy();
    showNoiseBurst();
    gotoXY(15, 15);
    setTextBackground(0);
    typeMessage("Satellite Link Broken.... Shutting Down All Systems!");
    delay(2000);
    showNoiseBurst();
    showNoiseBurst();
    clearScreen();
    setTextColor(15);
    writeText("Coded by Zeto!");
    writeLine();
    return 0;
}

void resetProgramState() {
    chosenName.clear();
    screenGeometry = ScreenGeometry{};
    startDirectory.clear();
    fileMask.clear();
    savedVideoMode = 0;
    lastDriveLetter = 'B';
    AnsiTerminal::resetForRun();
    TrueColours::bind(nullptr, 0, nullptr);
    TrueColours::beginLoad();
    catalog = Catalog{};
    browserState = BrowserState{};
}

}  // namespace ansilink
