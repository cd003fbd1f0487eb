// The window's presenter: the SDL window, the renderer chosen for it (a graphics card, or the
// window's own frame buffer where only the CPU draws), the changed-row diffing and the textures that
// bring each frame of the machine to it. The event loop (window_host.cpp) drives it.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/render/scaler.h"
#include "host/render/vga_render.h"
#include "platform/frame.h"

namespace ansilink {

// The host's monotonic clock in nanoseconds (the frame log's times).
std::uint64_t steadyNs();

// Whether two frames look the same on the screen, so an unchanged screen is not drawn again.
bool sameDisplay(const Frame& a, const Frame& b);

// The window and how frames reach it. Where SDL draws with the CPU (no graphics card, or a display
// such as Xvfb), frames are drawn and resized straight into the window's own frame buffer (an
// X shared-memory image on X11) and only the rows that changed are sent, so each frame costs one
// pass over its pixels; with a graphics card the picture goes through a texture and the card
// scales it.
class WindowPresenter {
public:
    explicit WindowPresenter(const HostOptions& options);  // --scale, --aspect, --font-width
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // Makes the window and chooses how to draw into it; false with SDL's reason.
    bool open(std::string& error);
    void toggleFullScreen();
    void setTitle(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }
    // The whole window is drawn again at the next present (it was exposed or resized).
    void invalidate() { whole_ = true; }

    // Draws a frame; returns whether any dot on the screen changes. Text comes in 9-dot cells, or
    // 8-dot ones when the VGA's clocking mode asks for them (a picture's SAUCE letter spacing) or
    // --font-width says so; 8-dot text is 640 dots wide and centred in the 720-dot screen.
    bool upload(const Frame& frame);
    // Shows what changed since the last present, letterboxed in the window's shape.
    void present();
    // The text cell (column 1-80, row 1-25) under the window point (x, y) of the picture last
    // drawn; false outside it, or in graphics mode.
    bool cellAt(int x, int y, int& column, int& row) const;
    // When the last present handed its picture to the display (steadyNs).
    std::uint64_t sentNs() const { return sentNs_; }

private:
    // A scale asked for whose window would not fit the display (part of it off screen): the
    // largest that fits, said on standard error.
    void fitScaleToDisplay(int unitHeight);
    SDL_Rect displayBox(int w, int h) const;
    SDL_Rect imageBox(int w, int h, int imageWidth) const;
    bool openSurface();
    void clearSurface();
    void presentTexture();
    void copyScaled(SDL_Texture* source, int srcW, int srcH, const SDL_Rect& dst);

    bool ownFullScreen_ = false;  // full screen made by the window itself (no window manager)
    SDL_Rect windowed_{};         // the window's place and size before it
    bool aspect_;
    int scale_;
    int fontWidth_;    // --font-width, or 0: as the VGA's clocking mode says
    bool softwareGl_;  // OpenGL is forced into software (LIBGL_ALWAYS_SOFTWARE)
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

}  // namespace ansilink
