// The view's 16 colours for a picture with 24-bit cell colours: exact up to 16 distinct colours,
// 16 near ones for more (and nearer than the text colours), deterministic, backgrounds first.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/palette.h"
#include "platform/view_colours.h"

using namespace ansilink;
using namespace ansilink::viewcolours;

namespace {

Level level(int r, int g, int b) { return Level(r) << 12 | Level(g) << 6 | Level(b); }

// n distinct colours spread over the cube.
std::vector<Level> spread(int n) {
    std::vector<Level> out;
    for (int i = 0; i < n; ++i) out.push_back(level((i * 23) % 64, (i * 41 + 7) % 64, (i * 13 + 30) % 64));
    return out;
}

double meanError(const std::vector<ColourUse>& uses, const Chosen& chosen) {
    double sum = 0, cells = 0;
    for (const ColourUse& u : uses) {
        const double w = double(u.foreground) + u.background;
        sum += w * std::sqrt(double(distance(chosen.levels[std::size_t(nearest(chosen, u.level))], u.level)));
        cells += w;
    }
    return sum / cells;
}

}  // namespace

TEST(ViewColours, CountedOnceEachWithTheirUsesInLevelOrder) {
    const std::vector<Level> fg = {level(1, 2, 3), level(0, 0, 0), level(1, 2, 3)};
    const std::vector<Level> bg = {level(0, 0, 0), level(63, 0, 0)};
    const std::vector<ColourUse> uses = countColours(fg, bg);
    ASSERT_EQ(uses.size(), 3u);
    EXPECT_EQ(uses[0].level, level(0, 0, 0));
    EXPECT_EQ(uses[0].foreground, 1u);
    EXPECT_EQ(uses[0].background, 1u);
    EXPECT_EQ(uses[1].level, level(1, 2, 3));
    EXPECT_EQ(uses[1].foreground, 2u);
    EXPECT_EQ(uses[2].level, level(63, 0, 0));
    EXPECT_EQ(uses[2].background, 1u);
    // The DAC's precision: the low two bits of each 8-bit component are dropped.
    EXPECT_EQ(levelOf(0xFF8003u), level(63, 32, 0));
}

// Up to 16 distinct colours are chosen exactly and each is its own nearest; more are not exact.
TEST(ViewColours, AtMostSixteenAreExact) {
    for (int n : {1, 3, 16, 17}) {
        SCOPED_TRACE(n);
        const std::vector<Level> colours = spread(n);
        const std::vector<ColourUse> uses = countColours(colours, {});
        const Chosen chosen = choose(uses);
        EXPECT_EQ(chosen.exact, n <= 16);
        EXPECT_LE(chosen.count, 16);
        if (n > 16) continue;
        EXPECT_EQ(chosen.count, n);
        for (Level l : colours) EXPECT_EQ(chosen.levels[std::size_t(nearest(chosen, l))], l);
    }
}

// Forty colours in four tight groups of ten, each group far from the text colours: the 16 chosen
// lie near every colour (well under the error of the standard palette), twice the same.
TEST(ViewColours, FortyColoursGetSixteenNearOnesDeterministically) {
    const int centres[4][3] = {{50, 10, 12}, {8, 40, 20}, {30, 30, 55}, {60, 50, 5}};
    std::vector<Level> fg, bg;
    for (int g = 0; g < 4; ++g)
        for (int k = 0; k < 10; ++k) {
            const Level l = level(centres[g][0] + k % 3, centres[g][1] + k / 3, centres[g][2] + (k * 7) % 3);
            for (int use = 0; use <= k; ++use) (k % 2 ? fg : bg).push_back(l);
        }
    const std::vector<ColourUse> uses = countColours(fg, bg);
    ASSERT_EQ(uses.size(), 40u);
    const Chosen chosen = choose(uses);
    EXPECT_FALSE(chosen.exact);
    EXPECT_EQ(chosen.count, 16);
    for (const ColourUse& u : uses) EXPECT_LE(distance(chosen.levels[std::size_t(nearest(chosen, u.level))], u.level), 6u);
    Chosen standard;
    standard.count = 16;
    for (int c = 0; c < 16; ++c) standard.levels[std::size_t(c)] = level(palette::kTextColors[c][0], palette::kTextColors[c][1], palette::kTextColors[c][2]);
    EXPECT_LT(meanError(uses, chosen) * 5, meanError(uses, standard));
    const Chosen again = choose(countColours(fg, bg));
    EXPECT_EQ(again.levels, chosen.levels);
}

// The colours shown most as backgrounds come first, so that a picture that blinks (and so has
// backgrounds 0-7 only) keeps its eight most used; foreground-only colours follow.
TEST(ViewColours, BackgroundsTakeTheFirstIndices) {
    std::vector<Level> fg, bg;
    for (int k = 0; k < 10; ++k)
        for (int use = 0; use <= k; ++use) bg.push_back(level(k * 6, 0, 20));
    for (int k = 0; k < 4; ++k) fg.push_back(level(0, 40 + k, 0));
    const Chosen chosen = choose(countColours(fg, bg));
    ASSERT_EQ(chosen.count, 14);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(chosen.levels[std::size_t(i)], level((9 - i) * 6, 0, 20)) << i;
    // Among 8 the least used backgrounds fall to their nearest of the first eight.
    EXPECT_EQ(nearest(chosen, level(0, 0, 20), 8), 7);
    EXPECT_EQ(nearest(chosen, level(0, 0, 20)), 9);
}
