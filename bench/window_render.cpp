// The window host's per-frame work: drawing a full text frame and a mode 0x13 frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/export/png_export.h"
#include "host/render/scaler.h"
#include "host/render/vga_render.h"
#include "platform/pc.h"
#include "platform/machine.h"

using namespace ansilink;

namespace {

std::unique_ptr<Frame> busyFrame(std::uint8_t mode) {
    machine::reset(ClockKind::Virtual);
    auto f = std::make_unique<Frame>();
    machine::snapshotFrame(*f);
    f->mode = mode;
    for (std::size_t i = 0; i < sizeof f->text; i += 2) {
        f->text[i] = static_cast<std::uint8_t>(i * 7 + 0x20);
        f->text[i + 1] = static_cast<std::uint8_t>(i * 13);
    }
    for (std::size_t i = 0; i < sizeof f->pixels; ++i) f->pixels[i] = static_cast<std::uint8_t>(i * 31);
    f->presetRowScan = 7;
    return f;
}

void textFrame(benchmark::State& state) {
    auto f = busyFrame(3);
    vga::Image image;
    for (auto _ : state) {
        vga::renderFrame(*f, 9, image);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(textFrame)->Unit(benchmark::kMicrosecond);

void graphicsFrame(benchmark::State& state) {
    auto f = busyFrame(0x13);
    vga::Image image;
    for (auto _ : state) {
        vga::renderFrame(*f, 9, image);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(graphicsFrame)->Unit(benchmark::kMicrosecond);

// Resizing a rendered frame to the 4:3 screen area of a scale-1 window (720 x 540), as the window
// host does where no graphics card scales: text 720 x 400, mode 0x13 320 x 200.
void scaleToMonitor(benchmark::State& state) {
    auto f = busyFrame(static_cast<std::uint8_t>(state.range(0)));
    vga::Image image;
    vga::renderFrame(*f, 9, image);
    std::vector<std::uint32_t> out(720 * 540);
    vga::Scaler scaler;
    scaler.setSizes(image.width, image.height, 720, 540);
    for (auto _ : state) {
        scaler.scale(image.pixels.data(), out.data(), 720, 0, 540);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(scaleToMonitor)->Arg(3)->Arg(0x13)->Unit(benchmark::kMicrosecond);

// The PNG export's own work for a picture of 255 rows: drawing the colour numbers and encoding.
void exportTallPicture(benchmark::State& state) {
    auto f = busyFrame(3);
    static std::uint8_t page[255 * 160];
    for (std::size_t i = 0; i < sizeof page; i += 2) {
        page[i] = static_cast<std::uint8_t>(i % 5 ? 0xDB : 0x20 + i % 90);
        page[i + 1] = static_cast<std::uint8_t>((i / 320) * 17);
    }
    std::uint32_t colours[16];
    vga::textColours(*f, colours);
    char name[] = "/tmp/ansilink-bench-XXXXXX";
    close(mkstemp(name));
    for (auto _ : state) {
        std::vector<std::uint8_t> pixels = drawPictureIndexed(page, 255, font8x16, 9);
        std::string error;
        writeIndexedPng(name, pixels, 720, 255 * 16, colours, error);
    }
    unlink(name);
}
BENCHMARK(exportTallPicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
