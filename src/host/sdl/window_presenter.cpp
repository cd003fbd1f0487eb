// The window's presenter: how the renderer is chosen (a graphics card, or the window's own frame
// buffer where only the CPU draws), the rows that changed since the picture before, the textures
// of the card's path, and presenting a frame letterboxed in the window's shape.
#include "host/sdl/window_presenter.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>


namespace ansilink {

namespace {

constexpr int kDisplayWidth = 720;         // the VGA's text-mode width, the window's unit
constexpr int kSquareHeight = 400;         // square pixels
constexpr int kMonitorHeight = 540;        // 720 x 400 stretched to the 4:3 of a VGA monitor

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
// load the GL libraries): not when GL is forced into software (LIBGL_ALWAYS_SOFTWARE), not on a
// display that reports no refresh rate (a virtual one such as Xvfb, which has no card behind it),
// and on Linux not without a device node of a card's driver (a DRM render node, or NVIDIA's own).
bool graphicsCardDraws(int refreshRate, bool softwareGl) {
    if (softwareGl) return false;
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

// Whether the window is on an X server that no window manager runs (one that does sets
// _NET_SUPPORTING_WM_CHECK on the root window, as the freedesktop.org rules ask). Xlib is the one
// SDL has already loaded; Wayland and the other drivers always have a compositor.
bool x11WithoutWindowManager(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return false;
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    using GetWindowProperty = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                      unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    auto internAtom = reinterpret_cast<InternAtom>(dlsym(xlib, "XInternAtom"));
    auto getProperty = reinterpret_cast<GetWindowProperty>(dlsym(xlib, "XGetWindowProperty"));
    auto release = reinterpret_cast<Free>(dlsym(xlib, "XFree"));
    bool managed = true;
    if (internAtom && getProperty && release) {
        Display* display = info.info.x11.display;
        const Atom check = internAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        const Window root = RootWindow(display, DefaultScreen(display));
        managed = getProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &value) ==
                      Success &&
                  type == XA_WINDOW && items == 1;
        if (value) release(value);
    }
    dlclose(xlib);
    return !managed;
}

}  // namespace

std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool sameDisplay(const Frame& a, const Frame& b) {
    if (a.mode != b.mode || std::memcmp(a.dac, b.dac, sizeof a.dac) != 0) return false;
    if (a.mode == 0x13) return std::memcmp(a.pixels, b.pixels, sizeof a.pixels) == 0;
    if (std::memcmp(a.text, b.text, sizeof a.text) != 0 || a.presetRowScan != b.presetRowScan ||
        a.cellHeight != b.cellHeight || a.font.serial != b.font.serial ||
        a.blinkEnabled != b.blinkEnabled || a.characterWidth != b.characterWidth || a.attributePalette != b.attributePalette ||
        a.cursorVisible != b.cursorVisible)
        return false;
    if (a.cursorVisible &&
        (a.cursorBlinkOn != b.cursorBlinkOn || a.cursorRow != b.cursorRow || a.cursorColumn != b.cursorColumn ||
         a.cursorStartLine != b.cursorStartLine || a.cursorEndLine != b.cursorEndLine))
        return false;
    if (a.blinkEnabled && a.blinkOn != b.blinkOn) {
        for (int i = 1; i < a.textRows * kTextColumns * 2; i += 2)
            if (a.text[i] & 0x80) return false;
    }
    return true;
}

WindowPresenter::WindowPresenter(const HostOptions& options)
    : aspect_(options.aspect),
      scale_(options.scale),
      fontWidth_(options.fontWidthGiven ? options.fontWidth : 0),
      softwareGl_(options.environment.softwareGl) {}

WindowPresenter::~WindowPresenter() {
    if (sharp_) SDL_DestroyTexture(sharp_);
    if (text_) SDL_DestroyTexture(text_);
    if (narrowText_) SDL_DestroyTexture(narrowText_);
    if (graphics_) SDL_DestroyTexture(graphics_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
}

void WindowPresenter::fitScaleToDisplay(int unitHeight) {
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
    if (kDisplayWidth * scale_ <= usable.w && unitHeight * scale_ <= usable.h) return;
    const int fit = std::max(1, std::min(usable.w / kDisplayWidth, usable.h / unitHeight));
    if (fit >= scale_) return;
    std::fprintf(stderr, "ansilink: --scale=%d makes a window of %d x %d, larger than the display's %d x %d: scale %d\n",
                 scale_, kDisplayWidth * scale_, unitHeight * scale_, usable.w, usable.h, fit);
    scale_ = fit;
}

bool WindowPresenter::open(std::string& error) {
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
    if (!chosen && !graphicsCardDraws(mode.refresh_rate, softwareGl_) && openSurface()) return true;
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

// Full screen. With a window manager, SDL's desktop full screen asks it to place and size the
// window over the whole display (_NET_WM_STATE_FULLSCREEN on X). On an X server without one (a
// bare server, a kiosk) nobody answers: SDL then takes the window for full screen while the X
// window keeps its size, so the picture is drawn for the display's size into the smaller window
// (cropped and enlarged) and the way back is lost. There the window makes itself full screen, as
// only a client without a manager can: no border, at the display's origin and of its size, with
// its place and size kept for the way back. Either way the picture stays whole in its 4:3 shape,
// centred (the letterbox of present).
void WindowPresenter::toggleFullScreen() {
    const bool full = ownFullScreen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (full) {
        if (ownFullScreen_) {
            ownFullScreen_ = false;
            SDL_SetWindowBordered(window_, SDL_TRUE);
            SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
            SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        } else {
            SDL_SetWindowFullscreen(window_, 0);
        }
    } else if (x11WithoutWindowManager(window_)) {
        SDL_Rect display{};
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &display) != 0) return;
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        ownFullScreen_ = true;
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, display.x, display.y);
        SDL_SetWindowSize(window_, display.w, display.h);
        SDL_RaiseWindow(window_);
    } else {
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    invalidate();
}

bool WindowPresenter::upload(const Frame& frame) {
    std::swap(image_, previous_);
    const int cellWidth = fontWidth_ != 0 ? fontWidth_ : frame.characterWidth == 8 ? 8 : 9;
    vga::renderFrame(frame, cellWidth, image_);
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

void WindowPresenter::present() {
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

// The screen area in the window's shape, centred in a window of w x h pixels.
bool WindowPresenter::cellAt(int x, int y, int& column, int& row) const {
    if (image_.width != kTextColumns * 8 && image_.width != kTextColumns * 9) return false;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    const SDL_Rect box = imageBox(w, h, image_.width);
    if (box.w <= 0 || box.h <= 0 || x < box.x || y < box.y || x >= box.x + box.w || y >= box.y + box.h) return false;
    column = (x - box.x) * kTextColumns / box.w + 1;
    row = (y - box.y) * kTextRows / box.h + 1;
    return true;
}

SDL_Rect WindowPresenter::displayBox(int w, int h) const {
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
SDL_Rect WindowPresenter::imageBox(int w, int h, int imageWidth) const {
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
bool WindowPresenter::openSurface() {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!SDL_GetWindowSurface(window_)) return false;
    clearSurface();
    return true;
}

void WindowPresenter::clearSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(window_);
}

void WindowPresenter::presentTexture() {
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
void WindowPresenter::copyScaled(SDL_Texture* source, int srcW, int srcH, const SDL_Rect& dst) {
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

}  // namespace ansilink
