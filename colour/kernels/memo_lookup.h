// The memo lookup with plain loads, written once for every form of samples:
// the portable kernels' 32-bit samples and a row's own bytes or words. Where
// gathers are slow or emulated it is the fastest lookup, and a plan may
// choose it on any path. Not part of the contract.
#ifndef HSVSCALE_COLOUR_KERNELS_MEMO_LOOKUP_H
#define HSVSCALE_COLOUR_KERNELS_MEMO_LOOKUP_H

#include <cstddef>
#include <cstdint>

#include "colour/kernels/kernels.h"

namespace hsvscale::colour {

// Looks up `count` pixels: load(i, r, g, b) reads pixel i's samples and
// store(i, r, g, b) writes them. Hits are written in place at once; each
// miss is listed as the vector lookups list them (its key and index), and
// written with an empty entry's samples until the caller puts it right.
template <typename Load, typename Store>
inline size_t adjust_lookup_plain(const adjust_tables &t, size_t count, Load load, Store store, uint32_t *memo_keys,
                                  uint32_t *miss_at) {
    size_t misses = 0;
    if (t.keys == adjust_keys::bytes) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t r, g, b;
            load(i, r, g, b);
            const uint32_t key = packed_bytes(r, g, b);
            const adjust_memo_place place = adjust_byte_place_of(key);
            const uint32_t entry = t.byte_memo[place.slot];
            memo_keys[misses] = key;
            miss_at[misses] = static_cast<uint32_t>(i);
            misses += (entry >> 24) != place.tag;
            store(i, (entry >> 16) & 0xff, (entry >> 8) & 0xff, entry & 0xff);
        }
        return misses;
    }
    const bool by_samples = t.keys == adjust_keys::samples;
    for (size_t i = 0; i < count; ++i) {
        uint32_t r, g, b;
        load(i, r, g, b);
        const uint32_t key =
            by_samples ? packed_thousandths(r, g, b) : packed_thousandths(t.to_t[r], t.to_t[g], t.to_t[b]);
        const adjust_memo_place place = adjust_place_of(key);
        const uint64_t entry = t.memo[place.slot];
        memo_keys[misses] = key;
        miss_at[misses] = static_cast<uint32_t>(i);
        misses += (entry >> 48) != place.tag;
        store(i, static_cast<uint32_t>(entry >> 32) & 0xffff, static_cast<uint32_t>(entry >> 16) & 0xffff,
              static_cast<uint32_t>(entry) & 0xffff);
    }
    return misses;
}

} // namespace hsvscale::colour

#endif
