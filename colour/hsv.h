// Fixed-point HSV arithmetic in thousandths. Every formula of the filter's colour
// model lives in hsv.cpp; this header only declares it. Pure integer code: no I/O,
// no allocation, no state between calls.
#ifndef HSVSCALE_COLOUR_HSV_H
#define HSVSCALE_COLOUR_HSV_H

#include <cstdint>

namespace hsvscale::colour {

// Full scale in thousandths; hue runs from 0 up to, not including, hue_full_turn.
constexpr int32_t thousandths_full = 1000;
constexpr int32_t hue_full_turn = 360000;

// One colour in thousandths: h in thousandths of a degree, s and v in 0..1000.
struct hsv {
    int32_t h, s, v;
};

// Red, green and blue in thousandths, 0..1000 each.
struct rgb_thousandths {
    int32_t r, g, b;
};

// Lowest and highest value (thousandths) over an image.
struct value_range {
    int32_t min, max;
};

// 1000 * sample / maxval, rounded up. maxval is 1..65535, sample 0..maxval.
uint32_t to_thousandths(uint32_t sample, uint32_t maxval);

// t * maxval / 1000, rounded down. t is 0..1000, maxval 1..65535.
uint32_t from_thousandths(uint32_t t, uint32_t maxval);

// Integer RGB to HSV; every quotient truncates where it stands.
hsv rgb_to_hsv(int32_t r, int32_t g, int32_t b);

// Integer HSV to RGB through the six 60-degree sectors.
rgb_thousandths hsv_to_rgb(hsv c);

// percent * component / 100 (component 0..1000, percent 0 or more), capped at
// full scale; exact for every percent, with no overflow.
int32_t scale_component(int32_t percent, int32_t component);

// v stretched over the range; an empty range leaves v as it is.
int32_t stretch_value(int32_t v, const value_range &range);

// A hue rotation of `degrees` whole degrees (any int32), in thousandths of a
// degree taken into 0..hue_full_turn - 1: (degrees mod 360) * 1000.
int32_t hue_rotation_of_degrees(int32_t degrees);

// Hue h (0..hue_full_turn - 1) turned by `rotation` (thousandths,
// 0..hue_full_turn - 1): (h + rotation) mod hue_full_turn.
int32_t rotate_hue(int32_t h, int32_t rotation);

// What a rotation does to hsv_to_rgb's position within the sectors, h / 60
// (thousandths of a sector, 0..5999): it moves by this many, modulo 6000.
// The kernels turn hue there.
int32_t sector_shift_of_rotation(int32_t rotation);

// Scales saturation and value by the percentages `saturation` and `value`
// (100 leaves a component as it is; both must be 0 or more) and caps them at
// full scale. With a range, value is first stretched over it; an empty range
// (max == min) leaves value as it is. Then hue turns by `hue_rotation`, in
// thousandths of a degree, 0..hue_full_turn - 1 (hue_rotation_of_degrees
// gives it), before the scaling; a grey pixel (saturation 0) keeps hue 0, so
// it never changes. Changes the three samples (0..maxval) in place.
void adjust_pixel(uint32_t &r, uint32_t &g, uint32_t &b, uint32_t maxval, int32_t saturation, int32_t value,
                  const value_range *range, int32_t hue_rotation);

// The same without a hue rotation.
void adjust_pixel(uint32_t &r, uint32_t &g, uint32_t &b, uint32_t maxval, int32_t saturation,
                  int32_t value, const value_range *range);

} // namespace hsvscale::colour

#endif
