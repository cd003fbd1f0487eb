// The CPU resize to the window's box: whole multiples stay exact, other sizes mix at most two
// neighbouring source lines by the area each covers, so a scrolling line keeps its brightness,
// and a partial redraw of changed rows gives the same picture as a full one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/render/scaler.h"

namespace ansilink::vga {
namespace {

struct Picture {
    int width, height;
    std::vector<std::uint32_t> pixels;
    Picture(int w, int h, std::uint32_t fill = 0xFF000000u) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}
    std::uint32_t& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
};

Picture scaled(const Picture& in, int w, int h) {
    Picture out(w, h, 0);
    Scaler s;
    s.setSizes(in.width, in.height, w, h);
    s.scale(in.pixels.data(), out.pixels.data(), w, 0, h);
    return out;
}

// A picture whose every dot differs from its neighbours.
Picture busy(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = 0xFF000000u | ((x * 2654435761u + y * 40503u) & 0xFFFFFFu);
    return p;
}

TEST(Scaler, WholeMultiplesCopyEveryDot) {
    const struct {
        int w, h, kx, ky;
    } cases[] = {{720, 400, 1, 1}, {720, 400, 2, 2}, {320, 200, 2, 2}, {320, 200, 3, 1}, {7, 5, 4, 3}};
    for (const auto& c : cases) {
        const Picture in = busy(c.w, c.h);
        Picture out = scaled(in, c.w * c.kx, c.h * c.ky);
        int wrong = 0;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) wrong += out.at(x, y) != in.pixels[std::size_t(y / c.ky) * c.w + x / c.kx];
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " times " << c.kx << "x" << c.ky;
    }
}

// Text lines on the 4:3 screen of a scale-1 window: 400 scanlines on 540 rows. A white scanline
// on black, moved over every position as the scroller moves it, lights two or three adjacent rows
// (it is 1.35 rows tall) with the same total brightness each time (no shimmering), and a flat area stays exactly flat.
TEST(Scaler, MonitorShapeKeepsAScrollingLineEvenlyBright) {
    Scaler s;
    s.setSizes(4, 400, 4, 540);
    std::vector<std::uint32_t> out(4 * 540);
    for (int line = 0; line < 400; ++line) {
        Picture in(4, 400);
        for (int x = 0; x < 4; ++x) in.at(x, line) = 0xFFFFFFFFu;
        s.scale(in.pixels.data(), out.data(), 4, 0, 540);
        int total = 0, lit = 0, firstLit = -1, lastLit = -1;
        for (int y = 0; y < 540; ++y) {
            const std::uint32_t p = out[std::size_t(y) * 4 + 3];
            ASSERT_EQ(p >> 24, 0xFFu);
            // Grey: the three channels equal.
            ASSERT_EQ((p >> 16) & 0xFF, p & 0xFF);
            ASSERT_EQ((p >> 8) & 0xFF, p & 0xFF);
            const int v = int(p & 0xFF);
            total += v;
            if (v) {
                ++lit;
                if (firstLit < 0) firstLit = y;
                lastLit = y;
            }
        }
        // 540 / 400 rows of full brightness, give or take rounding.
        EXPECT_NEAR(total, 255 * 540 / 400, 2) << "line " << line;
        EXPECT_LE(lit, 3) << "line " << line;
        EXPECT_EQ(lastLit - firstLit + 1, lit) << "line " << line;
        // Where it shows: at its place on the taller screen.
        EXPECT_NEAR(firstLit, line * 540 / 400, 1) << "line " << line;
    }
    Picture flat(720, 400, 0xFF5555FFu);
    const Picture big = scaled(flat, 720, 540);
    for (std::uint32_t p : big.pixels) ASSERT_EQ(p, 0xFF5555FFu);
}

// Mode 0x13 on the 4:3 screen: 320 x 200 on 720 x 540 (2.25 x 2.7). Colours come only from the
// two dots on either side of an edge; a red/blue edge has one mixed column.
TEST(Scaler, GraphicsEdgeBlendsOnlyAcrossTheEdge) {
    Picture in(320, 200, 0xFF0000FFu);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 161; ++x) in.at(x, y) = 0xFFFF0000u;  // the edge at 362.25 dots
    const Picture out = scaled(in, 720, 540);
    for (int y = 0; y < 540; y += 53) {
        int mixed = 0;
        for (int x = 0; x < 720; ++x) {
            const std::uint32_t p = out.pixels[std::size_t(y) * 720 + x];
            EXPECT_EQ(p & 0x00FF00u, 0u);
            EXPECT_EQ(((p >> 16) & 0xFF) + (p & 0xFF), 255u);  // red + blue = one full dot
            if (x < 362) {
                EXPECT_EQ(p, 0xFFFF0000u) << x;
            } else if (x > 362) {
                EXPECT_EQ(p, 0xFF0000FFu) << x;
            }
            mixed += p != 0xFFFF0000u && p != 0xFF0000FFu;
        }
        EXPECT_EQ(mixed, 1) << "row " << y;
    }
}

// Only the rows that read changed source rows are written again; the result equals a full resize.
TEST(Scaler, PartialRedrawOfChangedRowsEqualsFullResize) {
    const struct {
        int w, h, ow, oh, changedFirst, changedEnd;
    } cases[] = {{720, 400, 720, 540, 0, 1},    {720, 400, 720, 540, 399, 400}, {720, 400, 720, 540, 207, 223},
                 {320, 200, 720, 540, 100, 101}, {720, 400, 1000, 555, 13, 14},  {720, 400, 180, 100, 50, 60}};
    for (const auto& c : cases) {
        const Picture before = busy(c.w, c.h);
        Picture after = before;
        for (int y = c.changedFirst; y < c.changedEnd; ++y)
            for (int x = 0; x < c.w; ++x) after.at(x, y) ^= 0x00FFFFFFu;
        Scaler s;
        s.setSizes(c.w, c.h, c.ow, c.oh);
        std::vector<std::uint32_t> out(std::size_t(c.ow) * c.oh);
        s.scale(before.pixels.data(), out.data(), c.ow, 0, c.oh);
        int y0 = 0, y1 = 0;
        s.outputRowsOf(c.changedFirst, c.changedEnd, y0, y1);
        EXPECT_LT(y0, y1);
        EXPECT_LE(y1 - y0, (c.changedEnd - c.changedFirst) * c.oh / c.h + 3);
        s.scale(after.pixels.data(), out.data(), c.ow, y0, y1);
        const Picture full = scaled(after, c.ow, c.oh);
        EXPECT_TRUE(out == full.pixels) << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh << " rows "
                                        << c.changedFirst << "-" << c.changedEnd;
    }
}

}  // namespace
}  // namespace ansilink::vga
