// The plan: its tables and the row loop around its kernels.
#include "colour/adjust_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "colour/kernels/memo_lookup.h"
#include "colour/kernels/samples.h"
#include "colour/plan.h"

namespace hsvscale::colour {

namespace {

// Decides for the next row whether the memo pays: after a row where it missed
// too often (an image of nearly all-distinct colours, or a camera's grain)
// it rests for a while.
void next_row(adjust_plan &plan) {
    // Trials keep the memo as it was when they began (adjust_measure::memo_in_trials).
    if (plan.measure.state == adjust_measuring::timing) {
        plan.use_memo = plan.measure.memo_in_trials;
    } else if (plan.use_memo) {
        const uint32_t quarters = plan.tables.keys == adjust_keys::bytes ? plan.byte_memo_rest_quarters
                                                                         : adjust_wide_memo_rest_quarters;
        if (uint64_t{plan.row_misses} * 4 > uint64_t{plan.row_lookups} * quarters) {
            plan.use_memo = false;
            plan.rest_rows = adjust_memo_rest_rows;
        }
    } else if (--plan.rest_rows <= 0) {
        plan.use_memo = true;
    }
    plan.misses_rare = plan.use_memo && plan.row_lookups > 0 &&
                       plan.row_misses * adjust_rare_miss_share < plan.row_lookups;
    plan.row_lookups = plan.row_misses = 0;
}

} // namespace

namespace {

// hsv.cpp's scale_component(percent, c) = min(percent * c / 100, 1000), for
// the vector kernels to compute without a table: they take
// min(percent' * min(c, cap) / 100, 1000). The two agree: a percentage of
// 200000 or more makes every c of 1 or more full scale, as 200000 itself
// does, so percent' is at most 200000; cap = ceil(100000 / percent') is the
// least c whose result is full scale, so for c below it the product is
// percent' * c < 100000 and nothing changes, and from it on both give 1000.
// So the product is at most 100000 + percent' <= 300000, within the vector
// quotient's exact range.
void set_scaling(int32_t percent, float *limited, float *cap) {
    const int64_t p = std::min<int64_t>(percent, 200000);
    *limited = static_cast<float>(p);
    *cap = p == 0 ? 1000.0f : static_cast<float>((100000 + p - 1) / p);
}

} // namespace

bool adjust_layout_valid(const adjust_layout &layout) {
    if (layout.channels < 1 || layout.channels > 4 || (layout.bytes != 1 && layout.bytes != 2))
        return false;
    if (layout.channels < 3)
        return true;
    return layout.red < layout.channels && layout.green < layout.channels && layout.blue < layout.channels &&
           layout.red != layout.green && layout.red != layout.blue && layout.green != layout.blue;
}

namespace {

// The thousandths' tables. Only samples up to maxval ever arrive (rows are
// checked first), so only they are converted; the rest of the table stays 0
// and untouched.
void make_tables(adjust_plan &plan, const adjust_parameters &parameters) {
    adjust_tables &t = plan.tables;
    const uint32_t maxval = parameters.maxval;
    const int32_t saturation = parameters.saturation, value = parameters.value;
    const value_range *range = parameters.range;
    for (uint32_t s = 0; s <= maxval; ++s)
        t.to_t[s] = static_cast<uint16_t>(to_thousandths(s, maxval));
    for (uint32_t c = 0; c <= 1000; ++c) {
        t.from_t[c] = from_thousandths(c, maxval);
        const auto level = static_cast<int32_t>(c);
        t.saturation_t[c] = static_cast<uint32_t>(scale_component(saturation, level));
        t.value_t[c] = static_cast<uint32_t>(scale_component(value, range ? stretch_value(level, *range) : level));
    }
    set_scaling(saturation, &t.saturation_percent, &t.saturation_cap);
    set_scaling(value, &t.value_percent, &t.value_cap);
    // hsv.cpp's stretch_value, (v - min) * 1000 / (max - min) clamped to
    // 0..1000, for the vector kernels to compute (see stretched in direct.cpp).
    t.stretched = range != nullptr && range->max > range->min;
    t.stretch_min = t.stretched ? static_cast<float>(range->min) : 0.0f;
    t.stretch_by_width = t.stretched ? 1.0f / static_cast<float>(range->max - range->min) : 1.0f;
    // rotate_hue as hsv.cpp's sector_shift_of_rotation shows it: a move of
    // the sector position (see adjust_tables::hue_offset).
    const auto shift = static_cast<uint32_t>(sector_shift_of_rotation(parameters.hue_rotation));
    t.hue_offset = shift < 1000 ? shift + adjust_full_turn : shift;
    t.hue_offset_float = static_cast<float>(t.hue_offset);
    // A grey pixel stays grey with its value scaled: one table for small maxvals.
    for (uint32_t s = 0; s <= std::min<uint32_t>(maxval, 255); ++s)
        plan.grey_bytes[s] = static_cast<uint8_t>(t.from_t[t.value_t[t.to_t[s]]]);
}

// The fine arithmetic's settings, for the portable fine kernel; it needs no
// tables of the thousandths.
void make_fine_tables(adjust_plan &plan, const adjust_parameters &parameters) {
    adjust_tables &t = plan.tables;
    const uint32_t maxval = parameters.maxval;
    const value_range *range = parameters.range;
    t.fine = true;
    for (uint32_t s = 0; s <= maxval; ++s)
        t.fine_tables->to_m[s] = to_unit<millionths_unit>(s, maxval);
    t.fine_saturation_percent = parameters.saturation;
    t.fine_value_percent = parameters.value;
    t.fine_stretched = range != nullptr && range->max > range->min;
    t.fine_min = t.fine_stretched ? static_cast<uint32_t>(range->min) : 0;
    t.fine_max = t.fine_stretched ? static_cast<uint32_t>(range->max) : 0;
    // As hue_offset, with a sector of 10^6 (see adjust_tables::hue_offset).
    const auto shift = static_cast<uint32_t>(sector_shift_of_rotation(parameters.hue_rotation));
    constexpr auto full = static_cast<uint32_t>(millionths_unit::full);
    t.fine_hue_offset = shift < full ? shift + 6 * full : shift;
    for (uint32_t s = 0; s <= std::min<uint32_t>(maxval, 255); ++s)
        plan.grey_bytes[s] = static_cast<uint8_t>(adjust_fine_grey(t, s));
}

} // namespace

adjust_plan *adjust_plan_make(const adjust_parameters &parameters, adjust_path path, adjust_refusal *why) {
    const uint32_t maxval = parameters.maxval;
    const int32_t saturation = parameters.saturation, value = parameters.value;
    const value_range *range = parameters.range;
    const int32_t full = parameters.fine ? millionths_unit::full : thousandths_unit::full;
    const int32_t turn = parameters.fine ? millionths_unit::turn : thousandths_unit::turn;
    adjust_refusal refusal = adjust_refusal::none;
    // Checked before any table is indexed by them.
    if (maxval < 1 || maxval > adjust_max_maxval)
        refusal = adjust_refusal::bad_maxval;
    else if (saturation < 0 || value < 0)
        refusal = adjust_refusal::bad_percent;
    else if (range != nullptr && (range->min < 0 || range->max > full || range->min > range->max))
        refusal = adjust_refusal::bad_range;
    else if (parameters.hue_rotation < 0 || parameters.hue_rotation >= turn)
        refusal = adjust_refusal::bad_hue;
    else if (!adjust_path_runs(path.index))
        refusal = adjust_refusal::bad_path;
    // Zeroed memory: an empty memo (see adjust_tables), left untouched until used.
    auto *plan = refusal == adjust_refusal::none ? static_cast<adjust_plan *>(std::calloc(1, sizeof(adjust_plan)))
                                                 : nullptr;
    if (plan != nullptr && parameters.fine) {
        plan->tables.fine_tables = static_cast<adjust_fine_tables *>(std::calloc(1, sizeof(adjust_fine_tables)));
        if (plan->tables.fine_tables == nullptr) {
            std::free(plan);
            plan = nullptr;
        }
    }
    if (plan == nullptr && refusal == adjust_refusal::none)
        refusal = adjust_refusal::no_memory;
    if (why != nullptr)
        *why = refusal;
    if (plan == nullptr)
        return nullptr;
    adjust_tables &t = plan->tables;
    t.maxval = maxval;
    t.keys = maxval <= 255 ? adjust_keys::bytes : maxval <= 1000 ? adjust_keys::samples : adjust_keys::thousandths;
    if (parameters.fine)
        make_fine_tables(*plan, parameters);
    else
        make_tables(*plan, parameters);
    adjust_kernel usual = adjust_usual_kernel(path.index, t.keys);
    adjust_plan_take(*plan, usual);
    // A fine plan above maxval 1000 starts with the whole-colour memo unless
    // a vector holds 8 doubles or more: below that the memo was faster on
    // images whose colours repeat, and about as fast on those that do not.
    if (parameters.fine && t.keys == adjust_keys::thousandths && plan->code.fine.direct != nullptr) {
        usual.plain_lookup = plan->code.fine.lanes < 8;
        adjust_plan_take(*plan, usual);
    }
    plan->measure.state = adjust_measuring::forced;
    plan->use_memo = true;
    plan->misses_rare = false;
    plan->rest_rows = 0;
    plan->row_lookups = plan->row_misses = 0;
    return plan;
}

adjust_plan *adjust_plan_make(const adjust_parameters &parameters, const adjust_clock &clock, adjust_refusal *why) {
    adjust_plan *plan = adjust_plan_make(parameters, adjust_path_best(), why);
    if (plan != nullptr)
        adjust_measure_start(*plan, clock);
    return plan;
}

void adjust_plan_free(adjust_plan *plan) {
    if (plan != nullptr)
        std::free(plan->tables.fine_tables);
    std::free(plan);
}

uint32_t adjust_plan_maxval(const adjust_plan *plan) {
    return plan->tables.maxval;
}


namespace {

// Writes the adjusted samples of a missed colour into its memo entry.
void remember(adjust_tables &t, uint32_t memo_key, uint32_t r, uint32_t g, uint32_t b) {
    if (t.keys == adjust_keys::bytes) {
        const adjust_memo_place place = adjust_byte_place_of(memo_key);
        t.byte_memo[place.slot] = adjust_byte_entry_of(place.tag, r, g, b);
    } else {
        const adjust_memo_place place = adjust_place_of(memo_key);
        t.memo[place.slot] = adjust_memo_entry_of(place.tag, r, g, b);
    }
}

// Calls settle(j, d) for each miss j with the index d of its result among
// the distinct ones: a miss with the key of the one before it (a run of equal
// pixels, whose entry is written only at settling) takes that one's result.
template <typename Settle>
void each_miss_result(const uint32_t *memo_keys, size_t misses, size_t distinct, Settle settle) {
    if (distinct == misses) {
        for (size_t j = 0; j < misses; ++j)
            settle(j, j);
        return;
    }
    for (size_t j = 0, d = 0; j < misses; ++j) {
        d += j > 0 && memo_keys[j] != memo_keys[j - 1];
        settle(j, d);
    }
}

// Lists the misses' keys once a run of equal ones, each as key_of gives it,
// into keys, in the order of the runs (each_miss_result's d); gives how many.
// Each key is written to the next free place, which only a new key keeps.
template <typename KeyOf>
size_t list_distinct(const uint32_t *memo_keys, size_t misses, uint32_t *keys, KeyOf key_of) {
    size_t distinct = 0;
    uint32_t last = ~memo_keys[0];
    for (size_t j = 0; j < misses; ++j) {
        keys[distinct] = key_of(memo_keys[j]);
        distinct += memo_keys[j] != last;
        last = memo_keys[j];
    }
    return distinct;
}

// A fine plan's misses up to maxval 1000, where the keys are the colours
// themselves (bytes, or samples): each run of equal keys once, by the path's
// fine batch kernel, or by the portable fine kernel where the path has none.
// Gives the misses so counted.
template <typename Store>
size_t settle_fine_misses(const adjust_plan &plan, adjust_tables &t, const uint32_t *memo_keys,
                          const uint32_t *miss_at, size_t misses, Store store) {
    uint32_t keys[adjust_block + adjust_max_lanes], out[adjust_block + adjust_max_lanes];
    const size_t distinct = list_distinct(memo_keys, misses, keys, [](uint32_t k) { return k; });
    if (plan.code.fine.batch != nullptr) {
        plan.code.fine.batch(t, keys, out, distinct);
    } else {
        const uint32_t bits = t.keys == adjust_keys::bytes ? 8 : 10, mask = (1u << bits) - 1;
        for (size_t d = 0; d < distinct; ++d) {
            uint32_t r = keys[d] >> 2 * bits, g = (keys[d] >> bits) & mask, b = keys[d] & mask;
            adjust_fine_pixel(t, r, g, b);
            out[d] = r << 20 | g << 10 | b;
        }
    }
    each_miss_result(memo_keys, misses, distinct, [&](size_t j, size_t d) {
        const uint32_t r = out[d] >> 20, g = (out[d] >> 10) & 1023, b = out[d] & 1023;
        remember(t, memo_keys[j], r, g, b);
        store(miss_at[j], r, g, b);
    });
    return distinct;
}

// A list of keys by bytes, r<<16 | g<<8 | b, as a row of four-byte pixels
// whose fourth byte is 0, with red, green and blue first: the order the
// direct kernel moves fastest. On a little-endian host a key's red and blue
// bytes change places for it, and back.
constexpr adjust_form byte_keys_form = host_big_endian ? adjust_form{4, 1, 2, 3, 1, false, false}
                                                       : adjust_form{4, 0, 1, 2, 1, false, false};
constexpr uint32_t byte_key_as_pixel(uint32_t key) {
    return host_big_endian ? key : (key >> 16) | (key & 0xff00) | (key & 0xff) << 16;
}

// settle_misses for 8-bit keys on a vector path: the keys, taken as a row of
// such pixels, go through the path's direct kernel on rows, whose results
// are the memo entries' samples, without turning each key into thousandths
// and back one at a time (a miss cost about four times the direct kernel's
// pixel that way). A run of equal keys is adjusted once, as there.
template <typename Store>
size_t settle_byte_misses(adjust_plan &plan, const uint32_t *memo_keys, const uint32_t *miss_at, size_t misses,
                          Store store) {
    adjust_tables &t = plan.tables;
    uint32_t keys[adjust_block + adjust_max_lanes];
    const size_t distinct = list_distinct(memo_keys, misses, keys, [](uint32_t k) { return byte_key_as_pixel(k); });
    plan.code.direct_row(t, byte_keys_form, reinterpret_cast<uint8_t *>(keys), distinct);
    each_miss_result(memo_keys, misses, distinct, [&](size_t j, size_t d) {
        const uint32_t adjusted = byte_key_as_pixel(keys[d]);
        const uint32_t r = adjusted >> 16, g = (adjusted >> 8) & 0xff, b = adjusted & 0xff;
        const adjust_memo_place place = adjust_byte_place_of(memo_keys[j]);
        t.byte_memo[place.slot] = adjust_byte_entry_of(place.tag, r, g, b);
        store(miss_at[j], r, g, b);
    });
    return distinct;
}

// The misses of a block, adjusted: their keys turned into thousandths, the
// batch kernel, the memo entries and the samples written back through store
// (8-bit keys on a vector path: settle_byte_misses; fine plans:
// settle_fine_misses). A miss with the key of the one listed before it (a
// run of equal pixels, whose entry is written only here) takes that one's
// result: a run costs one computed colour, and counts as one miss. Gives
// the misses so counted.
template <typename Store>
size_t settle_misses(adjust_plan &plan, const uint32_t *memo_keys, const uint32_t *miss_at, size_t misses,
                     Store store) {
    if (misses == 0)
        return 0;
    adjust_tables &t = plan.tables;
    if (t.fine) {
        return settle_fine_misses(plan, t, memo_keys, miss_at, misses, store);
    }
    if (t.keys == adjust_keys::bytes && plan.code.direct_row != nullptr)
        return settle_byte_misses(plan, memo_keys, miss_at, misses, store);
    uint32_t keys[adjust_block + adjust_max_lanes], out[adjust_block + adjust_max_lanes];
    const size_t distinct = list_distinct(memo_keys, misses, keys, [&t](uint32_t k) {
        switch (t.keys) {
        case adjust_keys::bytes:
            return packed_thousandths(t.to_t[k >> 16], t.to_t[(k >> 8) & 255], t.to_t[k & 255]);
        case adjust_keys::samples:
            return packed_thousandths(t.to_t[k >> 20], t.to_t[(k >> 10) & 1023], t.to_t[k & 1023]);
        case adjust_keys::thousandths:
            break;
        }
        return k;
    });
    plan.code.batch(t, keys, out, distinct);
    // Miss j from result d.
    const auto settle = [&](size_t j, size_t d) {
        const uint32_t r = t.from_t[out[d] >> 20];
        const uint32_t g = t.from_t[(out[d] >> 10) & 1023];
        const uint32_t b = t.from_t[out[d] & 1023];
        remember(t, memo_keys[j], r, g, b);
        store(miss_at[j], r, g, b);
    };
    each_miss_result(memo_keys, misses, distinct, settle);
    return distinct;
}

// A fine plan's blocks above maxval 1000 go through the memo keyed by the
// whole colour, which the lookup kernels do not take: pixel by pixel, in
// fine_block. A vector path has no vector lookup of it, so its kernels with
// the vector lookup run the fine direct kernel there instead, and the plan
// measures the two as it measures lookups.
bool fine_whole_colour_memo(const adjust_plan &plan) {
    return plan.tables.keys == adjust_keys::thousandths &&
           (plan.code.fine.direct == nullptr || plan.chosen.plain_lookup);
}

// Whether a fine plan's block goes through the path's fine direct kernel:
// while the memo rests, and above maxval 1000 unless the whole-colour memo
// is in use.
bool fine_direct_now(const adjust_plan &plan) {
    return plan.tables.fine && plan.code.fine.direct != nullptr &&
           (!plan.use_memo || (plan.tables.keys == adjust_keys::thousandths && !plan.chosen.plain_lookup));
}

// Whether a fine plan's block goes pixel by pixel, through fine_block: above
// maxval 1000 with the whole-colour memo, and while the memo rests on a path
// without a fine direct kernel.
bool fine_by_pixel(const adjust_plan &plan) {
    return plan.tables.fine && !fine_direct_now(plan) && (!plan.use_memo || fine_whole_colour_memo(plan));
}

// A fine plan's memo above maxval 1000: the slot by the top bits of the key
// times an odd number, as adjust_place_of picks it, and the key with bit 63 set.
struct fine_memo_place {
    uint32_t slot;
    uint64_t key;
};

fine_memo_place fine_place_of(uint32_t r, uint32_t g, uint32_t b) {
    const uint64_t key = uint64_t{r} << 32 | uint64_t{g} << 16 | b;
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15u;
    return {static_cast<uint32_t>((key * multiplier) >> (64 - adjust_memo_bits)), key | uint64_t{1} << 63};
}

// Pixel i of a block of interleaved 32-bit samples, read and written.
struct wide_pixels {
    uint32_t *samples;
    void load(size_t i, uint32_t &r, uint32_t &g, uint32_t &b) const {
        const uint32_t *p = samples + 3 * i;
        r = p[0], g = p[1], b = p[2];
    }
    void store(size_t i, uint32_t r, uint32_t g, uint32_t b) const {
        uint32_t *p = samples + 3 * i;
        p[0] = r, p[1] = g, p[2] = b;
    }
};

// The same on a row's own samples.
template <typename IO>
struct row_pixels {
    uint8_t *row;
    colour_places at;
    void load(size_t i, uint32_t &r, uint32_t &g, uint32_t &b) const {
        const uint8_t *p = row + i * at.stride;
        r = IO::load(p + at.r), g = IO::load(p + at.g), b = IO::load(p + at.b);
    }
    void store(size_t i, uint32_t r, uint32_t g, uint32_t b) const {
        uint8_t *p = row + i * at.stride;
        IO::store(p + at.r, r), IO::store(p + at.g, g), IO::store(p + at.b, b);
    }
};

// The misses of a block through the whole-colour memo, listed with their
// places and samples, and then adjusted together by the path's fine direct kernel.
struct fine_misses {
    size_t count;
    uint32_t at[adjust_block];
    fine_memo_place place[adjust_block];
    uint32_t samples[3 * adjust_block];
};

// On a hit in the whole-colour memo, the entry's samples stored as pixel i.
template <typename Pixels>
bool fine_memo_hit(const adjust_tables &t, const fine_memo_place &place, size_t i, const Pixels &pixels) {
    if (t.fine_tables->keys[place.slot] != place.key)
        return false;
    const uint64_t entry = t.memo[place.slot];
    pixels.store(i, static_cast<uint32_t>(entry >> 32) & 0xffff, static_cast<uint32_t>(entry >> 16) & 0xffff,
                 static_cast<uint32_t>(entry) & 0xffff);
    return true;
}

void fine_remember(adjust_tables &t, const fine_memo_place &place, uint32_t r, uint32_t g, uint32_t b) {
    t.fine_tables->keys[place.slot] = place.key;
    t.memo[place.slot] = uint64_t{r} << 32 | uint64_t{g} << 16 | b;
}

// `n` pixels of a fine plan (wide_pixels or row_pixels): by the portable
// fine kernel, through the whole-colour memo while it is in use (see
// fine_by_pixel), counting its lookups; a path's fine direct kernel takes
// the misses, listed, all at once. With a branch on hit or miss: the memo
// rests where misses are common.
template <typename Pixels>
void fine_block(adjust_plan &plan, size_t n, const Pixels &pixels) {
    adjust_tables &t = plan.tables;
    if (!plan.use_memo) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t r, g, b;
            pixels.load(i, r, g, b);
            adjust_fine_pixel(t, r, g, b);
            pixels.store(i, r, g, b);
        }
        return;
    }
    const bool listed = plan.code.fine.direct != nullptr;
    fine_misses missed;
    missed.count = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t r, g, b;
        pixels.load(i, r, g, b);
        const fine_memo_place place = fine_place_of(r, g, b);
        if (fine_memo_hit(t, place, i, pixels))
            continue;
        if (!listed) {
            adjust_fine_pixel(t, r, g, b);
            fine_remember(t, place, r, g, b);
            pixels.store(i, r, g, b);
            ++missed.count;
            continue;
        }
        const size_t k = missed.count++;
        missed.at[k] = static_cast<uint32_t>(i);
        missed.place[k] = place;
        missed.samples[3 * k] = r, missed.samples[3 * k + 1] = g, missed.samples[3 * k + 2] = b;
    }
    if (listed) {
        plan.code.fine.direct(t, missed.samples, missed.count);
        for (size_t k = 0; k < missed.count; ++k) {
            const uint32_t r = missed.samples[3 * k], g = missed.samples[3 * k + 1], b = missed.samples[3 * k + 2];
            fine_remember(t, missed.place[k], r, g, b);
            pixels.store(missed.at[k], r, g, b);
        }
    }
    plan.row_lookups += static_cast<uint32_t>(n);
    plan.row_misses += static_cast<uint32_t>(missed.count);
}

// One block of interleaved 32-bit samples through the kernel's own code.
void block32(adjust_plan &plan, uint32_t *block, size_t n) {
    adjust_tables &t = plan.tables;
    if (fine_by_pixel(plan)) {
        fine_block(plan, n, wide_pixels{block});
        return;
    }
    if (fine_direct_now(plan)) {
        plan.code.fine.direct(t, block, n);
        return;
    }
    if (!plan.use_memo) {
        plan.code.direct(t, block, n);
        return;
    }
    // Room past the block: vector code stores whole vectors of misses.
    uint32_t memo_keys[adjust_block + adjust_max_lanes], miss_at[adjust_block + adjust_max_lanes];
    const size_t misses = plan.code.lookup(t, block, n, memo_keys, miss_at);
    const size_t counted =
        settle_misses(plan, memo_keys, miss_at, misses, [block](uint32_t at, uint32_t r, uint32_t g, uint32_t b) {
            uint32_t *p = block + 3 * at;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        });
    plan.row_lookups += static_cast<uint32_t>(n);
    plan.row_misses += static_cast<uint32_t>(counted);
}

// The memo lookup with plain loads, straight from the row's samples.
template <typename IO, size_t pixel_bytes>
size_t lookup_scalar(const adjust_tables &t, uint8_t *row, colour_places at, size_t n, uint32_t *memo_keys,
                     uint32_t *miss_at) {
    // Known at compile time for the common layouts; a copy, so that stores
    // to the row (bytes may alias anything) do not make it be read again.
    at.stride = pixel_bytes != 0 ? pixel_bytes : at.stride;
    const row_pixels<IO> pixels{row, at};
    return adjust_lookup_plain(
        t, n, [pixels](size_t i, uint32_t &r, uint32_t &g, uint32_t &b) { pixels.load(i, r, g, b); },
        [pixels](size_t i, uint32_t r, uint32_t g, uint32_t b) { pixels.store(i, r, g, b); }, memo_keys, miss_at);
}

template <typename IO, size_t pixel_bytes>
void colour_row(adjust_plan &plan, const adjust_form *form, uint8_t *row, colour_places at, size_t pixels) {
    at.stride = pixel_bytes != 0 ? pixel_bytes : at.stride;
    for (size_t start = 0; start < pixels; start += adjust_block) {
        uint8_t *block = row + start * at.stride;
        const size_t n = std::min(pixels - start, adjust_block);
        if (fine_by_pixel(plan)) {
            fine_block(plan, n, row_pixels<IO>{block, at});
            continue;
        }
        if (form != nullptr && fine_direct_now(plan)) {
            plan.code.fine.direct_row(plan.tables, *form, block, n);
            continue;
        }
        if (form != nullptr && !plan.use_memo) {
            plan.code.direct_row(plan.tables, *form, block, n);
            continue;
        }
        if (plan.use_memo && (form != nullptr || plan.chosen.plain_lookup)) {
            // Looked up on the row's own samples, by the path's vector lookup or with plain loads.
            uint32_t memo_keys[adjust_block + adjust_max_lanes], miss_at[adjust_block + adjust_max_lanes];
            const size_t misses =
                form != nullptr && !plan.chosen.plain_lookup
                    ? plan.code.lookup_row(plan.tables, *form, block, n, memo_keys, miss_at)
                    : lookup_scalar<IO, pixel_bytes>(plan.tables, block, at, n, memo_keys, miss_at);
            const size_t counted = settle_misses(plan, memo_keys, miss_at, misses,
                                                 [block, at](uint32_t i, uint32_t r, uint32_t g, uint32_t b) {
                                                     uint8_t *p = block + i * at.stride;
                                                     IO::store(p + at.r, r);
                                                     IO::store(p + at.g, g);
                                                     IO::store(p + at.b, b);
                                                 });
            plan.row_lookups += static_cast<uint32_t>(n);
            plan.row_misses += static_cast<uint32_t>(counted);
            continue;
        }
        // The vector kernels take 32-bit samples: a block is widened in the
        // first-level cache and narrowed back.
        uint32_t wide[3 * adjust_block];
        for (size_t i = 0; i < n; ++i) {
            const uint8_t *p = block + i * at.stride;
            wide[3 * i] = IO::load(p + at.r);
            wide[3 * i + 1] = IO::load(p + at.g);
            wide[3 * i + 2] = IO::load(p + at.b);
        }
        block32(plan, wide, n);
        for (size_t i = 0; i < n; ++i) {
            uint8_t *p = block + i * at.stride;
            IO::store(p + at.r, wide[3 * i]);
            IO::store(p + at.g, wide[3 * i + 1]);
            IO::store(p + at.b, wide[3 * i + 2]);
        }
    }
}

// Grey stays grey: its value scaled, so one table lookup (or three) a
// sample, from `in` into `out` (which may be `in`); alpha, after the grey
// sample, is copied as it is.
template <typename IO>
void grey_row(const adjust_plan &plan, const uint8_t *in, uint8_t *out, size_t stride, size_t pixels) {
    const adjust_tables &t = plan.tables;
    constexpr size_t grey_bytes = sizeof(typename IO::word);
    if (in != out && stride > grey_bytes)
        for (size_t i = 0; i < pixels; ++i)
            std::memcpy(out + i * stride + grey_bytes, in + i * stride + grey_bytes, stride - grey_bytes);
    if (t.maxval <= 255) {
        for (size_t i = 0; i < pixels; ++i)
            IO::store(out + i * stride, plan.grey_bytes[IO::load(in + i * stride)]);
        return;
    }
    if (t.fine) {
        for (size_t i = 0; i < pixels; ++i)
            IO::store(out + i * stride, adjust_fine_grey(t, IO::load(in + i * stride)));
        return;
    }
    for (size_t i = 0; i < pixels; ++i)
        IO::store(out + i * stride, t.from_t[t.value_t[t.to_t[IO::load(in + i * stride)]]]);
}

template <typename IO>
void adjust_in_place(adjust_plan &plan, const adjust_layout &layout, uint8_t *row, size_t pixels) {
    const colour_places at = places_of(layout);
    // The path's code for rows in their form, where it has it; words it
    // loads must be aligned.
    const adjust_form form{layout.channels, layout.red,  layout.green,
                               layout.blue,     layout.bytes, layout.bytes == 2 && layout.big_endian != host_big_endian,
                               plan.misses_rare};
    const bool by_form = plan.code.lookup_row != nullptr && layout.channels >= 3 &&
                     reinterpret_cast<uintptr_t>(row) % layout.bytes == 0;
    if (layout.channels < 3)
        grey_row<IO>(plan, row, row, adjust_pixel_bytes(layout), pixels);
    else if (layout.channels == 3)
        colour_row<IO, 3 * sizeof(typename IO::word)>(plan, by_form ? &form : nullptr, row, at, pixels);
    else
        colour_row<IO, 4 * sizeof(typename IO::word)>(plan, by_form ? &form : nullptr, row, at, pixels);
}

} // namespace

size_t adjust_plan_row(adjust_plan *plan, const adjust_layout &layout, const void *in, void *out, size_t pixels) {
    const size_t bad = adjust_first_above(layout, in, pixels, plan->tables.maxval);
    if (bad < pixels)
        return bad;
    adjust_measure &m = plan->measure;
    // Only colour rows run the kernels measured; grey ones go by one table.
    const bool measuring = m.state >= adjust_measuring::waiting && m.state != adjust_measuring::done &&
                           layout.channels >= 3;
    const bool timing = measuring && m.state == adjust_measuring::timing;
    // While timing, the kernel's own work alone, adjust_timed_pixels at a
    // time: not the copies into and out of another row, whose first writes
    // to a caller's new memory fault page by page (they once made a trial
    // twenty times the kernel's time, and so its choice chance). Rows in
    // place go by the same spans, so that every row is timed alike.
    const size_t span = timing ? adjust_timed_pixels : adjust_block;
    uint64_t took = 0;
    const auto in_place = [&](auto io, uint8_t *row, size_t count) {
        using IO = decltype(io);
        const uint64_t start = timing ? m.clock.now(m.clock.context) : 0;
        adjust_in_place<IO>(*plan, layout, row, count);
        if (timing)
            took += m.clock.now(m.clock.context) - start;
    };
    // Into another row, a block (while timing, a span) at a time through
    // the first-level cache: `out` gets each sample once, final (alpha as
    // it is), and never serves as scratch that another reader of it could see.
    const auto adjust = [&](auto io) {
        using IO = decltype(io);
        const size_t pixel_bytes = adjust_pixel_bytes(layout);
        const auto *from = static_cast<const uint8_t *>(in);
        auto *to = static_cast<uint8_t *>(out);
        if (out == in && !timing) {
            in_place(io, to, pixels);
            return;
        }
        if (layout.channels < 3) {
            grey_row<IO>(*plan, from, to, pixel_bytes, pixels);
            return;
        }
        alignas(64) uint8_t block[adjust_timed_pixels * 4 * sizeof(uint16_t)];
        for (size_t start = 0; start < pixels; start += span) {
            const size_t count = std::min(pixels - start, span), bytes = count * pixel_bytes;
            if (out == in) {
                in_place(io, to + start * pixel_bytes, count);
                continue;
            }
            std::memcpy(block, from + start * pixel_bytes, bytes);
            in_place(io, block, count);
            std::memcpy(to + start * pixel_bytes, block, bytes);
        }
    };
    with_samples(layout, adjust);
    // The next row's memo first, for trials that begin there to hold.
    next_row(*plan);
    if (measuring)
        adjust_measure_row(*plan, pixels, took);
    return pixels;
}

void adjust_plan_samples(adjust_plan *plan, uint32_t *samples, size_t pixels) {
    for (size_t start = 0; start < pixels; start += adjust_block)
        block32(*plan, samples + 3 * start, std::min(pixels - start, adjust_block));
    next_row(*plan);
}

size_t adjust_plan_memo_spans(adjust_plan *plan, adjust_span spans[2]) {
    adjust_tables &t = plan->tables;
    // As remember and fine_remember write them; a fine plan above maxval
    // 1000 that runs its direct kernel has no memo.
    if (t.keys == adjust_keys::bytes) {
        spans[0] = {t.byte_memo.data(), sizeof t.byte_memo};
        return 1;
    }
    if (!t.fine || t.keys != adjust_keys::thousandths) {
        spans[0] = {t.memo.data(), sizeof t.memo};
        return 1;
    }
    if (!fine_whole_colour_memo(*plan))
        return 0;
    spans[0] = {t.memo.data(), sizeof t.memo};
    spans[1] = {t.fine_tables->keys.data(), sizeof t.fine_tables->keys};
    return 2;
}

} // namespace hsvscale::colour
