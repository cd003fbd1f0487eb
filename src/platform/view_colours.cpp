// The view's 16 colours for a picture with 24-bit cell colours (view_colours.h).
#include "platform/view_colours.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace ansilink::viewcolours {

namespace {

// The size of `Chosen::levels` as well: `choose` fills that array with at most this many entries,
// so raising it here alone would write past the end.
constexpr int kColours = 16;
// Caps the rounds of `refine`, which stops sooner once a pass changes no colour's owner.
constexpr int kRefinements = 32;

// A mean colour on the 0-63 scale, kept fractional so that repeated averaging loses nothing; only
// `rounded` brings it back to whole levels.
struct Centre {
    double c[3] = {0, 0, 0};
};

double component(Level l, int axis) { return axis == 0 ? red(l) : axis == 1 ? green(l) : blue(l); }

// Each showing counts alike: a colour used 3 times as foreground and 5 times as background weighs
// 8.
double weightOf(const ColourUse& u) { return double(u.foreground) + double(u.background); }

// The weighted mean of the colours at `members`.
Centre meanOf(std::span<const ColourUse> uses, const std::vector<std::size_t>& members) {
    Centre m;
    double total = 0;
    for (std::size_t i : members) {
        const double w = weightOf(uses[i]);
        for (int a = 0; a < 3; ++a) m.c[a] += w * component(uses[i].level, a);
        total += w;
    }
    // With no weight the centre stays at black instead of dividing by zero.
    if (total > 0)
        for (double& v : m.c) v /= total;
    return m;
}

double squaredTo(const Centre& centre, Level l) {
    double d = 0;
    for (int a = 0; a < 3; ++a) {
        const double e = component(l, a) - centre.c[a];
        d += e * e;
    }
    return d;
}

// Median cut: the box with the largest weighted squared error is split at the weighted median of
// its widest axis (by weighted variance) until there are 16 boxes or none can be split.
std::vector<Centre> medianCut(std::span<const ColourUse> uses) {
    // Each box holds indices into `uses`, and together the boxes hold every index exactly once.
    std::vector<std::vector<std::size_t>> boxes(1);
    boxes[0].resize(uses.size());
    std::iota(boxes[0].begin(), boxes[0].end(), std::size_t{0});
    while (boxes.size() < std::size_t(kColours)) {
        int worst = -1;
        double worstError = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].size() < 2) continue;
            const Centre m = meanOf(uses, boxes[b]);
            double error = 0;
            for (std::size_t i : boxes[b]) error += weightOf(uses[i]) * squaredTo(m, uses[i].level);
            // The `worst < 0` test lets a splittable box be picked even when its error is 0; equal
            // errors keep the earlier box.
            if (worst < 0 || error > worstError) worst = static_cast<int>(b), worstError = error;
        }
        if (worst < 0) break;
        std::vector<std::size_t>& box = boxes[static_cast<std::size_t>(worst)];
        const Centre m = meanOf(uses, box);
        int axis = 0;
        // Starting below zero makes the first axis a valid choice even if nothing spreads; ties go
        // to red, then green.
        double widest = -1;
        for (int a = 0; a < 3; ++a) {
            double spread = 0;
            for (std::size_t i : box) {
                const double e = component(uses[i].level, a) - m.c[a];
                spread += weightOf(uses[i]) * e * e;
            }
            if (spread > widest) widest = spread, axis = a;
        }
        // The level as second key settles equal components, so the order, and with it the cut,
        // doesn't depend on how `std::sort` treats equals.
        std::sort(box.begin(), box.end(), [&](std::size_t x, std::size_t y) {
            return std::make_tuple(component(uses[x].level, axis), uses[x].level) <
                   std::make_tuple(component(uses[y].level, axis), uses[y].level);
        });
        double total = 0;
        for (std::size_t i : box) total += weightOf(uses[i]);
        double below = 0;
        // `cut` is the number of colours that stay in the lower box. Weights 5, 1, 1 stop at 1,
        // since 5 * 2 >= 7. Weights 1, 1, 6 run to 3 and are pulled back to 2 below, so neither
        // half is ever empty.
        std::size_t cut = 1;
        for (; cut < box.size(); ++cut) {
            below += weightOf(uses[box[cut - 1]]);
            if (below * 2 >= total) break;
        }
        if (cut >= box.size()) cut = box.size() - 1;
        // The upper half is copied out before `resize` drops it, and `push_back` comes last
        // because it may reallocate `boxes` and leave `box` dangling.
        std::vector<std::size_t> upper(box.begin() + static_cast<std::ptrdiff_t>(cut), box.end());
        box.resize(cut);
        boxes.push_back(std::move(upper));
    }
    std::vector<Centre> centres;
    for (const auto& box : boxes) centres.push_back(meanOf(uses, box));
    return centres;
}

// Weighted k-means from the median cut's centres: each colour to its nearest centre, each centre
// to the weighted mean of its colours, until nothing moves (a centre left with no colour stays).
void refine(std::span<const ColourUse> uses, std::vector<Centre>& centres) {
    // SIZE_MAX matches no centre, so the first round counts every colour as moved and the means
    // are computed at least once.
    std::vector<std::size_t> owner(uses.size(), SIZE_MAX);
    for (int round = 0; round < kRefinements; ++round) {
        bool moved = false;
        for (std::size_t i = 0; i < uses.size(); ++i) {
            std::size_t best = 0;
            double bestDistance = squaredTo(centres[0], uses[i].level);
            for (std::size_t k = 1; k < centres.size(); ++k) {
                const double d = squaredTo(centres[k], uses[i].level);
                // The strict comparison leaves a tie with the lower index, so colours don't flip
                // between equally near centres.
                if (d < bestDistance) bestDistance = d, best = k;
            }
            if (owner[i] != best) owner[i] = best, moved = true;
        }
        if (!moved) break;
        std::vector<std::vector<std::size_t>> members(centres.size());
        for (std::size_t i = 0; i < uses.size(); ++i) members[owner[i]].push_back(i);
        // The means are taken only after all colours are assigned; for an empty group `meanOf`
        // would return black.
        for (std::size_t k = 0; k < centres.size(); ++k)
            if (!members[k].empty()) centres[k] = meanOf(uses, members[k]);
    }
}

Level rounded(const Centre& centre) {
    Level l = 0;
    // Red is shifted in first and ends up highest: 10.4, 20.6, 63 become 10, 21, 63, packed as 10
    // << 12 | 21 << 6 | 63.
    for (int a = 0; a < 3; ++a) l = l << 6 | static_cast<Level>(std::clamp(int(centre.c[a] + 0.5), 0, 63));
    return l;
}

}  // namespace

std::vector<ColourUse> countColours(std::span<const Level> foregrounds, std::span<const Level> backgrounds) {
    std::vector<std::uint64_t> keys;  // level << 1 | (1 for a background)
    keys.reserve(foregrounds.size() + backgrounds.size());
    for (Level l : foregrounds) keys.push_back(std::uint64_t(l) << 1);
    for (Level l : backgrounds) keys.push_back(std::uint64_t(l) << 1 | 1);
    // Sorting puts equal levels side by side, foregrounds before backgrounds (level 5 gives keys
    // 10 and 11), so comparing with the last entry is enough to merge them.
    std::sort(keys.begin(), keys.end());
    std::vector<ColourUse> uses;
    for (std::uint64_t key : keys) {
        const Level level = static_cast<Level>(key >> 1);
        if (uses.empty() || uses.back().level != level) uses.push_back(ColourUse{level, 0, 0});
        if (key & 1) ++uses.back().background;
        else ++uses.back().foreground;
    }
    return uses;
}

Chosen choose(std::span<const ColourUse> uses) {
    Chosen chosen;
    std::vector<Level> levels;
    if (uses.size() <= std::size_t(kColours)) {
        for (const ColourUse& u : uses) levels.push_back(u.level);
        // Also set for an empty list, which gives a count of 0.
        chosen.exact = true;
    } else {
        std::vector<Centre> centres = medianCut(uses);
        refine(uses, centres);
        for (const Centre& c : centres) {
            const Level l = rounded(c);
            // Different centres can round to the same level; the repeat is dropped, so fewer than
            // 16 colours may come out.
            if (std::find(levels.begin(), levels.end(), l) == levels.end()) levels.push_back(l);
        }
    }
    // The order: most shown as backgrounds first, then by use as foregrounds, then by level.
    struct Rank {
        Level level;
        double background = 0, foreground = 0;
    };
    std::vector<Rank> ranks;
    for (Level l : levels) ranks.push_back(Rank{l});
    // Every colour's counts go to its nearest chosen level, measured again after rounding. In the
    // exact case that is the colour itself, at distance 0. The empty span keeps `ranks[best]` from
    // being read when there are no ranks.
    for (const ColourUse& u : ranks.empty() ? std::span<const ColourUse>{} : uses) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < ranks.size(); ++k)
            if (distance(ranks[k].level, u.level) < distance(ranks[best].level, u.level)) best = k;
        ranks[best].background += u.background;
        ranks[best].foreground += u.foreground;
    }
    // The levels are distinct, so the last comparison settles every remaining tie.
    std::sort(ranks.begin(), ranks.end(), [](const Rank& a, const Rank& b) {
        if (a.background != b.background) return a.background > b.background;
        if (a.foreground != b.foreground) return a.foreground > b.foreground;
        return a.level < b.level;
    });
    chosen.count = static_cast<int>(ranks.size());
    for (std::size_t k = 0; k < ranks.size(); ++k) chosen.levels[k] = ranks[k].level;
    return chosen;
}

// `among` cuts the search to the front of the list, where `choose` puts the colours most used as
// backgrounds. With nothing chosen the result is still 0, so a caller that needs a real colour
// must check `count`.
int nearest(const Chosen& chosen, Level level, int among) {
    const int count = std::min(chosen.count, among);
    int best = 0;
    for (int k = 1; k < count; ++k)
        if (distance(chosen.levels[static_cast<std::size_t>(k)], level) < distance(chosen.levels[static_cast<std::size_t>(best)], level))
            best = k;
    return best;
}

}  // namespace ansilink::viewcolours
