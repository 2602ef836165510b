// The filter's colour arithmetic. The points where each division truncates decide
// the results (and make the default settings give every maxval-255 colour back
// unchanged), so no formula here may be regrouped or simplified. C++ division
// truncates toward zero, which is the rounding every formula assumes.
#include "colour/hsv.h"

#include <algorithm>

namespace hsvscale::colour {

uint32_t to_thousandths(uint32_t sample, uint32_t maxval) {
    // 65535 * 1000 + 65534 fits easily in 32 bits.
    return (sample * 1000u + maxval - 1u) / maxval;
}

uint32_t from_thousandths(uint32_t t, uint32_t maxval) {
    return t * maxval / 1000u;
}

hsv rgb_to_hsv(int32_t r, int32_t g, int32_t b) {
    const int32_t v = std::max({r, g, b});
    const int32_t m = std::min({r, g, b});
    const int32_t s = v == 0 ? 0 : (v - m) * 1000 / v;
    if (s == 0)
        return hsv{0, 0, v};

    const int32_t d = v - m;
    const int32_t r2 = (v - r) * 1000 / d;
    const int32_t g2 = (v - g) * 1000 / d;
    const int32_t b2 = (v - b) * 1000 / d;

    // Three separate tests: when two components tie for the maximum the later
    // test wins, which fixes the hue of such colours.
    int32_t h = 0;
    if (r == v)
        h = b2 - g2;
    if (g == v)
        h = 2000 + r2 - b2;
    if (b == v)
        h = 4000 + g2 - r2;

    h *= 60;
    if (h < 0)
        h += hue_full_turn;
    return hsv{h, s, v};
}

rgb_thousandths hsv_to_rgb(hsv c) {
    if (c.s == 0)
        return rgb_thousandths{c.v, c.v, c.v};

    const int32_t h6 = c.h / 60;        // thousandths of a sector, 0..5999
    const int32_t sector = h6 / 1000;   // 0..5
    const int32_t f = h6 - sector * 1000;
    const int32_t p = (1000 - c.s) * c.v / 1000;
    // The inner quotient truncates before it is taken from 1000.
    const int32_t q = (1000 - c.s * f / 1000) * c.v / 1000;
    const int32_t t = (1000 - (1000 - f) * c.s / 1000) * c.v / 1000;

    switch (sector) {
    case 0: return rgb_thousandths{c.v, t, p};
    case 1: return rgb_thousandths{q, c.v, p};
    case 2: return rgb_thousandths{p, c.v, t};
    case 3: return rgb_thousandths{p, q, c.v};
    case 4: return rgb_thousandths{t, p, c.v};
    default: return rgb_thousandths{c.v, p, q};
    }
}

// percent * component / 100, capped at full scale. Computed in 64 bits so that
// no percentage the command line can give overflows; every product that fits
// in 32 bits gives exactly the 32-bit result.
int32_t scale_component(int32_t percent, int32_t component) {
    const int64_t scaled = int64_t{percent} * component / 100;
    return static_cast<int32_t>(std::min<int64_t>(scaled, thousandths_full));
}

// Stretches v over the range. An empty range has nothing to stretch over, so v
// stays. A v outside the range can only come from an image that changed between
// the two readings; it is kept within 0..1000 rather than wrapping.
int32_t stretch_value(int32_t v, const value_range &range) {
    if (range.max <= range.min)
        return v;
    const int32_t stretched = (v - range.min) * 1000 / (range.max - range.min);
    return std::clamp(stretched, 0, thousandths_full);
}

// Taken into 0..359 before the multiplication, so no int32 overflows.
int32_t hue_rotation_of_degrees(int32_t degrees) {
    const int32_t turned = degrees % 360;
    return (turned < 0 ? turned + 360 : turned) * 1000;
}

int32_t rotate_hue(int32_t h, int32_t rotation) {
    return (h + rotation) % hue_full_turn;
}

// rgb_to_hsv's hue is 60 * k for a whole k (0..5999), and hsv_to_rgb starts
// from h / 60. With rotation = 60 q + r (0 <= r < 60), (60 k + rotation) mod
// 360000 = 60 ((k + q) mod 6000) + r, since 360000 = 60 * 6000: divided by
// 60 that is (k + q) mod 6000, whatever r is. A grey colour's hue is never
// looked at. So the kernels add q to their sector position and wrap at 6000.
int32_t sector_shift_of_rotation(int32_t rotation) {
    return rotation / 60;
}

void adjust_pixel(uint32_t &r, uint32_t &g, uint32_t &b, uint32_t maxval, int32_t saturation, int32_t value,
                  const value_range *range, int32_t hue_rotation) {
    hsv c = rgb_to_hsv(static_cast<int32_t>(to_thousandths(r, maxval)),
                       static_cast<int32_t>(to_thousandths(g, maxval)),
                       static_cast<int32_t>(to_thousandths(b, maxval)));
    if (range != nullptr)
        c.v = stretch_value(c.v, *range);
    if (c.s != 0)
        c.h = rotate_hue(c.h, hue_rotation);
    c.s = scale_component(saturation, c.s);
    c.v = scale_component(value, c.v);

    const rgb_thousandths out = hsv_to_rgb(c);
    r = from_thousandths(static_cast<uint32_t>(out.r), maxval);
    g = from_thousandths(static_cast<uint32_t>(out.g), maxval);
    b = from_thousandths(static_cast<uint32_t>(out.b), maxval);
}

void adjust_pixel(uint32_t &r, uint32_t &g, uint32_t &b, uint32_t maxval, int32_t saturation,
                  int32_t value, const value_range *range) {
    adjust_pixel(r, g, b, maxval, saturation, value, range, 0);
}

} // namespace hsvscale::colour
