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
#include <vector>

#include "assets/assets.h"
#include "host/audio/audio.h"
#include "host/host.h"
#include "host/last_words.h"
#include "host/sauce_info.h"
#include "host/sdl/key_map.h"
#include "host/render/scaler.h"
#include "host/render/vga_render.h"
#include "platform/compat.h"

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
        a.blinkEnabled != b.blinkEnabled || a.characterWidth != b.characterWidth || std::memcmp(a.attributePalette, b.attributePalette, 16) != 0 ||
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
            if (file) std::fputs("# frame virtual_ns presented_host_ns presented taken_host_ns sent_host_ns\n", file);
        }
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

// Whether a graphics card can draw this window, judged without making a renderer (which would
// load the GL libraries): not when GL is forced into software, not on a display that reports no
// refresh rate (a virtual one such as Xvfb, which has no card behind it), and on Linux not
// without a device node of a card's driver (a DRM render node, or NVIDIA's own).
bool graphicsCardDraws(int refreshRate) {
    const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (software && *software && std::strcmp(software, "0") != 0) return false;
    if (refreshRate <= 0) return false;
#ifdef __linux__
    bool card = ::access("/dev/nvidiactl", F_OK) == 0;
    for (int minor = 128; minor < 136 && !card; ++minor) {
        char node[32];
        std::snprintf(node, sizeof node, "/dev/dri/renderD%d", minor);
        card = ::access(node, F_OK) == 0;
    }
    if (!card) return false;
#endif
    return true;
}

// The window and how frames reach it. Where SDL draws with the CPU (no graphics card, or a display
// such as Xvfb), frames are drawn and resized straight into the window's own frame buffer (an
// X shared-memory image on X11) and only the rows that changed are sent, so each frame costs one
// pass over its pixels; with a graphics card the picture goes through a texture and the card
// scales it.
class Window {
public:
    explicit Window(const HostOptions& options)
        : aspect_(options.aspect), scale_(options.scale), fontWidth_(options.fontWidthGiven ? options.fontWidth : 0) {}
    ~Window() {
        if (sharp_) SDL_DestroyTexture(sharp_);
        if (text_) SDL_DestroyTexture(text_);
        if (narrowText_) SDL_DestroyTexture(narrowText_);
        if (graphics_) SDL_DestroyTexture(graphics_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }

    // A scale asked for whose window would not fit the display (part of it off screen): the
    // largest that fits, said on standard error.
    void fitScaleToDisplay(int unitHeight) {
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
        if (kDisplayWidth * scale_ <= usable.w && unitHeight * scale_ <= usable.h) return;
        const int fit = std::max(1, std::min(usable.w / kDisplayWidth, usable.h / unitHeight));
        if (fit >= scale_) return;
        std::fprintf(stderr, "ansilink: --scale=%d makes a window of %d x %d, larger than the display's %d x %d: scale %d\n",
                     scale_, kDisplayWidth * scale_, unitHeight * scale_, usable.w, usable.h, fit);
        scale_ = fit;
    }

    bool open(std::string& error) {
        const int unitHeight = aspect_ ? kMonitorHeight : kSquareHeight;
        if (scale_ <= 0) {
            // The largest whole scale that leaves a margin on the desktop.
            SDL_Rect usable{0, 0, 1024, 768};
            SDL_GetDisplayUsableBounds(0, &usable);
            scale_ = std::max(1, std::min(usable.w * 9 / 10 / kDisplayWidth, usable.h * 9 / 10 / unitHeight));
        } else {
            fitScaleToDisplay(unitHeight);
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
        // OpenGL drawn by a CPU rasteriser (llvmpipe and the like) spends many times the CPU of a
        // plain copy on showing one texture a frame, and loading it costs some 60 MB and most of
        // the start; SDL's software renderer still copies every frame twice and resizes it with a
        // generic filter. Where no graphics card can draw, the frame buffer is filled directly and
        // no renderer is made at all, so no GL library is loaded (docs/PERFORMANCE.md).
        const bool chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr;
        if (!chosen && !graphicsCardDraws(mode.refresh_rate) && openSurface()) return true;
        renderer_ = SDL_CreateRenderer(window_, -1, vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
        SDL_RendererInfo info{};
        // A card was expected but the renderer draws with the CPU after all (a virtual machine's
        // display adapter without 3D, say): the frame buffer is still the cheaper path.
        const bool cpuOnly = !renderer_ || onSoftwareGl(renderer_) ||
                             (SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE));
        if (cpuOnly && !chosen) {
            if (renderer_) SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
            if (openSurface()) return true;
            renderer_ = SDL_CreateRenderer(window_, -1, 0);
        }
        if (!renderer_) {
            error = SDL_GetError();
            return false;
        }
        text_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kDisplayWidth,
                                  vga::kTextLines);
        narrowText_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        kTextColumns * 8, vga::kTextLines);
        graphics_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      vga::kGraphicsWidth, vga::kGraphicsHeight);
        if (!text_ || !narrowText_ || !graphics_) {
            error = SDL_GetError();
            return false;
        }
        SDL_SetTextureScaleMode(text_, SDL_ScaleModeNearest);
        SDL_SetTextureScaleMode(narrowText_, SDL_ScaleModeNearest);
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
        invalidate();
    }

    // When the last present handed its picture to the display.
    std::uint64_t sentNs() const { return sentNs_; }

    // The whole window is drawn again at the next present (it was exposed or resized).
    void invalidate() { whole_ = true; }

    void setTitle(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

    // Draws a frame; returns whether any dot on the screen changes. Text comes in 9-dot cells, or
    // 8-dot ones when the VGA's clocking mode asks for them (a picture's SAUCE letter spacing) or
    // --font-width says so; 8-dot text is 640 dots wide and centred in the 720-dot screen.
    bool upload(const Frame& frame) {
        std::swap(image_, previous_);
        const int cellWidth = fontWidth_ != 0 ? fontWidth_ : frame.characterWidth == 8 ? 8 : 9;
        vga::renderFrame(frame, font8x16, cellWidth, image_);
        if (renderer_) {
            current_ = frame.mode == 0x13 ? graphics_ : cellWidth == 8 ? narrowText_ : text_;
            SDL_UpdateTexture(current_, nullptr, image_.pixels.data(), image_.width * 4);
            sharpValid_ = false;
            return true;
        }
        if (image_.width != previous_.width || image_.height != previous_.height) {
            whole_ = true;
            return true;
        }
        // The source rows that differ from the picture before.
        const std::size_t rowBytes = std::size_t(image_.width) * 4;
        const std::uint32_t* now = image_.pixels.data();
        const std::uint32_t* before = previous_.pixels.data();
        int first = 0, end = image_.height;
        while (first < end && std::memcmp(now + first * image_.width, before + first * image_.width, rowBytes) == 0)
            ++first;
        while (end > first &&
               std::memcmp(now + (end - 1) * image_.width, before + (end - 1) * image_.width, rowBytes) == 0)
            --end;
        if (first == end) return false;
        changedFirst_ = std::min(changedFirst_, first);
        changedEnd_ = std::max(changedEnd_, end);
        return true;
    }

    // Shows what changed since the last present, letterboxed in the window's shape.
    void present() {
        if (renderer_) {
            presentTexture();
            return;
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) return;
        if (surface != surface_ || surface->w != surfaceW_ || surface->h != surfaceH_) {
            surface_ = surface;
            surfaceW_ = surface->w;
            surfaceH_ = surface->h;
            whole_ = true;
        }
        if (image_.pixels.empty()) {
            clearSurface();
            return;
        }
        SDL_Rect dst = imageBox(surface->w, surface->h, image_.width);
        if (dst.w <= 0 || dst.h <= 0) return;
        scaler_.setSizes(image_.width, image_.height, dst.w, dst.h);
        int y0 = 0, y1 = dst.h;
        if (!whole_) scaler_.outputRowsOf(changedFirst_, changedEnd_, y0, y1);
        changedFirst_ = image_.height;
        changedEnd_ = 0;
        if (y0 >= y1 && !whole_) return;

        // Straight into the frame buffer when it holds 0x00RRGGBB words (the usual 24-bit
        // display); otherwise through a staging image that SDL converts.
        const SDL_PixelFormat* f = surface->format;
        const bool direct = f->BytesPerPixel == 4 && f->Rmask == 0xFF0000u && f->Gmask == 0x00FF00u &&
                            f->Bmask == 0x0000FFu && !SDL_MUSTLOCK(surface);
        if (whole_) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        if (direct) {
            auto* pixels = static_cast<std::uint32_t*>(surface->pixels) + std::ptrdiff_t(dst.y) * (surface->pitch / 4) + dst.x;
            scaler_.scale(image_.pixels.data(), pixels, surface->pitch / 4, y0, y1);
        } else {
            staging_.resize(std::size_t(dst.w) * dst.h);
            scaler_.scale(image_.pixels.data(), staging_.data(), dst.w, y0, y1);
            SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(staging_.data() + std::size_t(y0) * dst.w, dst.w,
                                                                   y1 - y0, 32, dst.w * 4, SDL_PIXELFORMAT_ARGB8888);
            if (from) {
                SDL_Rect to{dst.x, dst.y + y0, dst.w, y1 - y0};
                SDL_BlitSurface(from, nullptr, surface, &to);
                SDL_FreeSurface(from);
            }
        }
        sentNs_ = steadyNs();
        if (whole_) {
            SDL_UpdateWindowSurface(window_);
        } else {
            const SDL_Rect rows{dst.x, dst.y + y0, dst.w, y1 - y0};
            SDL_UpdateWindowSurfaceRects(window_, &rows, 1);
        }
        whole_ = false;
    }

private:
    // The screen area in the window's shape, centred in a window of w x h pixels.
    SDL_Rect displayBox(int w, int h) const {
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

    // Where the picture goes: the whole screen area, except that 8-dot text, and with square
    // pixels the mode 0x13 picture, are 640 dots wide in the 720-dot screen.
    SDL_Rect imageBox(int w, int h, int imageWidth) const {
        const SDL_Rect box = displayBox(w, h);
        SDL_Rect dst = box;
        const bool narrow = imageWidth == kTextColumns * 8 || (imageWidth == vga::kGraphicsWidth && !aspect_);
        if (narrow) {
            dst.w = box.w * 640 / kDisplayWidth;
            dst.x = box.x + (box.w - dst.w) / 2;
        }
        return dst;
    }

    // The window's own frame buffer (an X shared-memory image on X11), not one SDL would emulate
    // through an OpenGL renderer.
    bool openSurface() {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!SDL_GetWindowSurface(window_)) return false;
        clearSurface();
        return true;
    }

    void clearSurface() {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) return;
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        SDL_UpdateWindowSurface(window_);
    }

    void presentTexture() {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (current_) {
            int w = 0, h = 0;
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            const int srcW = current_ == graphics_ ? vga::kGraphicsWidth : current_ == narrowText_ ? kTextColumns * 8 : kDisplayWidth;
            const int srcH = current_ == graphics_ ? vga::kGraphicsHeight : vga::kTextLines;
            copyScaled(current_, srcW, srcH, imageBox(w, h, srcW));
        }
        sentNs_ = steadyNs();
        SDL_RenderPresent(renderer_);
    }

    // Whole multiples are copied dot for dot. Other sizes are first enlarged by whole numbers to at
    // least the target size and then smoothly reduced by the graphics card, so dots stay sharp and
    // only their edges blend, as the CPU path's area-weighted resize does.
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
    int fontWidth_;  // --font-width, or 0: as the VGA's clocking mode says
    SDL_Window* window_ = nullptr;
    std::uint64_t sentNs_ = 0;
    vga::Image image_, previous_;

    // Frame buffer path.
    SDL_Surface* surface_ = nullptr;
    int surfaceW_ = 0, surfaceH_ = 0;
    bool whole_ = true;
    int changedFirst_ = 1 << 30, changedEnd_ = 0;  // source rows changed since the last present
    vga::Scaler scaler_;
    std::vector<std::uint32_t> staging_;

    // Graphics card path.
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* text_ = nullptr;
    SDL_Texture* narrowText_ = nullptr;
    SDL_Texture* graphics_ = nullptr;
    SDL_Texture* current_ = nullptr;
    SDL_Texture* sharp_ = nullptr;
    SDL_Texture* sharpSource_ = nullptr;
    int sharpW_ = 0, sharpH_ = 0;
    bool sharpValid_ = false;
};

// The program's thread and how it ended.
struct ProgramThread {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int exitCode = 0;
    Uint32 wakeEvent = 0;
    std::thread thread;

    void start(const HostOptions& options) {
        thread = std::thread([this, options] {
            // It publishes the frames at the retrace edges: its wake-ups must not queue behind
            // other work on a busy machine (a raised priority where the system grants one).
            SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
            int code;
            try {
                code = runWholeProgram(ClockKind::Real, options);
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
    // Leave the desktop's compositor on: it is what keeps a windowed picture from tearing.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Sound first, so that the program's first sounds find it; then the program, whose frame clock
    // (a frame every 14.3 ms) runs while the display is opened and the window made, so that the
    // window's first picture is the program's newest frame rather than one due only after it.
    openLiveAudio(options.mute, options.volume);
    ProgramThread program;
    program.wakeEvent = SDL_RegisterEvents(1);
    // The unpark hook wakes this thread from an idle sleep in SDL_WaitEventTimeout.
    machine::setUnparkHook(
        [](void* context) {
            SDL_Event event{};
            event.type = *static_cast<Uint32*>(context);
            SDL_PushEvent(&event);
        },
        &program.wakeEvent);
    program.start(options);
    // No window after all: the program ends (again until the stop lands, since its run may not
    // have begun yet) before anything else is tried.
    auto endProgram = [&] {
        while (!program.finished()) {
            machine::requestStop(0);
            program.waitEnd(10);
        }
        program.thread.join();
        machine::setUnparkHook(nullptr, nullptr);
        closeLiveAudio();
    };

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "ansilink: no window: %s\n", SDL_GetError());
        endProgram();
        SDL_Quit();
        if (options.host == HostKind::Auto && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
            return runTerminalHost(options);
        return 1;
    }
    auto window = std::make_unique<Window>(options);
    std::string error;
    if (!window->open(error)) {
        endProgram();
        window.reset();
        SDL_Quit();
        std::fprintf(stderr, "ansilink: no window: %s\n", error.c_str());
        return 1;
    }
    SDL_StartTextInput();
    // This thread presents the frames as they come; like the program's thread, it uses little CPU
    // but has to run on time.
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
    FrameLog log;
    log.open();

    auto frame = std::make_unique<Frame>();
    auto shown = std::make_unique<Frame>();
    bool haveShown = false;
    bool dirty = false;
    bool closed = false;
    std::uint64_t lastNumber = 0;
    auto handle = [&](const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT: closed = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    window->invalidate();
                    dirty = true;
                }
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
    };
    // The title follows what is shown: the browser's folder, or the picture and its SAUCE.
    std::uint64_t titleSerial = ~0ull;
    auto updateTitle = [&] {
        if (compat::shownSerial() == titleSerial) return;
        const compat::Shown now = compat::shown();
        titleSerial = now.serial;
        window->setTitle(titleFor(now, false));
    };
    while (!closed) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) handle(e);
        if (closed || program.finished()) break;
        updateTitle();
        // While the program waits for a key and the picture holds still, sleep on the window's own
        // events (keys, exposure, the program moving on) until the picture next changes.
        const int stillMs = dirty ? -1 : machine::msUntilFrameChange(lastNumber);
        if (stillMs > 0) {
            log.still(lastNumber);
            if (SDL_WaitEventTimeout(&e, std::min(stillMs, 200))) handle(e);
            continue;
        }
        if (machine::waitFrame(*frame, lastNumber, 15)) {
            const std::uint64_t takenNs = steadyNs();
            lastNumber = frame->number;
            const bool changed = !haveShown || !sameDisplay(*frame, *shown);
            bool visible = false;
            if (changed) {
                visible = window->upload(*frame);
                std::swap(frame, shown);
                haveShown = true;
            }
            const Frame& current = changed ? *shown : *frame;
            const bool presented = visible || dirty;
            if (presented) {
                window->present();
                dirty = false;
            }
            log.add(current, steadyNs(), presented, takenNs, window->sentNs());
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
    machine::setUnparkHook(nullptr, nullptr);
    if (!closed) exitCode = program.exitCode;
    closeLiveAudio();
    window.reset();
    SDL_Quit();
    // A run that ends by itself leaves its last words (the credit line) on the terminal it was
    // started from, as the PC's screen would keep them once the window has gone.
    if (!closed && isatty(STDOUT_FILENO)) writeLastWords();
    return exitCode;
}

}  // namespace ansilink
