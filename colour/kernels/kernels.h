// Inside the fast path: the tables a plan holds and the one interface every
// path's kernel code implements. Not part of the contract; the plan's own
// code, the kernels and the tests use it (the plan itself is in plan.h).
#ifndef HSVSCALE_COLOUR_KERNELS_KERNELS_H
#define HSVSCALE_COLOUR_KERNELS_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "colour/adjust_plan.h"

namespace hsvscale::colour {

// Memo entries: 2^16 of 8 bytes, 512 KiB whatever the image, so that it stays
// in the second-level cache.
constexpr int adjust_memo_bits = 16;
// Rows processed without the memo after a row in which it missed too often.
constexpr int adjust_memo_rest_rows = 32;
// Too often: more misses than this many quarters of a row's lookups. For
// keys wider than bytes, half, since their lookups cost more; for 8-bit keys
// each path says (adjust_target::byte_memo_rest_quarters), and the portable
// one rests after three in four, as the paths whose direct kernel is dear.
constexpr uint8_t adjust_wide_memo_rest_quarters = 2;
constexpr uint8_t adjust_byte_memo_rest_quarters = 3;
// See adjust_plan::misses_rare. At one miss in 128 pixels about one vector of
// eight in sixteen has one.
constexpr uint32_t adjust_rare_miss_share = 128;
// Pixels handled per block of a row: keys, results and misses live on the stack.
constexpr size_t adjust_block = 256;
// The most 32-bit lanes a vector has (2048-bit SVE): lists that vector code
// stores whole need this much room past their end.
constexpr size_t adjust_max_lanes = 64;
constexpr size_t adjust_thousandths_entries = 1001;
// The sector positions of a full turn of hue, and so adjust_tables::hue_offset
// without a rotation (the plain wrap of a negative hue).
constexpr uint32_t adjust_full_turn = 6000;

// What the memo is keyed by. Up to maxval 255 a colour and its adjusted
// samples take 24 bits each, and entries of 32 bits (byte_memo) halve the
// memory a lookup gathers. Up to maxval 1000 the samples themselves are the
// key (the conversion to thousandths is one-to-one there); above it, the
// thousandths, which are all that the result depends on.
enum class adjust_keys : uint8_t { bytes, samples, thousandths };

// The shuffles of the vector lookup of 8-bit rows (see lookup_bytes_as in
// lookup.cpp), made only when a row's form or the vector width differs from
// the last row's: a narrow row would otherwise spend much of its time on them.
struct adjust_byte_shuffles {
    uint32_t made_for; // channels, places and lanes, packed; 0 until made
    // Per block of 16 bytes: which byte of a (spread) pixel each key byte or
    // output byte takes, 0x80 giving 0; and the bytes kept as loaded.
    uint8_t key[16], out[16], keep[16];
    // Three-byte pixels: lane j of the spread vector is lane 3 (j / 4) +
    // min(j % 4, 2) of the loaded one, and lane j of the packed result lane
    // 4 (j / 3) + j % 3 of the shuffled one.
    int32_t spread[64], pack[64];
};

// The fine arithmetic's larger tables, allocated for a fine plan alone, so
// that a plan of thousandths takes no more memory than before it: samples to
// millionths, and above maxval 1000, where a fine plan keys its memo by the
// whole colour (r<<32 | g<<16 | b with bit 63 set, so that no key is 0, an
// empty entry), each memo entry's key (its samples are in memo's low 48 bits).
struct adjust_fine_tables {
    std::array<uint32_t, 65536> to_m;
    std::array<uint64_t, std::size_t{1} << adjust_memo_bits> keys;
};

// Everything that depends only on the image and the settings, and the memo.
struct adjust_tables {
    uint32_t maxval;
    adjust_keys keys;
    // sample -> thousandths; one entry of padding, as gathers read four bytes.
    std::array<uint16_t, 65537> to_t;
    // Gathered a vector at a time, so 32 bits an entry.
    std::array<uint32_t, adjust_thousandths_entries> from_t;       // thousandths -> sample
    std::array<uint32_t, adjust_thousandths_entries> saturation_t; // S -> scaled and capped S
    std::array<uint32_t, adjust_thousandths_entries> value_t;      // V -> stretched, scaled and capped V
    // The same two stages as arithmetic, for vectors (see scaled in
    // direct.cpp): each percentage limited to what still changes a result,
    // the component above which the result is full scale, and the stretch.
    float saturation_percent, saturation_cap, value_percent, value_cap;
    bool stretched;
    float stretch_min, stretch_by_width; // the range's min, and 1 / (max - min) rounded
    // The hue rotation, as a move of the sector position (see
    // sector_shift_of_rotation) folded into the wrap of negative hues.
    // Before that wrap the kernels' position h lies in -1000..5000; with
    // hue_offset = shift + 6000 for a shift below 1000, else the shift, h +
    // hue_offset lies in 0..11999 and minus 6000 when at least 6000 is
    // (h + shift) mod 6000. Without a rotation hue_offset is 6000, and this
    // is the plain wrap.
    uint32_t hue_offset;
    float hue_offset_float;
    adjust_byte_shuffles byte_shuffles;
    // The fine arithmetic (adjust_parameters::fine), which the fine kernels
    // compute in place of the stages above: the percentages, the
    // range in millionths, the rotation as hue_offset is made, in millionths
    // of a sector (6,000,000 for 6000), and the larger tables (null unless fine).
    bool fine;
    int32_t fine_saturation_percent, fine_value_percent;
    bool fine_stretched;
    uint32_t fine_min, fine_max;
    uint32_t fine_hue_offset;
    adjust_fine_tables *fine_tables;
    // Each entry: the tag of its colour's key (see adjust_place_of) in bits
    // 48..62 and the adjusted samples in bits 32..47, 16..31 and 0..15. An
    // empty entry is 0: no tag is 0, so it never matches, and its samples are
    // 0, as they must be, since lookups write an entry's samples before they
    // know whether it matched. So a new plan's zeroed memory is an empty memo,
    // and its pages are touched only as colours arrive (a small image touches
    // few of them), unless the caller has them made at once
    // (adjust_plan_memo_spans).
    std::array<uint64_t, std::size_t{1} << adjust_memo_bits> memo;
    // For keys by bytes: the tag in bits 24..31 and the samples in bits 16..23,
    // 8..15 and 0..7; empty is 0 here too.
    std::array<uint32_t, std::size_t{1} << adjust_memo_bits> byte_memo;
};

constexpr uint32_t packed_thousandths(uint32_t r, uint32_t g, uint32_t b) {
    return r << 20 | g << 10 | b;
}

// A key is a colour packed r<<20 | g<<10 | b (30 bits). Multiplying by an odd
// number modulo 2^30 is one-to-one, so the product's top bits pick the slot and
// its other bits, the tag, tell the keys that share a slot apart. Tags are kept
// one up, so that none is 0. Vector code computes the same in 32-bit lanes.
constexpr uint32_t adjust_memo_multiplier = 0x9E3779B1u;
constexpr int adjust_key_bits = 30;
constexpr int adjust_tag_bits = adjust_key_bits - adjust_memo_bits;

struct adjust_memo_place {
    uint32_t slot, tag;
};

constexpr adjust_memo_place adjust_place_of(uint32_t key) {
    const uint32_t mixed = (key * adjust_memo_multiplier) & ((1u << adjust_key_bits) - 1);
    return {mixed >> adjust_tag_bits, (mixed & ((1u << adjust_tag_bits) - 1)) + 1};
}

constexpr uint64_t adjust_memo_entry_of(uint32_t tag, uint32_t r, uint32_t g, uint32_t b) {
    return uint64_t{tag} << 48 | uint64_t{r} << 32 | uint64_t{g} << 16 | b;
}

// The same for keys by bytes, r<<16 | g<<8 | b, modulo 2^24: the top 16 bits
// pick the slot, the other 8 are the tag, again kept one up. The one colour in
// 256 whose tag becomes 256 is stored with a tag field of 0 and so never
// found: it is computed anew each time, which costs little and keeps entries
// in 32 bits.
constexpr uint32_t packed_bytes(uint32_t r, uint32_t g, uint32_t b) {
    return r << 16 | g << 8 | b;
}
constexpr int adjust_byte_key_bits = 24;
constexpr int adjust_byte_tag_bits = adjust_byte_key_bits - adjust_memo_bits;

constexpr adjust_memo_place adjust_byte_place_of(uint32_t key) {
    const uint32_t mixed = (key * adjust_memo_multiplier) & ((1u << adjust_byte_key_bits) - 1);
    return {mixed >> adjust_byte_tag_bits, (mixed & ((1u << adjust_byte_tag_bits) - 1)) + 1};
}

constexpr uint32_t adjust_byte_entry_of(uint32_t tag, uint32_t r, uint32_t g, uint32_t b) {
    return (tag & 0xff) << 24 | r << 16 | g << 8 | b;
}

// A row's form as the kernels on rows take it: 3 or 4 samples a pixel, red,
// green and blue at those places (the others untouched), each a byte or a
// 16-bit word, swapped when its byte order is not the host's. Its address is
// aligned for its samples.
struct adjust_form {
    uint8_t channels, red, green, blue;
    uint8_t bytes;
    bool swapped;
    // The memo has rarely missed lately (see adjust_plan::misses_rare).
    bool misses_rare;
};

// A vector path's fine arithmetic (adjust_pixel<millionths_unit>), for a fine
// plan; null on a path without it, whose fine plans take the portable fine
// kernel.
struct adjust_fine_code {
    // count memo keys of a plan keyed by bytes or samples (see adjust_keys)
    // to their adjusted samples, packed 10 bits each as packed_thousandths.
    void (*batch)(const adjust_tables &tables, const uint32_t *keys, uint32_t *out, size_t count);
    void (*direct)(const adjust_tables &tables, uint32_t *samples, size_t count);
    void (*direct_row)(const adjust_tables &tables, const adjust_form &form, uint8_t *row, size_t count);
    size_t lanes; // doubles a vector holds
};

// One path's kernel code, chosen when the plan takes a kernel. Each function
// takes any count (vector code takes a row's last pixels through a
// vector-sized copy).
struct adjust_kernel_code {
    // The memo lookup over count pixels (interleaved samples): hits are written
    // in place; each miss appends its memo key to memo_keys and its pixel's
    // index to miss_at, both with adjust_max_lanes of room past count. Gives
    // the number of misses. A miss writes a wrong pixel that the caller then
    // puts right: the lookup has no branch on hit or miss, which would be
    // mispredicted half the time where colours hardly repeat.
    size_t (*lookup)(adjust_tables &tables, uint32_t *samples, size_t count, uint32_t *memo_keys,
                     uint32_t *miss_at);
    // adjust_thousandths for count packed colours.
    void (*batch)(const adjust_tables &tables, const uint32_t *keys, uint32_t *out, size_t count);
    // The whole adjustment of count pixels in place, without the memo.
    void (*direct)(const adjust_tables &tables, uint32_t *samples, size_t count);
    // lookup and direct on a row's samples in its form (see adjust_form), in
    // place; null where the path has none (the portable one: its memo lookup
    // works on the row's samples with plain loads, and only its direct
    // arithmetic takes them widened to 32 bits).
    size_t (*lookup_row)(adjust_tables &tables, const adjust_form &form, uint8_t *row, size_t count,
                         uint32_t *memo_keys, uint32_t *miss_at);
    void (*direct_row)(const adjust_tables &tables, const adjust_form &form, uint8_t *row, size_t count);
    adjust_fine_code fine;
};

// The portable kernels: the plain code, one pixel at a time, for any processor.
// adjust_pixel's result for one colour in thousandths, packed as packed_thousandths.
uint32_t adjust_thousandths(const adjust_tables &tables, uint32_t r, uint32_t g, uint32_t b);
size_t adjust_lookup_portable(adjust_tables &tables, uint32_t *samples, size_t count, uint32_t *memo_keys,
                              uint32_t *miss_at);
void adjust_batch_portable(const adjust_tables &tables, const uint32_t *keys, uint32_t *out, size_t count);
void adjust_direct_portable(const adjust_tables &tables, uint32_t *samples, size_t count);
// The fine arithmetic's: adjust_pixel<millionths_unit> for one pixel's
// samples in place, and for a grey sample.
void adjust_fine_pixel(const adjust_tables &tables, uint32_t &r, uint32_t &g, uint32_t &b);
uint32_t adjust_fine_grey(const adjust_tables &tables, uint32_t sample);

} // namespace hsvscale::colour

#endif
