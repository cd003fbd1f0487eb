// The floor under the window host's start: a bare SDL window of the same size drawn once through
// its window surface. Prints the CLOCK_MONOTONIC nanoseconds at which that first picture was
// handed to the display, then waits for a key, a close or two seconds (bench/window_start.sh
// starts it beside ansilink and measures both from their launch).
#include <SDL.h>

#include <chrono>
#include <cstdio>

int main(int, char**) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 720, 400, 0);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface) {
        std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 170));
    SDL_UpdateWindowSurface(window);
    const auto shown = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(shown).count()));
    std::fflush(stdout);
    const Uint32 until = SDL_GetTicks() + 2000;
    SDL_Event e;
    while (SDL_GetTicks() < until) {
        if (SDL_WaitEventTimeout(&e, 100) && (e.type == SDL_QUIT || e.type == SDL_KEYDOWN)) break;
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
