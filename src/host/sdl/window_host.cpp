// The window host's event loop: the program on its own thread with the real clock, the window and
// its events on this one, sound on SDL's audio thread. Frames arrive from the machine at the end of
// each vertical retrace (70.086 Hz) and are presented at once (window_presenter.cpp); on a display
// with another refresh rate the newest finished frame is the one shown. Nothing here polls: the
// loop blocks in waitFrame, or on the window's events while the picture holds still.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/audio/audio.h"
#include "host/browser_pointer.h"
#include "host/host.h"
#include "host/program_thread.h"
#include "host/sauce_info.h"
#include "host/sdl/key_map.h"
#include "host/sdl/window_presenter.h"
#include "platform/compat.h"

namespace ansilink {

namespace {

// --frame-log=FILE: present times for checking the pacing, one line per frame taken from the
// machine (bench/window_pacing.sh, bench/window_start.sh).
struct FrameLog {
    std::FILE* file = nullptr;
    void open(const std::string& path) {
        if (path.empty()) return;
        file = std::fopen(path.c_str(), "w");
        if (file) std::fputs("# frame virtual_ns presented_host_ns presented taken_host_ns sent_host_ns\n", file);
    }
    // takenNs: when waitFrame handed the frame over; sentNs: when the drawn picture was handed to
    // the display (0 when nothing was presented); hostNs: when its present returned.
    void add(const Frame& frame, std::uint64_t hostNs, bool presented, std::uint64_t takenNs, std::uint64_t sentNs) {
        if (file)
            std::fprintf(file, "%llu %llu %llu %d %llu %llu\n", static_cast<unsigned long long>(frame.number),
                         static_cast<unsigned long long>(frame.timeNs), static_cast<unsigned long long>(hostNs),
                         presented ? 1 : 0, static_cast<unsigned long long>(takenNs),
                         static_cast<unsigned long long>(presented ? sentNs : 0));
    }
    // The picture holds still after this frame (the program is parked): the frames up to the
    // next one logged look the same and are not taken.
    void still(std::uint64_t number) {
        if (file && number != lastStill) std::fprintf(file, "# still %llu\n", static_cast<unsigned long long>(number));
        lastStill = number;
    }
    std::uint64_t lastStill = ~0ull;
    ~FrameLog() {
        if (file) std::fclose(file);
    }
};

// The program's moving on (and its end) wakes this thread from an idle sleep in
// SDL_WaitEventTimeout.
void pushWake(void* context) {
    SDL_Event event{};
    event.type = *static_cast<Uint32*>(context);
    SDL_PushEvent(&event);
}

// The program publishes the frames at the retrace edges: its wake-ups must not queue behind other
// work on a busy machine (a raised priority where the system grants one).
void raisePriority() { SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH); }

// One run of the window host, in its steps: setUp starts the sound and the program and opens the
// window; each turn of the loop takes the window's events (takeEvent) and then either sleeps while
// the picture holds still or shows the next frame (showFrame); tearDown ends the program and
// closes the window. A run whose window cannot be opened ends in setUp.
class WindowHost {
public:
    explicit WindowHost(const HostOptions& options) : options_(options) {}

    // The exit status when the run ends before it began (no window), else -1.
    int setUp();
    void run();
    int tearDown();

private:
    void takeEvent(const SDL_Event& e);
    static void typeKeys(const PointerKey* keys, int n) {
        for (int i = 0; i < n; ++i) machine::pushKey(keys[i].character, keys[i].scanCode);
    }
    void showFrame();
    void updateTitle();
    // No window after all: the program ends before anything else is tried.
    void endProgram() {
        program_.stop();
        closeLiveAudio();
    }

    const HostOptions& options_;
    Uint32 wakeEvent_ = 0;
    ProgramThread program_;
    std::unique_ptr<WindowPresenter> window_;
    FrameLog log_;
    std::unique_ptr<Frame> frame_ = std::make_unique<Frame>();
    std::unique_ptr<Frame> shown_ = std::make_unique<Frame>();
    bool haveShown_ = false;
    bool dirty_ = false;
    bool closed_ = false;
    std::uint64_t lastNumber_ = 0;
    BrowserPointer pointer_;
    // The title follows what is shown: the browser's folder, or the picture and its SAUCE.
    std::uint64_t titleSerial_ = ~0ull;
};

int WindowHost::setUp() {
    // Leave the desktop's compositor on: it is what keeps a windowed picture from tearing.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Sound first, so that the program's first sounds find it; then the program, whose frame clock
    // (a frame every 14.3 ms) runs while the display is opened and the window made, so that the
    // window's first picture is the program's newest frame rather than one due only after it.
    openLiveAudio(options_.mute, options_.volume);
    wakeEvent_ = SDL_RegisterEvents(1);
    program_.start(options_, pushWake, &wakeEvent_, raisePriority);

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "ansilink: no window: %s\n", SDL_GetError());
        endProgram();
        SDL_Quit();
        if (options_.host == HostKind::Auto && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
            return runTerminalHost(options_);
        return 1;
    }
    window_ = std::make_unique<WindowPresenter>(options_);
    std::string error;
    if (!window_->open(error)) {
        endProgram();
        window_.reset();
        SDL_Quit();
        std::fprintf(stderr, "ansilink: no window: %s\n", error.c_str());
        return 1;
    }
    SDL_StartTextInput();
    // This thread presents the frames as they come; like the program's thread, it uses little CPU
    // but has to run on time.
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    log_.open(options_.frameLog);
    return -1;
}

void WindowHost::takeEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT: closed_ = true; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                window_->invalidate();
                dirty_ = true;
            }
            break;
        case SDL_KEYDOWN: {
            const SDL_Keycode key = e.key.keysym.sym;
            const Uint16 mod = e.key.keysym.mod;
            if (key == SDLK_F11 || ((mod & KMOD_ALT) && (key == SDLK_RETURN || key == SDLK_KP_ENTER))) {
                if (!e.key.repeat) window_->toggleFullScreen();
                dirty_ = true;
                break;
            }
            PcKey k;
            if (mapKeyPress(key, mod, k)) machine::pushKey(k.character, k.scanCode);
            break;
        }
        case SDL_TEXTINPUT: {
            PcKey keys[32];
            const int n = mapText(e.text.text, keys, 32);
            for (int i = 0; i < n; ++i) machine::pushKey(keys[i].character, keys[i].scanCode);
            break;
        }
        case SDL_MOUSEWHEEL: {
            int notches = e.wheel.y;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
            PointerKey keys[BrowserPointer::kMaxKeys];
            typeKeys(keys, BrowserPointer::wheel(notches, keys));
            // The horizontal wheel pans a picture (Left and Right; the browser has no use for them).
            int sideways = e.wheel.x;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) sideways = -sideways;
            if (sideways != 0 && compat::shown().viewing) typeKeys(keys, BrowserPointer::sideWheel(sideways, keys));
            break;
        }
        case SDL_MOUSEBUTTONDOWN: {
            int column = 0, row = 0;
            if (e.button.button != SDL_BUTTON_LEFT || !haveShown_ || !window_->cellAt(e.button.x, e.button.y, column, row))
                break;
            PointerKey keys[BrowserPointer::kMaxKeys];
            typeKeys(keys, pointer_.press(*shown_, column, row, steadyNs() / 1000000, keys));
            break;
        }
        default: break;
    }
}

void WindowHost::updateTitle() {
    if (compat::shownSerial() == titleSerial_) return;
    const compat::Shown now = compat::shown();
    titleSerial_ = now.serial;
    window_->setTitle(titleFor(now, false));
}

// The next frame from the machine (waiting up to 15 ms for it), drawn and presented when it shows
// something new or the window needs its picture again.
void WindowHost::showFrame() {
    if (machine::waitFrame(*frame_, lastNumber_, 15)) {
        const std::uint64_t takenNs = steadyNs();
        lastNumber_ = frame_->number;
        const bool changed = !haveShown_ || !sameDisplay(*frame_, *shown_);
        bool visible = false;
        if (changed) {
            visible = window_->upload(*frame_);
            std::swap(frame_, shown_);
            haveShown_ = true;
        }
        const Frame& current = changed ? *shown_ : *frame_;
        const bool presented = visible || dirty_;
        if (presented) {
            window_->present();
            dirty_ = false;
        }
        log_.add(current, steadyNs(), presented, takenNs, window_->sentNs());
    } else if (dirty_) {
        window_->present();
        dirty_ = false;
    }
}

void WindowHost::run() {
    while (!closed_) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) takeEvent(e);
        if (closed_ || program_.finished()) break;
        updateTitle();
        // While the program waits for a key and the picture holds still, sleep on the window's own
        // events (keys, exposure, the program moving on) until the picture next changes.
        const int stillMs = dirty_ ? -1 : machine::msUntilFrameChange(lastNumber_);
        if (stillMs > 0) {
            log_.still(lastNumber_);
            if (SDL_WaitEventTimeout(&e, stillMs)) takeEvent(e);
            continue;
        }
        showFrame();
    }
}

int WindowHost::tearDown() {
    int exitCode = 0;
    if (closed_) {
        // Closing the window ends the run at once and quietly.
        if (!program_.stop(2000)) {
            closeLiveAudio();
            std::fflush(nullptr);
            std::_Exit(0);
        }
    } else {
        exitCode = program_.join();
    }
    closeLiveAudio();
    window_.reset();
    SDL_Quit();
    // A run that ends by itself leaves its last words (the credit line) on the terminal it was
    // started from, as the PC's screen would keep them once the window has gone.
    if (!closed_) leaveLastScreen();
    return exitCode;
}

}  // namespace

int runSdlWindowHost(const HostOptions& options) {
    WindowHost host(options);
    if (const int early = host.setUp(); early >= 0) return early;
    host.run();
    return host.tearDown();
}

}  // namespace ansilink
