// The file viewer: announce the download, load chosenName into the text page, then show it still
// (25 rows or fewer) or glide and scroll it until Esc.
#include "ansi/interpreter.h"
#include "ansi/viewer.h"
#include "effects/effects.h"
#include "platform/dos.h"

namespace ansilink {

BoundedString<79> chosenName;
ScreenGeometry screenGeometry;

void viewFile() {
    clearScreen();
    setTextBackground(0);
    typeMessage("Downloading data from remote systems........");
    delay(2000);
    clearScreen();

    // The page as clearScreen left it, the interpreter as the last picture left it.
    loadViewedPicture(chosenName.view());
    // The rows of the font the view is shown in (16 scanlines, 25 rows, unless a picture's own
    // font of another height was loaded as its file was opened).
    const std::int32_t height = characterHeight();
    screenGeometry = {height, 400 / height};

    const bool tall = static_cast<std::int32_t>(viewedRows()) > screenGeometry.screenRows;
    std::int32_t position = tall ? glidePicture() : 0;
    std::uint8_t key = keyPressed() ? readKey() : 0;
    if (tall) {
        scrollPicture(position, key);
    } else if (viewPage.columns > 80) {
        // A wide picture no taller than the screen pans while it waits for Esc.
        for (std::uint8_t k = readKey(); k != 27; k = readKey())
            if (k == 0 && panPicture(readKey())) setDisplayStart(0);
    } else {
        while (readKey() != 27) {
        }
    }
    if (keyPressed()) (void)readKey();
    // The period card's registers again for the browser and the show.
    if (viewPage.whole) endWholePage();
    setDisplayStart(0);
}

}  // namespace ansilink
