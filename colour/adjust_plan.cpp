// The plan: its tables, the choice of kernels, and the row loop around them.
#include "colour/adjust_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "colour/kernels/kernels.h"

namespace hsvscale::colour {

namespace {

const char *const portable_name = "portable";

// Paths are numbered as adjust_vector_paths, then the portable one.
int portable_index() {
    return static_cast<int>(adjust_vector_path_count);
}

bool available(int index) {
    return index == portable_index() ||
           (adjust_supported_targets() & adjust_vector_paths[static_cast<size_t>(index)].target) != 0;
}

bool same_name(const char *a, const char *b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

adjust_kernels kernels_of(int index, bool computed_stages) {
    if (index == portable_index())
        return {adjust_lookup_portable, adjust_batch_portable, adjust_direct_portable, nullptr, nullptr};
    return adjust_vector_paths[static_cast<size_t>(index)].kernels(computed_stages);
}

// Decides for the next row whether the memo pays: after a row where it mostly
// missed (an image of nearly all-distinct colours) it rests for a while.
void next_row(adjust_plan &plan) {
    if (plan.use_memo) {
        // More than three misses in four (one in two for keys wider than
        // bytes, whose lookups cost more): the colours hardly repeat. The
        // second share measured 7 % faster on a grainy 16-bit photograph,
        // and the first stays best for 8-bit ones of many colours.
        const uint32_t parts = plan.tables.keys == adjust_keys::bytes ? 4 : 2;
        if (plan.row_misses * parts > plan.row_lookups * (parts - 1)) {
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

// A path's usual way: where gathers are emulated (SSE4, NEON) the stages are
// computed, and keys wider than bytes looked up with plain loads; 8-bit keys
// shuffled into place are still faster through the vector lookup there.
adjust_candidate usual_candidate(int index, adjust_keys keys) {
    if (index == portable_index())
        return {index, true, false};
    const bool real_gathers = adjust_vector_paths[static_cast<size_t>(index)].real_gathers;
    return {index, !real_gathers && keys != adjust_keys::bytes, !real_gathers};
}

void adjust_plan_take(adjust_plan &plan, const adjust_candidate &candidate) {
    plan.kernels = kernels_of(candidate.path, candidate.computed_stages);
    plan.chosen = candidate;
}

const char *adjust_path_name(adjust_path path) {
    return path.index == portable_index() ? portable_name : adjust_vector_paths[static_cast<size_t>(path.index)].name;
}

adjust_path adjust_path_best() {
    int index = 0;
    while (!available(index))
        ++index;
    return {index};
}

// Every path name of every build, so that a name meant for another kind of
// processor is told apart from a misspelt one.
namespace {
const char *const every_path_name[] = {"avx512", "avx2", "sse4", "sve2", "sve", "neon", "wasm_simd", "portable"};
} // namespace

adjust_path_choice adjust_path_named(const char *name) {
    for (int index = 0; index <= portable_index(); ++index) {
        if (same_name(name, adjust_path_name({index})))
            return {true, available(index), {index}};
    }
    for (const char *other : every_path_name)
        if (same_name(name, other))
            return {true, false, {0}};
    return {false, false, {0}};
}

size_t adjust_path_names(const char **names, size_t room) {
    size_t count = 0;
    for (int index = 0; index <= portable_index(); ++index) {
        if (available(index)) {
            if (count < room)
                names[count] = adjust_path_name({index});
            ++count;
        }
    }
    return count;
}

namespace {

// scale_component(percent, c) = min(percent * c / 100, 1000) without a table:
// min(percent' * min(c, cap) / 100, 1000). A percentage of 200000 or more
// makes every c of 1 or more full scale, as 200000 itself does, so percent' is
// at most 200000. cap = ceil(100000 / percent') is the least c whose result is
// full scale: for c below it the product is percent' * c < 100000 and nothing
// changes; from it on both forms give 1000. So the product is at most
// 100000 + percent' <= 300000, within the vector quotient's exact range.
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

adjust_plan *adjust_plan_make(uint32_t maxval, int32_t saturation, int32_t value, const value_range *range,
                              adjust_path path, adjust_refusal *why) {
    return adjust_plan_make(adjust_parameters{maxval, saturation, value, range, 0}, path, why);
}

adjust_plan *adjust_plan_make(const adjust_parameters &parameters, adjust_path path, adjust_refusal *why) {
    const uint32_t maxval = parameters.maxval;
    const int32_t saturation = parameters.saturation, value = parameters.value;
    const value_range *range = parameters.range;
    adjust_refusal refusal = adjust_refusal::none;
    // Checked before any table is indexed by them.
    if (maxval < 1 || maxval > adjust_max_maxval)
        refusal = adjust_refusal::bad_maxval;
    else if (saturation < 0 || value < 0)
        refusal = adjust_refusal::bad_percent;
    else if (range != nullptr && (range->min < 0 || range->max > thousandths_full || range->min > range->max))
        refusal = adjust_refusal::bad_range;
    else if (parameters.hue_rotation < 0 || parameters.hue_rotation >= hue_full_turn)
        refusal = adjust_refusal::bad_hue;
    else if (path.index < 0 || path.index > portable_index() || !available(path.index))
        refusal = adjust_refusal::bad_path;
    // Zeroed memory: an empty memo (see adjust_tables), left untouched until used.
    auto *plan = refusal == adjust_refusal::none ? static_cast<adjust_plan *>(std::calloc(1, sizeof(adjust_plan)))
                                                 : nullptr;
    if (plan == nullptr && refusal == adjust_refusal::none)
        refusal = adjust_refusal::no_memory;
    if (why != nullptr)
        *why = refusal;
    if (plan == nullptr)
        return nullptr;
    adjust_tables &t = plan->tables;
    t.maxval = maxval;
    t.keys = maxval <= 255 ? adjust_keys::bytes : maxval <= 1000 ? adjust_keys::samples : adjust_keys::thousandths;
    // Only samples up to maxval ever arrive (rows are checked first), so only
    // they are converted; the rest of the table stays 0 and untouched.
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
    t.stretched = range != nullptr && range->max > range->min;
    t.stretch_min = t.stretched ? static_cast<float>(range->min) : 0.0f;
    t.stretch_by_width = t.stretched ? 1.0f / static_cast<float>(range->max - range->min) : 1.0f;
    const auto shift = static_cast<uint32_t>(sector_shift_of_rotation(parameters.hue_rotation));
    t.hue_offset = shift < 1000 ? shift + 6000 : shift;
    t.hue_offset_float = static_cast<float>(t.hue_offset);
    // A grey pixel stays grey with its value scaled: one table for small maxvals.
    for (uint32_t s = 0; s <= std::min<uint32_t>(maxval, 255); ++s)
        plan->grey_bytes[s] = static_cast<uint8_t>(t.from_t[t.value_t[t.to_t[s]]]);
    adjust_plan_take(*plan, usual_candidate(path.index, t.keys));
    plan->use_memo = true;
    plan->misses_rare = false;
    plan->rest_rows = 0;
    plan->row_lookups = plan->row_misses = 0;
    return plan;
}

void adjust_plan_free(adjust_plan *plan) {
    std::free(plan);
}

uint32_t adjust_plan_maxval(const adjust_plan *plan) {
    return plan->tables.maxval;
}

namespace {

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

constexpr bool host_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Where a pixel's colour samples are, in bytes from its first.
struct colour_places {
    size_t stride, r, g, b;
};

colour_places places_of(const adjust_layout &layout) {
    const size_t bytes = layout.bytes;
    return {adjust_pixel_bytes(layout), layout.red * bytes, layout.green * bytes, layout.blue * bytes};
}

// The misses of a block, adjusted: their keys turned into thousandths, the
// batch kernel, the memo entries and the samples written back through store.
template <typename Store>
void settle_misses(adjust_plan &plan, const uint32_t *memo_keys, const uint32_t *miss_at, size_t misses,
                   Store store) {
    adjust_tables &t = plan.tables;
    uint32_t keys[adjust_block + adjust_max_lanes], out[adjust_block + adjust_max_lanes];
    for (size_t j = 0; j < misses; ++j) {
        const uint32_t k = memo_keys[j];
        switch (t.keys) {
        case adjust_keys::bytes:
            keys[j] = packed_thousandths(t.to_t[k >> 16], t.to_t[(k >> 8) & 255], t.to_t[k & 255]);
            break;
        case adjust_keys::samples:
            keys[j] = packed_thousandths(t.to_t[k >> 20], t.to_t[(k >> 10) & 1023], t.to_t[k & 1023]);
            break;
        case adjust_keys::thousandths:
            keys[j] = k;
            break;
        }
    }
    plan.kernels.batch(t, keys, out, misses);
    for (size_t j = 0; j < misses; ++j) {
        const uint32_t r = t.from_t[out[j] >> 20];
        const uint32_t g = t.from_t[(out[j] >> 10) & 1023];
        const uint32_t b = t.from_t[out[j] & 1023];
        if (t.keys == adjust_keys::bytes) {
            const adjust_memo_place place = adjust_byte_place_of(memo_keys[j]);
            t.byte_memo[place.slot] = adjust_byte_entry_of(place.tag, r, g, b);
        } else {
            const adjust_memo_place place = adjust_place_of(memo_keys[j]);
            t.memo[place.slot] = adjust_memo_entry_of(place.tag, r, g, b);
        }
        store(miss_at[j], r, g, b);
    }
}

// One block of interleaved 32-bit samples through the path's own kernels.
void block32(adjust_plan &plan, uint32_t *block, size_t n) {
    adjust_tables &t = plan.tables;
    if (!plan.use_memo) {
        plan.kernels.direct(t, block, n);
        return;
    }
    // Room past the block: vector code stores whole vectors of misses.
    uint32_t memo_keys[adjust_block + adjust_max_lanes], miss_at[adjust_block + adjust_max_lanes];
    const size_t misses = plan.kernels.lookup(t, block, n, memo_keys, miss_at);
    settle_misses(plan, memo_keys, miss_at, misses, [block](uint32_t at, uint32_t r, uint32_t g, uint32_t b) {
        uint32_t *p = block + 3 * at;
        p[0] = r;
        p[1] = g;
        p[2] = b;
    });
    plan.row_lookups += static_cast<uint32_t>(n);
    plan.row_misses += static_cast<uint32_t>(misses);
}

// The memo lookup with plain loads, straight from the row's samples: where
// gathers are slow or emulated this is the fastest form. Hits are written in
// place at once; misses are listed, as the vector lookups list them.
template <typename IO, size_t pixel_bytes>
size_t lookup_scalar(const adjust_tables &t, uint8_t *row, colour_places at, size_t n, uint32_t *memo_keys,
                     uint32_t *miss_at) {
    // Known at compile time for the common layouts; a local, so that stores
    // to the row (bytes may alias anything) do not make it be read again.
    at.stride = pixel_bytes != 0 ? pixel_bytes : at.stride;
    size_t misses = 0;
    if (t.keys == adjust_keys::bytes) {
        for (size_t i = 0; i < n; ++i) {
            uint8_t *p = row + i * at.stride;
            const uint32_t key = packed_bytes(IO::load(p + at.r), IO::load(p + at.g), IO::load(p + at.b));
            const adjust_memo_place place = adjust_byte_place_of(key);
            const uint32_t entry = t.byte_memo[place.slot];
            memo_keys[misses] = key;
            miss_at[misses] = static_cast<uint32_t>(i);
            misses += (entry >> 24) != place.tag;
            IO::store(p + at.r, (entry >> 16) & 0xff);
            IO::store(p + at.g, (entry >> 8) & 0xff);
            IO::store(p + at.b, entry & 0xff);
        }
        return misses;
    }
    const bool by_samples = t.keys == adjust_keys::samples;
    for (size_t i = 0; i < n; ++i) {
        uint8_t *p = row + i * at.stride;
        const uint32_t r = IO::load(p + at.r), g = IO::load(p + at.g), b = IO::load(p + at.b);
        const uint32_t key =
            by_samples ? packed_thousandths(r, g, b) : packed_thousandths(t.to_t[r], t.to_t[g], t.to_t[b]);
        const adjust_memo_place place = adjust_place_of(key);
        const uint64_t entry = t.memo[place.slot];
        memo_keys[misses] = key;
        miss_at[misses] = static_cast<uint32_t>(i);
        misses += (entry >> 48) != place.tag;
        IO::store(p + at.r, static_cast<uint32_t>(entry >> 32) & 0xffff);
        IO::store(p + at.g, static_cast<uint32_t>(entry >> 16) & 0xffff);
        IO::store(p + at.b, static_cast<uint32_t>(entry) & 0xffff);
    }
    return misses;
}

template <typename IO, size_t pixel_bytes>
void colour_row(adjust_plan &plan, const adjust_raw_form *form, uint8_t *row, colour_places at, size_t pixels) {
    at.stride = pixel_bytes != 0 ? pixel_bytes : at.stride;
    for (size_t start = 0; start < pixels; start += adjust_block) {
        uint8_t *block = row + start * at.stride;
        const size_t n = std::min(pixels - start, adjust_block);
        if (form != nullptr && !plan.use_memo) {
            plan.kernels.direct_raw(plan.tables, *form, block, n);
            continue;
        }
        if (plan.use_memo && (form != nullptr || plan.chosen.scalar_lookup)) {
            // Looked up on the row's own samples, by the path's kernel or with plain loads.
            uint32_t memo_keys[adjust_block + adjust_max_lanes], miss_at[adjust_block + adjust_max_lanes];
            const size_t misses =
                form != nullptr && !plan.chosen.scalar_lookup
                    ? plan.kernels.lookup_raw(plan.tables, *form, block, n, memo_keys, miss_at)
                    : lookup_scalar<IO, pixel_bytes>(plan.tables, block, at, n, memo_keys, miss_at);
            settle_misses(plan, memo_keys, miss_at, misses,
                          [block, at](uint32_t i, uint32_t r, uint32_t g, uint32_t b) {
                              uint8_t *p = block + i * at.stride;
                              IO::store(p + at.r, r);
                              IO::store(p + at.g, g);
                              IO::store(p + at.b, b);
                          });
            plan.row_lookups += static_cast<uint32_t>(n);
            plan.row_misses += static_cast<uint32_t>(misses);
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

// Grey stays grey: its value scaled, so one table lookup (or three) a sample.
template <typename IO>
void grey_row(const adjust_plan &plan, uint8_t *row, size_t stride, size_t pixels) {
    const adjust_tables &t = plan.tables;
    if (t.maxval <= 255) {
        for (size_t i = 0; i < pixels; ++i)
            IO::store(row + i * stride, plan.grey_bytes[IO::load(row + i * stride)]);
        return;
    }
    for (size_t i = 0; i < pixels; ++i)
        IO::store(row + i * stride, t.from_t[t.value_t[t.to_t[IO::load(row + i * stride)]]]);
}

template <typename IO>
void adjust_in_place(adjust_plan &plan, const adjust_layout &layout, uint8_t *row, size_t pixels) {
    const colour_places at = places_of(layout);
    // The path's kernels on the row's own samples, where it has them; words
    // they load must be aligned.
    const adjust_raw_form form{layout.channels, layout.red,  layout.green,
                               layout.blue,     layout.bytes, layout.bytes == 2 && layout.big_endian != host_big_endian,
                               plan.misses_rare};
    const bool raw = plan.kernels.lookup_raw != nullptr && layout.channels >= 3 &&
                     reinterpret_cast<uintptr_t>(row) % layout.bytes == 0;
    if (layout.channels < 3)
        grey_row<IO>(plan, row, adjust_pixel_bytes(layout), pixels);
    else if (layout.channels == 3)
        colour_row<IO, 3 * sizeof(typename IO::word)>(plan, raw ? &form : nullptr, row, at, pixels);
    else
        colour_row<IO, 4 * sizeof(typename IO::word)>(plan, raw ? &form : nullptr, row, at, pixels);
}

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

// Calls f with the sample_io of the layout's samples.
template <typename F>
auto with_samples(const adjust_layout &layout, F f) {
    if (layout.bytes == 1)
        return f(sample_io<1, false>{});
    if (layout.big_endian != host_big_endian)
        return f(sample_io<2, true>{});
    return f(sample_io<2, false>{});
}

} // namespace

size_t adjust_plan_row(adjust_plan *plan, const adjust_layout &layout, const void *in, void *out, size_t pixels) {
    const size_t bad = adjust_first_above(layout, in, pixels, plan->tables.maxval);
    if (bad < pixels)
        return bad;
    // Copied first, then adjusted in place: samples that are not colour come
    // along untouched.
    if (out != in)
        std::memcpy(out, in, pixels * adjust_pixel_bytes(layout));
    auto *row = static_cast<uint8_t *>(out);
    with_samples(layout, [&](auto io) { adjust_in_place<decltype(io)>(*plan, layout, row, pixels); });
    next_row(*plan);
    return pixels;
}

void adjust_plan_samples(adjust_plan *plan, uint32_t *samples, size_t pixels) {
    for (size_t start = 0; start < pixels; start += adjust_block)
        block32(*plan, samples + 3 * start, std::min(pixels - start, adjust_block));
    next_row(*plan);
}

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
