// The VGA and the BIOS video services: modes 3 and 0x13, the DAC (ports 0x3C7-0x3C9), the CRT
// controller (0x3D4/0x3D5: start address, preset row scan, cursor shape and location), the input
// status register (0x3DA) whose bit 3 is the vertical retrace, and the two registers that shape
// text besides: the attribute controller's mode control (0x3C0/0x3C1, register 0x10, bit 3 blink)
// and the sequencer's clocking mode (0x3C4/0x3C5, register 0x01, bit 0 8-dot characters). Also the
// I/O port dispatch.
#include <cstring>

#include "assets/assets.h"  // the BIOS's 8x16 font
#include "platform/crtc_registers.h"
#include "platform/machine_state.h"
#include "platform/palette.h"
#include "platform/pc.h"

namespace ansilink {

namespace vpc {

void loadDefaultPalette(std::uint8_t dac[256][3]) {
    // 0-15: the sixteen colours; 16-31: a grey ramp; 32-247: hues at three intensities and three
    // saturations; 248-255: black. (The text colours reach the DAC through the attribute palette.)
    std::memset(dac, 0, 256 * 3);
    for (int i = 0; i < 16; ++i) std::memcpy(dac[i], palette::kTextColors[i], 3);
    static const std::uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) dac[16 + i][0] = dac[16 + i][1] = dac[16 + i][2] = greys[i];
    static const std::uint8_t levels[3][3][5] = {
        {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}},
        {{0, 7, 14, 21, 28}, {14, 16, 17, 19, 28}, {20, 21, 22, 24, 28}},
        {{0, 4, 8, 12, 16}, {8, 9, 10, 11, 16}, {11, 12, 12, 13, 16}}};
    int index = 32;
    for (int intensity = 0; intensity < 3; ++intensity) {
        for (int saturation = 0; saturation < 3; ++saturation) {
            const std::uint8_t* l = levels[intensity][saturation];
            std::uint8_t lo = l[0], hi = l[4];
            // 24 hues: blue -> magenta -> red -> yellow -> green -> cyan -> blue.
            for (int h = 0; h < 24; ++h) {
                int seg = h / 4, step = h % 4;
                std::uint8_t up = l[step], down = l[4 - step];
                std::uint8_t r = lo, g = lo, b = lo;
                switch (seg) {
                    case 0: r = up; g = lo; b = hi; break;
                    case 1: r = hi; g = lo; b = down; break;
                    case 2: r = hi; g = up; b = lo; break;
                    case 3: r = down; g = hi; b = lo; break;
                    case 4: r = lo; g = hi; b = up; break;
                    default: r = lo; g = down; b = hi; break;
                }
                dac[index][0] = r;
                dac[index][1] = g;
                dac[index][2] = b;
                ++index;
            }
        }
    }
    for (int i = 0; i < 16; ++i) std::memcpy(dac[palette::kAttributeRegisters[i]], palette::kTextColors[i], 3);
}

void resetVideo(std::uint8_t mode) {
    State& s = state();
    s.video.mode = mode;
    if (mode == 0x13) {
        std::memset(graphicsPage, 0, sizeof graphicsPage);
    } else {
        // The period page. The memory above it is shown only through the extension, which a mode
        // set turns off; whoever turns it on fills what it shows (the viewer's whole page does).
        for (std::uint32_t i = 0; i < kTextPageBytes; i += 2) {
            textPage.bytes[i] = 0x20;
            textPage.bytes[i + 1] = 0x07;
        }
    }
    loadDefaultPalette(s.dac.entries);
    // A mode set loads the BIOS's own font into plane 2 again (only when another was loaded).
    if (!s.glyphs.rom) {
        s.glyphs.font.load(font8x16, 16, 256, s.glyphs.nextSerial++);
        s.glyphs.rom = true;
    }
    s.dac.writeIndex = s.dac.writeComponent = s.dac.readIndex = s.dac.readComponent = 0;
    std::memset(s.crtc.registers, 0, sizeof s.crtc.registers);
    std::uint8_t* r = s.crtc.registers;
    r[crtc::kMaximumScanLine] = mode == 0x13 ? 0x41 : 0x4F;  // 16-line text cells
    r[crtc::kCursorStart] = mode == 0x13 ? 0x20 : 13;        // hidden in graphics
    r[crtc::kCursorEnd] = 14;
    r[crtc::kOffset] = 40;  // 80 cells a row; the extension (0x1C) off
    // Mode 3: blink enabled, line graphics (the ninth dot of 0xC0-0xDF), 9-dot characters.
    // Mode 0x13: graphics, 256 colours, 8-dot clocks.
    s.attribute.dataNext = false;
    s.attribute.modeControl = mode == 0x13 ? 0x41 : 0x0C;
    s.sequencer.clocking = mode == 0x13 ? 0x01 : 0x00;
    s.video.cursorColumn = 0;
    s.video.cursorRow = 0;
}

namespace {

// The cell height as the BIOS sets it with a font: the maximum scan line's bits 0-4 (its other
// bits, the line compare's bit 9 and double scanning, kept).
void setCellHeight(int height) {
    std::uint8_t& r = state().crtc.registers[crtc::kMaximumScanLine];
    r = static_cast<std::uint8_t>((r & 0xE0) | ((height - 1) & 0x1F));
}

void updateCursorLocation() {
    State& s = state();
    std::uint16_t a = static_cast<std::uint16_t>(s.video.cursorRow * 80 + s.video.cursorColumn);
    s.crtc.registers[crtc::kCursorLocationHigh] = static_cast<std::uint8_t>(a >> 8);
    s.crtc.registers[crtc::kCursorLocationLow] = static_cast<std::uint8_t>(a & 0xFF);
}

// The speaker's ports: port B is kept for reads; every write goes to the sound queue, where the
// audio side decodes the timer's channel 2 from it.
void speakerPortWrite(std::uint16_t port, std::uint8_t value) {
    if (port == 0x61) state().speaker.portB = value;
    queueSound(port, value);
}

void crtcRegisterWrite(std::uint8_t index, std::uint8_t value) {
    State& s = state();
    if (index < sizeof s.crtc.registers) s.crtc.registers[index] = value;
}

}  // namespace

void syncCursorLocation() { updateCursorLocation(); }

}  // namespace vpc

using vpc::state;

void portOut8(std::uint16_t port, std::uint8_t value) {
    vpc::enterPort();
    vpc::State& s = state();
    // The CRT controller's index and data ports may belong to a still pass; other ports end one.
    if (port == 0x3D4 || port == 0x3D5) vpc::notePassStep(vpc::kStepPortWrite, static_cast<std::uint8_t>(port), value);
    else vpc::taintPass();
    switch (port) {
        case 0x3C8:
            s.dac.writeIndex = value;
            s.dac.writeComponent = 0;
            break;
        case 0x3C7:
            s.dac.readIndex = value;
            s.dac.readComponent = 0;
            break;
        case 0x3C9:
            s.dac.entries[s.dac.writeIndex][s.dac.writeComponent] = value & 0x3F;
            if (++s.dac.writeComponent == 3) {
                s.dac.writeComponent = 0;
                ++s.dac.writeIndex;
            }
            break;
        case 0x3D4: s.crtc.index = value; break;
        case 0x3D5: vpc::crtcRegisterWrite(s.crtc.index, value); break;
        case 0x3C0:
            // One port for index and data, told apart by a flip-flop that a read of 0x3DA resets.
            if (!s.attribute.dataNext) s.attribute.index = value & 0x3F;
            else if ((s.attribute.index & 0x1F) == 0x10) s.attribute.modeControl = value;
            s.attribute.dataNext = !s.attribute.dataNext;
            break;
        case 0x3C4: s.sequencer.index = value; break;
        case 0x3C5:
            if ((s.sequencer.index & 0x07) == 0x01) s.sequencer.clocking = value;
            break;
        case 0x42:
        case 0x43:
        case 0x61: vpc::speakerPortWrite(port, value); break;
        default: break;
    }
    vpc::spendTime(vpc::pacedNs(kPortAccessNs));
}

void portOut16(std::uint16_t port, std::uint16_t value) {
    vpc::State& s = state();
    if (port == 0x3D4) {
        vpc::enterPort();
        vpc::notePassStep(vpc::kStepCrtcWord, static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8));
        s.crtc.index = static_cast<std::uint8_t>(value & 0xFF);
        vpc::crtcRegisterWrite(s.crtc.index, static_cast<std::uint8_t>(value >> 8));
        vpc::spendTime(vpc::pacedNs(kPortAccessNs));
        return;
    }
    portOut8(port, static_cast<std::uint8_t>(value & 0xFF));
    portOut8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t portIn8(std::uint16_t port) {
    vpc::State& s = state();
    if (s.stop.requested.load(std::memory_order_relaxed)) vpc::throwStop();
    std::uint64_t op = ++s.clock.operation;
    vpc::catchUp(vpc::now());
    std::uint8_t result = 0xFF;
    bool slept = false;
    switch (port) {
        case 0x3DA: {
            vpc::notePace(vpc::Pace::Input);
            bool active = vpc::inRetrace(vpc::now());
            if (s.status.lastRead + 1 == op && s.status.lastValue == active) {
                slept = true;
                // A repeated poll that would see the same bit: sleep until the bit changes.
                std::uint64_t edge = vpc::nextRetraceEdge(s.clock.time);
                vpc::sleepUntil(edge, false);
                s.clock.time = edge;
                active = !active;
            }
            s.status.lastRead = op;
            s.status.lastValue = active;
            s.attribute.dataNext = false;
            result = static_cast<std::uint8_t>(active ? 0x09 : 0x00);
            break;
        }
        case 0x3C9:
            result = s.dac.entries[s.dac.readIndex][s.dac.readComponent];
            if (++s.dac.readComponent == 3) {
                s.dac.readComponent = 0;
                ++s.dac.readIndex;
            }
            break;
        case 0x61: result = s.speaker.portB; break;
        case 0x3D5: result = s.crtc.index < sizeof s.crtc.registers ? s.crtc.registers[s.crtc.index] : 0xFF; break;
        case 0x3C1: result = (s.attribute.index & 0x1F) == 0x10 ? s.attribute.modeControl : 0; break;
        case 0x3C5: result = (s.sequencer.index & 0x07) == 0x01 ? s.sequencer.clocking : 0; break;
        default: break;
    }
    // A status read may belong to a still pass; other reads end one.
    if (port == 0x3DA) vpc::notePassStep(vpc::kStepStatusRead, result, slept ? 1 : 0, slept);
    else vpc::taintPass();
    vpc::spendTime(vpc::pacedNs(kPortAccessNs));  // not an operation of its own: a poll right after still repeats
    return result;
}

std::uint8_t getVideoMode() {
    vpc::enter();
    return state().video.mode;
}

void setVideoMode(std::uint8_t mode) {
    vpc::enter();
    std::uint8_t m = (mode == 0x13) ? 0x13 : 3;
    vpc::endView();  // a mode set ends what the viewer showed; it resets the registers anyway
    if (m == 0x13) vpc::notePace(vpc::Pace::Show);  // a noise burst begins
    vpc::resetVideo(m);
    vpc::syncCursorLocation();
    machine::trace(TraceKind::Mode, m);
}

void setCursorShape(std::uint8_t start, std::uint8_t end) {
    vpc::enter();
    vpc::State& s = state();
    machine::trace(TraceKind::Cursor, start, end);
    if (start & 0x20) {
        s.crtc.registers[crtc::kCursorStart] = static_cast<std::uint8_t>(start & 0x3F);
        s.crtc.registers[crtc::kCursorEnd] = end;
        return;
    }
    // The BIOS's cursor emulation: shapes given for an 8-line cell are moved to the 16-line cell.
    std::uint8_t a = start & 0x1F, b = end & 0x1F;
    if (a <= 7 && b <= 7) {
        a = static_cast<std::uint8_t>(a + 7);
        b = static_cast<std::uint8_t>(b + 7);
    }
    s.crtc.registers[crtc::kCursorStart] = a > 15 ? 15 : a;
    s.crtc.registers[crtc::kCursorEnd] = b > 15 ? 15 : b;
}

void setDacEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    machine::trace(TraceKind::Dac, index, red, green, blue);
    portOut8(0x3C8, index);
    portOut8(0x3C9, red);
    portOut8(0x3C9, green);
    portOut8(0x3C9, blue);
}

void crtcWrite(std::uint8_t index, std::uint8_t value) {
    machine::trace(TraceKind::Crtc, index, value);
    portOut16(0x3D4, static_cast<std::uint16_t>(index | (value << 8)));
}

bool retraceActive() { return (portIn8(0x3DA) & 0x08) != 0; }

std::int32_t characterHeight() { return (state().crtc.registers[crtc::kMaximumScanLine] & 0x1F) + 1; }

namespace machine {

bool loadFont(const std::uint8_t* glyphs, int height, int count) {
    if (glyphs == nullptr || height < 1 || height > 32 || (count != 256 && count != 512)) return false;
    vpc::State::Glyphs& g = state().glyphs;
    g.font.load(glyphs, height, count, g.nextSerial++);
    g.rom = false;
    vpc::setCellHeight(height);
    return true;
}

void restoreFont() {
    vpc::State::Glyphs& g = state().glyphs;
    if (!g.rom) {
        g.font.load(font8x16, 16, 256, g.nextSerial++);
        g.rom = true;
    }
    vpc::setCellHeight(16);
}

}  // namespace machine

}  // namespace ansilink
