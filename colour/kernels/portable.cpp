// The portable kernels: the strength-reduced form of the arithmetic in hsv.cpp,
// one pixel at a time. Each step below is the step of rgb_to_hsv, adjust_pixel
// or hsv_to_rgb with the same truncations; only how a quotient is obtained
// changes.
#include <algorithm>

#include "colour/kernels/kernels.h"
#include "colour/kernels/memo_lookup.h"

namespace hsvscale::colour {

namespace {

// ceil(2^32 / d) for d in 1..1000. For every n < 2^32 / 1000 (all numerators
// here are at most 1000 * 1000), (n * reciprocal[d]) >> 32 == n / d: the
// rounding error n * (d * M - 2^32) / (d * 2^32) stays below 1 / d.
struct reciprocal_table {
    std::array<uint64_t, 1001> of{};
    constexpr reciprocal_table() {
        for (uint64_t d = 1; d <= 1000; ++d)
            of[d] = ((uint64_t{1} << 32) + d - 1) / d;
    }
};
constexpr reciprocal_table reciprocal;

inline uint32_t divide(uint32_t n, uint32_t d) {
    return static_cast<uint32_t>((n * reciprocal.of[d]) >> 32);
}

// The sector table of hsv_to_rgb: which of V, t or q (the even sectors use t,
// the odd ones q) and p each of R, G, B takes.
enum { pick_v, pick_tq, pick_p };
constexpr uint8_t sector_picks[6][3] = {
    {pick_v, pick_tq, pick_p}, {pick_tq, pick_v, pick_p}, {pick_p, pick_v, pick_tq},
    {pick_p, pick_tq, pick_v}, {pick_tq, pick_p, pick_v}, {pick_v, pick_p, pick_tq},
};


} // namespace

uint32_t adjust_thousandths(const adjust_tables &t, uint32_t r, uint32_t g, uint32_t b) {
    // rgb_to_hsv
    // Written as selects, not branches: which sample is largest is what a
    // photograph's colours make unpredictable.
    const uint32_t v = std::max(std::max(r, g), b);
    const uint32_t m = std::min(std::min(r, g), b);
    if (v == m) { // S is 0: grey, and it stays grey
        const uint32_t vv = t.value_t[v];
        return packed_thousandths(vv, vv, vv);
    }
    const uint32_t d = v - m;
    const uint32_t s = divide(d * 1000, v);
    const auto r2 = static_cast<int32_t>(divide((v - r) * 1000, d));
    const auto g2 = static_cast<int32_t>(divide((v - g) * 1000, d));
    const auto b2 = static_cast<int32_t>(divide((v - b) * 1000, d));
    // The later test wins on a tie, as in rgb_to_hsv.
    int32_t h = b2 - g2;
    h = g == v ? 2000 + r2 - b2 : h;
    h = b == v ? 4000 + g2 - r2 : h;
    // hsv_to_rgb divides H * 60 (plus 360000 when negative) by 60 again: the
    // sector position is H itself, plus 6000 when negative.
    // The rotation as well (see adjust_tables::hue_offset).
    uint32_t h6 = static_cast<uint32_t>(h + static_cast<int32_t>(t.hue_offset));
    h6 -= h6 >= 6000 ? 6000 : 0;

    // adjust_pixel steps 3 to 5, from the tables
    const uint32_t ss = t.saturation_t[s];
    const uint32_t vv = t.value_t[v];
    if (ss == 0)
        return packed_thousandths(vv, vv, vv);

    // hsv_to_rgb; every quantity is non-negative, so unsigned division by the
    // constant 1000 truncates exactly as the signed one does. Each sector uses
    // one of t and q, and t is q's formula with 1000 - f for f: one is computed.
    const uint32_t sector = h6 / 1000;
    const uint32_t f = h6 - sector * 1000;
    const uint32_t x = sector & 1 ? f : 1000 - f;
    const uint32_t component[3] = {
        vv,
        (1000 - ss * x / 1000) * vv / 1000, // t in even sectors, q in odd ones
        (1000 - ss) * vv / 1000,            // p
    };
    const uint8_t *pick = sector_picks[sector];
    return packed_thousandths(component[pick[0]], component[pick[1]], component[pick[2]]);
}

size_t adjust_lookup_portable(adjust_tables &t, uint32_t *samples, size_t count, uint32_t *memo_keys,
                              uint32_t *miss_at) {
    return adjust_lookup_plain(
        t, count,
        [samples](size_t i, uint32_t &r, uint32_t &g, uint32_t &b) {
            const uint32_t *p = samples + 3 * i;
            r = p[0], g = p[1], b = p[2];
        },
        [samples](size_t i, uint32_t r, uint32_t g, uint32_t b) {
            uint32_t *p = samples + 3 * i;
            p[0] = r, p[1] = g, p[2] = b;
        },
        memo_keys, miss_at);
}

void adjust_batch_portable(const adjust_tables &t, const uint32_t *keys, uint32_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = adjust_thousandths(t, keys[i] >> 20, (keys[i] >> 10) & 1023, keys[i] & 1023);
}

void adjust_direct_portable(const adjust_tables &t, uint32_t *samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t *p = samples + 3 * i;
        const uint32_t out = adjust_thousandths(t, t.to_t[p[0]], t.to_t[p[1]], t.to_t[p[2]]);
        p[0] = t.from_t[out >> 20];
        p[1] = t.from_t[(out >> 10) & 1023];
        p[2] = t.from_t[out & 1023];
    }
}

// The fine arithmetic, one pixel at a time: rgb_to_hsv, adjust_pixel and
// hsv_to_rgb in millionths with the same truncations: the portable path's,
// and a vector path's without double lanes.

namespace {

constexpr uint32_t fine_full = static_cast<uint32_t>(millionths_unit::full);

// n / d, truncated, for n <= 10^6 d and 1 <= d <= 10^6: in doubles, which
// divide faster than 64-bit integers on most processors, and exactly here.
// n < 2^40 and d < 2^20 are exact doubles, and the quotient q = n / d is at
// most 10^6 < 2^20, where doubles lie at most 2^-33 apart: rounded to the
// nearest, an integer q stays itself, and any other, at least 1 / d > 2^-20
// below the next integer, stays below it. So the truncation is floor(n / d).
inline uint32_t fine_quotient(uint64_t n, uint32_t d) {
    return static_cast<uint32_t>(static_cast<double>(n) / static_cast<double>(d));
}

// scale_component<millionths_unit>: the product fits 64 bits for every int32 percent.
inline uint32_t fine_scaled(int32_t percent, uint32_t c) {
    return static_cast<uint32_t>(std::min<int64_t>(int64_t{percent} * c / 100, fine_full));
}

// stretch_value<millionths_unit>: a value below the range gives 0 and one
// above it full scale there, as they do when clamped first, and within it
// the quotient is at most full scale.
inline uint32_t fine_value(const adjust_tables &t, uint32_t v) {
    if (t.fine_stretched) {
        const uint32_t within = std::clamp(v, t.fine_min, t.fine_max);
        v = fine_quotient(uint64_t{within - t.fine_min} * fine_full, t.fine_max - t.fine_min);
    }
    return fine_scaled(t.fine_value_percent, v);
}

inline uint32_t fine_sample(const adjust_tables &t, uint32_t c) {
    return static_cast<uint32_t>(uint64_t{c} * t.maxval / fine_full);
}

} // namespace

uint32_t adjust_fine_grey(const adjust_tables &t, uint32_t s) {
    return fine_sample(t, fine_value(t, t.fine_tables->to_m[s]));
}

void adjust_fine_pixel(const adjust_tables &t, uint32_t &red, uint32_t &green, uint32_t &blue) {
    const std::array<uint32_t, 65536> &to_m = t.fine_tables->to_m;
    const uint32_t r = to_m[red], g = to_m[green], b = to_m[blue];
    const uint32_t v = std::max(std::max(r, g), b);
    const uint32_t m = std::min(std::min(r, g), b);
    if (v == m) { // S is 0: grey, and it stays grey
        red = green = blue = fine_sample(t, fine_value(t, v));
        return;
    }
    const uint32_t d = v - m;
    const uint32_t s = fine_quotient(uint64_t{d} * fine_full, v);
    // Of (v - c) * 10^6 / d for the three components, the largest's is 0 and
    // the smallest's 10^6: only the third takes a division.
    const uint32_t third = r + g + b - v - m;
    const auto y = static_cast<int32_t>(fine_quotient(uint64_t{v - third} * fine_full, d));
    const auto share = [v, m, y](uint32_t c) {
        return c == v ? 0 : c == m ? static_cast<int32_t>(fine_full) : y;
    };
    const int32_t r2 = share(r), g2 = share(g), b2 = share(b);
    // The later test wins on a tie, as in rgb_to_hsv; the position within the
    // sectors as in adjust_thousandths, with the rotation.
    int32_t h = b2 - g2;
    h = g == v ? 2 * millionths_unit::full + r2 - b2 : h;
    h = b == v ? 4 * millionths_unit::full + g2 - r2 : h;
    uint32_t h6 = static_cast<uint32_t>(h + static_cast<int32_t>(t.fine_hue_offset));
    h6 -= h6 >= 6 * fine_full ? 6 * fine_full : 0;

    const uint32_t ss = fine_scaled(t.fine_saturation_percent, s);
    const uint32_t vv = fine_value(t, v);
    if (ss == 0) {
        red = green = blue = fine_sample(t, vv);
        return;
    }
    const uint32_t sector = h6 / fine_full;
    const uint32_t f = h6 - sector * fine_full;
    const uint32_t x = sector & 1 ? f : fine_full - f;
    const uint32_t component[3] = {
        vv,
        static_cast<uint32_t>(uint64_t{fine_full - static_cast<uint32_t>(uint64_t{ss} * x / fine_full)} * vv /
                              fine_full), // t in even sectors, q in odd ones
        static_cast<uint32_t>(uint64_t{fine_full - ss} * vv / fine_full), // p
    };
    const uint8_t *pick = sector_picks[sector];
    red = fine_sample(t, component[pick[0]]);
    green = fine_sample(t, component[pick[1]]);
    blue = fine_sample(t, component[pick[2]]);
}

} // namespace hsvscale::colour
