// The filter's colour arithmetic, each formula once for both units. The points
// where each division truncates decide the results (and make the default
// settings give colours back unchanged: see adjust_pixel), so no formula here
// may be regrouped or simplified. C++ division truncates toward zero, which is
// the rounding every formula assumes.
#include "colour/hsv.h"

#include <algorithm>
#include <type_traits>

namespace hsvscale::colour {

namespace {

// a * b / c, truncating, with the product in the unit's wide type, for
// quotients within 0..full.
template <typename Unit>
int32_t times_over(int32_t a, int32_t b, int32_t c) {
    using wide = typename Unit::wide;
    return static_cast<int32_t>(wide{a} * b / c);
}

} // namespace

template <typename Unit>
uint32_t to_unit(uint32_t sample, uint32_t maxval) {
    // 65535 * full + 65534 fits the unsigned wide type.
    using wide = std::make_unsigned_t<typename Unit::wide>;
    constexpr auto full = static_cast<wide>(Unit::full);
    return static_cast<uint32_t>((wide{sample} * full + maxval - 1u) / maxval);
}

template <typename Unit>
uint32_t from_unit(uint32_t t, uint32_t maxval) {
    using wide = std::make_unsigned_t<typename Unit::wide>;
    constexpr auto full = static_cast<wide>(Unit::full);
    return static_cast<uint32_t>(wide{t} * maxval / full);
}

template <typename Unit>
hsv rgb_to_hsv(int32_t r, int32_t g, int32_t b) {
    constexpr int32_t full = Unit::full;
    const int32_t v = std::max({r, g, b});
    const int32_t m = std::min({r, g, b});
    const int32_t s = v == 0 ? 0 : times_over<Unit>(v - m, full, v);
    if (s == 0)
        return hsv{0, 0, v};

    const int32_t d = v - m;
    const int32_t r2 = times_over<Unit>(v - r, full, d);
    const int32_t g2 = times_over<Unit>(v - g, full, d);
    const int32_t b2 = times_over<Unit>(v - b, full, d);

    // Three separate tests: when two components tie for the maximum the later
    // test wins, which fixes the hue of such colours.
    int32_t h = 0;
    if (r == v)
        h = b2 - g2;
    if (g == v)
        h = 2 * full + r2 - b2;
    if (b == v)
        h = 4 * full + g2 - r2;

    h *= 60; // within -60 full..360 full: 32 bits in either unit
    if (h < 0)
        h += Unit::turn;
    return hsv{h, s, v};
}

template <typename Unit>
rgb_levels hsv_to_rgb(hsv c) {
    constexpr int32_t full = Unit::full;
    if (c.s == 0)
        return rgb_levels{c.v, c.v, c.v};

    const int32_t h6 = c.h / 60;        // the unit of a sector, 0..6 full - 1
    const int32_t sector = h6 / full;   // 0..5
    const int32_t f = h6 - sector * full;
    const int32_t p = times_over<Unit>(full - c.s, c.v, full);
    // The inner quotient truncates before it is taken from full scale.
    const int32_t q = times_over<Unit>(full - times_over<Unit>(c.s, f, full), c.v, full);
    const int32_t t = times_over<Unit>(full - times_over<Unit>(full - f, c.s, full), c.v, full);

    switch (sector) {
    case 0: return rgb_levels{c.v, t, p};
    case 1: return rgb_levels{q, c.v, p};
    case 2: return rgb_levels{p, c.v, t};
    case 3: return rgb_levels{p, q, c.v};
    case 4: return rgb_levels{t, p, c.v};
    default: return rgb_levels{c.v, p, q};
    }
}

// percent * component / 100, capped at full scale. Computed in 64 bits so that
// no percentage the command line can give overflows (INT32_MAX * 10^6 fits);
// every product that fits in 32 bits gives exactly the 32-bit result.
template <typename Unit>
int32_t scale_component(int32_t percent, int32_t component) {
    const int64_t scaled = int64_t{percent} * component / 100;
    // A copy of the unit's constant: std::min's reference to the member itself
    // would make the library define it, a unique global.
    return static_cast<int32_t>(std::min<int64_t>(scaled, int64_t{Unit::full}));
}

// Stretches v over the range. An empty range has nothing to stretch over, so v
// stays. A v outside the range can only come from an image that changed between
// the two readings; it is kept within 0..full rather than wrapping.
template <typename Unit>
int32_t stretch_value(int32_t v, const value_range &range) {
    if (range.max <= range.min)
        return v;
    // Outside the range the quotient can reach full * full: clamped while wide.
    using wide = typename Unit::wide;
    const wide stretched = wide{v - range.min} * Unit::full / (range.max - range.min);
    return static_cast<int32_t>(std::clamp<wide>(stretched, 0, wide{Unit::full}));
}

// Taken into 0..359 before the multiplication, so no int32 overflows.
template <typename Unit>
int32_t hue_rotation_of_degrees(int32_t degrees) {
    const int32_t turned = degrees % 360;
    return (turned < 0 ? turned + 360 : turned) * Unit::full;
}

// At most two turns less 2: 720,000,000 - 2 in millionths, within 32 bits.
template <typename Unit>
int32_t rotate_hue(int32_t h, int32_t rotation) {
    return (h + rotation) % Unit::turn;
}

// rgb_to_hsv's hue is 60 * k for a whole k (0..6 full - 1), and hsv_to_rgb
// starts from h / 60. With rotation = 60 q + r (0 <= r < 60), (60 k +
// rotation) mod turn = 60 ((k + q) mod 6 full) + r, since turn = 60 * 6 full:
// divided by 60 that is (k + q) mod 6 full, whatever r is. A grey colour's hue
// is never looked at. So the kernels add q to their sector position and wrap
// at 6 full.
int32_t sector_shift_of_rotation(int32_t rotation) {
    return rotation / 60;
}

// At the default settings (100 %, 100 %, no range, no turn) adjust_pixel<Unit>
// gives every colour back at every maxval M with 3 M - 1 < full: in
// millionths at every maxval 1..65535, and in thousandths up to maxval 333
// (so every 8-bit colour). With U = full, every quantity non-negative and
// every division truncating:
//
// 1. A sample s becomes t = ceil(s U / M) = s U / M + e, 0 <= e <= (M - 1) / M,
//    and floor(t' M / U) = s for every t' with s U / M <= t' < (s + 1) U / M.
//    So t, t + 1 and t + 2 all give s back: t + 2 <= s U / M + 3 - 1 / M,
//    which is below (s + 1) U / M when 3 M - 1 < U.
// 2. Scaling by 100 % gives each component back; no stretch or turn is made.
// 3. rgb_to_hsv and then hsv_to_rgb give the largest component v and the
//    smallest m back exactly, and the third x as x, x + 1 or x + 2, so by 1.
//    every sample comes back:
//    - Grey (v == m) gives s = 0 and (v, v, v). Otherwise d = v - m >= 1,
//      and s = d U / v - e1 (0 <= e1 < 1) is at least 1, as d U >= v.
//    - p = floor((U - s) v / U) = floor(m + e1 v / U) = m, as v <= U.
//    - Each of r2, g2 and b2 is y = floor((v - c) U / d) for its component c:
//      U for the smallest, 0 for the largest. h * 60 / 60 is h (plus 6 U
//      when negative), so the sector position h6 is, by the largest and the
//      smallest component (of two tied for largest, the later test's: b over
//      g over r):
//        r, b: U - g2  sector 0, f = U - g2: (v, t, p), t from g2
//        g, b: U + r2  sector 1, f = r2:     (q, v, p), q from r2
//        g, r: 3U - b2 sector 2, f = U - b2: (p, v, t), t from b2
//        b, r: 3U + g2 sector 3, f = g2:     (p, q, v), q from g2
//        b, g: 5U - r2 sector 4, f = U - r2: (t, p, v), t from r2
//        r, g: 5U + b2 sector 5, f = b2:     (v, p, q), q from b2
//      (two tied for largest fall at the start of an odd sector with y = 0,
//      two tied for smallest at the start of an even one with y = U). So v
//      and p land on the largest and smallest component's places, and q or
//      t on the third x's, computed from its own y as
//      floor((U - floor(s y / U)) v / U) (q's f and t's U - f are y).
//    - With y = (v - x) U / d - e2 and floor(s y / U) = s y / U - e3
//      (0 <= e2, e3 < 1): s y / U = (v - x) U / v - e1 (v - x) / d - e2 s / U,
//      so U - floor(s y / U) = x U / v + w, where w = e1 (v - x) / d +
//      e2 s / U + e3 lies in 0..3 (not 3). Times v / U and rounded down, that
//      is x + floor(w v / U): x, x + 1 or x + 2.
// The same steps bound the thousandths above maxval 333 (docs/arithmetic.md).
template <typename Unit>
void adjust_pixel(uint32_t &r, uint32_t &g, uint32_t &b, uint32_t maxval, int32_t saturation, int32_t value,
                  const value_range *range, int32_t hue_rotation) {
    hsv c = rgb_to_hsv<Unit>(static_cast<int32_t>(to_unit<Unit>(r, maxval)),
                             static_cast<int32_t>(to_unit<Unit>(g, maxval)),
                             static_cast<int32_t>(to_unit<Unit>(b, maxval)));
    if (range != nullptr)
        c.v = stretch_value<Unit>(c.v, *range);
    if (c.s != 0)
        c.h = rotate_hue<Unit>(c.h, hue_rotation);
    c.s = scale_component<Unit>(saturation, c.s);
    c.v = scale_component<Unit>(value, c.v);

    const rgb_levels out = hsv_to_rgb<Unit>(c);
    r = from_unit<Unit>(static_cast<uint32_t>(out.r), maxval);
    g = from_unit<Unit>(static_cast<uint32_t>(out.g), maxval);
    b = from_unit<Unit>(static_cast<uint32_t>(out.b), maxval);
}

void adjust_pixel(uint32_t &r, uint32_t &g, uint32_t &b, uint32_t maxval, int32_t saturation,
                  int32_t value, const value_range *range) {
    adjust_pixel(r, g, b, maxval, saturation, value, range, 0);
}

// The two units every caller uses.
template uint32_t to_unit<thousandths_unit>(uint32_t, uint32_t);
template uint32_t to_unit<millionths_unit>(uint32_t, uint32_t);
template uint32_t from_unit<thousandths_unit>(uint32_t, uint32_t);
template uint32_t from_unit<millionths_unit>(uint32_t, uint32_t);
template hsv rgb_to_hsv<thousandths_unit>(int32_t, int32_t, int32_t);
template hsv rgb_to_hsv<millionths_unit>(int32_t, int32_t, int32_t);
template rgb_levels hsv_to_rgb<thousandths_unit>(hsv);
template rgb_levels hsv_to_rgb<millionths_unit>(hsv);
template int32_t scale_component<thousandths_unit>(int32_t, int32_t);
template int32_t scale_component<millionths_unit>(int32_t, int32_t);
template int32_t stretch_value<thousandths_unit>(int32_t, const value_range &);
template int32_t stretch_value<millionths_unit>(int32_t, const value_range &);
template int32_t hue_rotation_of_degrees<thousandths_unit>(int32_t);
template int32_t hue_rotation_of_degrees<millionths_unit>(int32_t);
template int32_t rotate_hue<thousandths_unit>(int32_t, int32_t);
template int32_t rotate_hue<millionths_unit>(int32_t, int32_t);
template void adjust_pixel<thousandths_unit>(uint32_t &, uint32_t &, uint32_t &, uint32_t, int32_t, int32_t,
                                             const value_range *, int32_t);
template void adjust_pixel<millionths_unit>(uint32_t &, uint32_t &, uint32_t &, uint32_t, int32_t, int32_t,
                                            const value_range *, int32_t);

} // namespace hsvscale::colour
