// The memo lookup on vectors, written once for the vector library and
// compiled for each of its targets (this file includes itself once per
// target): over interleaved 32-bit samples and over rows in their form, with
// byte shuffles for 8-bit rows.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/kernels/lookup.cpp"
#include <algorithm>
#include <cstring>
#include <type_traits>

#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "colour/kernels/kernels.h"
#include "colour/kernels/targets.h"

#ifndef HSVSCALE_KERNELS_BYTE_SHUFFLES
#define HSVSCALE_KERNELS_BYTE_SHUFFLES
namespace hsvscale::colour {
// The shuffles of the 8-bit lookup (lookup_bytes_as), for rows of `channels`
// samples a pixel and vectors of `lanes` 32-bit lanes. Made once per call,
// outside the per-target code (which one compiler fails to build with these
// loops inside).
__attribute__((noinline)) static void make_byte_shuffles(const adjust_form &form, int channels, size_t lanes,
                                                         adjust_byte_shuffles *shuffles) {
    for (uint8_t pixel = 0; pixel < 4; ++pixel) {
        const auto base = static_cast<uint8_t>(channels * pixel);
        shuffles->key[4 * pixel] = static_cast<uint8_t>(base + form.blue);
        shuffles->key[4 * pixel + 1] = static_cast<uint8_t>(base + form.green);
        shuffles->key[4 * pixel + 2] = static_cast<uint8_t>(base + form.red);
        shuffles->key[4 * pixel + 3] = 0x80;
    }
    for (int byte = 0; byte < 16; ++byte) {
        const int pixel = byte / channels, place = byte % channels;
        const bool inside = pixel < 4;
        const bool colour = place == form.red || place == form.green || place == form.blue;
        shuffles->out[byte] = static_cast<uint8_t>(!inside || !colour ? 0x80
                                                   : place == form.red   ? 4 * pixel + 2
                                                   : place == form.green ? 4 * pixel + 1
                                                                         : 4 * pixel);
        shuffles->keep[byte] = inside && !colour ? 0xff : 0;
    }
    for (size_t j = 0; j < lanes; ++j) {
        shuffles->spread[j] = static_cast<int32_t>(j / 4 * 3 + std::min<size_t>(j % 4, 2));
        shuffles->pack[j] = static_cast<int32_t>(j < lanes / 4 * 3 ? j / 3 * 4 + j % 3 : j);
    }
}

// The plan's shuffles for this form and width, made anew only when either
// differs from the last row's.
static const adjust_byte_shuffles &byte_shuffles_for(adjust_tables &t, const adjust_form &form, int channels,
                                                     size_t lanes) {
    static_assert(sizeof adjust_byte_shuffles::spread / sizeof(int32_t) >= adjust_max_lanes, "room for every lane");
    // Never 0: channels is 3 or 4.
    const uint32_t key = static_cast<uint32_t>(channels) | uint32_t{form.red} << 4 | uint32_t{form.green} << 8 |
                         uint32_t{form.blue} << 12 | static_cast<uint32_t>(lanes) << 16;
    if (t.byte_shuffles.made_for != key) {
        make_byte_shuffles(form, channels, lanes, &t.byte_shuffles);
        t.byte_shuffles.made_for = key;
    }
    return t.byte_shuffles;
}
} // namespace hsvscale::colour
#endif

#include "colour/kernels/lanes-inl.h"
#include "colour/kernels/row_forms-inl.h"

// The portable kernels stand for the library's own single-lane fallback.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
HWY_BEFORE_NAMESPACE();
namespace hsvscale::colour::vector_kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_AVX2
// For each set of lanes (a bit each), the lanes in order, four bits apiece.
// The vector library's own table for this is a local array that the compiler
// copies onto the stack at every call.
struct compress_table {
    uint32_t of[256]{};
    constexpr compress_table() {
        for (uint32_t mask = 0; mask < 256; ++mask) {
            uint32_t nibbles = 0, n = 0;
            for (uint32_t lane = 0; lane < 8; ++lane)
                if (mask >> lane & 1)
                    nibbles |= lane << (4 * n++);
            of[mask] = nibbles;
        }
    }
};
constexpr compress_table compress_lanes;
// Where each lane's nibble lies. At namespace scope: a function's own static
// table would be a symbol the static library cannot make local.
alignas(32) constexpr uint32_t nibble_at[8] = {0, 4, 8, 12, 16, 20, 24, 28};
#endif

// Stores the lanes of keys and at where `missed` is set, packed to the front,
// as whole vectors with no branch on how many there are; gives how many.
HWY_INLINE size_t store_misses(VU keys, VU at, MU missed, uint32_t *keys_out, uint32_t *at_out) {
    const DU du;
#if HWY_TARGET == HWY_AVX2
    uint8_t bits = 0;
    hn::StoreMaskBits(du, missed, &bits);
    const VU nibbles = hn::Set(du, compress_lanes.of[bits]);
    const auto pick = hn::IndicesFromVec(du, hn::And(hn::operator>>(nibbles, hn::Load(du, nibble_at)), hn::Set(du, 7)));
    hn::StoreU(hn::TableLookupLanes(keys, pick), du, keys_out);
    hn::StoreU(hn::TableLookupLanes(at, pick), du, at_out);
    return static_cast<size_t>(hwy::PopCount(bits));
#else
    // Compress, not CompressStore: the latter stores through the mask, which
    // some processors with AVX-512 do slowly.
    hn::StoreU(hn::Compress(keys, missed), du, keys_out);
    hn::StoreU(hn::Compress(at, missed), du, at_out);
    return hn::CountTrue(du, missed);
#endif
}

// Whether keys by thousandths are computed (thousandths_wide) rather than
// gathered from to_t: where gathers are real, so are fused multiply-adds,
// and three gathers a vector cost more than the arithmetic (the 16-bit
// photographs spent a fifth of their lookups on them).
constexpr bool computed_keys = adjust_target_of(HWY_TARGET).real_gathers;
static_assert(!computed_keys || !HWY_ARCH_X86 || HWY_TARGET <= HWY_AVX2, "the wide conversions need fused multiply-adds");

// The maxval as a float and its reciprocal, for computed keys; made once a
// call, outside the loops.
struct key_divisor {
    float maxval, by_maxval;
};

HWY_INLINE key_divisor key_divisor_of(const adjust_tables &t) {
    const auto maxval = static_cast<float>(t.maxval);
    return {maxval, 1.0f / maxval};
}

// A colour's thousandths, packed as the memo's key.
HWY_INLINE VU thousandths_key(const adjust_tables &t, const key_divisor &d, VU r, VU g, VU b) {
    if constexpr (computed_keys) {
        const DF df;
        const VF m = hn::Set(df, d.maxval), by_m = hn::Set(df, d.by_maxval);
        return packed(whole_of(thousandths_wide(m, by_m, r)), whole_of(thousandths_wide(m, by_m, g)),
                      whole_of(thousandths_wide(m, by_m, b)));
    }
    return packed(thousandths_of(t.to_t.data(), r), thousandths_of(t.to_t.data(), g), thousandths_of(t.to_t.data(), b));
}

// The lookup of one vector of pixels whose indices are `at`; only the lanes
// in `valid` count. Keyed as adjust_keys says.
// The colours r, g, b become the memo's samples for them (right for hits,
// put right later for misses).
template <adjust_keys keys>
HWY_INLINE size_t lookup_colours(adjust_tables &t, const key_divisor &divisor, VU &r, VU &g, VU &b, VU at, MU valid,
                                 uint32_t *memo_keys, uint32_t *miss_at) {
    const DU du;
    if (keys == adjust_keys::bytes) {
        const VU byte = hn::Set(du, 0xff);
        const VU key = hn::Or(hn::Or(hn::ShiftLeft<16>(r), hn::ShiftLeft<8>(g)), b);
        const VU mixed =
            hn::And(hn::Mul(key, hn::Set(du, adjust_memo_multiplier)), hn::Set(du, (1u << adjust_byte_key_bits) - 1));
        const VU slot = hn::ShiftRight<adjust_byte_tag_bits>(mixed);
        const VU tag = hn::Add(hn::And(mixed, byte), hn::Set(du, 1));
        const VU entry = hn::GatherIndex(du, t.byte_memo.data(), hn::BitCast(DI(), slot));
        const MU missed = hn::And(hn::Ne(hn::ShiftRight<24>(entry), tag), valid);
        r = hn::And(hn::ShiftRight<16>(entry), byte);
        g = hn::And(hn::ShiftRight<8>(entry), byte);
        b = hn::And(entry, byte);
        return store_misses(key, at, missed, memo_keys, miss_at);
    }
    const hn::Half<DU> dh;
    const hn::Repartition<uint64_t, DU> d64;
    const hn::RebindToSigned<decltype(d64)> di64;
    const VU sixteen_bits = hn::Set(du, 0xffff);
    const VU key = keys == adjust_keys::samples ? packed(r, g, b) : thousandths_key(t, divisor, r, g, b);
    const VU mixed = hn::And(hn::Mul(key, hn::Set(du, adjust_memo_multiplier)), hn::Set(du, (1u << adjust_key_bits) - 1));
    const VU slot = hn::ShiftRight<adjust_tag_bits>(mixed);
    const VU tag = hn::Add(hn::And(mixed, hn::Set(du, (1u << adjust_tag_bits) - 1)), hn::Set(du, 1));
    const auto lower = hn::GatherIndex(d64, t.memo.data(), hn::BitCast(di64, hn::PromoteTo(d64, hn::LowerHalf(dh, slot))));
    const auto upper = hn::GatherIndex(d64, t.memo.data(), hn::BitCast(di64, hn::PromoteTo(d64, hn::UpperHalf(dh, slot))));
    // Entries' low and high halves, in pixel order.
    const VU low = hn::ConcatEven(du, hn::BitCast(du, upper), hn::BitCast(du, lower));
    const VU high = hn::ConcatOdd(du, hn::BitCast(du, upper), hn::BitCast(du, lower));
    const MU missed = hn::And(hn::Ne(hn::ShiftRight<16>(high), tag), valid);
    r = hn::And(high, sixteen_bits);
    g = hn::ShiftRight<16>(low);
    b = hn::And(low, sixteen_bits);
    return store_misses(key, at, missed, memo_keys, miss_at);
}

template <adjust_keys keys>
HWY_INLINE size_t lookup_vector(adjust_tables &t, const key_divisor &divisor, uint32_t *samples, VU at, MU valid,
                                uint32_t *memo_keys, uint32_t *miss_at) {
    const DU du;
    VU r, g, b;
    hn::LoadInterleaved3(du, samples, r, g, b);
    const size_t misses = lookup_colours<keys>(t, divisor, r, g, b, at, valid, memo_keys, miss_at);
    hn::StoreInterleaved3(r, g, b, du, samples);
    return misses;
}

template <adjust_keys keys>
size_t lookup_keyed(adjust_tables &t, uint32_t *samples, size_t count, uint32_t *memo_keys, uint32_t *miss_at) {
    const DU du;
    const size_t lanes = hn::Lanes(du);
    const key_divisor divisor = key_divisor_of(t);
    size_t rest = 0, misses = 0;
    const size_t end = tail_start(count, &rest);
    // Lane numbers and masks made once: the library builds them through memory.
    const VU step = hn::Set(du, static_cast<uint32_t>(lanes));
    const MU every_lane = hn::FirstN(du, lanes);
    VU at = hn::Iota(du, 0);
    for (size_t i = 0; i < end; i += lanes, at = hn::Add(at, step))
        misses += lookup_vector<keys>(t, divisor, samples + 3 * i, at, every_lane, memo_keys + misses, miss_at + misses);
    if (rest > 0) {
        tail_buffer tail{};
        std::copy(samples + 3 * end, samples + 3 * count, tail.samples);
        misses += lookup_vector<keys>(t, divisor, tail.samples, at, hn::FirstN(du, rest), memo_keys + misses,
                                             miss_at + misses);
        std::copy(tail.samples, tail.samples + 3 * rest, samples + 3 * end);
    }
    return misses;
}

size_t lookup(adjust_tables &t, uint32_t *samples, size_t count, uint32_t *memo_keys, uint32_t *miss_at) {
    switch (t.keys) {
    case adjust_keys::bytes:
        return lookup_keyed<adjust_keys::bytes>(t, samples, count, memo_keys, miss_at);
    case adjust_keys::samples:
        return lookup_keyed<adjust_keys::samples>(t, samples, count, memo_keys, miss_at);
    case adjust_keys::thousandths:
        break;
    }
    return lookup_keyed<adjust_keys::thousandths>(t, samples, count, memo_keys, miss_at);
}

template <typename Sample, bool swapped, int channels, adjust_keys keys>
size_t lookup_row_as(adjust_tables &t, const adjust_form &form, uint8_t *row, size_t count, uint32_t *memo_keys,
                     uint32_t *miss_at) {
    const DU du;
    const VU iota = hn::Iota(du, 0);
    const key_divisor divisor = key_divisor_of(t);
    size_t misses = 0;
    over_row<Sample, swapped, channels>(row, form, count, [&](size_t first, MU valid, VU &r, VU &g, VU &b) HSVSCALE_LAMBDA_INLINE {
        const VU at = hn::Add(iota, hn::Set(du, static_cast<uint32_t>(first)));
        misses += lookup_colours<keys>(t, divisor, r, g, b, at, valid, memo_keys + misses, miss_at + misses);
    });
    return misses;
}

// The memo lookup of 8-bit rows keyed by bytes, the photograph's case, with
// byte shuffles instead of separate samples: a pixel's key r<<16 | g<<8 | b
// is its three bytes moved into a 32-bit lane as b, g, r, 0, and the memo
// entry holds the adjusted b, g, r in its low bytes in the same order, so
// shuffled back it is the adjusted pixel. Shuffles work within 128-bit
// blocks: three-byte pixels are first spread four to a block, and the
// results packed together again, by moving 32-bit lanes.
// One pass of that lookup over `vectors` vectors of pixels from row, whose
// whole loads and stores all stay inside it; `at` is the first one's index.
// Masked: only the first `pixels` count (the rest are a copy's spare ones).
template <int channels, bool misses_rare, bool masked>
HWY_INLINE size_t lookup_bytes_pass(adjust_tables &t, const adjust_byte_shuffles &shuffles, uint8_t *row,
                                    size_t vectors, size_t pixels, VU at, uint32_t *memo_keys, uint32_t *miss_at) {
    const DU du;
    const hn::Repartition<uint8_t, DU> d8;
    const size_t lanes = hn::Lanes(du);
    const size_t step = channels * lanes; // bytes of a vector's pixels
    const auto keys_from = hn::LoadDup128(d8, shuffles.key);
    const auto out_from = hn::LoadDup128(d8, shuffles.out);
    const auto keep = hn::LoadDup128(d8, shuffles.keep);
    const auto spread = hn::SetTableIndices(du, shuffles.spread);
    const auto pack = hn::SetTableIndices(du, shuffles.pack);
    const VU multiplier = hn::Set(du, adjust_memo_multiplier);
    const VU low24 = hn::Set(du, (1u << adjust_byte_key_bits) - 1);
    const VU byte = hn::Set(du, 0xff), one = hn::Set(du, 1);
    const VU step_lanes = hn::Set(du, static_cast<uint32_t>(lanes));
    size_t misses = 0;
    // Each vector is loaded before the one before it is stored, since
    // that store reaches into it.
    auto next = hn::LoadU(d8, row);
    for (size_t i = 0; i < vectors; ++i, at = hn::Add(at, step_lanes)) {
        const auto in = next;
        if (i + 1 < vectors)
            next = hn::LoadU(d8, row + (i + 1) * step);
        const auto pixels_in =
            channels == 3 ? hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(du, in), spread)) : in;
        const VU key = hn::BitCast(du, hn::TableLookupBytesOr0(pixels_in, keys_from));
        const VU mixed = hn::And(hn::Mul(key, multiplier), low24);
        const VU tag = hn::Add(hn::And(mixed, byte), one);
        const VU slot = hn::ShiftRight<adjust_byte_tag_bits>(mixed);
        const VU entry = hn::GatherIndex(du, t.byte_memo.data(), hn::BitCast(DI(), slot));
        MU missed = hn::Ne(hn::ShiftRight<24>(entry), tag);
        if (masked)
            missed = hn::And(missed, hn::FirstN(du, std::min(pixels - i * lanes, lanes)));
        auto out = hn::Or(hn::TableLookupBytesOr0(hn::BitCast(d8, entry), out_from), hn::And(pixels_in, keep));
        if (channels == 3)
            out = hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(du, out), pack));
        hn::StoreU(out, d8, row + i * step);
        if (!misses_rare || !hn::AllFalse(du, missed))
            misses += store_misses(key, at, missed, memo_keys + misses, miss_at + misses);
    }
    return misses;
}

template <int channels, bool misses_rare>
size_t lookup_bytes_as(adjust_tables &t, const adjust_form &form, uint8_t *row, size_t count,
                       uint32_t *memo_keys, uint32_t *miss_at) {
    const DU du;
    const size_t lanes = hn::Lanes(du);
    const size_t step = channels * lanes; // bytes of a vector's pixels
    const size_t load_bytes = 4 * lanes;  // bytes a whole vector loads and stores
    const size_t row_bytes = count * channels;
    const adjust_byte_shuffles &shuffles = byte_shuffles_for(t, form, channels, lanes);
    // Vectors whose loads and stores stay inside the row.
    const size_t vectors = row_bytes >= load_bytes ? (row_bytes - load_bytes) / step + 1 : 0;
    size_t misses = 0;
    if (vectors > 0) {
        // A three-byte row's last whole store reaches a quarter of a vector
        // into the pixels after it: kept aside meanwhile.
        uint8_t after[adjust_max_lanes];
        const size_t spill = load_bytes - step;
        std::memcpy(after, row + vectors * step, spill);
        misses = lookup_bytes_pass<channels, misses_rare, false>(t, shuffles, row, vectors, 0, hn::Iota(du, 0),
                                                                 memo_keys, miss_at);
        std::memcpy(row + vectors * step, after, spill);
    }
    // The rest through a copy whose spare pixels are black (a valid colour,
    // never listed as a miss), rather than through the general lookup, which
    // is slower and would take a large share of a narrow row.
    // vectors * step > row_bytes - load_bytes, so fewer than load_bytes /
    // channels pixels remain: at most two vectors of them.
    const size_t done = vectors * lanes;
    if (done < count) {
        const size_t rest = count - done;
        const size_t rest_vectors = (rest + lanes - 1) / lanes;
        alignas(64) uint8_t tail[8 * adjust_max_lanes];
        const size_t tail_bytes = (rest_vectors - 1) * step + load_bytes;
        std::memset(tail, 0, tail_bytes);
        std::memcpy(tail, row + done * channels, rest * channels);
        misses += lookup_bytes_pass<channels, false, true>(t, shuffles, tail, rest_vectors, rest,
                                                           hn::Add(hn::Iota(du, 0), hn::Set(du, static_cast<uint32_t>(done))),
                                                           memo_keys + misses, miss_at + misses);
        std::memcpy(row + done * channels, tail, rest * channels);
    }
    return misses;
}

size_t lookup_row(adjust_tables &t, const adjust_form &form, uint8_t *row, size_t count, uint32_t *memo_keys,
                  uint32_t *miss_at) {
    if (form.bytes == 1 && t.keys == adjust_keys::bytes)
        return form.channels == 3
                   ? (form.misses_rare ? lookup_bytes_as<3, true>(t, form, row, count, memo_keys, miss_at)
                                       : lookup_bytes_as<3, false>(t, form, row, count, memo_keys, miss_at))
                   : (form.misses_rare ? lookup_bytes_as<4, true>(t, form, row, count, memo_keys, miss_at)
                                       : lookup_bytes_as<4, false>(t, form, row, count, memo_keys, miss_at));
    return with_form(form, [&](auto sample, auto swapped, auto channels) {
        using S = decltype(sample);
        constexpr bool sw = decltype(swapped)::value != 0;
        constexpr int ch = static_cast<int>(decltype(channels)::value);
        switch (t.keys) {
        case adjust_keys::bytes:
            return lookup_row_as<S, sw, ch, adjust_keys::bytes>(t, form, row, count, memo_keys, miss_at);
        case adjust_keys::samples:
            return lookup_row_as<S, sw, ch, adjust_keys::samples>(t, form, row, count, memo_keys, miss_at);
        case adjust_keys::thousandths:
            break;
        }
        return lookup_row_as<S, sw, ch, adjust_keys::thousandths>(t, form, row, count, memo_keys, miss_at);
    });
}

adjust_lookup_code lookup_code() {
    return {lookup, lookup_row};
}

} // namespace HWY_NAMESPACE
} // namespace hsvscale::colour::vector_kernels
HWY_AFTER_NAMESPACE();
#endif

#if HWY_ONCE
namespace hsvscale::colour::vector_kernels {

// In the slots of the vector library's own dispatch tables.
adjust_lookup_code (*const lookup_by_slot[adjust_target_slots])() = {HWY_CHOOSE_TARGET_LIST(lookup_code)};

} // namespace hsvscale::colour::vector_kernels
#endif
