// Samples as a row holds them, for the code that walks rows sample by
// sample: the row scans and the plan's own loops. Not part of the contract.
#ifndef HSVSCALE_COLOUR_KERNELS_SAMPLES_H
#define HSVSCALE_COLOUR_KERNELS_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "colour/adjust_plan.h"

namespace hsvscale::colour {

// Samples as they lie in memory: a byte, or a 16-bit word in the host's order
// or swapped.
template <int bytes, bool swapped>
struct sample_io {
    using word = typename std::conditional<bytes == 1, uint8_t, uint16_t>::type;
    static uint32_t load(const uint8_t *p) {
        if (bytes == 1)
            return *p;
        uint16_t word;
        std::memcpy(&word, p, 2);
        return swapped ? __builtin_bswap16(word) : word;
    }
    static void store(uint8_t *p, uint32_t s) {
        if (bytes == 1) {
            *p = static_cast<uint8_t>(s);
            return;
        }
        const auto word = static_cast<uint16_t>(s);
        const uint16_t stored = swapped ? __builtin_bswap16(word) : word;
        std::memcpy(p, &stored, 2);
    }
};

inline constexpr bool host_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Where a pixel's colour samples are, in bytes from its first.
struct colour_places {
    size_t stride, r, g, b;
};

inline colour_places places_of(const adjust_layout &layout) {
    const size_t bytes = layout.bytes;
    return {adjust_pixel_bytes(layout), layout.red * bytes, layout.green * bytes, layout.blue * bytes};
}

// Calls f with the sample_io of the layout's samples.
template <typename F>
auto with_samples(const adjust_layout &layout, F f) {
    if (layout.bytes == 1)
        return f(sample_io<1, false>{});
    if (layout.big_endian != host_big_endian)
        return f(sample_io<2, true>{});
    return f(sample_io<2, false>{});
}

} // namespace hsvscale::colour

#endif
