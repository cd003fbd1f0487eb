// The smooth scroller: the display start moves by single scanlines through the CRT controller's
// start address (whole character rows) and preset row scan (the scanlines hidden in the top row).
#include "ansi/interpreter.h"
#include "ansi/viewer.h"
#include "platform/crtc_registers.h"
#include "platform/scan_codes.h"

namespace ansilink {

namespace {

// The velocity is a signed byte; pushes that would carry it past its range stop at the ends
// instead of wrapping round to full speed the other way.
std::int32_t clampVelocity(std::int32_t v) { return v > 127 ? 127 : (v < -128 ? -128 : v); }

}  // namespace

void setDisplayStart(std::int32_t position) {
    const std::int32_t rowScanlines = screenGeometry.rowScanlines;
    const std::int32_t scanline = viewPage.whole ? position : static_cast<std::uint16_t>(position);
    std::uint32_t start;
    if (viewPage.whole) {
        // The whole page: row x columns + the first column shown, up to 20 bits through the
        // extension register, whose offset bits and the offset register make a row `columns` wide.
        start = static_cast<std::uint32_t>((scanline / rowScanlines) * viewPage.columns + viewPage.firstColumn);
        const std::uint32_t offset = static_cast<std::uint32_t>(viewPage.columns / 2);
        crtcWrite(crtc::kOffset, static_cast<std::uint8_t>(offset & 0xFF));
        crtcWrite(crtc::kExtendedAddress,
                  static_cast<std::uint8_t>(crtc::kExtendedAddressOn | ((offset >> 8) << crtc::kExtendedOffsetShift) |
                                            ((start >> 16) & crtc::kExtendedStartMask)));
    } else {
        // The start address is a 16-bit cell number, kept to 16 bits here as the register is; the
        // VGA's address counter then wraps at the end of the 64 KiB page, so a view near its end
        // shows the page's first rows below its last ones, as the real card does.
        start = static_cast<std::uint16_t>((scanline / rowScanlines) * 80);
    }
    crtcWrite(crtc::kStartAddressHigh, static_cast<std::uint8_t>(start >> 8));
    crtcWrite(crtc::kStartAddressLow, static_cast<std::uint8_t>(start & 0xFF));
    // The start address is latched when the retrace begins; the row scan is written inside it so
    // that both take effect in the same frame.
    while (!retraceActive()) {
    }
    crtcWrite(crtc::kPresetRowScan, static_cast<std::uint8_t>(scanline % rowScanlines));
    while (retraceActive()) {
    }
}

void endWholePage() {
    // The start address to 0 first, so that no retrace in between latches a stale part of it.
    crtcWrite(crtc::kExtendedAddress, crtc::kExtendedAddressOn);
    crtcWrite(crtc::kStartAddressHigh, 0);
    crtcWrite(crtc::kStartAddressLow, 0);
    crtcWrite(crtc::kOffset, 40);
    crtcWrite(crtc::kExtendedAddress, 0);
    viewPage = ViewPage{};
}

bool panPicture(std::uint8_t scanCode) {
    const std::int32_t widest = viewPage.columns - 80;
    if (!viewPage.whole || widest <= 0) return false;
    std::int32_t column = viewPage.firstColumn;
    if (scanCode == scan::kLeft) column -= kPanColumns;
    else if (scanCode == scan::kRight) column += kPanColumns;
    column = column < 0 ? 0 : (column > widest ? widest : column);
    if (column == viewPage.firstColumn) return false;
    viewPage.firstColumn = column;
    return true;
}

std::int32_t glidePicture() {
    const std::int32_t h = screenGeometry.rowScanlines;
    std::int32_t last = static_cast<std::int32_t>(viewedRows()) - screenGeometry.screenRows;
    for (std::int32_t row = 0; row <= last; ++row) {
        if (keyPressed()) return row * h;
        setDisplayStart(row * h);
    }
    for (std::int32_t row = last; row >= 0; --row) {
        if (!keyPressed()) setDisplayStart(row * h);
        if (keyPressed()) return row * h;
    }
    return 0;
}

void scrollPicture(std::int32_t startPosition, std::uint8_t firstKey) {
    std::int32_t position = startPosition;
    std::uint8_t key = firstKey;
    std::int32_t velocity = 0;  // kept within -128..127
    std::uint8_t frictionPhase = 0;
    for (;;) {
        const std::int32_t highest = static_cast<std::int32_t>(viewedRows());
        const std::int32_t h = screenGeometry.rowScanlines;
        const std::int32_t bottomLimit = (highest - screenGeometry.screenRows) * h;
        // Five rows above the bottom view, whatever the rows' height. On the period page it is
        // kept to 16 bits and compared as 0..65,535: for a picture of 26 to 29 rows the difference
        // is negative and wraps to 65,472..65,520, so PgDn then always adds 16 (the clamp at
        // bottomLimit takes the excess). The whole page keeps it in 32 bits.
        const std::int32_t nearBottom = (highest - screenGeometry.screenRows - 5) * h;
        const std::int32_t pageDownThreshold = viewPage.whole ? nearBottom : static_cast<std::uint16_t>(nearBottom);

        // position lies in 0..bottomLimit here; on the period page its low 16 bits are what
        // setDisplayStart shows.
        setDisplayStart(position);

        // `key` is kept from pass to pass: a pass without a key waiting acts on the last one read
        // again. That is what makes Enter and Space hold the picture still (every later pass sets
        // the velocity to 0 once more until another key is read) and Esc end the loop; the
        // extended keys act once, since scanCode is cleared at every pass and the kept key is then
        // their leading 0, which no test takes.
        std::uint8_t scanCode = 0;
        if (keyPressed()) {
            key = readKey();
            if (key == 0) scanCode = readKey();
        }

        if (key == 13) velocity = 0;
        if (key == 32) velocity = 0;
        if (scanCode == scan::kHome) {
            velocity = 0;
            position = 0;
        }
        if (scanCode == scan::kEnd) {
            velocity = 0;
            position = bottomLimit;
        }
        if (scanCode == scan::kUp) velocity = clampVelocity(velocity - 3);
        if (scanCode == scan::kPageUp) velocity = clampVelocity(velocity - (position > 10 * h ? 16 : 6));
        if (scanCode == scan::kDown) velocity = clampVelocity(velocity + 3);
        if (scanCode == scan::kPageDown) velocity = clampVelocity(velocity + (position < pageDownThreshold ? 16 : 6));
        // The whole page of a wide picture pans; the next pass shows it.
        (void)panPicture(scanCode);

        position += velocity;

        if (++frictionPhase == 3) {
            frictionPhase = 0;
            if (velocity > 0) --velocity;
            else if (velocity < 0) ++velocity;
        }

        // Bounce off either end with half the speed, turned round (truncated toward zero).
        if (position > bottomLimit) {
            position = bottomLimit;
            velocity = -(velocity / 2);
        }
        if (position < 0) {
            position = 0;
            velocity = -(velocity / 2);
        }

        if (key == 27) return;
    }
}

}  // namespace ansilink
