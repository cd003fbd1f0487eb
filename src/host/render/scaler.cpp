#include "host/render/scaler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ansilink::vga {

void ScaleAxis::build(int sourceDots, int outputDots) {
    if (from == sourceDots && to == outputDots && !first.empty()) return;
    from = sourceDots;
    to = outputDots;
    first.assign(std::size_t(std::max(to, 0)), 0);
    weight.assign(std::size_t(std::max(to, 0)), 256);
    if (from <= 0 || to <= 0) return;
    for (int i = 0; i < to; ++i) {
        std::int64_t a;
        std::int64_t w;  // weight of source dot a, out of 256
        if (to >= from) {
            // Enlarging: output dot i covers [i * from, (i + 1) * from) in units of 1 / to source
            // dot, which holds at most one boundary between source dots.
            const std::int64_t start = std::int64_t(i) * from, end = start + from;
            a = start / to;
            const std::int64_t boundary = (a + 1) * to;
            w = end <= boundary ? 256 : ((boundary - start) * 256 + from / 2) / from;
        } else {
            // Reducing (a window smaller than the picture): the two source dots nearest to the
            // output dot's centre, mixed by distance.
            const std::int64_t centre = std::int64_t(2 * i + 1) * from - to;  // in units of 1 / (2 to)
            a = centre / (2 * to);
            const std::int64_t rest = centre % (2 * to);
            w = 256 - (rest * 256 + to) / (2 * to);
        }
        if (w <= 0) {
            ++a;
            w = 256;
        }
        if (a >= from - 1) {
            a = from - 1;
            w = 256;
        }
        first[std::size_t(i)] = static_cast<std::uint16_t>(a);
        weight[std::size_t(i)] = static_cast<std::uint16_t>(std::min<std::int64_t>(w, 256));
    }
}

namespace {

// a * w / 256 + b * (256 - w) / 256 per 8-bit channel, rounded; the result is opaque.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0xFF00FFu) * w + (b & 0xFF00FFu) * v + 0x800080u) >> 8) & 0xFF00FFu;
    const std::uint32_t g = (((a & 0x00FF00u) * w + (b & 0x00FF00u) * v + 0x008000u) >> 8) & 0x00FF00u;
    return 0xFF000000u | rb | g;
}

#if defined(__SSE2__)
// Four pixels of a and b mixed bytewise in 16-bit lanes (255 * 256 + 128 still fits): wLow holds
// the weights of pixels 0 and 1 (four lanes each, one per byte), wHigh those of pixels 2 and 3.
inline __m128i mix4(__m128i a, __m128i b, __m128i wLow, __m128i wHigh) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(256);
    const __m128i half = _mm_set1_epi16(128);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wLow),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), _mm_sub_epi16(full, wLow)));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wHigh),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), _mm_sub_epi16(full, wHigh)));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
    return _mm_packus_epi16(lo, hi);
}

// The weight lanes of two pixels.
inline __m128i weights2(std::uint16_t first, std::uint16_t second) {
    const short f = static_cast<short>(first), s = static_cast<short>(second);
    return _mm_set_epi16(s, s, s, s, f, f, f, f);
}
#endif

// Two whole rows mixed with one weight.
void mixRows(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* out, int n) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i wv = _mm_set1_epi16(static_cast<short>(w));
    for (; x + 4 <= n; x += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), mix4(va, vb, wv, wv));
    }
#endif
    for (; x < n; ++x) out[x] = mix(a[x], b[x], w);
}

// One row resized across with the axis's table.
void resizeRow(const std::uint32_t* source, const ScaleAxis& axis, std::uint32_t* out) {
    const std::uint16_t* first = axis.first.data();
    const std::uint16_t* weight = axis.weight.data();
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= axis.to; x += 4) {
        const std::uint16_t* w = weight + x;
        const std::uint16_t* f = first + x;
        const __m128i va = _mm_set_epi32(int(source[f[3]]), int(source[f[2]]), int(source[f[1]]), int(source[f[0]]));
        const __m128i vb = _mm_set_epi32(int(source[f[3] + (w[3] < 256)]), int(source[f[2] + (w[2] < 256)]),
                                         int(source[f[1] + (w[1] < 256)]), int(source[f[0] + (w[0] < 256)]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), mix4(va, vb, weights2(w[0], w[1]), weights2(w[2], w[3])));
    }
#endif
    for (; x < axis.to; ++x) {
        const std::uint32_t w = weight[x];
        out[x] = mix(source[first[x]], source[first[x] + (w < 256)], w);
    }
}

}  // namespace

void Scaler::setSizes(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight) {
    x_.build(sourceWidth, outputWidth);
    y_.build(sourceHeight, outputHeight);
    if (!x_.identity()) {
        wide_.resize(std::size_t(x_.to) * std::max(y_.from, 0));
        wideDone_.resize(std::size_t(std::max(y_.from, 0)));
    }
}

void Scaler::scale(const std::uint32_t* source, std::uint32_t* out, std::ptrdiff_t stride, int y0, int y1) {
    y0 = std::max(y0, 0);
    y1 = std::min(y1, y_.to);
    if (y0 >= y1 || x_.to <= 0 || x_.from <= 0) return;
    const int width = x_.to;
    std::fill(wideDone_.begin(), wideDone_.end(), 0);
    auto row = [&](int s) -> const std::uint32_t* {
        const std::uint32_t* in = source + std::size_t(s) * x_.from;
        if (x_.identity()) return in;
        std::uint32_t* wide = wide_.data() + std::size_t(s) * width;
        if (!wideDone_[std::size_t(s)]) {
            resizeRow(in, x_, wide);
            wideDone_[std::size_t(s)] = 1;
        }
        return wide;
    };
    for (int y = y0; y < y1; ++y) {
        const int s = y_.first[std::size_t(y)];
        const std::uint32_t w = y_.weight[std::size_t(y)];
        std::uint32_t* dst = out + std::ptrdiff_t(y) * stride;
        if (w >= 256)
            std::memcpy(dst, row(s), std::size_t(width) * 4);
        else
            mixRows(row(s), row(s + 1), w, dst, width);
    }
}

void Scaler::outputRowsOf(int s0, int s1, int& y0, int& y1) const {
    y0 = y_.to;
    y1 = 0;
    for (int y = 0; y < y_.to; ++y) {
        const int a = y_.first[std::size_t(y)];
        const int b = y_.weight[std::size_t(y)] < 256 ? a + 1 : a;
        if (b >= s0 && a < s1) {
            y0 = std::min(y0, y);
            y1 = y + 1;
        }
    }
    if (y0 > y1) y0 = y1 = 0;
}

}  // namespace ansilink::vga
