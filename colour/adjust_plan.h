// The fast form of adjust_pixel for whole images: everything that depends only
// on the image and the settings is computed once into tables, every run-time
// division becomes a multiplication by an exact reciprocal, and results are
// memoised by colour. Its results equal adjust_pixel's for every input; the
// tests compare the two over every 8-bit colour and wide samples at other
// maxvals. Hot path: see bench/adjust_bench.cpp.
#ifndef HSVSCALE_COLOUR_ADJUST_PLAN_H
#define HSVSCALE_COLOUR_ADJUST_PLAN_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "colour/hsv.h"

// Memo entries: 2^16 of 8 bytes, 512 KiB whatever the image.
constexpr int adjust_memo_bits = 16;
// Rows processed without the memo after a row in which it mostly missed.
constexpr int adjust_memo_rest_rows = 32;

struct adjust_plan {
    uint32_t maxval;
    std::array<uint16_t, 65536> to_t;        // sample -> thousandths
    std::array<uint16_t, 1001> from_t;       // thousandths -> sample
    std::array<uint16_t, 1001> saturation_t; // S -> scaled and capped S
    std::array<uint16_t, 1001> value_t;      // V -> stretched, scaled and capped V
    // Each entry: key (thousandths r<<20 | g<<10 | b) in the high half, the
    // adjusted thousandths in the low half; an empty entry has an impossible key.
    std::array<uint64_t, std::size_t{1} << adjust_memo_bits> memo;
    bool use_memo;
    int rest_rows;
    uint32_t row_lookups, row_misses;
};

// Fills the plan for one image and one set of settings (as adjust_pixel takes them).
void plan_adjustment(adjust_plan &plan, uint32_t maxval, int32_t saturation, int32_t value,
                     const value_range *range);

// adjust_pixel's result for red, green, blue in thousandths, packed r<<20 | g<<10 | b.
uint32_t adjust_thousandths(const adjust_plan &plan, uint32_t r, uint32_t g, uint32_t b);

// Decides for the next row whether the memo pays: after a row where it mostly
// missed (an image of nearly all-distinct colours) it rests for a while.
void plan_next_row(adjust_plan &plan);

constexpr uint32_t packed_thousandths(uint32_t r, uint32_t g, uint32_t b) {
    return r << 20 | g << 10 | b;
}

// adjust_pixel through the plan: same samples in, same samples out.
inline void adjust_planned(adjust_plan &plan, uint32_t &r, uint32_t &g, uint32_t &b) {
    const uint32_t key = packed_thousandths(plan.to_t[r], plan.to_t[g], plan.to_t[b]);
    uint32_t out;
    if (plan.use_memo) {
        uint64_t &entry = plan.memo[(key * UINT64_C(0x9E3779B97F4A7C15)) >> (64 - adjust_memo_bits)];
        ++plan.row_lookups;
        if (static_cast<uint32_t>(entry >> 32) == key) {
            out = static_cast<uint32_t>(entry);
        } else {
            ++plan.row_misses;
            out = adjust_thousandths(plan, key >> 20, (key >> 10) & 1023, key & 1023);
            entry = uint64_t{key} << 32 | out;
        }
    } else {
        out = adjust_thousandths(plan, key >> 20, (key >> 10) & 1023, key & 1023);
    }
    r = plan.from_t[out >> 20];
    g = plan.from_t[(out >> 10) & 1023];
    b = plan.from_t[out & 1023];
}

#endif
