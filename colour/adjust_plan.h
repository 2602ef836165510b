// The fast form of adjust_pixel for whole rows: everything that depends only on
// the image and the settings is computed once into tables, every run-time
// division becomes a multiplication by an exact reciprocal, results are
// memoised by colour, and colours not in the memo are computed in batches. Where
// the processor has AVX2 or AVX-512 (found at run time), lookups and batches
// take eight or sixteen pixels a step. Its results equal adjust_pixel's for
// every input; the tests compare the two over every 8-bit colour and wide
// samples at other maxvals, on every path.
// Hot path: bench/adjust_bench.cpp and bench/run_bench.py measure it.
#ifndef HSVSCALE_COLOUR_ADJUST_PLAN_H
#define HSVSCALE_COLOUR_ADJUST_PLAN_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "colour/hsv.h"

// Memo entries: 2^16 of 8 bytes, 512 KiB whatever the image; it stays in the
// second-level cache, and larger memos measured slower on photographs.
constexpr int adjust_memo_bits = 16;
// Rows processed without the memo after a row in which it mostly missed.
constexpr int adjust_memo_rest_rows = 32;
// Pixels handled per block of a row: keys, results and misses live on the stack.
constexpr size_t adjust_block = 256;

struct adjust_plan {
    uint32_t maxval;
    // sample -> thousandths; one entry of padding, as gathers read four bytes.
    std::array<uint16_t, 65537> to_t;
    std::array<uint32_t, 1001> from_t; // thousandths -> sample
    // Gathered eight at a time, so 32 bits an entry.
    std::array<uint32_t, 1001> saturation_t; // S -> scaled and capped S
    std::array<uint32_t, 1001> value_t;      // V -> stretched, scaled and capped V
    // Each entry: the tag of its colour's key (see adjust_memo_place) in bits
    // 48..61 and the adjusted samples in bits 32..47, 16..31 and 0..15; an empty
    // entry has bit 63 set, which no tag has, and samples of 0.
    std::array<uint64_t, std::size_t{1} << adjust_memo_bits> memo;
    bool use_memo;
    // Vector paths, set by plan_adjustment from the processor; tests may clear
    // them. AVX-512 is used for the memo lookup only, and only with AVX2.
    bool use_avx2;
    bool use_avx512;
    int rest_rows;
    uint32_t row_lookups, row_misses;
};

// Fills the plan for one image and one set of settings (as adjust_pixel takes them).
void plan_adjustment(adjust_plan &plan, uint32_t maxval, int32_t saturation, int32_t value,
                     const value_range *range);

constexpr uint32_t packed_thousandths(uint32_t r, uint32_t g, uint32_t b) {
    return r << 20 | g << 10 | b;
}

// adjust_pixel's result for one colour in thousandths, packed as above.
uint32_t adjust_thousandths(const adjust_plan &plan, uint32_t r, uint32_t g, uint32_t b);

// adjust_thousandths for count packed colours.
void adjust_batch(const adjust_plan &plan, const uint32_t *keys, uint32_t *out, size_t count);

// Decides for the next row whether the memo pays: after a row where it mostly
// missed (an image of nearly all-distinct colours) it rests for a while.
void plan_next_row(adjust_plan &plan);

// A key is a colour packed r<<20 | g<<10 | b (30 bits). Multiplying by an odd
// number modulo 2^30 is one-to-one, so the product's top bits pick the slot and
// its other bits, the tag, tell the keys that share a slot apart. Vector code
// computes the same in 32-bit lanes.
constexpr uint32_t adjust_memo_multiplier = 0x9E3779B1u;
constexpr int adjust_key_bits = 30;
constexpr int adjust_tag_bits = adjust_key_bits - adjust_memo_bits;

struct adjust_memo_place {
    uint32_t slot, tag;
};

constexpr adjust_memo_place adjust_place_of(uint32_t key) {
    const uint32_t mixed = (key * adjust_memo_multiplier) & ((1u << adjust_key_bits) - 1);
    return {mixed >> adjust_tag_bits, mixed & ((1u << adjust_tag_bits) - 1)};
}

constexpr uint64_t adjust_memo_entry_of(uint32_t tag, uint32_t r, uint32_t g, uint32_t b) {
    return uint64_t{tag} << 48 | uint64_t{r} << 32 | uint64_t{g} << 16 | b;
}

// The memo lookup of adjust_row for whole groups of eight pixels with AVX2:
// pixels is count (a multiple of 8) pixels of three 32-bit samples each. Hits
// are written in place; misses are listed in memo_keys and miss_at (offsets
// from first_at) as adjust_row lists them; both lists need room for eight more.
// Gives the number of misses.
size_t adjust_memo_lookup_avx2(adjust_plan &plan, void *pixels, size_t count, uint32_t *memo_keys,
                               uint32_t *miss_at, size_t first_at);

// The same for groups of sixteen pixels with AVX-512.
size_t adjust_memo_lookup_avx512(adjust_plan &plan, void *pixels, size_t count, uint32_t *memo_keys,
                                 uint32_t *miss_at, size_t first_at);

template <typename Pixel>
constexpr bool three_packed_samples() {
    return sizeof(Pixel) == 3 * sizeof(uint32_t) && offsetof(Pixel, g) == 4 && offsetof(Pixel, b) == 8;
}

// adjust_pixel over count pixels of any type with members r, g, b, in place.
// Up to maxval 1000 the memo is keyed by the samples themselves (the conversion
// to thousandths is one-to-one there); above it, by the thousandths, which are
// all that the result depends on. Either way it holds the adjusted samples. The
// lookup has no branch on hit or miss: where colours hardly repeat that branch
// would be mispredicted half the time. A miss writes a wrong pixel that the
// batch then puts right.
template <typename Pixel>
void adjust_row(adjust_plan &plan, Pixel *row, size_t count) {
    // Room past the block: batches are padded to eight, and vector code stores
    // misses up to sixteen lanes at a time.
    uint32_t keys[adjust_block + 8], out[adjust_block + 8], memo_keys[adjust_block + 16];
    uint32_t miss_at[adjust_block + 16];
    const bool sample_keys = plan.maxval <= 1000;
    for (size_t start = 0; start < count; start += adjust_block) {
        Pixel *block = row + start;
        const size_t n = count - start < adjust_block ? count - start : adjust_block;
        size_t misses = 0;
        if (!plan.use_memo) {
            for (size_t i = 0; i < n; ++i) {
                keys[i] = packed_thousandths(plan.to_t[block[i].r], plan.to_t[block[i].g], plan.to_t[block[i].b]);
                miss_at[i] = static_cast<uint32_t>(i);
            }
            misses = n;
        } else {
            size_t i = 0;
            if constexpr (three_packed_samples<Pixel>()) {
                if (plan.use_avx512) {
                    i = n / 16 * 16;
                    misses = adjust_memo_lookup_avx512(plan, block, i, memo_keys, miss_at, 0);
                }
                if (plan.use_avx2) {
                    const size_t end = n / 8 * 8;
                    misses += adjust_memo_lookup_avx2(plan, block + i, end - i, memo_keys + misses, miss_at + misses, i);
                    i = end;
                }
            }
            for (; i < n; ++i) {
                Pixel &p = block[i];
                const uint32_t key = sample_keys ? packed_thousandths(p.r, p.g, p.b)
                                                 : packed_thousandths(plan.to_t[p.r], plan.to_t[p.g], plan.to_t[p.b]);
                const adjust_memo_place place = adjust_place_of(key);
                const uint64_t entry = plan.memo[place.slot];
                memo_keys[misses] = key;
                miss_at[misses] = static_cast<uint32_t>(i);
                misses += (entry >> 48) != place.tag;
                p.r = static_cast<uint32_t>(entry >> 32) & 0xffff;
                p.g = static_cast<uint32_t>(entry >> 16) & 0xffff;
                p.b = static_cast<uint32_t>(entry) & 0xffff;
            }
            for (size_t j = 0; j < misses; ++j) {
                const uint32_t k = memo_keys[j];
                keys[j] = sample_keys ? packed_thousandths(plan.to_t[k >> 20], plan.to_t[(k >> 10) & 1023], plan.to_t[k & 1023])
                                      : k;
            }
            plan.row_lookups += static_cast<uint32_t>(n);
            plan.row_misses += static_cast<uint32_t>(misses);
        }

        for (size_t j = misses; j < (misses + 7) / 8 * 8; ++j)
            keys[j] = 0;
        adjust_batch(plan, keys, out, (misses + 7) / 8 * 8);
        for (size_t j = 0; j < misses; ++j) {
            Pixel &p = block[miss_at[j]];
            const uint32_t r = plan.from_t[out[j] >> 20];
            const uint32_t g = plan.from_t[(out[j] >> 10) & 1023];
            const uint32_t b = plan.from_t[out[j] & 1023];
            if (plan.use_memo) {
                const adjust_memo_place place = adjust_place_of(memo_keys[j]);
                plan.memo[place.slot] = adjust_memo_entry_of(place.tag, r, g, b);
            }
            p.r = r;
            p.g = g;
            p.b = b;
        }
    }
}

#endif
