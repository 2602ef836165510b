// The vector kernels, written once for the vector library and compiled for
// each of its targets (this file includes itself once per target). They do the
// work of the portable kernels a vector of pixels at a time, with the same
// results: every quotient is exact (see quotient below).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/kernels/vector.cpp"
#include <algorithm>
#include <cstring>
#include <type_traits>

#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "colour/kernels/kernels.h"

#ifndef HSVSCALE_KERNELS_BYTE_SHUFFLES
#define HSVSCALE_KERNELS_BYTE_SHUFFLES
namespace hsvscale::colour {
// The shuffles of the 8-bit lookup (lookup_bytes_as), for rows of `channels`
// samples a pixel and vectors of `lanes` 32-bit lanes. Made once per call,
// outside the per-target code (which one compiler fails to build with these
// loops inside).
__attribute__((noinline)) static void make_byte_shuffles(const adjust_raw_form &form, int channels, size_t lanes,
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
static const adjust_byte_shuffles &byte_shuffles_for(adjust_tables &t, const adjust_raw_form &form, int channels,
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

// The portable kernels stand for the library's own single-lane fallback.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
HWY_BEFORE_NAMESPACE();
namespace hsvscale::colour::vector_kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DU = hn::ScalableTag<uint32_t>;
using DI = hn::RebindToSigned<DU>;
using DF = hn::RebindToFloat<DU>;
using VU = hn::Vec<DU>;
using VF = hn::Vec<DF>;
using MU = hn::Mask<DU>;

// Whether this target gathers in hardware, rather than lane by lane.
constexpr bool real_gathers = HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_SVE ||
                              HWY_TARGET == HWY_SVE2;

// floor(n / d) for integers 0 <= n < 2^22 and d >= 1, given n and the
// correctly rounded single-precision reciprocal of d. Such n, and n + 0.5, are
// exact in a float. (n + 0.5) / d has floor(n / d) as its integer part and
// lies at least 0.5 / d from every integer, while the two roundings (of 1 / d
// and of the product) move it by at most 2^-23 of itself, less than
// 2^22 / d * 2^-23 = 0.5 / d: the truncation is exact. Every numerator here is
// at most 1001 * 2048. One division per divisor; none at all for d = 1000.
HWY_INLINE VF quotient(VF n, VF reciprocal) {
    const DF df;
    return hn::Trunc(hn::Mul(hn::Add(n, hn::Set(df, 0.5f)), reciprocal));
}

HWY_INLINE VF as_float(VU v) {
    return hn::ConvertTo(DF(), hn::BitCast(DI(), v));
}

HWY_INLINE VU as_unsigned(VF v) {
    return hn::BitCast(DU(), hn::ConvertTo(DI(), v));
}

HWY_INLINE VU packed(VU r, VU g, VU b) {
    return hn::Or(hn::Or(hn::ShiftLeft<20>(r), hn::ShiftLeft<10>(g)), b);
}

// Samples to thousandths. to_t has 16-bit entries: a gather reads the 32 bits
// at byte 2s and keeps the low half, entry s on a little-endian machine (the
// table's padding entry keeps the last read inside it).
HWY_INLINE VU thousandths_of(const adjust_tables &t, VU s) {
    const DU du;
    return hn::And(hn::GatherOffset(du, reinterpret_cast<const uint32_t *>(t.to_t.data()), hn::BitCast(DI(), hn::Add(s, s))),
                   hn::Set(du, 0xffff));
}

HWY_INLINE VU samples_of(const adjust_tables &t, VU thousandths) {
    return hn::GatherIndex(DU(), t.from_t.data(), hn::BitCast(DI(), thousandths));
}

// Up to this maxval both conversions are computed rather than gathered: their
// numerators, 1000 * s + maxval - 1 and t * maxval, stay within quotient's.
constexpr uint32_t computed_conversions_up_to = 2048;

// The conversions of to_thousandths and from_thousandths for one maxval,
// given as a float and its reciprocal. (Vectors are passed one by one: SVE's
// cannot be members of a struct.)

// ceil(1000 s / maxval) as floor((1000 s + maxval - 1) / maxval).
HWY_INLINE VU thousandths_computed(VF maxval, VF by_maxval, VU s) {
    const DF df;
    const VF n = hn::Add(hn::Mul(as_float(s), hn::Set(df, 1000.0f)), hn::Sub(maxval, hn::Set(df, 1.0f)));
    return as_unsigned(quotient(n, by_maxval));
}

// floor(t * maxval / 1000).
HWY_INLINE VU samples_computed(VF maxval, VU t) {
    return as_unsigned(quotient(hn::Mul(as_float(t), maxval), hn::Set(DF(), 0.001f)));
}

// The same conversions for any maxval up to 65535, where the numerators
// exceed quotient's range: a first quotient in floats, then put right in
// integers. The numerators n = 1000 s and t * maxval are below 2^26 and their
// products with the divisors' reciprocals below 2^16 (quotients of at most
// 1000 and 65535); the conversion of n to a float, the rounded reciprocal and
// the rounded product each move it by at most 2^-24 of itself, together less
// than 0.012, so its truncation q0 is the floor of the exact quotient or one
// either side of it. The remainder r = n - q0 d (|r| < 2^27, exact in 32-bit
// lanes) then tells which: for the floor, q0 + 1 where r >= d and q0 - 1
// where r < 0.
HWY_INLINE VU thousandths_wide(VF maxval, VF by_maxval, VU s) {
    const DI di;
    const DF df;
    const auto n = hn::BitCast(di, hn::Mul(s, hn::Set(DU(), 1000u)));
    const auto m = hn::ConvertTo(di, maxval);
    const auto q0 = hn::ConvertTo(di, hn::Mul(hn::ConvertTo(df, n), by_maxval));
    const auto r = hn::Sub(n, hn::Mul(q0, m));
    // ceil(n / m) from q0 in floor(n / m) - 1 .. floor(n / m) + 1: one more
    // where r > 0 and again where r > m (q0 was the floor less one), one less
    // where r <= -m (q0 was the floor plus one and m divides n).
    auto q = hn::Sub(q0, hn::VecFromMask(di, hn::Gt(r, hn::Zero(di))));
    q = hn::Sub(q, hn::VecFromMask(di, hn::Gt(r, m)));
    q = hn::Add(q, hn::VecFromMask(di, hn::Gt(hn::Sub(hn::Set(di, 1), m), r)));
    return hn::BitCast(DU(), q);
}

// floor(t * maxval / 1000), as above.
HWY_INLINE VU samples_wide(VF maxval, VU t) {
    const DI di;
    const DF df;
    const auto thousand = hn::Set(di, 1000);
    const auto n = hn::Mul(hn::BitCast(di, t), hn::ConvertTo(di, maxval));
    const auto q0 = hn::ConvertTo(di, hn::Mul(hn::ConvertTo(df, n), hn::Set(df, 0.001f)));
    const auto r = hn::Sub(n, hn::Mul(q0, thousand));
    auto q = hn::Sub(q0, hn::VecFromMask(di, hn::Gt(r, hn::Sub(thousand, hn::Set(di, 1)))));
    q = hn::Add(q, hn::VecFromMask(di, hn::Gt(hn::Zero(di), r)));
    return hn::BitCast(DU(), q);
}

// scale_component as set_scaling (adjust_plan.cpp) shows it: computed, not
// gathered from the plan's table.
[[maybe_unused]] HWY_INLINE VF scaled(VF c, float percent, float cap) {
    const DF df;
    const VF product = hn::Mul(hn::Set(df, percent), hn::Min(c, hn::Set(df, cap)));
    return hn::Min(quotient(product, hn::Set(df, 0.01f)), hn::Set(df, 1000.0f));
}

// stretch_value: (v - min) * 1000 / (max - min) within 0..1000, where the
// range is not flat. A v below min gives 0 either way (the truncated negative
// quotient is clamped there); otherwise the numerator is at most 1000 * 1000.
[[maybe_unused]] HWY_INLINE VF stretched(const adjust_tables &t, VF v) {
    if (!t.stretched)
        return v;
    const DF df;
    const VF above = hn::Max(hn::Sub(v, hn::Set(df, t.stretch_min)), hn::Zero(df));
    const VF q = quotient(hn::Mul(above, hn::Set(df, 1000.0f)), hn::Set(df, t.stretch_by_width));
    return hn::Min(q, hn::Set(df, 1000.0f));
}

// The scaled saturation and the stretched and scaled value of saturation s
// and value v (fv as a float): computed, or gathered from the plan's tables.
template <bool computed_stages>
HWY_INLINE VF scaled_saturation(const adjust_tables &t, VF s) {
    if constexpr (computed_stages)
        return scaled(s, t.saturation_percent, t.saturation_cap);
    else
        return as_float(hn::GatherIndex(DU(), t.saturation_t.data(), hn::ConvertTo(DI(), s)));
}

template <bool computed_stages>
HWY_INLINE VF scaled_value(const adjust_tables &t, VU v, VF fv) {
    if constexpr (computed_stages) {
        (void)v;
        return scaled(stretched(t, fv), t.value_percent, t.value_cap);
    } else {
        (void)fv;
        return as_float(hn::GatherIndex(DU(), t.value_t.data(), hn::BitCast(DI(), v)));
    }
}

// adjust_thousandths for a vector of colours, step by step as there, in
// floats. Grey colours need no branch: their saturation is 0, so p and t or q
// both come out as V. The scaling and stretch are computed or gathered from
// the plan's tables (`computed_stages`): which is faster depends on the
// processor's gathers, and the plan measures it.
template <bool computed_stages>
HWY_INLINE void adjust_vectors(const adjust_tables &t, VU r, VU g, VU b, VU &out_r, VU &out_g, VU &out_b) {
    const DF df;
    const VF one = hn::Set(df, 1.0f), thousand = hn::Set(df, 1000.0f), per_mille = hn::Set(df, 0.001f);
    const VU v = hn::Max(hn::Max(r, g), b);
    const VF fr = as_float(r), fg = as_float(g), fb = as_float(b), fv = as_float(v);
    const VF fd = hn::Sub(fv, hn::Min(hn::Min(fr, fg), fb));
    // A zero divisor only arises where its numerator is 0 too.
    const VF by_v = hn::Div(one, hn::Max(fv, one));
    const VF by_d = hn::Div(one, hn::Max(fd, one));
    const VF s = quotient(hn::Mul(fd, thousand), by_v);
    const VF r2 = quotient(hn::Mul(hn::Sub(fv, fr), thousand), by_d);
    const VF g2 = quotient(hn::Mul(hn::Sub(fv, fg), thousand), by_d);
    const VF b2 = quotient(hn::Mul(hn::Sub(fv, fb), thousand), by_d);
    // The later test wins on a tie, as in rgb_to_hsv.
    VF h = hn::Sub(b2, g2);
    h = hn::IfThenElse(hn::Eq(fg, fv), hn::Add(hn::Set(df, 2000.0f), hn::Sub(r2, b2)), h);
    h = hn::IfThenElse(hn::Eq(fb, fv), hn::Add(hn::Set(df, 4000.0f), hn::Sub(g2, r2)), h);
    // The rotation as well (see adjust_tables::hue_offset).
    const VF full_turn = hn::Set(df, 6000.0f);
    const VF turned = hn::Add(h, hn::Set(df, t.hue_offset_float));
    const VF h6 = hn::IfThenElse(hn::Ge(turned, full_turn), hn::Sub(turned, full_turn), turned);

    const VF ss = scaled_saturation<computed_stages>(t, s);
    const VF vv = scaled_value<computed_stages>(t, v, fv);

    const VF sector = quotient(h6, per_mille);
    const VF f = hn::Sub(h6, hn::Mul(sector, thousand));
    const auto in = [&](float a, float c) {
        return hn::Or(hn::Eq(sector, hn::Set(df, a)), hn::Eq(sector, hn::Set(df, c)));
    };
    const auto odd = hn::Or(in(1.0f, 3.0f), in(5.0f, 5.0f));
    const VF x = hn::IfThenElse(odd, f, hn::Sub(thousand, f));
    const VF tq = quotient(hn::Mul(hn::Sub(thousand, quotient(hn::Mul(ss, x), per_mille)), vv), per_mille);
    const VF p = quotient(hn::Mul(hn::Sub(thousand, ss), vv), per_mille);
    // The sector table, as masks.
    out_r = as_unsigned(hn::IfThenElse(in(0.0f, 5.0f), vv, hn::IfThenElse(in(1.0f, 4.0f), tq, p)));
    out_g = as_unsigned(hn::IfThenElse(in(1.0f, 2.0f), vv, hn::IfThenElse(in(0.0f, 3.0f), tq, p)));
    out_b = as_unsigned(hn::IfThenElse(in(3.0f, 4.0f), vv, hn::IfThenElse(in(2.0f, 5.0f), tq, p)));
}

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

// The lookup of one vector of pixels whose indices are `at`; only the lanes
// in `valid` count. Keyed as adjust_keys says.
// The colours r, g, b become the memo's samples for them (right for hits,
// put right later for misses).
template <adjust_keys keys>
HWY_INLINE size_t lookup_colours(adjust_tables &t, VU &r, VU &g, VU &b, VU at, MU valid, uint32_t *memo_keys,
                                 uint32_t *miss_at) {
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
    const VU key = keys == adjust_keys::samples
                       ? packed(r, g, b)
                       : packed(thousandths_of(t, r), thousandths_of(t, g), thousandths_of(t, b));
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
HWY_INLINE size_t lookup_vector(adjust_tables &t, uint32_t *samples, VU at, MU valid, uint32_t *memo_keys,
                                uint32_t *miss_at) {
    const DU du;
    VU r, g, b;
    hn::LoadInterleaved3(du, samples, r, g, b);
    const size_t misses = lookup_colours<keys>(t, r, g, b, at, valid, memo_keys, miss_at);
    hn::StoreInterleaved3(r, g, b, du, samples);
    return misses;
}

// A row's last pixels, fewer than a vector, go through a vector-sized copy:
// its spare lanes hold black, a valid colour.
struct tail_buffer {
    uint32_t samples[3 * adjust_max_lanes];
};

HWY_INLINE size_t tail_start(size_t count, size_t *rest) {
    const size_t lanes = hn::Lanes(DU());
    *rest = count % lanes;
    return count - *rest;
}

template <adjust_keys keys>
size_t lookup_keyed(adjust_tables &t, uint32_t *samples, size_t count, uint32_t *memo_keys, uint32_t *miss_at) {
    const DU du;
    const size_t lanes = hn::Lanes(du);
    size_t rest = 0, misses = 0;
    const size_t end = tail_start(count, &rest);
    // Lane numbers and masks made once: the library builds them through memory.
    const VU step = hn::Set(du, static_cast<uint32_t>(lanes));
    const MU every_lane = hn::FirstN(du, lanes);
    VU at = hn::Iota(du, 0);
    for (size_t i = 0; i < end; i += lanes, at = hn::Add(at, step))
        misses += lookup_vector<keys>(t, samples + 3 * i, at, every_lane, memo_keys + misses, miss_at + misses);
    if (rest > 0) {
        tail_buffer tail{};
        std::copy(samples + 3 * end, samples + 3 * count, tail.samples);
        misses += lookup_vector<keys>(t, tail.samples, at, hn::FirstN(du, rest), memo_keys + misses,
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

template <bool computed_stages>
HWY_INLINE void batch_vector(const adjust_tables &t, const uint32_t *keys, uint32_t *out) {
    const DU du;
    const VU ten_bits = hn::Set(du, 1023);
    const VU k = hn::LoadU(du, keys);
    VU r, g, b;
    adjust_vectors<computed_stages>(t, hn::ShiftRight<20>(k), hn::And(hn::ShiftRight<10>(k), ten_bits), hn::And(k, ten_bits), r, g, b);
    hn::StoreU(packed(r, g, b), du, out);
}

template <bool computed_stages>
void batch(const adjust_tables &t, const uint32_t *keys, uint32_t *out, size_t count) {
    const size_t lanes = hn::Lanes(DU());
    size_t rest = 0;
    const size_t end = tail_start(count, &rest);
    for (size_t i = 0; i < end; i += lanes)
        batch_vector<computed_stages>(t, keys + i, out + i);
    if (rest > 0) {
        uint32_t tail_keys[adjust_max_lanes]{}, tail_out[adjust_max_lanes];
        std::copy(keys + end, keys + count, tail_keys);
        batch_vector<computed_stages>(t, tail_keys, tail_out);
        std::copy(tail_out, tail_out + rest, out + end);
    }
}

// The whole adjustment of the colours r, g, b (samples), in place.
template <bool computed, bool computed_stages>
HWY_INLINE void direct_colours(const adjust_tables &t, VF m, VF by_m, VU &r, VU &g, VU &b) {
    if (computed) {
        adjust_vectors<computed_stages>(t, thousandths_computed(m, by_m, r), thousandths_computed(m, by_m, g),
                       thousandths_computed(m, by_m, b), r, g, b);
        r = samples_computed(m, r);
        g = samples_computed(m, g);
        b = samples_computed(m, b);
    } else if constexpr (computed_stages && real_gathers) {
        // Where gathers are real, computing the stages goes with computing
        // the wide conversions too, and the plan measures the pair against
        // gathering both: on a fifth Zen the pair took 16-bit rows of new
        // colours 25 % faster with AVX-512 and 9 % with AVX2. Where gathers
        // are emulated four lanes at a time (SSE4) the emulated ones were
        // still faster (67 against 55 Mpx/s), so there only the stages are.
        adjust_vectors<computed_stages>(t, thousandths_wide(m, by_m, r), thousandths_wide(m, by_m, g),
                                        thousandths_wide(m, by_m, b), r, g, b);
        r = samples_wide(m, r);
        g = samples_wide(m, g);
        b = samples_wide(m, b);
    } else {
        adjust_vectors<computed_stages>(t, thousandths_of(t, r), thousandths_of(t, g), thousandths_of(t, b), r, g, b);
        r = samples_of(t, r);
        g = samples_of(t, g);
        b = samples_of(t, b);
    }
}

template <bool computed, bool computed_stages>
HWY_INLINE void direct_vector(const adjust_tables &t, VF m, VF by_m, uint32_t *samples) {
    const DU du;
    VU r, g, b;
    hn::LoadInterleaved3(du, samples, r, g, b);
    direct_colours<computed, computed_stages>(t, m, by_m, r, g, b);
    hn::StoreInterleaved3(r, g, b, du, samples);
}

template <bool computed, bool computed_stages>
void direct_converting(const adjust_tables &t, uint32_t *samples, size_t count) {
    const size_t lanes = hn::Lanes(DU());
    const VF m = hn::Set(DF(), static_cast<float>(t.maxval));
    const VF by_m = hn::Div(hn::Set(DF(), 1.0f), m);
    size_t rest = 0;
    const size_t end = tail_start(count, &rest);
    for (size_t i = 0; i < end; i += lanes)
        direct_vector<computed, computed_stages>(t, m, by_m, samples + 3 * i);
    if (rest > 0) {
        tail_buffer tail{};
        std::copy(samples + 3 * end, samples + 3 * count, tail.samples);
        direct_vector<computed, computed_stages>(t, m, by_m, tail.samples);
        std::copy(tail.samples, tail.samples + 3 * rest, samples + 3 * end);
    }
}

template <bool computed_stages>
void direct(const adjust_tables &t, uint32_t *samples, size_t count) {
    t.maxval <= computed_conversions_up_to ? direct_converting<true, computed_stages>(t, samples, count)
                                           : direct_converting<false, computed_stages>(t, samples, count);
}

// ---- Rows as they lie in memory ----
//
// A vector of pixels is loaded from the row's own samples (bytes, or 16-bit
// words swapped where their order is not the host's) into 32-bit lanes, one
// lane a pixel, adjusted there, and stored back in the same form; a fourth
// sample (alpha) is stored back as it was loaded.

template <typename Sample>
using DS = hn::Rebind<Sample, DU>;

template <typename Sample, bool swapped>
HWY_INLINE VU widened(hn::Vec<DS<Sample>> v) {
    if (sizeof(Sample) == 2 && swapped)
        v = hn::Or(hn::ShiftLeft<8>(v), hn::ShiftRight<8>(v));
    return hn::PromoteTo(DU(), v);
}

template <typename Sample, bool swapped>
HWY_INLINE hn::Vec<DS<Sample>> narrowed(VU v) {
    auto n = hn::DemoteTo(DS<Sample>(), hn::BitCast(DI(), v));
    if (sizeof(Sample) == 2 && swapped)
        n = hn::Or(hn::ShiftLeft<8>(n), hn::ShiftRight<8>(n));
    return n;
}

// The sample at `place` of a pixel, of four loaded.
template <typename V>
HWY_INLINE V sample_at(uint8_t place, V c0, V c1, V c2, V c3) {
    return place == 0 ? c0 : place == 1 ? c1 : place == 2 ? c2 : c3;
}

template <typename V>
HWY_INLINE void put_at(uint8_t place, V v, V &c0, V &c1, V &c2, V &c3) {
    if (place == 0)
        c0 = v;
    else if (place == 1)
        c1 = v;
    else if (place == 2)
        c2 = v;
    else
        c3 = v;
}

// Loads a vector of pixels at p, lets op change their colours (32-bit r, g,
// b lanes) and stores them back.
template <typename Sample, bool swapped, int channels, typename Op>
HWY_INLINE void on_pixels(Sample *p, const adjust_raw_form &form, Op op) {
    const DS<Sample> ds;
    using V = hn::Vec<DS<Sample>>;
    V c0, c1, c2, c3;
    if (channels == 3) {
        hn::LoadInterleaved3(ds, p, c0, c1, c2);
        c3 = c2;
    } else {
        hn::LoadInterleaved4(ds, p, c0, c1, c2, c3);
    }
    VU r = widened<Sample, swapped>(sample_at(form.red, c0, c1, c2, c3));
    VU g = widened<Sample, swapped>(sample_at(form.green, c0, c1, c2, c3));
    VU b = widened<Sample, swapped>(sample_at(form.blue, c0, c1, c2, c3));
    op(r, g, b);
    put_at(form.red, narrowed<Sample, swapped>(r), c0, c1, c2, c3);
    put_at(form.green, narrowed<Sample, swapped>(g), c0, c1, c2, c3);
    put_at(form.blue, narrowed<Sample, swapped>(b), c0, c1, c2, c3);
    if (channels == 3)
        hn::StoreInterleaved3(c0, c1, c2, ds, p);
    else
        hn::StoreInterleaved4(c0, c1, c2, c3, ds, p);
}

// op over count pixels of a row; the last few, fewer than a vector, through
// a vector-sized copy whose spare pixels are black, a valid colour. op is
// given the lanes that count (every lane but in the copy).
template <typename Sample, bool swapped, int channels, typename Op>
HWY_INLINE void over_row(uint8_t *row, const adjust_raw_form &form, size_t count, Op op) {
    const DU du;
    const size_t lanes = hn::Lanes(du);
    size_t rest = 0;
    const size_t end = tail_start(count, &rest);
    const size_t pixel_bytes = sizeof(Sample) * channels;
    const MU every_lane = hn::FirstN(du, lanes);
    for (size_t i = 0; i < end; i += lanes)
        on_pixels<Sample, swapped, channels>(reinterpret_cast<Sample *>(row + i * pixel_bytes), form,
                                             [&](VU &r, VU &g, VU &b) { op(i, every_lane, r, g, b); });
    if (rest > 0) {
        alignas(64) Sample tail[4 * adjust_max_lanes] = {};
        std::memcpy(tail, row + end * pixel_bytes, rest * pixel_bytes);
        const MU valid = hn::FirstN(du, rest);
        on_pixels<Sample, swapped, channels>(tail, form, [&](VU &r, VU &g, VU &b) { op(end, valid, r, g, b); });
        std::memcpy(row + end * pixel_bytes, tail, rest * pixel_bytes);
    }
}

template <typename Sample, bool swapped, int channels, adjust_keys keys>
size_t lookup_raw_as(adjust_tables &t, const adjust_raw_form &form, uint8_t *row, size_t count, uint32_t *memo_keys,
                     uint32_t *miss_at) {
    const DU du;
    const VU iota = hn::Iota(du, 0);
    size_t misses = 0;
    over_row<Sample, swapped, channels>(row, form, count, [&](size_t first, MU valid, VU &r, VU &g, VU &b) {
        const VU at = hn::Add(iota, hn::Set(du, static_cast<uint32_t>(first)));
        misses += lookup_colours<keys>(t, r, g, b, at, valid, memo_keys + misses, miss_at + misses);
    });
    return misses;
}

template <typename Sample, bool swapped, int channels, bool computed, bool computed_stages>
void direct_raw_as(const adjust_tables &t, const adjust_raw_form &form, uint8_t *row, size_t count) {
    const VF m = hn::Set(DF(), static_cast<float>(t.maxval));
    const VF by_m = hn::Div(hn::Set(DF(), 1.0f), m);
    over_row<Sample, swapped, channels>(row, form, count, [&](size_t, MU, VU &r, VU &g, VU &b) {
        direct_colours<computed, computed_stages>(t, m, by_m, r, g, b);
    });
}

// Calls f with the row's sample type, byte order and channel count as types.
template <typename F>
HWY_INLINE auto with_form(const adjust_raw_form &form, F f) {
    if (form.bytes == 1)
        return form.channels == 3 ? f(uint8_t{}, std::integral_constant<int, 0>{}, std::integral_constant<int, 3>{})
                                  : f(uint8_t{}, std::integral_constant<int, 0>{}, std::integral_constant<int, 4>{});
    if (form.swapped)
        return form.channels == 3 ? f(uint16_t{}, std::integral_constant<int, 1>{}, std::integral_constant<int, 3>{})
                                  : f(uint16_t{}, std::integral_constant<int, 1>{}, std::integral_constant<int, 4>{});
    return form.channels == 3 ? f(uint16_t{}, std::integral_constant<int, 0>{}, std::integral_constant<int, 3>{})
                              : f(uint16_t{}, std::integral_constant<int, 0>{}, std::integral_constant<int, 4>{});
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
size_t lookup_bytes_as(adjust_tables &t, const adjust_raw_form &form, uint8_t *row, size_t count,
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
    // never listed as a miss), rather than through the general kernel: on a
    // 64-wide row that was a quarter of the pixels at a slower kernel's pace.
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

size_t lookup_raw(adjust_tables &t, const adjust_raw_form &form, uint8_t *row, size_t count, uint32_t *memo_keys,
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
            return lookup_raw_as<S, sw, ch, adjust_keys::bytes>(t, form, row, count, memo_keys, miss_at);
        case adjust_keys::samples:
            return lookup_raw_as<S, sw, ch, adjust_keys::samples>(t, form, row, count, memo_keys, miss_at);
        case adjust_keys::thousandths:
            break;
        }
        return lookup_raw_as<S, sw, ch, adjust_keys::thousandths>(t, form, row, count, memo_keys, miss_at);
    });
}

template <bool computed_stages>
void direct_raw(const adjust_tables &t, const adjust_raw_form &form, uint8_t *row, size_t count) {
    with_form(form, [&](auto sample, auto swapped, auto channels) {
        using S = decltype(sample);
        constexpr bool sw = decltype(swapped)::value != 0;
        constexpr int ch = static_cast<int>(decltype(channels)::value);
        if (t.maxval <= computed_conversions_up_to)
            direct_raw_as<S, sw, ch, true, computed_stages>(t, form, row, count);
        else
            direct_raw_as<S, sw, ch, false, computed_stages>(t, form, row, count);
    });
}

adjust_kernels kernels(bool computed_stages) {
    if (computed_stages)
        return {lookup, batch<true>, direct<true>, lookup_raw, direct_raw<true>};
    return {lookup, batch<false>, direct<false>, lookup_raw, direct_raw<false>};
}

} // namespace HWY_NAMESPACE
} // namespace hsvscale::colour::vector_kernels
HWY_AFTER_NAMESPACE();
#endif

#if HWY_ONCE
namespace hsvscale::colour {

// Fastest first; the names are what HSVSCALE_SIMD takes. The last entry only
// ends the list.
const adjust_vector_path adjust_vector_paths[] = {
#if HWY_TARGETS & HWY_AVX3
    {"avx512", HWY_AVX3, &vector_kernels::N_AVX3::kernels, vector_kernels::N_AVX3::real_gathers, true},
#endif
#if HWY_TARGETS & HWY_AVX2
    {"avx2", HWY_AVX2, &vector_kernels::N_AVX2::kernels, vector_kernels::N_AVX2::real_gathers, true},
#endif
#if HWY_TARGETS & HWY_SSE4
    {"sse4", HWY_SSE4, &vector_kernels::N_SSE4::kernels, vector_kernels::N_SSE4::real_gathers, true},
#endif
#if HWY_TARGETS & HWY_SVE2
    {"sve2", HWY_SVE2, &vector_kernels::N_SVE2::kernels, vector_kernels::N_SVE2::real_gathers, true},
#endif
#if HWY_TARGETS & HWY_SVE
    {"sve", HWY_SVE, &vector_kernels::N_SVE::kernels, vector_kernels::N_SVE::real_gathers, true},
#endif
#if HWY_TARGETS & HWY_NEON
    {"neon", HWY_NEON, &vector_kernels::N_NEON::kernels, vector_kernels::N_NEON::real_gathers, true},
#endif
#if HWY_TARGETS & HWY_WASM
    // No clock reaches a web module (it imports nothing), so its plans keep
    // this way: plain loads measured twice as fast as the emulated gathers
    // for every kind of key in Node on a fifth Zen (a photograph 5.9 against
    // 12.8 ns a pixel, a camera's 8.3 against 28, all-distinct colours 15.8
    // against 26), and the stages computed for the same reason.
    {"wasm_simd", HWY_WASM, &vector_kernels::N_WASM::kernels, vector_kernels::N_WASM::real_gathers, false},
#endif
    {nullptr, 0, nullptr, false, false},
};
const size_t adjust_vector_path_count = sizeof adjust_vector_paths / sizeof adjust_vector_paths[0] - 1;

} // namespace hsvscale::colour
#endif
