// The fine arithmetic on vectors, compiled for each target of the vector
// library (this file includes itself once per target): the portable fine
// kernel's adjust_fine_pixel a vector of colours at a time, with the same
// results, in double lanes, where every millionths product is a whole number
// below 2^53 and every quotient exact (unit_lanes-inl.h proves them). Pixels
// arrive in 32-bit lanes, as the row forms give them, and are taken half a
// vector at a time into doubles and back.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/kernels/direct_fine.cpp"
#include <algorithm>
#include <cstring>
#include <type_traits>

#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "colour/kernels/kernels.h"
#include "colour/kernels/targets.h"

#include "colour/kernels/lanes-inl.h"
#include "colour/kernels/row_forms-inl.h"
#include "colour/kernels/unit_lanes-inl.h"

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
HWY_BEFORE_NAMESPACE();
namespace hsvscale::colour::vector_kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_HAVE_FLOAT64
using DH = hn::Half<DI>;            // half a vector of 32-bit lanes
using DD = hn::Rebind<double, DH>;  // the same lanes as doubles
using VD = hn::Vec<DD>;

// What the arithmetic takes of the plan, copied once a call.
struct fine_numbers {
    unit_settings<double> unit;
    double millionths_by_sample, millionth_offset; // see millionths_of
    double maxval, maxval_less_half_million;       // see samples_of_millionths
};

HWY_INLINE fine_numbers fine_numbers_of(const adjust_tables &t) {
    constexpr double full = millionths_unit::full;
    const auto number = [](auto n) { return static_cast<double>(n); };
    const auto limited = [&](int32_t percent) { return std::min(number(percent), 100.0 * full) / 100.0; };
    const double width = t.fine_stretched ? number(t.fine_max - t.fine_min) : 1.0;
    const double maxval = number(t.maxval);
    return {{limited(t.fine_saturation_percent), limited(t.fine_value_percent), t.fine_stretched, number(t.fine_min),
             number(t.fine_max), 1.0 / width, number(t.fine_hue_offset)},
            full / maxval,
            1.0 - 0.5 / maxval,
            maxval,
            0.5 - full / 2};
}

// to_unit<millionths_unit>: floor((10^6 s + maxval - 1) / maxval), as
// floor(s a + b) with a = 10^6 / maxval and b = 1 - 1 / 2 maxval, the exact
// (10^6 s + maxval - 1/2) / maxval: that lies at least 1 / 2 maxval >= 2^-17
// from every integer, and the rounded a and b and the roundings of the
// product and the sum (one, where MulAdd is fused; each at most 10^6 + 1 <
// 2^20) move it by less than 4 2^-33: so the truncation is exact.
HWY_INLINE VD millionths_of(const fine_numbers &t, VD s) {
    const DD dd;
    return hn::Trunc(hn::MulAdd(s, hn::Set(dd, t.millionths_by_sample), hn::Set(dd, t.millionth_offset)));
}

// from_unit: floor(c maxval / 10^6) = k, given as the low 32 bits of the
// double 1.5 2^52 + k, which lanes_of takes as they are: cheaper than a
// truncation and a conversion. x = (c maxval + 1/2) / 10^6 has floor k and
// lies at least 1/2 10^-6 from every integer, so x - 1/2 lies within
// 1/2 - 1/2 10^-6 of k. n = c maxval + 1/2 - 10^6 / 2 (a half integer below
// 2^37 in size: exact) times the rounded 10^-6 is x - 1/2 within 2^-36
// (relative 2^-53 of at most 2^16, twice where MulAdd is not fused), and
// the addition of 1.5 2^52, where the doubles are the integers, rounds it
// to nearest: to k.
HWY_INLINE VD samples_of_millionths(const fine_numbers &t, VD c) {
    const DD dd;
    const VD n = hn::MulAdd(c, hn::Set(dd, t.maxval), hn::Set(dd, t.maxval_less_half_million));
    return hn::MulAdd(n, hn::Set(dd, 1.0 / millionths_unit::full), hn::Set(dd, 0x1.8p52));
}

// A rotated half: r, g, b (samples, doubles) adjusted in place.
HWY_INLINE void fine_turned_half(const fine_numbers &t, VD &r, VD &g, VD &b) {
    unit_turned<millionths_unit, DD>(t.unit, millionths_of(t, r), millionths_of(t, g), millionths_of(t, b), r, g, b);
    r = samples_of_millionths(t, r);
    g = samples_of_millionths(t, g);
    b = samples_of_millionths(t, b);
}

// An unrotated half: of the largest, smallest and third samples (doubles),
// the samples of V, p and t or q, in their places.
HWY_INLINE void fine_unturned_half(const fine_numbers &t, VD &v, VD &m, VD &third) {
    unit_unturned<millionths_unit>(t.unit, millionths_of(t, v), millionths_of(t, m), millionths_of(t, third), v, m,
                                   third);
    v = samples_of_millionths(t, v);
    m = samples_of_millionths(t, m);
    third = samples_of_millionths(t, third);
}

// The lower and upper halves of 32-bit lanes (whole, below 2^31) as doubles.
HWY_INLINE VD lower_doubles(VU v) {
    return hn::PromoteTo(DD(), hn::LowerHalf(DH(), hn::BitCast(DI(), v)));
}

HWY_INLINE VD upper_doubles(VU v) {
    return hn::PromoteTo(DD(), hn::UpperHalf(DH(), hn::BitCast(DI(), v)));
}

// Samples as samples_of_millionths gives them, the lower 32 bits of each
// lane, back in 32-bit lanes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "lanes_of takes the low half of a double as the even 32-bit lane"
#endif
HWY_INLINE VU lanes_of(VD high, VD low) {
    const hn::Repartition<uint32_t, DD> d32;
    return hn::BitCast(DU(), hn::ConcatEven(d32, hn::BitCast(d32, high), hn::BitCast(d32, low)));
}

// The colours r, g, b (samples, 32-bit lanes), adjusted in place. Without a
// rotation only V, p and t or q need doubles: the order of the components
// and their placing back are taken on the samples, a whole vector of 32-bit
// lanes at a time rather than each half in doubles. to_unit is strictly
// increasing for maxval <= 10^6 (each sample step adds 10^6 / maxval >= 1
// before the rounding up), so the samples compare as their millionths do and
// the ties fall as in unit_placed.
template <bool turned>
HWY_INLINE void fine_colours(const fine_numbers &t, VU &r, VU &g, VU &b) {
    if constexpr (turned) {
        VD r0 = lower_doubles(r), g0 = lower_doubles(g), b0 = lower_doubles(b);
        VD r1 = upper_doubles(r), g1 = upper_doubles(g), b1 = upper_doubles(b);
        fine_turned_half(t, r0, g0, b0);
        fine_turned_half(t, r1, g1, b1);
        r = lanes_of(r1, r0);
        g = lanes_of(g1, g0);
        b = lanes_of(b1, b0);
    } else {
        VU v, m, third;
        unit_order(r, g, b, v, m, third);
        VD v0 = lower_doubles(v), m0 = lower_doubles(m), third0 = lower_doubles(third);
        VD v1 = upper_doubles(v), m1 = upper_doubles(m), third1 = upper_doubles(third);
        fine_unturned_half(t, v0, m0, third0);
        fine_unturned_half(t, v1, m1, third1);
        const VU vv = lanes_of(v1, v0), p = lanes_of(m1, m0), tq = lanes_of(third1, third0);
        r = unit_placed(r, v, m, vv, p, tq);
        g = unit_placed(g, v, m, vv, p, tq);
        b = unit_placed(b, v, m, vv, p, tq);
    }
}

// Calls f with whether the plan turns hue, as a type: without a turn the
// arithmetic is shorter (see unit_unturned).
template <typename F>
HWY_INLINE void with_turn(const adjust_tables &t, F f) {
    if (t.fine_hue_offset == 6 * static_cast<uint32_t>(millionths_unit::full))
        f(std::false_type{});
    else
        f(std::true_type{});
}

// Over count whole vectors and then the rest through a vector-sized copy
// (spare lanes zero: black, a valid colour): one(at, in) for a vector whose
// `width` 32-bit items a lane start at `at`.
template <size_t width, typename T, typename One>
HWY_INLINE void over_items(T *items, size_t count, One one) {
    const size_t lanes = hn::Lanes(DU());
    size_t rest = 0;
    const size_t end = tail_start(count, &rest);
    for (size_t i = 0; i < end; i += lanes)
        one(items + width * i);
    if (rest > 0) {
        T tail[width * adjust_max_lanes]{};
        std::copy(items + width * end, items + width * count, tail);
        one(tail);
        std::copy(tail, tail + width * rest, items + width * end);
    }
}

// Memo keys (colours packed as the plan keys them: 8 bits a sample, or 10)
// to their adjusted samples packed 10 bits each. out may be keys.
void fine_batch(const adjust_tables &tables, const uint32_t *keys, uint32_t *out, size_t count) {
    const fine_numbers t = fine_numbers_of(tables);
    const DU du;
    const bool bytes = tables.keys == adjust_keys::bytes;
    if (out != keys)
        std::copy(keys, keys + count, out);
    with_turn(tables, [&](auto turned) {
    over_items<1>(out, count, [&](uint32_t *at) HSVSCALE_LAMBDA_INLINE {
        const VU k = hn::LoadU(du, at);
        VU r, g, b;
        if (bytes) {
            const VU byte = hn::Set(du, 255);
            r = hn::ShiftRight<16>(k), g = hn::And(hn::ShiftRight<8>(k), byte), b = hn::And(k, byte);
        } else {
            unpacked(k, r, g, b);
        }
        fine_colours<decltype(turned)::value>(t, r, g, b);
        hn::StoreU(packed(r, g, b), du, at);
    });
    });
}

// Interleaved 32-bit samples in place.
void fine_direct(const adjust_tables &tables, uint32_t *samples, size_t count) {
    const fine_numbers t = fine_numbers_of(tables);
    const DU du;
    with_turn(tables, [&](auto turned) {
    over_items<3>(samples, count, [&](uint32_t *at) HSVSCALE_LAMBDA_INLINE {
        VU r, g, b;
        hn::LoadInterleaved3(du, at, r, g, b);
        fine_colours<decltype(turned)::value>(t, r, g, b);
        hn::StoreInterleaved3(r, g, b, du, at);
    });
    });
}

template <typename Sample, bool swapped, int channels, bool rgb_order, bool turned>
void fine_row_as(const adjust_tables &tables, const adjust_form &form, uint8_t *row, size_t count) {
    const fine_numbers t = fine_numbers_of(tables);
    over_row<Sample, swapped, channels, rgb_order>(row, form, count,
                                                   [&](size_t, MU, VU &r, VU &g, VU &b) HSVSCALE_LAMBDA_INLINE {
                                                       fine_colours<turned>(t, r, g, b);
                                                   });
}

#if HWY_ARCH_X86
template <int channels, bool turned>
void fine_bytes_as(const adjust_tables &tables, uint8_t *row, size_t count) {
    const fine_numbers t = fine_numbers_of(tables);
    over_byte_row<channels>(row, count,
                            [&](VU &r, VU &g, VU &b) HSVSCALE_LAMBDA_INLINE { fine_colours<turned>(t, r, g, b); });
}
#endif

void fine_row(const adjust_tables &t, const adjust_form &form, uint8_t *row, size_t count) {
#if HWY_ARCH_X86
    if (byte_row_form(form)) {
        with_turn(t, [&](auto turned) {
            constexpr bool tr = decltype(turned)::value;
            form.channels == 3 ? fine_bytes_as<3, tr>(t, row, count) : fine_bytes_as<4, tr>(t, row, count);
        });
        return;
    }
#endif
    with_form(form, [&](auto sample, auto swapped, auto channels) {
        using S = decltype(sample);
        constexpr bool sw = decltype(swapped)::value != 0;
        constexpr int ch = static_cast<int>(decltype(channels)::value);
        with_turn(t, [&](auto turned) {
            constexpr bool tr = decltype(turned)::value;
            // 8-bit rows with red, green and blue first, as most have them,
            // without a test of the places a vector.
            if (sizeof(S) == 1 && form.red == 0 && form.green == 1 && form.blue == 2)
                fine_row_as<S, sw, ch, sizeof(S) == 1, tr>(t, form, row, count);
            else
                fine_row_as<S, sw, ch, false, tr>(t, form, row, count);
        });
    });
}

adjust_fine_code fine_code() {
    return {fine_batch, fine_direct, fine_row, hn::Lanes(DD())};
}
#else
// No double lanes on this target: its fine plans take the portable fine kernel.
adjust_fine_code fine_code() {
    return {nullptr, nullptr, nullptr, 0};
}
#endif

} // namespace HWY_NAMESPACE
} // namespace hsvscale::colour::vector_kernels
HWY_AFTER_NAMESPACE();
#endif

#if HWY_ONCE
namespace hsvscale::colour::vector_kernels {

adjust_fine_code (*const fine_by_slot[adjust_target_slots])() = {HWY_CHOOSE_TARGET_LIST(fine_code)};

} // namespace hsvscale::colour::vector_kernels
#endif
