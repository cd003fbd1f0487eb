// The web page's host: the program runs on the page's only thread, in WebAssembly, on the real
// clock. Where the virtual PC waits (a delay, the retrace, a key) it calls the wait hook, which
// hands the thread back to the browser through Asyncify until the page resumes it: at the time
// the wait ends (a timer), at a display refresh that finds the time passed, or at once when a key
// arrives. The page (web/ansilink.js) asks for the newest frame at every display refresh, for
// sound block by block, and feeds keys in; these calls run while the program is suspended.
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "assets/assets.h"
#include "host/audio/audio.h"
#include "host/audio/music_recording.h"
#include "host/audio/renderer.h"
#include "host/web/web_host.h"
#include "host/host.h"
#include "host/render/vga_render.h"
#include "platform/compat.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/scan_codes.h"

// The page's side of a wait: suspends the program (Asyncify) until the page calls wakeUp.
EM_JS(void, ansilinkWebWait, (double ms), {
    Asyncify.handleSleep(function(wakeUp) { Module.ansilinkWait(ms, wakeUp); });
});

namespace ansilink {

namespace {

struct Web {
    HostOptions options;
    bool running = false;
    Frame frame;
    std::uint64_t shownNumber = ~0ull;
    vga::Image image, next;
    std::vector<std::uint32_t> rgba;  // the image as the canvas takes it: R, G, B, A bytes
    std::unique_ptr<audio::Renderer> renderer;
    std::vector<SoundEvent> events = std::vector<SoundEvent>(4096);
    std::vector<std::int16_t> samples;
    std::vector<std::int16_t> music;  // the music's recording, kept while the page lives
};

Web web;

void waitHook(std::uint64_t ns) {
    // Muted, nobody takes the sound: its events go as they come.
    if (web.options.mute) while (machine::drainSoundEvents(web.events.data(), web.events.size()) == web.events.size()) {}
    ansilinkWebWait(ns == machine::kUntilKeyOrStop ? -1.0 : static_cast<double>(ns) / 1e6);
}

}  // namespace

// "ansilink" and the words of `args`, one a line.
std::vector<std::string> webWords(const char* args) {
    std::vector<std::string> words{"ansilink"};
    for (const char* p = args; *p;) {
        const char* end = p;
        while (*end && *end != '\n') ++end;
        words.emplace_back(p, end);
        p = *end ? end + 1 : end;
    }
    return words;
}

// The host options of the words, applied as main applies them; false (said on standard error)
// when they are wrong.
bool webOptions(std::vector<std::string>& words, HostOptions& options) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    options = parseHostOptions(static_cast<int>(words.size()), argv.data());
    if (!options.error.empty()) {
        std::fprintf(stderr, "ansilink: %s\n", options.error.c_str());
        return false;
    }
    compat::configure(compatSettings(options));
    setHomeFolder(options.environment.home);
    return true;
}

namespace {

std::uint64_t elapsedNs() { return machine::realClockNs(); }

}  // namespace

}  // namespace ansilink

using namespace ansilink;

extern "C" {

// The music's recording (mono 16-bit at 48 kHz) and the frame its repeat goes back to; the page
// decodes it before the run starts. The bytes are copied.
EMSCRIPTEN_KEEPALIVE void web_set_music(const std::int16_t* samples, int frames, int loopStart) {
    web.music.assign(samples, samples + frames);
    music::setRecording(music::Recording{web.music.data(), web.music.size(), static_cast<std::size_t>(loopStart), kAudioRate});
}

// Runs the whole program with the host options in `args` (one word a line, as the command line
// gives them); returns its exit status when it ends (the page sees a promise).
EMSCRIPTEN_KEEPALIVE int web_run(const char* args) {
    std::vector<std::string> words = webWords(args);
    if (!webOptions(words, web.options)) return 2;
    machine::setWaitHook(waitHook);
    web.renderer = std::make_unique<audio::Renderer>(kAudioRate);
    web.renderer->setVolume(web.options.volume / 100.0);
    web.running = true;
    int code = runWholeProgram(ClockKind::Real, web.options);
    web.running = false;
    return code;
}

EMSCRIPTEN_KEEPALIVE int web_running() { return web.running ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE void web_key(int character, int scanCode) {
    machine::pushKey(static_cast<std::uint8_t>(character), static_cast<std::uint8_t>(scanCode));
}

// A printable character typed (ASCII), with the scan code of its key on a US keyboard.
EMSCRIPTEN_KEEPALIVE void web_type(int character) {
    const std::uint8_t scanCode = scan::ofCharacter(static_cast<std::uint8_t>(character));
    if (scanCode != 0) machine::pushKey(static_cast<std::uint8_t>(character), scanCode);
}

// Whether the program waits for a key now (the tests wait for it).
EMSCRIPTEN_KEEPALIVE int web_waiting() { return machine::waitingForKey() ? 1 : 0; }

// Takes the newest frame; when it differs from the one shown, draws it into the RGBA image and
// returns 1 (0: nothing new). web_pixels, web_width and web_height then describe the image.
EMSCRIPTEN_KEEPALIVE int web_frame() {
    if (!machine::latestFrame(web.frame, web.shownNumber == ~0ull ? 0 : web.shownNumber) &&
        web.shownNumber != ~0ull)
        return 0;
    if (web.frame.number == web.shownNumber) return 0;
    web.shownNumber = web.frame.number;
    const int fontWidth = web.options.fontWidthGiven ? web.options.fontWidth : web.frame.characterWidth == 8 ? 8 : 9;
    // A frame that looks as the last one did (the number moves on while a picture stands still)
    // is not drawn again.
    vga::renderFrame(web.frame, fontWidth, web.next);
    if (web.next.width == web.image.width && web.next.height == web.image.height && web.next.pixels == web.image.pixels)
        return 0;
    std::swap(web.next, web.image);
    web.rgba.resize(web.image.pixels.size());
    for (std::size_t i = 0; i < web.image.pixels.size(); ++i) {
        const std::uint32_t p = web.image.pixels[i];  // 0xFFRRGGBB
        web.rgba[i] = 0xFF000000u | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
    }
    return 1;
}

// The characters and attributes of the frame drawn last (26 rows of 160 bytes from the display
// start), for the tests.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_text() { return web.frame.text; }
EMSCRIPTEN_KEEPALIVE const std::uint32_t* web_pixels() { return web.rgba.data(); }
EMSCRIPTEN_KEEPALIVE int web_width() { return web.image.width; }
EMSCRIPTEN_KEEPALIVE int web_height() { return web.image.height; }
EMSCRIPTEN_KEEPALIVE int web_mode() { return web.frame.mode; }
// The number of the frame drawn last, and of the newest one due by the clock now: the display is
// current while they are equal.
EMSCRIPTEN_KEEPALIVE double web_shown_frame() { return static_cast<double>(web.shownNumber); }
EMSCRIPTEN_KEEPALIVE double web_due_frame() {
    const std::uint64_t t = elapsedNs();
    return t < kFramePeriodNs ? 0.0 : static_cast<double>(t / kFramePeriodNs);
}
// Milliseconds the picture holds still after the frame shown (-1: frames change at every edge;
// 1000: nothing changes until a key).
EMSCRIPTEN_KEEPALIVE int web_still_ms() { return machine::msUntilFrameChange(web.shownNumber); }

// Sound up to the clock's now: the samples since the last call (mono 16-bit, 48 kHz) at
// web_samples(); returns how many. The page plays each block at its place on the audio clock.
EMSCRIPTEN_KEEPALIVE int web_audio() {
    web.samples.clear();
    if (!web.renderer) return 0;
    for (;;) {
        std::size_t n = machine::drainSoundEvents(web.events.data(), web.events.size());
        for (std::size_t i = 0; i < n; ++i) web.renderer->push(web.events[i]);
        if (n < web.events.size()) break;
    }
    const std::uint64_t end = elapsedNs() / 1000 * kAudioRate / 1000000;
    if (end <= web.renderer->position()) return 0;
    const int frames = static_cast<int>(std::min<std::uint64_t>(end - web.renderer->position(), kAudioRate));
    web.samples.resize(static_cast<std::size_t>(frames));
    web.renderer->render(web.samples.data(), frames);
    return frames;
}
EMSCRIPTEN_KEEPALIVE const std::int16_t* web_samples() { return web.samples.data(); }
EMSCRIPTEN_KEEPALIVE double web_audio_position() { return static_cast<double>(web.renderer ? web.renderer->position() : 0); }

}  // extern "C"

