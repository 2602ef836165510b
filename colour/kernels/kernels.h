// Inside the fast path: the tables a plan holds, the one interface every set of
// kernels implements, and the plan itself. Not part of the contract; the plan's
// own code, the kernels and the tests use it.
#ifndef HSVSCALE_COLOUR_KERNELS_KERNELS_H
#define HSVSCALE_COLOUR_KERNELS_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "colour/adjust_plan.h"

namespace hsvscale::colour {

// Memo entries: 2^16 of 8 bytes, 512 KiB whatever the image; it stays in the
// second-level cache, and larger memos measured slower on photographs.
constexpr int adjust_memo_bits = 16;
// Rows processed without the memo after a row in which it mostly missed.
constexpr int adjust_memo_rest_rows = 32;
// See adjust_plan::misses_rare. At one miss in 128 pixels about one vector of
// eight in sixteen has one: on a photograph of 9,470 colours skipping the
// empty lists took 1.03 ns a pixel against 1.25, while on one of 563,250
// colours always listing took 2.61 against 2.95 (AVX2, third Zen generation).
constexpr uint32_t adjust_rare_miss_share = 128;
// Pixels handled per block of a row: keys, results and misses live on the stack.
constexpr size_t adjust_block = 256;
// The most 32-bit lanes a vector has (2048-bit SVE): lists that vector code
// stores whole need this much room past their end.
constexpr size_t adjust_max_lanes = 64;
constexpr size_t adjust_thousandths_entries = 1001;

// What the memo is keyed by. Up to maxval 255 a colour and its adjusted
// samples take 24 bits each, and entries of 32 bits (byte_memo) halve the
// memory a lookup gathers. Up to maxval 1000 the samples themselves are the
// key (the conversion to thousandths is one-to-one there); above it, the
// thousandths, which are all that the result depends on.
enum class adjust_keys : uint8_t { bytes, samples, thousandths };

// The shuffles of the vector lookup of 8-bit rows (see lookup_bytes_as in
// vector.cpp), made when a row's form or the vector width first differs from
// the last: made for every row, they were a fifth of a 64-wide row's time.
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
    // vector.cpp): each percentage limited to what still changes a result,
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
    // Each entry: the tag of its colour's key (see adjust_place_of) in bits
    // 48..62 and the adjusted samples in bits 32..47, 16..31 and 0..15. An
    // empty entry is 0: no tag is 0, so it never matches, and its samples are
    // 0, as they must be, since lookups write an entry's samples before they
    // know whether it matched. So a new plan's zeroed memory is an empty memo,
    // and its pages are touched only as colours arrive (a small image touches
    // few of them).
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

// A row of colour the raw kernels take: 3 or 4 samples a pixel, red, green
// and blue at those places (the others untouched), each a byte or a 16-bit
// word, swapped when its byte order is not the host's. Its address is
// aligned for its samples.
struct adjust_raw_form {
    uint8_t channels, red, green, blue;
    uint8_t bytes;
    bool swapped;
    // The memo has rarely missed lately (see adjust_plan::misses_rare).
    bool misses_rare;
};

// One path's kernels, chosen when the plan is made. Each takes any count (vector
// kernels take a row's last pixels through a vector-sized copy).
struct adjust_kernels {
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
    // lookup and direct on a row's samples as they lie in memory (see
    // adjust_raw_form), in place; null where the path has none (the portable
    // one: its memo lookup works on the row's samples with plain loads, and
    // only its direct kernel takes them widened to 32 bits).
    size_t (*lookup_raw)(adjust_tables &tables, const adjust_raw_form &form, uint8_t *row, size_t count,
                         uint32_t *memo_keys, uint32_t *miss_at);
    void (*direct_raw)(const adjust_tables &tables, const adjust_raw_form &form, uint8_t *row, size_t count);
};

// One way of running a plan; every one gives adjust_pixel's results.
struct adjust_candidate {
    int path;             // adjust_path::index
    bool scalar_lookup;   // the memo looked up with plain loads, not the path's vector lookup
    bool computed_stages; // the direct kernels compute scaling and stretch instead of gathering them
};

// Timing the ways of a path a plan may take (see adjust_plan_make with a
// clock). Colour pixels adjusted before the timing starts: the memo fills
// first, and a small image is never timed.
constexpr uint64_t adjust_measure_after = uint64_t{1} << 18;
// Pixels of colour each way is timed on in a trial (one row at least), and
// trials of each: the least time of them counts.
constexpr uint64_t adjust_trial_pixels = 4096;
constexpr int adjust_trial_rounds = 3;
// The default stays unless another way is faster by more than this.
constexpr uint64_t adjust_noise_percent = 3;
// Ways there can be: 4 on each vector path, and the portable one.
constexpr size_t adjust_most_candidates = 32;

enum class adjust_measuring : uint8_t {
    forced,  // the caller named the path: it runs as it usually does
    no_clock, // nothing to measure with: the default
    waiting, // the default, until adjust_measure_after pixels
    timing,  // each way in turn
    done,    // the choice is made
};

struct adjust_measure {
    adjust_clock clock;
    adjust_measuring state;
    uint64_t after, trial_pixels; // adjust_measure_after and adjust_trial_pixels, unless a test changes them
    uint64_t seen;                // colour pixels adjusted while waiting
    size_t count, at;             // ways, and the one being timed
    int round;
    uint64_t trial_time, trial_done; // of the trial under way
    adjust_candidate ways[adjust_most_candidates]; // the default first
    // Least time a pixel of each, in thousandths of the clock's unit; 0: none yet.
    uint64_t least[adjust_most_candidates];
    size_t chosen; // the way taken when done
};

struct adjust_plan {
    adjust_tables tables;
    adjust_kernels kernels;
    adjust_candidate chosen;
    adjust_measure measure;
    uint8_t grey_bytes[256]; // grey sample -> adjusted grey sample, for maxval up to 255
    bool use_memo;
    // Fewer than one lookup in adjust_rare_miss_share missed in the last
    // row: a vector of lookups without a miss then skips listing none,
    // which pays only while such vectors are the rule (a branch on it is
    // mispredicted where misses are common).
    bool misses_rare;
    int rest_rows;
    uint32_t row_lookups, row_misses;
};

// The portable kernels: the plain code, one pixel at a time, for any processor.
// adjust_pixel's result for one colour in thousandths, packed as packed_thousandths.
uint32_t adjust_thousandths(const adjust_tables &tables, uint32_t r, uint32_t g, uint32_t b);
size_t adjust_lookup_portable(adjust_tables &tables, uint32_t *samples, size_t count, uint32_t *memo_keys,
                              uint32_t *miss_at);
void adjust_batch_portable(const adjust_tables &tables, const uint32_t *keys, uint32_t *out, size_t count);
void adjust_direct_portable(const adjust_tables &tables, uint32_t *samples, size_t count);

// The vector paths of this build, widest first.
struct adjust_vector_path {
    const char *name;
    int64_t target; // the vector library's bit for it
    // The kernels with the scaling and stretch computed, or gathered from tables.
    adjust_kernels (*kernels)(bool computed_stages);
    bool real_gathers; // false where the vector library emulates gathers lane by lane
    // Whether the vector lookup of 8-bit keys beats plain loads where gathers
    // are emulated: its byte shuffles do on SSE4 and NEON, not on SIMD128.
    bool vector_byte_lookup;
};
extern const adjust_vector_path adjust_vector_paths[];
extern const size_t adjust_vector_path_count;
// Makes the plan run as the candidate says (a path this processor has).
void adjust_plan_take(adjust_plan &plan, const adjust_candidate &candidate);
// Whether index is a path this processor runs.
bool adjust_path_runs(int index);
// How a path usually runs: with the lookup and stages that suit its
// instructions, for keys of this kind.
adjust_candidate adjust_usual_candidate(int index, adjust_keys keys);
// Sets the plan (made on adjust_path_best) to measure with the clock.
void adjust_measure_start(adjust_plan &plan, const adjust_clock &clock);
// After a row of `pixels` colour pixels, which took `took` of the clock's
// unit while timing: the next way, or the choice.
void adjust_measure_row(adjust_plan &plan, uint64_t pixels, uint64_t took);
// The vector library's bits of the targets this processor runs.
int64_t adjust_supported_targets();

} // namespace hsvscale::colour

#endif
