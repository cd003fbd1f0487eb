// The VGA and the BIOS video services: modes 3 and 0x13, the DAC (ports 0x3C7-0x3C9), the CRT
// controller (0x3D4/0x3D5: start address, preset row scan, cursor shape and location), the input
// status register (0x3DA) whose bit 3 is the vertical retrace, and the two registers that shape
// text besides: the attribute controller's mode control (0x3C0/0x3C1, register 0x10, bit 3 blink)
// and the sequencer's clocking mode (0x3C4/0x3C5, register 0x01, bit 0 8-dot characters). Also the
// I/O port dispatch.
#include <cstring>

#include "platform/machine_state.h"
#include "platform/pc.h"

namespace ansilink {

namespace vpc {

void loadDefaultPalette(std::uint8_t dac[256][3]) {
    // 0-15: the sixteen colours; 16-31: a grey ramp; 32-247: hues at three intensities and three
    // saturations; 248-255: black. (The text colours reach the DAC through the attribute palette.)
    static const std::uint8_t ega[16][3] = {
        {0, 0, 0}, {0, 0, 42}, {0, 42, 0}, {0, 42, 42}, {42, 0, 0}, {42, 0, 42}, {42, 21, 0}, {42, 42, 42},
        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    std::memset(dac, 0, 256 * 3);
    // Mode 3's attribute palette points colours 6 and 8-15 at entries 0x14 and 0x38-0x3F.
    static const std::uint8_t textIndex[16] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    for (int i = 0; i < 16; ++i) std::memcpy(dac[i], ega[i], 3);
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
    for (int i = 0; i < 16; ++i) std::memcpy(dac[textIndex[i]], ega[i], 3);
}

void resetVideo(std::uint8_t mode) {
    State& s = state();
    s.mode = mode;
    if (mode == 0x13) {
        std::memset(graphicsPage, 0, sizeof graphicsPage);
    } else {
        for (std::uint32_t i = 0; i < kTextPageBytes; i += 2) {
            textPage.bytes[i] = 0x20;
            textPage.bytes[i + 1] = 0x07;
        }
    }
    loadDefaultPalette(s.dac);
    s.dacWriteIndex = s.dacComponent = s.dacReadIndex = s.dacReadComponent = 0;
    std::memset(s.crtc, 0, sizeof s.crtc);
    s.crtc[0x09] = mode == 0x13 ? 0x41 : 0x4F;  // maximum scan line: 16-line text cells
    s.crtc[0x0A] = mode == 0x13 ? 0x20 : 13;   // cursor start (hidden in graphics)
    s.crtc[0x0B] = 14;
    // Mode 3: blink enabled, line graphics (the ninth dot of 0xC0-0xDF), 9-dot characters.
    // Mode 0x13: graphics, 256 colours, 8-dot clocks.
    s.attributeDataNext = false;
    s.attributeModeControl = mode == 0x13 ? 0x41 : 0x0C;
    s.sequencerClocking = mode == 0x13 ? 0x01 : 0x00;
    s.cursorColumn = 0;
    s.cursorRow = 0;
}

namespace {

void updateCursorLocation() {
    State& s = state();
    std::uint16_t a = static_cast<std::uint16_t>(s.cursorRow * 80 + s.cursorColumn);
    s.crtc[0x0E] = static_cast<std::uint8_t>(a >> 8);
    s.crtc[0x0F] = static_cast<std::uint8_t>(a & 0xFF);
}

void speakerPortWrite(std::uint16_t port, std::uint8_t value) {
    State& s = state();
    if (port == 0x61) {
        s.portB = value;
    } else if (port == 0x43) {
        s.pitControl = value;
        if ((value & 0xC0) == 0x80) s.pitLowNext = true;  // a control word for channel 2
    } else if (port == 0x42) {
        std::uint8_t access = (s.pitControl >> 4) & 3;
        if (access == 3) {
            if (s.pitLowNext) s.pitCount = static_cast<std::uint16_t>((s.pitCount & 0xFF00) | value);
            else s.pitCount = static_cast<std::uint16_t>((s.pitCount & 0x00FF) | (value << 8));
            s.pitLowNext = !s.pitLowNext;
        } else if (access == 1) {
            s.pitCount = value;
        } else if (access == 2) {
            s.pitCount = static_cast<std::uint16_t>(value << 8);
        }
    }
    queueSound(port, value);
}

void crtcRegisterWrite(std::uint8_t index, std::uint8_t value) {
    State& s = state();
    if (index < sizeof s.crtc) s.crtc[index] = value;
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
            s.dacWriteIndex = value;
            s.dacComponent = 0;
            break;
        case 0x3C7:
            s.dacReadIndex = value;
            s.dacReadComponent = 0;
            break;
        case 0x3C9:
            s.dac[s.dacWriteIndex][s.dacComponent] = value & 0x3F;
            if (++s.dacComponent == 3) {
                s.dacComponent = 0;
                ++s.dacWriteIndex;
            }
            break;
        case 0x3D4: s.crtcIndex = value; break;
        case 0x3D5: vpc::crtcRegisterWrite(s.crtcIndex, value); break;
        case 0x3C0:
            // One port for index and data, told apart by a flip-flop that a read of 0x3DA resets.
            if (!s.attributeDataNext) s.attributeIndex = value & 0x3F;
            else if ((s.attributeIndex & 0x1F) == 0x10) s.attributeModeControl = value;
            s.attributeDataNext = !s.attributeDataNext;
            break;
        case 0x3C4: s.sequencerIndex = value; break;
        case 0x3C5:
            if ((s.sequencerIndex & 0x07) == 0x01) s.sequencerClocking = value;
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
        s.crtcIndex = static_cast<std::uint8_t>(value & 0xFF);
        vpc::crtcRegisterWrite(s.crtcIndex, static_cast<std::uint8_t>(value >> 8));
        vpc::spendTime(vpc::pacedNs(kPortAccessNs));
        return;
    }
    portOut8(port, static_cast<std::uint8_t>(value & 0xFF));
    portOut8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t portIn8(std::uint16_t port) {
    vpc::State& s = state();
    if (s.stop.load(std::memory_order_relaxed)) vpc::throwStop();
    std::uint64_t op = ++s.operation;
    vpc::catchUp(vpc::now());
    std::uint8_t result = 0xFF;
    bool slept = false;
    switch (port) {
        case 0x3DA: {
            vpc::notePace(vpc::Pace::Input);
            bool active = vpc::inRetrace(vpc::now());
            if (s.lastStatusRead + 1 == op && s.lastStatusValue == active) {
                slept = true;
                // A repeated poll that would see the same bit: sleep until the bit changes.
                std::uint64_t edge = vpc::nextRetraceEdge(s.time);
                vpc::sleepUntil(edge, false);
                s.time = edge;
                active = !active;
            }
            s.lastStatusRead = op;
            s.lastStatusValue = active;
            s.attributeDataNext = false;
            result = static_cast<std::uint8_t>(active ? 0x09 : 0x00);
            break;
        }
        case 0x3C9:
            result = s.dac[s.dacReadIndex][s.dacReadComponent];
            if (++s.dacReadComponent == 3) {
                s.dacReadComponent = 0;
                ++s.dacReadIndex;
            }
            break;
        case 0x61: result = s.portB; break;
        case 0x3D5: result = s.crtcIndex < sizeof s.crtc ? s.crtc[s.crtcIndex] : 0xFF; break;
        case 0x3C1: result = (s.attributeIndex & 0x1F) == 0x10 ? s.attributeModeControl : 0; break;
        case 0x3C5: result = (s.sequencerIndex & 0x07) == 0x01 ? s.sequencerClocking : 0; break;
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
    return state().mode;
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
        s.crtc[0x0A] = static_cast<std::uint8_t>(start & 0x3F);
        s.crtc[0x0B] = end;
        return;
    }
    // The BIOS's cursor emulation: shapes given for an 8-line cell are moved to the 16-line cell.
    std::uint8_t a = start & 0x1F, b = end & 0x1F;
    if (a <= 7 && b <= 7) {
        a = static_cast<std::uint8_t>(a + 7);
        b = static_cast<std::uint8_t>(b + 7);
    }
    s.crtc[0x0A] = a > 15 ? 15 : a;
    s.crtc[0x0B] = b > 15 ? 15 : b;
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

}  // namespace ansilink
