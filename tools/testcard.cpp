// Writes the bundled example image, a colour test card, as a PPM on standard
// output. Integer arithmetic only, so every machine writes the same bytes.
//
// Bands from top to bottom: every hue fading to white, every hue fading to
// black, eight colour bars, a grey ramp, and muted patches such as skin, foliage
// and sky, where saturation and value changes are easiest to judge.
#include <cstdint>

#include "imagelib/ppm.h"

using namespace hsvscale::imagelib;

namespace {

constexpr int card_width = 384;
constexpr int card_height = 256;
constexpr pixval card_maxval = 255;

// A fully saturated colour for hue 0..1535 (six sectors of 256 steps).
pixel pure_hue(int hue) {
    const auto f = static_cast<pixval>(hue % 256);
    switch (hue / 256) {
    case 0: return {255, f, 0};
    case 1: return {255 - f, 255, 0};
    case 2: return {0, 255, f};
    case 3: return {0, 255 - f, 255};
    case 4: return {f, 0, 255};
    default: return {255, 0, 255 - f};
    }
}

// Moves each sample of c toward target by step/steps.
pixel blend(pixel c, pixval target, int step, int steps) {
    auto mix = [&](pixval s) {
        return static_cast<pixval>((static_cast<int>(s) * (steps - step) + static_cast<int>(target) * step) / steps);
    };
    return {mix(c.r), mix(c.g), mix(c.b)};
}

pixel card_pixel(int x, int y) {
    const int hue = x * 1536 / card_width;
    if (y < 64)
        return blend(pure_hue(hue), 255, y, 64);
    if (y < 128)
        return blend(pure_hue(hue), 0, y - 64, 64);
    if (y < 192) {
        static const pixel bars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                      {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
        return bars[x * 8 / card_width];
    }
    if (y < 224) {
        const auto grey = static_cast<pixval>(x * 256 / card_width);
        return {grey, grey, grey};
    }
    static const pixel patches[8] = {{224, 172, 140}, {176, 120, 90}, {96, 64, 48},   {120, 150, 80},
                                     {60, 90, 50},    {130, 170, 210}, {70, 90, 140}, {200, 180, 120}};
    return patches[x * 8 / card_width];
}

} // namespace

int main(int argc, char *argv[]) {
    ppm_init(&argc, argv);
    ppm_writeppminit(stdout, card_width, card_height, card_maxval, 0);
    pixel row[card_width];
    for (int y = 0; y < card_height; ++y) {
        for (int x = 0; x < card_width; ++x)
            row[x] = card_pixel(x, y);
        ppm_writeppmrow(stdout, row, card_width, card_maxval, 0);
    }
    pm_flush(stdout);
    return 0;
}
