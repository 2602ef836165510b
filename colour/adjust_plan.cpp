// The plan: its tables, the choice of kernels, and the row loop around them.
#include "colour/adjust_plan.h"

#include <algorithm>
#include <cstdlib>

#include "colour/kernels/kernels.h"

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

adjust_kernels kernels_of(int index) {
    if (index == portable_index())
        return {adjust_lookup_portable, adjust_batch_portable, adjust_direct_portable};
    return adjust_vector_paths[static_cast<size_t>(index)].kernels();
}

// Decides for the next row whether the memo pays: after a row where it mostly
// missed (an image of nearly all-distinct colours) it rests for a while.
void next_row(adjust_plan &plan) {
    if (plan.use_memo) {
        // More than three misses in four: the colours hardly repeat.
        if (plan.row_misses * 4 > plan.row_lookups * 3) {
            plan.use_memo = false;
            plan.rest_rows = adjust_memo_rest_rows;
        }
    } else if (--plan.rest_rows <= 0) {
        plan.use_memo = true;
    }
    plan.row_lookups = plan.row_misses = 0;
}

} // namespace

const char *adjust_path_name(adjust_path path) {
    return path.index == portable_index() ? portable_name : adjust_vector_paths[static_cast<size_t>(path.index)].name;
}

adjust_path adjust_path_best() {
    int index = 0;
    while (!available(index))
        ++index;
    return {index};
}

adjust_path_choice adjust_path_named(const char *name) {
    for (int index = 0; index <= portable_index(); ++index) {
        if (same_name(name, adjust_path_name({index})))
            return {true, available(index), {index}};
    }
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

adjust_plan *adjust_plan_make(uint32_t maxval, int32_t saturation, int32_t value, const value_range *range,
                              adjust_path path) {
    // Zeroed memory: an empty memo (see adjust_tables), left untouched until used.
    auto *plan = static_cast<adjust_plan *>(std::calloc(1, sizeof(adjust_plan)));
    if (plan == nullptr)
        return nullptr;
    adjust_tables &t = plan->tables;
    t.maxval = maxval;
    t.keys = maxval <= 255 ? adjust_keys::bytes : maxval <= 1000 ? adjust_keys::samples : adjust_keys::thousandths;
    // Only samples up to maxval ever arrive (the reader checks), so only they
    // are converted; the rest of the table stays 0 and untouched.
    for (uint32_t s = 0; s <= maxval; ++s)
        t.to_t[s] = static_cast<uint16_t>(to_thousandths(s, maxval));
    for (uint32_t c = 0; c <= 1000; ++c) {
        t.from_t[c] = from_thousandths(c, maxval);
        const auto level = static_cast<int32_t>(c);
        t.saturation_t[c] = static_cast<uint32_t>(scale_component(saturation, level));
        t.value_t[c] = static_cast<uint32_t>(scale_component(value, range ? stretch_value(level, *range) : level));
    }
    plan->kernels = kernels_of(path.index);
    plan->path = path.index;
    plan->use_memo = true;
    plan->rest_rows = 0;
    plan->row_lookups = plan->row_misses = 0;
    return plan;
}

void adjust_plan_free(adjust_plan *plan) {
    std::free(plan);
}

void adjust_plan_row(adjust_plan *plan, uint32_t *samples, size_t pixels) {
    adjust_tables &t = plan->tables;
    // Room past the block: vector code stores whole vectors of misses.
    uint32_t keys[adjust_block], out[adjust_block], memo_keys[adjust_block + adjust_max_lanes];
    uint32_t miss_at[adjust_block + adjust_max_lanes];
    for (size_t start = 0; start < pixels; start += adjust_block) {
        uint32_t *block = samples + 3 * start;
        const size_t n = std::min(pixels - start, adjust_block);
        if (!plan->use_memo) {
            plan->kernels.direct(t, block, n);
            continue;
        }
        const size_t misses = plan->kernels.lookup(t, block, n, memo_keys, miss_at);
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
        plan->kernels.batch(t, keys, out, misses);
        for (size_t j = 0; j < misses; ++j) {
            uint32_t *p = block + 3 * miss_at[j];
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
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
        plan->row_lookups += static_cast<uint32_t>(n);
        plan->row_misses += static_cast<uint32_t>(misses);
    }
    next_row(*plan);
}
