// The direct arithmetic on vectors, written once for the vector library and
// compiled for each of its targets (this file includes itself once per
// target): the portable kernels' adjust_thousandths a vector of colours at a
// time, with the same results, since every quotient is exact (see quotient
// in lanes-inl.h), and the conversions to and from thousandths around it.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/kernels/direct.cpp"
#include <algorithm>
#include <type_traits>

#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "colour/kernels/kernels.h"
#include "colour/kernels/targets.h"

#include "colour/kernels/lanes-inl.h"
#include "colour/kernels/row_forms-inl.h"
#include "colour/kernels/unit_lanes-inl.h"

// The portable kernels stand for the library's own single-lane fallback.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
HWY_BEFORE_NAMESPACE();
namespace hsvscale::colour::vector_kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// What the arithmetic reads of the plan's tables, copied once a call: rows
// are stored through byte pointers, which may point anywhere, so the fields
// would otherwise be read again for every vector.
struct numbers {
    const uint16_t *to_t;
    const uint32_t *from_t, *saturation_t, *value_t;
    float saturation_percent, saturation_cap, value_percent, value_cap;
    bool stretched;
    float stretch_min, stretch_by_width;
    float hue_offset_float;
    bool turned; // a hue rotation (hue_offset other than the plain wrap's)
};

HWY_INLINE numbers numbers_of(const adjust_tables &t) {
    return {t.to_t.data(),          t.from_t.data(),   t.saturation_t.data(), t.value_t.data(),
            t.saturation_percent,   t.saturation_cap,  t.value_percent,       t.value_cap,
            t.stretched,            t.stretch_min,     t.stretch_by_width,    t.hue_offset_float,
            t.hue_offset != adjust_full_turn};
}

// Whether this target gathers in hardware, as its row says.
constexpr bool real_gathers = adjust_target_of(HWY_TARGET).real_gathers;

HWY_INLINE VU samples_of(const numbers &t, VU thousandths) {
    return hn::GatherIndex(DU(), t.from_t, hn::BitCast(DI(), thousandths));
}

// Up to this maxval both conversions are computed rather than gathered: their
// numerators, 1000 * s + maxval - 1 and t * maxval, stay within quotient's.
constexpr uint32_t computed_conversions_up_to = 2048;

// hsv.cpp's to_thousandths and from_thousandths for one maxval, given as a
// float and its reciprocal. (Vectors are passed one by one: SVE's cannot be
// members of a struct.) Each has hsv.cpp's numerator and divisor, and
// quotient divides them exactly, so the results are hsv.cpp's.

// quotient's product, (n + 0.5) times the reciprocal of d: truncated, it is
// floor(n / d), kept in a float lane by quotient or converted straight to an
// integer lane by whole_of, which truncates (one instruction for both).
HWY_INLINE VF quotient_product(VF n, VF reciprocal) {
    return hn::Mul(hn::Add(n, hn::Set(DF(), 0.5f)), reciprocal);
}

// to_thousandths: (1000 s + maxval - 1) / maxval, ceil(1000 s / maxval).
// Kept in float lanes, where the arithmetic goes on. quotient's half is
// folded into the constant: 1000 s + (maxval - 0.5) is the same exact sum.
HWY_INLINE VF thousandths_computed(VF maxval, VF by_maxval, VU s) {
    const DF df;
    const VF n_and_half = hn::MulAdd(as_float(s), hn::Set(df, 1000.0f), hn::Sub(maxval, hn::Set(df, 0.5f)));
    return hn::Trunc(hn::Mul(n_and_half, by_maxval));
}

// from_thousandths: t * maxval / 1000, rounded down.
HWY_INLINE VU samples_computed(VF maxval, VF t) {
    return whole_of(quotient_product(hn::Mul(t, maxval), hn::Set(DF(), 0.001f)));
}

// hsv.cpp's scale_component, min(percent * c / 100, 1000), in the form
// set_scaling (adjust_plan.cpp) shows equal to it, with the percentage and
// cap limited there: computed, not gathered from the plan's table.
[[maybe_unused]] HWY_INLINE VF scaled(VF c, float percent, float cap) {
    const DF df;
    const VF product = hn::Mul(hn::Set(df, percent), hn::Min(c, hn::Set(df, cap)));
    return hn::Min(quotient(product, hn::Set(df, 0.01f)), hn::Set(df, 1000.0f));
}

// hsv.cpp's stretch_value: (v - min) * 1000 / (max - min) within 0..1000,
// where the range is not flat. A v below min gives 0 either way (hsv.cpp's
// truncated negative quotient is clamped there); otherwise the numerator is
// at most 1000 * 1000 and quotient divides it exactly by max - min, whose
// rounded reciprocal the plan holds.
[[maybe_unused]] HWY_INLINE VF stretched(const numbers &t, VF v) {
    if (!t.stretched)
        return v;
    const DF df;
    const VF above = hn::Max(hn::Sub(v, hn::Set(df, t.stretch_min)), hn::Zero(df));
    const VF q = quotient(hn::Mul(above, hn::Set(df, 1000.0f)), hn::Set(df, t.stretch_by_width));
    return hn::Min(q, hn::Set(df, 1000.0f));
}

// The scaled saturation and the stretched and scaled value of saturation s
// and value v: computed, or gathered from the plan's tables.
// The saturation comes as quotient_product's product, truncated here.
template <bool computed_stages>
HWY_INLINE VF scaled_saturation(const numbers &t, VF s_product) {
    if constexpr (computed_stages)
        return scaled(hn::Trunc(s_product), t.saturation_percent, t.saturation_cap);
    else
        return as_float(hn::GatherIndex(DU(), t.saturation_t, hn::BitCast(DI(), whole_of(s_product))));
}

template <bool computed_stages>
HWY_INLINE VF scaled_value(const numbers &t, VF v) {
    if constexpr (computed_stages)
        return scaled(stretched(t, v), t.value_percent, t.value_cap);
    else
        return as_float(hn::GatherIndex(DU(), t.value_t, hn::BitCast(DI(), whole_of(v))));
}

// hsv_to_rgb's p and t or q (x being f or 1000 - f) of the scaled saturation
// ss and value vv: (1000 - ss x / 1000) vv / 1000, t being q's formula with
// 1000 - f for f, and p = (1000 - ss) vv / 1000.
HWY_INLINE void p_and_tq(VF ss, VF x, VF vv, VF &p, VF &tq) {
    const DF df;
    const VF thousand = hn::Set(df, 1000.0f), per_mille = hn::Set(df, 0.001f);
    tq = quotient(hn::Mul(hn::Sub(thousand, quotient(hn::Mul(ss, x), per_mille)), vv), per_mille);
    p = quotient(hn::Mul(hn::Sub(thousand, ss), vv), per_mille);
}

// adjust_vectors without a rotation, as unit_unturned (unit_lanes-inl.h)
// goes: hsv_to_rgb puts V back in the largest component's place, p in the
// smallest's and t or q in the third's, computed from the third's own share
// x = (v - third) * 1000 / d (q's f and t's 1000 - f: hsv.cpp's proof of
// adjust_pixel, step 3). So of rgb_to_hsv's three quotients for the hue only
// the third's is taken, and neither the sector nor the sector table is
// needed. A grey colour needs no branch: its saturation is 0, so p and t or
// q come out as its value.
template <bool computed_stages>
HWY_INLINE void adjust_unturned(const numbers &t, VF fr, VF fg, VF fb, VF &out_r, VF &out_g, VF &out_b) {
    const DF df;
    const VF one = hn::Set(df, 1.0f), thousand = hn::Set(df, 1000.0f);
    VF fv, fm, third;
    unit_order(fr, fg, fb, fv, fm, third);
    const VF fd = hn::Sub(fv, fm);
    // A zero divisor only arises where its numerator is 0 too.
    const VF s_product = quotient_product(hn::Mul(fd, thousand), hn::Div(one, hn::Max(fv, one)));
    const VF x = quotient(hn::Mul(hn::Sub(fv, third), thousand), hn::Div(one, hn::Max(fd, one)));
    const VF vv = scaled_value<computed_stages>(t, fv);
    VF p, tq;
    p_and_tq(scaled_saturation<computed_stages>(t, s_product), x, vv, p, tq);
    out_r = unit_placed(fr, fv, fm, vv, p, tq);
    out_g = unit_placed(fg, fv, fm, vv, p, tq);
    out_b = unit_placed(fb, fv, fm, vv, p, tq);
}

// adjust_thousandths (portable.cpp) for a vector of colours in thousandths,
// whole numbers in float lanes in and out (converted only at the ends of the
// direct kernels, not between their steps), step by step as
// there and so as hsv.cpp's rgb_to_hsv, adjust_pixel and hsv_to_rgb, in
// floats: every quantity is a whole number below 2^22 and every division is
// quotient's, exact, so each step truncates where hsv.cpp's does. Grey
// colours need no branch: their saturation is 0, so p and t or q both come
// out as V. The scaling and stretch are computed or gathered from the plan's
// tables (`computed_stages`): which is faster depends on the processor's
// gathers, and the plan measures it. Without a rotation, adjust_unturned
// (every pixel distinct, on one row: 7.3 us before it, 5.2 to 5.4 after).
template <bool computed_stages>
HWY_INLINE void adjust_vectors(const numbers &t, VF fr, VF fg, VF fb, VF &out_r, VF &out_g, VF &out_b) {
    if (!t.turned) {
        adjust_unturned<computed_stages>(t, fr, fg, fb, out_r, out_g, out_b);
        return;
    }
    const DF df;
    const VF one = hn::Set(df, 1.0f), thousand = hn::Set(df, 1000.0f), per_mille = hn::Set(df, 0.001f);
    VF fv, fm, third;
    unit_order(fr, fg, fb, fv, fm, third);
    const VF fd = hn::Sub(fv, fm);
    // rgb_to_hsv: s = (v - m) * 1000 / v, and (v - c) * 1000 / d for each c.
    // A zero divisor only arises where its numerator is 0 too.
    const VF s_product = quotient_product(hn::Mul(fd, thousand), hn::Div(one, hn::Max(fv, one)));
    // Of the three (v - c) * 1000 / d the largest component's is 0 and the
    // smallest's 1000, so rgb_to_hsv's hue is 1000 k +- x for the third's x,
    // by which component is largest and which smallest: red and blue 1000 - x,
    // red and green x - 1000 (wrapped later), green and blue 1000 + x, green
    // and red 3000 - x, blue and red 3000 + x, blue and green 5000 - x. Where
    // two tie, x is 0 or 1000 and either case gives rgb_to_hsv's, which takes
    // the later; a grey's hue (x 0) matters to nothing, its saturation 0.
    // hsv_to_rgb divides rgb_to_hsv's H * 60 by 60 again: the sector position
    // is h itself.
    const VF x = quotient(hn::Mul(hn::Sub(fv, third), thousand), hn::Div(one, hn::Max(fd, one)));
    const VF after_red = hn::IfThenElse(hn::Eq(fb, fm), hn::Sub(thousand, x), hn::Sub(x, thousand));
    const VF after_green = hn::IfThenElse(hn::Eq(fb, fm), hn::Add(thousand, x), hn::Sub(hn::Set(df, 3000.0f), x));
    const VF after_blue =
        hn::IfThenElse(hn::Eq(fr, fm), hn::Add(hn::Set(df, 3000.0f), x), hn::Sub(hn::Set(df, 5000.0f), x));
    const VF h = hn::IfThenElse(hn::Eq(fr, fv), after_red, hn::IfThenElse(hn::Eq(fg, fv), after_green, after_blue));
    // The rotation, and rgb_to_hsv's wrap of a negative hue, as one offset
    // (see adjust_tables::hue_offset).
    const VF full_turn = hn::Set(df, static_cast<float>(adjust_full_turn));
    const VF turned = hn::Add(h, hn::Set(df, t.hue_offset_float));
    const VF h6 = hn::IfThenElse(hn::Ge(turned, full_turn), hn::Sub(turned, full_turn), turned);

    const VF ss = scaled_saturation<computed_stages>(t, s_product);
    const VF vv = scaled_value<computed_stages>(t, fv);

    // hsv_to_rgb: sector = h6 / 1000 and f = h6 - 1000 sector.
    const VF sector_product = quotient_product(h6, per_mille);
    const VF sector = hn::Trunc(sector_product);
    const VF f = hn::Sub(h6, hn::Mul(sector, thousand));
    // hsv_to_rgb's sector table: each choice below is made in a set of
    // sectors, bit k of its number standing for sector k.
    constexpr uint32_t odd = 0x2a, r_v = 0x21, r_tq = 0x12, g_v = 0x06, g_tq = 0x09, b_v = 0x18, b_tq = 0x24;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    // A lane's sector as its bit, tested against a set in one instruction.
    const DU du;
    const VU bit = hn::Shl(hn::Set(du, 1), whole_of(sector_product));
    const auto pick = [&](uint32_t set, VF yes, VF no) {
        return hn::IfThenElse(hn::RebindMask(df, hn::TestBit(hn::Set(du, set), bit)), yes, no);
    };
#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    // The set's bits in reverse from the sign bit, shifted left by the
    // sector: the sign, which a blend takes as its mask, is the sector's bit.
    const DU du;
    const VU sector_whole = whole_of(sector_product);
    const auto pick = [&](uint32_t set, VF yes, VF no) {
        uint32_t reversed = 0;
        for (int k = 0; k < 6; ++k)
            reversed |= (set >> k & 1u) << (31 - k);
        return hn::IfNegativeThenElse(hn::BitCast(df, hn::Shl(hn::Set(du, reversed), sector_whole)), yes, no);
    };
#else
    // Without shifts of each lane by its own count: a comparison a sector.
    const auto pick = [&](uint32_t set, VF yes, VF no) {
        const int first = __builtin_ctz(set);
        auto in = hn::Eq(sector, hn::Set(df, static_cast<float>(first)));
        for (int k = first + 1; k < 6; ++k)
            if (set >> k & 1u)
                in = hn::Or(in, hn::Eq(sector, hn::Set(df, static_cast<float>(k))));
        return hn::IfThenElse(in, yes, no);
    };
#endif
    // t is q's formula with 1000 - f for f, and each sector takes one of
    // them, so one is computed.
    VF p, tq;
    p_and_tq(ss, pick(odd, f, hn::Sub(thousand, f)), vv, p, tq);
    out_r = pick(r_v, vv, pick(r_tq, tq, p));
    out_g = pick(g_v, vv, pick(g_tq, tq, p));
    out_b = pick(b_v, vv, pick(b_tq, tq, p));
}

template <bool computed_stages>
HWY_INLINE void batch_vector(const numbers &t, const uint32_t *keys, uint32_t *out) {
    const DU du;
    VU in_r, in_g, in_b;
    unpacked(hn::LoadU(du, keys), in_r, in_g, in_b);
    VF r, g, b;
    adjust_vectors<computed_stages>(t, as_float(in_r), as_float(in_g), as_float(in_b), r, g, b);
    hn::StoreU(packed(whole_of(r), whole_of(g), whole_of(b)), du, out);
}

template <bool computed_stages>
void batch(const adjust_tables &tables, const uint32_t *keys, uint32_t *out, size_t count) {
    const numbers t = numbers_of(tables);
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

// The whole adjustment of the colours r, g, b (samples), in place. The
// thousandths stay in float lanes from their conversion to the samples'.
template <bool computed, bool computed_stages>
HWY_INLINE void direct_colours(const numbers &t, VF m, VF by_m, VU &r, VU &g, VU &b) {
    VF out_r, out_g, out_b;
    if (computed) {
        adjust_vectors<computed_stages>(t, thousandths_computed(m, by_m, r), thousandths_computed(m, by_m, g),
                                        thousandths_computed(m, by_m, b), out_r, out_g, out_b);
        r = samples_computed(m, out_r);
        g = samples_computed(m, out_g);
        b = samples_computed(m, out_b);
    } else if constexpr (computed_stages && real_gathers) {
        // Where gathers are real, computing the stages goes with computing
        // the wide conversions too, and the plan measures the pair against
        // gathering both. Where gathers are emulated a few lanes at a time
        // the emulated table reads still beat the wide conversions, so
        // there only the stages are computed.
        static_assert(!computed_stages || !HWY_ARCH_X86 || HWY_TARGET <= HWY_AVX2, "the wide conversions need fused multiply-adds");
        adjust_vectors<computed_stages>(t, thousandths_wide(m, by_m, r), thousandths_wide(m, by_m, g),
                                        thousandths_wide(m, by_m, b), out_r, out_g, out_b);
        r = samples_wide(m, out_r);
        g = samples_wide(m, out_g);
        b = samples_wide(m, out_b);
    } else {
        adjust_vectors<computed_stages>(t, as_float(thousandths_of(t.to_t, r)), as_float(thousandths_of(t.to_t, g)),
                                        as_float(thousandths_of(t.to_t, b)), out_r, out_g, out_b);
        r = samples_of(t, whole_of(out_r));
        g = samples_of(t, whole_of(out_g));
        b = samples_of(t, whole_of(out_b));
    }
}

template <bool computed, bool computed_stages>
HWY_INLINE void direct_vector(const numbers &t, VF m, VF by_m, uint32_t *samples) {
    const DU du;
    VU r, g, b;
    hn::LoadInterleaved3(du, samples, r, g, b);
    direct_colours<computed, computed_stages>(t, m, by_m, r, g, b);
    hn::StoreInterleaved3(r, g, b, du, samples);
}

template <bool computed, bool computed_stages>
void direct_converting(const adjust_tables &tables, uint32_t *samples, size_t count) {
    const numbers t = numbers_of(tables);
    const size_t lanes = hn::Lanes(DU());
    const VF m = hn::Set(DF(), static_cast<float>(tables.maxval));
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

template <typename Sample, bool swapped, int channels, bool computed, bool computed_stages, bool rgb_order>
void direct_row_as(const adjust_tables &tables, const adjust_form &form, uint8_t *row, size_t count) {
    const numbers t = numbers_of(tables);
    const VF m = hn::Set(DF(), static_cast<float>(tables.maxval));
    const VF by_m = hn::Div(hn::Set(DF(), 1.0f), m);
    over_row<Sample, swapped, channels, rgb_order>(row, form, count, [&](size_t, MU, VU &r, VU &g, VU &b) HSVSCALE_LAMBDA_INLINE {
        direct_colours<computed, computed_stages>(t, m, by_m, r, g, b);
    });
}

#if HWY_ARCH_X86
template <int channels, bool computed_stages>
void direct_bytes_as(const adjust_tables &tables, uint8_t *row, size_t count) {
    const numbers t = numbers_of(tables);
    const VF m = hn::Set(DF(), static_cast<float>(tables.maxval));
    const VF by_m = hn::Div(hn::Set(DF(), 1.0f), m);
    over_byte_row<channels>(row, count, [&](VU &r, VU &g, VU &b) HSVSCALE_LAMBDA_INLINE {
        direct_colours<true, computed_stages>(t, m, by_m, r, g, b);
    });
}
#endif

template <bool computed_stages>
void direct_row(const adjust_tables &t, const adjust_form &form, uint8_t *row, size_t count) {
#if HWY_ARCH_X86
    if (byte_row_form(form)) {
        form.channels == 3 ? direct_bytes_as<3, computed_stages>(t, row, count)
                           : direct_bytes_as<4, computed_stages>(t, row, count);
        return;
    }
#endif
    with_form(form, [&](auto sample, auto swapped, auto channels) {
        using S = decltype(sample);
        constexpr bool sw = decltype(swapped)::value != 0;
        constexpr int ch = static_cast<int>(decltype(channels)::value);
        // 8-bit rows with red, green and blue first, as most have them,
        // without a test of the places a vector (other forms keep the tests:
        // a copy of the kernel for each would double the code).
        const bool rgb_order = form.red == 0 && form.green == 1 && form.blue == 2;
        if (t.maxval <= computed_conversions_up_to) {
            if (sizeof(S) == 1 && rgb_order && HWY_TARGET != HWY_WASM)
                direct_row_as<S, sw, ch, true, computed_stages, sizeof(S) == 1>(t, form, row, count);
            else
                direct_row_as<S, sw, ch, true, computed_stages, false>(t, form, row, count);
        } else {
            direct_row_as<S, sw, ch, false, computed_stages, false>(t, form, row, count);
        }
    });
}

adjust_direct_code direct_code(bool computed_stages) {
    if (computed_stages)
        return {batch<true>, direct<true>, direct_row<true>};
    return {batch<false>, direct<false>, direct_row<false>};
}

} // namespace HWY_NAMESPACE
} // namespace hsvscale::colour::vector_kernels
HWY_AFTER_NAMESPACE();
#endif

#if HWY_ONCE
namespace hsvscale::colour::vector_kernels {

// In the slots of the vector library's own dispatch tables.
adjust_direct_code (*const direct_by_slot[adjust_target_slots])(bool) = {HWY_CHOOSE_TARGET_LIST(direct_code)};

} // namespace hsvscale::colour::vector_kernels
#endif
