// Fixed-point HSV arithmetic: the plain per-pixel reference, one pixel at a
// time. Pure integer code: no I/O, no allocation, no state between calls.
//
// Each formula is written once, in hsv.cpp, for either unit: thousandths (the
// default) or millionths (the fine arithmetic), the unit a template parameter.
// The fast path re-derives the same formulas in the forms that tables and
// vectors need, step for step with the same truncations, and says so where it
// does: the plan's tables, scaling limits, stretch and rotation settings and
// its whole-colour memo for the fine arithmetic in adjust_plan.cpp; the
// portable kernels, thousandths and fine, in kernels/portable.cpp; the vector
// arithmetic and conversions in kernels/direct.cpp, on the exact quotient of
// kernels/lanes-inl.h, and the fine arithmetic's in kernels/unit_lanes-inl.h
// and kernels/direct_fine.cpp. The tests hold every one of them to
// adjust_pixel's bytes.
#ifndef HSVSCALE_COLOUR_HSV_H
#define HSVSCALE_COLOUR_HSV_H

#include <cstdint>

namespace hsvscale::colour {

// The units. `full` is full scale, `turn` a full turn of hue (360 degrees in
// the unit), and `wide` an integer type that holds every intermediate
// product: at most full * 65535 (a sample times full scale) or full * full.
struct thousandths_unit {
    static constexpr int32_t full = 1000;
    static constexpr int32_t turn = 360 * full;
    using wide = int32_t; // 1000 * 65535 < 2^31: the thousandths run in 32 bits, as fast as ever
};
struct millionths_unit {
    static constexpr int32_t full = 1000000;
    static constexpr int32_t turn = 360 * full; // 360,000,000 < 2^31
    using wide = int64_t; // 10^6 * 65535 and 10^12 need 64 bits
};

// Full scale in thousandths; hue runs from 0 up to, not including, hue_full_turn.
constexpr int32_t thousandths_full = thousandths_unit::full;
constexpr int32_t hue_full_turn = thousandths_unit::turn;

// One colour in a unit: h in that unit of a degree (0..turn - 1), s and v in
// 0..full.
struct hsv {
    int32_t h, s, v;
};

// Red, green and blue in a unit, 0..full each.
struct rgb_levels {
    int32_t r, g, b;
};

// Lowest and highest value over an image, in the unit of the arithmetic it is
// given to (0..full): thousandths, or millionths for the fine arithmetic.
struct value_range {
    int32_t min, max;
};

// full * sample / maxval, rounded up. maxval is 1..65535, sample 0..maxval.
template <typename Unit>
uint32_t to_unit(uint32_t sample, uint32_t maxval);

// t * maxval / full, rounded down. t is 0..full, maxval 1..65535.
template <typename Unit>
uint32_t from_unit(uint32_t t, uint32_t maxval);

inline uint32_t to_thousandths(uint32_t sample, uint32_t maxval) {
    return to_unit<thousandths_unit>(sample, maxval);
}
inline uint32_t from_thousandths(uint32_t t, uint32_t maxval) {
    return from_unit<thousandths_unit>(t, maxval);
}

// Integer RGB (0..full each) to HSV; every quotient truncates where it stands.
template <typename Unit = thousandths_unit>
hsv rgb_to_hsv(int32_t r, int32_t g, int32_t b);

// Integer HSV to RGB through the six 60-degree sectors.
template <typename Unit = thousandths_unit>
rgb_levels hsv_to_rgb(hsv c);

// percent * component / 100 (component 0..full, percent 0 or more), capped at
// full scale; exact for every percent, with no overflow.
template <typename Unit = thousandths_unit>
int32_t scale_component(int32_t percent, int32_t component);

// v stretched over the range (both in the unit); an empty range leaves v as it is.
template <typename Unit = thousandths_unit>
int32_t stretch_value(int32_t v, const value_range &range);

// A hue rotation of `degrees` whole degrees (any int32), in the unit of a
// degree taken into 0..turn - 1: (degrees mod 360) * full.
template <typename Unit = thousandths_unit>
int32_t hue_rotation_of_degrees(int32_t degrees);

// Hue h (0..turn - 1) turned by `rotation` (0..turn - 1): (h + rotation) mod turn.
template <typename Unit = thousandths_unit>
int32_t rotate_hue(int32_t h, int32_t rotation);

// What a rotation does to hsv_to_rgb's position within the sectors, h / 60
// (in the unit of a sector, 0..6 * full - 1): it moves by this many, modulo
// 6 * full. The kernels turn hue there. The same division in either unit.
int32_t sector_shift_of_rotation(int32_t rotation);

// Scales saturation and value by the percentages `saturation` and `value`
// (100 leaves a component as it is; both must be 0 or more) and caps them at
// full scale. With a range (in the unit), value is first stretched over it;
// an empty range (max == min) leaves value as it is. Then hue turns by
// `hue_rotation`, in the unit of a degree, 0..turn - 1
// (hue_rotation_of_degrees<Unit> gives it), before the scaling; a grey pixel
// (saturation 0) keeps hue 0, so it never changes. Changes the three samples
// (0..maxval) in place. adjust_pixel<millionths_unit> is the fine arithmetic.
// At the default settings (100, 100, no range, no turn) a sample never comes
// back lower, and less than maxval / full levels higher for a pixel's largest
// and smallest samples, 3 maxval / full for the third: so every colour comes
// back in millionths at every maxval, and in thousandths up to maxval 333
// (hsv.cpp proves it; docs/arithmetic.md measures it).
template <typename Unit = thousandths_unit>
void adjust_pixel(uint32_t &r, uint32_t &g, uint32_t &b, uint32_t maxval, int32_t saturation, int32_t value,
                  const value_range *range, int32_t hue_rotation);

// The thousandths without a hue rotation.
void adjust_pixel(uint32_t &r, uint32_t &g, uint32_t &b, uint32_t maxval, int32_t saturation,
                  int32_t value, const value_range *range);

} // namespace hsvscale::colour

#endif
