// adjust_pixel, the plain per-pixel function, as a tool: the front ends'
// tests (Python, Dask, the web package) hold their results to it, fine
// arithmetic and default alike, without a second copy of the formulas.
//
//   pixel_reference UNIT MAXVAL SATURATION VALUE HUE [MIN MAX]
//   pixel_reference UNIT MAXVAL range
//
// UNIT is thousandths or millionths; SATURATION and VALUE percentages (100
// leaves a component as it is; 0 or more), HUE whole degrees (any int32),
// MIN MAX a range in the unit to stretch value over. Reads red, green and
// blue samples (0..MAXVAL) as text, three a pixel, and writes each pixel's
// three results on a line; with `range`, the pixels' value range in the
// unit ("MIN MAX"), as normalizing over an image's own range takes it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "colour/hsv.h"

using namespace hsvscale::colour;

namespace {

template <typename Unit>
int run(uint32_t maxval, int32_t saturation, int32_t value, int32_t degrees, const value_range *range) {
    const int32_t rotation = hue_rotation_of_degrees<Unit>(degrees);
    uint32_t r, g, b;
    while (std::scanf("%u %u %u", &r, &g, &b) == 3) {
        if (r > maxval || g > maxval || b > maxval)
            return 1;
        adjust_pixel<Unit>(r, g, b, maxval, saturation, value, range, rotation);
        std::printf("%u %u %u\n", r, g, b);
    }
    return 0;
}

// The range of the pixels' values: each pixel's largest sample in the unit.
template <typename Unit>
int print_range(uint32_t maxval) {
    uint32_t r, g, b, lowest = UINT32_MAX, highest = 0;
    while (std::scanf("%u %u %u", &r, &g, &b) == 3) {
        const uint32_t v = to_unit<Unit>(std::max({r, g, b}), maxval);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    std::printf("%u %u\n", lowest, highest);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const bool fine = argc > 1 && std::strcmp(argv[1], "millionths") == 0;
    if (argc == 4 && std::strcmp(argv[3], "range") == 0) {
        const uint32_t maxval = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        return maxval < 1 || maxval > 65535 ? 2 : fine ? print_range<millionths_unit>(maxval) : print_range<thousandths_unit>(maxval);
    }
    if (argc != 6 && argc != 8) {
        std::fputs("usage: pixel_reference thousandths|millionths MAXVAL SATURATION VALUE HUE [MIN MAX]\n", stderr);
        return 2;
    }
    const uint32_t maxval = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto saturation = static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
    const auto value = static_cast<int32_t>(std::strtol(argv[4], nullptr, 10));
    const auto degrees = static_cast<int32_t>(std::strtol(argv[5], nullptr, 10));
    value_range stretch{};
    if (argc == 8)
        stretch = {static_cast<int32_t>(std::strtol(argv[6], nullptr, 10)),
                   static_cast<int32_t>(std::strtol(argv[7], nullptr, 10))};
    const value_range *range = argc == 8 ? &stretch : nullptr;
    if (maxval < 1 || maxval > 65535 || saturation < 0 || value < 0)
        return 2;
    if (!fine && std::strcmp(argv[1], "thousandths") != 0)
        return 2;
    return fine ? run<millionths_unit>(maxval, saturation, value, degrees, range)
                : run<thousandths_unit>(maxval, saturation, value, degrees, range);
}
