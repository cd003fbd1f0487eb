// The PC speaker through PIT channel 2 and port 0x61, the millisecond delay and the program's
// random generator (a 32-bit linear congruential generator from seed 0).
#include "platform/machine_state.h"
#include "platform/pc.h"

namespace ansilink {

namespace {
std::uint32_t randomSeed = 0;
}

namespace vpc {
void resetRandomSeed() { randomSeed = 0; }
}  // namespace vpc

void sound(std::uint16_t hz) {
    if (hz < 19) return;
    machine::trace(TraceKind::Sound, hz);
    std::uint8_t b = portIn8(0x61);
    if ((b & 3) == 0) {
        portOut8(0x61, static_cast<std::uint8_t>(b | 3));
        portOut8(0x43, 0xB6);
    }
    std::uint16_t divisor = static_cast<std::uint16_t>(1193181u / hz);
    portOut8(0x42, static_cast<std::uint8_t>(divisor & 0xFF));
    portOut8(0x42, static_cast<std::uint8_t>(divisor >> 8));
}

void noSound() {
    machine::trace(TraceKind::NoSound);
    std::uint8_t b = portIn8(0x61);
    portOut8(0x61, static_cast<std::uint8_t>(b & 0xFC));
}

void delay(std::uint16_t ms) {
    vpc::enter();
    if (vpc::state().quick.pace == vpc::Pace::Input) vpc::notePace(vpc::Pace::Show);
    std::uint64_t target = vpc::now() + vpc::pacedNs(static_cast<std::uint64_t>(ms) * 1000000ull);
    vpc::sleepUntil(target, false);
}

std::uint16_t random(std::uint16_t n) {
    randomSeed = randomSeed * 134775813u + 1u;
    std::uint16_t r = static_cast<std::uint16_t>((static_cast<std::uint64_t>(randomSeed) * n) >> 32);
    vpc::enter();
    vpc::spendTime(vpc::pacedNs(kRandomDrawNs));
    return r;
}

}  // namespace ansilink
