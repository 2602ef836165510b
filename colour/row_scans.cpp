// The row scans: the first sample above maxval, and the extremes a value
// range comes from. One pass each, without branches the compiler cannot
// vectorise in the common case.
#include <algorithm>

#include "colour/adjust_plan.h"
#include "colour/kernels/samples.h"

namespace hsvscale::colour {

namespace {

template <typename IO>
size_t first_above(const adjust_layout &layout, const uint8_t *row, size_t pixels, uint32_t maxval) {
    const size_t stride = adjust_pixel_bytes(layout);
    if (layout.channels < 3) {
        for (size_t i = 0; i < pixels; ++i)
            if (IO::load(row + i * stride) > maxval)
                return i;
        return pixels;
    }
    const colour_places at = places_of(layout);
    // A pass without early exit per piece, which the compiler vectorises;
    // the piece with a bad sample is then searched.
    constexpr size_t piece = 1024;
    for (size_t start = 0; start < pixels; start += piece) {
        const size_t end = std::min(pixels, start + piece);
        uint32_t largest = 0;
        for (size_t i = start; i < end; ++i) {
            const uint8_t *p = row + i * stride;
            largest = std::max({largest, IO::load(p + at.r), IO::load(p + at.g), IO::load(p + at.b)});
        }
        if (largest > maxval)
            for (size_t i = start; i < end; ++i) {
                const uint8_t *p = row + i * stride;
                if (std::max({IO::load(p + at.r), IO::load(p + at.g), IO::load(p + at.b)}) > maxval)
                    return i;
            }
    }
    return pixels;
}

template <typename IO>
void extremes(const adjust_layout &layout, const uint8_t *row, size_t pixels, uint32_t *lowest, uint32_t *highest) {
    const size_t stride = adjust_pixel_bytes(layout);
    uint32_t low = *lowest, high = *highest;
    if (layout.channels < 3) {
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t s = IO::load(row + i * stride);
            low = std::min(low, s);
            high = std::max(high, s);
        }
    } else {
        const colour_places at = places_of(layout);
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t *p = row + i * stride;
            const uint32_t s = std::max({IO::load(p + at.r), IO::load(p + at.g), IO::load(p + at.b)});
            low = std::min(low, s);
            high = std::max(high, s);
        }
    }
    *lowest = low;
    *highest = high;
}

} // namespace

size_t adjust_first_above(const adjust_layout &layout, const void *row, size_t pixels, uint32_t maxval) {
    // Samples of one byte cannot exceed 255, nor of two 65535.
    if (maxval >= (layout.bytes == 1 ? 255u : 65535u))
        return pixels;
    const auto *bytes = static_cast<const uint8_t *>(row);
    return with_samples(layout, [&](auto io) { return first_above<decltype(io)>(layout, bytes, pixels, maxval); });
}

void adjust_largest_sample_extremes(const adjust_layout &layout, const void *row, size_t pixels, uint32_t *lowest,
                                    uint32_t *highest) {
    const auto *bytes = static_cast<const uint8_t *>(row);
    with_samples(layout, [&](auto io) { extremes<decltype(io)>(layout, bytes, pixels, lowest, highest); });
}

value_range adjust_range_of(uint32_t lowest, uint32_t highest, uint32_t maxval) {
    // The conversion never decreases: the extremes' values are the range.
    return {static_cast<int32_t>(to_thousandths(lowest, maxval)), static_cast<int32_t>(to_thousandths(highest, maxval))};
}

} // namespace hsvscale::colour
