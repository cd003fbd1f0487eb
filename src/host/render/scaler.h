// Resizing the VGA's picture to the window's box on the CPU, for displays without a graphics card
// to do it: each output dot is the area-weighted mix of the (at most two) source dots it covers,
// as a monitor's beam would spread a scanline over a screen of another line count. Whole
// multiples stay sharp (every output dot covers one source dot); only the edges between source
// lines and columns blend at other sizes, so a picture moving by single scanlines keeps its
// brightness and the height of its lines instead of shimmering as a nearest-line mapping would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ansilink::vga {

// One axis of a resize from `from` source dots to `to` output dots: output dot i is
// source[first[i]] * weight[i] / 256 + source[first[i] + 1] * (256 - weight[i]) / 256
// (weight 256: the source dot alone, and first[i] + 1 is never read).
struct ScaleAxis {
    int from = 0;
    int to = 0;
    std::vector<std::uint16_t> first;
    std::vector<std::uint16_t> weight;

    void build(int sourceDots, int outputDots);
    bool identity() const { return from == to; }
};

// Resizes ARGB images, keeping its tables and one intermediate buffer between frames.
class Scaler {
public:
    // Sets the source and output sizes; cheap when they are the ones already set.
    void setSizes(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

    // Writes output rows [y0, y1) (of outputHeight) from the source image (sourceWidth x
    // sourceHeight, row-major) to out, whose rows are `stride` pixels apart and start at output row 0.
    void scale(const std::uint32_t* source, std::uint32_t* out, std::ptrdiff_t stride, int y0, int y1);

    // The output rows that read source rows [s0, s1): those to write again when only they changed.
    void outputRowsOf(int s0, int s1, int& y0, int& y1) const;

private:
    ScaleAxis x_, y_;
    std::vector<std::uint32_t> wide_;  // source rows resized across, when the width changes
    std::vector<std::uint8_t> wideDone_;
};

}  // namespace ansilink::vga
