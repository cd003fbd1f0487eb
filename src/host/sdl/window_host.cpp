// The window host: the program on its own thread with the real clock, the window and its events on
// this one, sound on SDL's audio thread. Frames arrive from the machine at the end of each vertical
// retrace (70.086 Hz) and are presented at once; on a display with another refresh rate the
// newest finished frame is the one shown. Nothing here polls: the loop blocks in waitFrame.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "assets/assets.h"
#include "host/audio/audio.h"
#include "host/host.h"
#include "host/sdl/key_map.h"
#include "host/sdl/vga_render.h"

namespace ansilink {

namespace {

constexpr int kDisplayWidth = 720;         // the VGA's text-mode width, the window's unit
constexpr int kSquareHeight = 400;         // square pixels
constexpr int kMonitorHeight = 540;        // 720 x 400 stretched to the 4:3 of a VGA monitor

std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Whether two frames look the same on the screen, so an unchanged screen is not drawn again.
bool sameDisplay(const Frame& a, const Frame& b) {
    if (a.mode != b.mode || std::memcmp(a.dac, b.dac, sizeof a.dac) != 0) return false;
    if (a.mode == 0x13) return std::memcmp(a.pixels, b.pixels, sizeof a.pixels) == 0;
    if (std::memcmp(a.text, b.text, sizeof a.text) != 0 || a.presetRowScan != b.presetRowScan ||
        a.blinkEnabled != b.blinkEnabled || std::memcmp(a.attributePalette, b.attributePalette, 16) != 0 ||
        a.cursorVisible != b.cursorVisible)
        return false;
    if (a.cursorVisible &&
        (a.cursorBlinkOn != b.cursorBlinkOn || a.cursorRow != b.cursorRow || a.cursorColumn != b.cursorColumn ||
         a.cursorStartLine != b.cursorStartLine || a.cursorEndLine != b.cursorEndLine))
        return false;
    if (a.blinkEnabled && a.blinkOn != b.blinkOn) {
        for (int i = 1; i < kFrameTextRows * kTextColumns * 2; i += 2)
            if (a.text[i] & 0x80) return false;
    }
    return true;
}

// Present times for checking the pacing: one line per frame taken from the machine.
struct FrameLog {
    std::FILE* file = nullptr;
    void open() {
        const char* path = std::getenv("ANSILINK_FRAME_LOG");
        if (path && *path) {
            file = std::fopen(path, "w");
            if (file) std::fputs("# frame virtual_ns presented_host_ns presented taken_host_ns\n", file);
        }
    }
    // takenNs: when waitFrame handed the frame over; hostNs: when its present returned.
    void add(const Frame& frame, std::uint64_t hostNs, bool presented, std::uint64_t takenNs) {
        if (file)
            std::fprintf(file, "%llu %llu %llu %d %llu\n", static_cast<unsigned long long>(frame.number),
                         static_cast<unsigned long long>(frame.timeNs), static_cast<unsigned long long>(hostNs),
                         presented ? 1 : 0, static_cast<unsigned long long>(takenNs));
    }
    ~FrameLog() {
        if (file) std::fclose(file);
    }
};

// Whether an OpenGL renderer runs on a software rasteriser rather than a graphics card.
bool onSoftwareGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!getString) return false;
    const auto* name = reinterpret_cast<const char*>(getString(0x1F01));  // GL_RENDERER
    if (!name) return false;
    return std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") || std::strstr(name, "swrast") ||
           std::strstr(name, "Software Rasterizer");
}

class Window {
public:
    explicit Window(const HostOptions& options) : aspect_(options.aspect), scale_(options.scale) {}
    ~Window() {
        if (sharp_) SDL_DestroyTexture(sharp_);
        if (text_) SDL_DestroyTexture(text_);
        if (graphics_) SDL_DestroyTexture(graphics_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }

    bool open(std::string& error) {
        const int unitHeight = aspect_ ? kMonitorHeight : kSquareHeight;
        if (scale_ <= 0) {
            // The largest whole scale that leaves a margin on the desktop.
            SDL_Rect usable{0, 0, 1024, 768};
            SDL_GetDisplayUsableBounds(0, &usable);
            scale_ = std::max(1, std::min(usable.w * 9 / 10 / kDisplayWidth, usable.h * 9 / 10 / unitHeight));
        }
        window_ = SDL_CreateWindow("ansilink", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kDisplayWidth * scale_,
                                   unitHeight * scale_, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) {
            error = SDL_GetError();
            return false;
        }
        SDL_SetWindowMinimumSize(window_, kDisplayWidth / 4, unitHeight / 4);
        // Presents wait for the display's vertical blank, so no frame tears. A display that reports
        // no refresh rate (a virtual one such as Xvfb) has no scan-out to tear against, and SDL would
        // only imitate a 60 Hz blank with a timer, dropping frames of the 70 Hz picture.
        SDL_DisplayMode mode{};
        const bool vsync = SDL_GetCurrentDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(window_)), &mode) == 0 &&
                           mode.refresh_rate > 0;
        const Uint32 flags = vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
        renderer_ = SDL_CreateRenderer(window_, -1, flags);
        if (renderer_ && onSoftwareGl(renderer_) && !SDL_GetHint(SDL_HINT_RENDER_DRIVER)) {
            // OpenGL drawn by a CPU rasteriser (llvmpipe and the like) spends many times the CPU of
            // SDL's own software blitter on copying one texture a frame.
            for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
                SDL_RendererInfo info;
                if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, "software") == 0) {
                    SDL_DestroyRenderer(renderer_);
                    // The window's own frame buffer, not one emulated through that same OpenGL.
                    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
                    renderer_ = SDL_CreateRenderer(window_, i, flags);
                    break;
                }
            }
        }
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) {
            error = SDL_GetError();
            return false;
        }
        text_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kDisplayWidth,
                                  vga::kTextLines);
        graphics_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      vga::kGraphicsWidth, vga::kGraphicsHeight);
        if (!text_ || !graphics_) {
            error = SDL_GetError();
            return false;
        }
        SDL_SetTextureScaleMode(text_, SDL_ScaleModeNearest);
        SDL_SetTextureScaleMode(graphics_, SDL_ScaleModeNearest);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderPresent(renderer_);
        return true;
    }

    void toggleFullScreen() {
        const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    }

    // Draws a frame into its texture.
    void upload(const Frame& frame) {
        vga::renderFrame(frame, font8x16, 9, image_);
        current_ = frame.mode == 0x13 ? graphics_ : text_;
        SDL_UpdateTexture(current_, nullptr, image_.pixels.data(), image_.width * 4);
        sharpValid_ = false;
    }

    // Shows the current texture, letterboxed in the window's shape.
    void present() {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (current_) {
            SDL_Rect box = displayBox();
            SDL_Rect dst = box;
            int srcW = kDisplayWidth, srcH = vga::kTextLines;
            if (current_ == graphics_) {
                srcW = vga::kGraphicsWidth;
                srcH = vga::kGraphicsHeight;
                // With square pixels the mode 0x13 picture is 640 dots wide in the 720-dot screen.
                if (!aspect_) {
                    dst.w = box.w * 640 / kDisplayWidth;
                    dst.x = box.x + (box.w - dst.w) / 2;
                }
            }
            copyScaled(current_, srcW, srcH, dst);
        }
        SDL_RenderPresent(renderer_);
    }

private:
    SDL_Rect displayBox() {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        const int unitHeight = aspect_ ? kMonitorHeight : kSquareHeight;
        SDL_Rect r;
        if (std::int64_t(w) * unitHeight <= std::int64_t(h) * kDisplayWidth) {
            r.w = w;
            r.h = static_cast<int>(std::int64_t(w) * unitHeight / kDisplayWidth);
        } else {
            r.h = h;
            r.w = static_cast<int>(std::int64_t(h) * kDisplayWidth / unitHeight);
        }
        r.x = (w - r.w) / 2;
        r.y = (h - r.h) / 2;
        return r;
    }

    // Whole multiples are copied dot for dot. Other sizes are first enlarged by whole numbers to at
    // least the target size and then smoothly reduced, so dots stay sharp and only their edges
    // blend, instead of rows of uneven height or an all-over blur.
    void copyScaled(SDL_Texture* source, int srcW, int srcH, const SDL_Rect& dst) {
        if (dst.w % srcW == 0 && dst.h % srcH == 0) {
            SDL_RenderCopy(renderer_, source, nullptr, &dst);
            return;
        }
        const int kx = (dst.w + srcW - 1) / srcW, ky = (dst.h + srcH - 1) / srcH;
        const int w = srcW * kx, h = srcH * ky;
        if (!sharp_ || sharpW_ != w || sharpH_ != h) {
            if (sharp_) SDL_DestroyTexture(sharp_);
            sharp_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
            sharpW_ = w;
            sharpH_ = h;
            sharpValid_ = false;
            if (sharp_) SDL_SetTextureScaleMode(sharp_, SDL_ScaleModeLinear);
        }
        if (!sharp_ || SDL_SetRenderTarget(renderer_, sharp_) != 0) {
            SDL_RenderCopy(renderer_, source, nullptr, &dst);
            return;
        }
        if (!sharpValid_ || sharpSource_ != source) {
            SDL_RenderCopy(renderer_, source, nullptr, nullptr);
            sharpValid_ = true;
            sharpSource_ = source;
        }
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_RenderCopy(renderer_, sharp_, nullptr, &dst);
    }

    bool aspect_;
    int scale_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* text_ = nullptr;
    SDL_Texture* graphics_ = nullptr;
    SDL_Texture* current_ = nullptr;
    SDL_Texture* sharp_ = nullptr;
    SDL_Texture* sharpSource_ = nullptr;
    int sharpW_ = 0, sharpH_ = 0;
    bool sharpValid_ = false;
    vga::Image image_;
};

// The program's thread and how it ended.
struct ProgramThread {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int exitCode = 0;
    Uint32 wakeEvent = 0;
    std::thread thread;

    void start(const std::vector<std::string>& args) {
        thread = std::thread([this, args] {
            int code;
            try {
                code = runWholeProgram(ClockKind::Real, args);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "ansilink: %s\n", e.what());
                code = 1;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
                exitCode = code;
            }
            ended.notify_all();
            SDL_Event event{};
            event.type = wakeEvent;
            SDL_PushEvent(&event);
        });
    }
    bool finished() {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
    // Waits for the program to end; false when it did not within the time given.
    bool waitEnd(int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
    }
};

}  // namespace

int runWindowHost(const HostOptions& options) {
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "ansilink: no window: %s\n", SDL_GetError());
        if (options.host == HostKind::Auto && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
            return runTerminalHost(options);
        return 1;
    }
    auto window = std::make_unique<Window>(options);
    std::string error;
    if (!window->open(error)) {
        window.reset();
        SDL_Quit();
        std::fprintf(stderr, "ansilink: no window: %s\n", error.c_str());
        return 1;
    }
    SDL_StartTextInput();
    FrameLog log;
    log.open();

    openLiveAudio(options.mute);
    ProgramThread program;
    program.wakeEvent = SDL_RegisterEvents(1);
    program.start(options.programArgs);

    auto frame = std::make_unique<Frame>();
    auto shown = std::make_unique<Frame>();
    bool haveShown = false;
    bool dirty = false;
    bool closed = false;
    std::uint64_t lastNumber = 0;
    while (!closed) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
                case SDL_QUIT: closed = true; break;
                case SDL_WINDOWEVENT:
                    if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                        dirty = true;
                    break;
                case SDL_KEYDOWN: {
                    const SDL_Keycode key = e.key.keysym.sym;
                    const Uint16 mod = e.key.keysym.mod;
                    if (key == SDLK_F11 || ((mod & KMOD_ALT) && (key == SDLK_RETURN || key == SDLK_KP_ENTER))) {
                        if (!e.key.repeat) window->toggleFullScreen();
                        dirty = true;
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
                    const PcKey k = notches > 0 ? kKeyUp : kKeyDown;
                    for (int i = 0; i < std::min(std::abs(notches), 8); ++i) machine::pushKey(k.character, k.scanCode);
                    break;
                }
                default: break;
            }
        }
        if (closed || program.finished()) break;
        if (machine::waitFrame(*frame, lastNumber, 15)) {
            const std::uint64_t takenNs = steadyNs();
            lastNumber = frame->number;
            const bool changed = !haveShown || !sameDisplay(*frame, *shown);
            if (changed) window->upload(*frame);
            if (changed || dirty) {
                window->present();
                std::swap(frame, shown);
                haveShown = true;
                dirty = false;
                log.add(*shown, steadyNs(), true, takenNs);
            } else {
                log.add(*frame, steadyNs(), false, takenNs);
            }
        } else if (dirty) {
            window->present();
            dirty = false;
        }
    }

    int exitCode = 0;
    if (closed) {
        // Closing the window ends the run at once and quietly.
        machine::requestStop(0);
        if (!program.waitEnd(2000)) {
            closeLiveAudio();
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    program.thread.join();
    if (!closed) exitCode = program.exitCode;
    closeLiveAudio();
    window.reset();
    SDL_Quit();
    return exitCode;
}

}  // namespace ansilink
