// The per-pixel arithmetic of hsv.cpp on vectors of floating-point lanes,
// written once for a unit and a lane type: whole numbers in the lanes, every
// quotient exact (see unit_quotient, unit_divided and unit_scaled), so each
// step truncates where hsv.cpp's does. The static_asserts say for which
// units and lanes that holds: millionths in double lanes (direct_fine.cpp).
// Included once for each target, as the vector library's own -inl.h headers
// are: the guard below flips with the target.
#if defined(HSVSCALE_COLOUR_KERNELS_UNIT_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HSVSCALE_COLOUR_KERNELS_UNIT_LANES_INL_H_
#undef HSVSCALE_COLOUR_KERNELS_UNIT_LANES_INL_H_
#else
#define HSVSCALE_COLOUR_KERNELS_UNIT_LANES_INL_H_
#endif

#include <limits>

#include <hwy/highway.h>

#include "colour/hsv.h"

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
HWY_BEFORE_NAMESPACE();
namespace hsvscale::colour::vector_kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The largest numerator the arithmetic divides: a component times full
// scale, a percentage (limited to 100 full, see unit_settings) times a
// component, or a sample times full scale.
template <typename Unit>
constexpr double unit_largest_numerator() {
    const double full = Unit::full;
    return full * (100.0 * full > 65536.0 ? 100.0 * full : 65536.0);
}

// Lanes with p bits of mantissa (unit roundoff 2^-p).
template <typename T>
constexpr double unit_mantissa_scale() {
    return static_cast<double>(std::uint64_t{1} << std::numeric_limits<T>::digits);
}

// floor(n / c) for a whole 0 <= n and a constant c >= 1, given c's rounded
// reciprocal. (n + 1/2) / c has floor(n / c) as its integer part and lies at
// least 1/2c from every integer; the rounded reciprocal and the rounded
// product move it by less than (2 + 2^-p) 2^-p of itself, which is below
// 1/2c while n + 1/2 < 2^(p - 3) (n + 1/2 is then exact too): so the
// truncation is exact. The static_assert holds every numerator of the unit
// below that.
// Given n + 1/2 (exact, as is a product of whole numbers below 2^(p - 3) plus
// 1/2 in one fused step, which is why the callers pass that).
template <typename Unit, class V>
HWY_INLINE V unit_quotient_of_half_more(V n_and_half, V reciprocal) {
    using T = hn::TFromV<V>;
    static_assert(unit_largest_numerator<Unit>() < unit_mantissa_scale<T>() / 8,
                  "the unit's numerators are beyond these lanes' exact quotient");
    return hn::Trunc(hn::Mul(n_and_half, reciprocal));
}

template <typename Unit, class V>
HWY_INLINE V unit_quotient(V n, V reciprocal) {
    const hn::DFromV<V> d;
    return unit_quotient_of_half_more<Unit>(hn::Add(n, hn::Set(d, hn::TFromV<V>(0.5))), reciprocal);
}

// floor(a b / c), a b as n above.
template <typename Unit, class V>
HWY_INLINE V unit_product_quotient(V a, V b, V reciprocal) {
    const hn::DFromV<V> d;
    return unit_quotient_of_half_more<Unit>(hn::MulAdd(a, b, hn::Set(d, hn::TFromV<V>(0.5))), reciprocal);
}

// floor(n / d) for whole 0 <= n <= full d and 1 <= d <= full, by a division
// rounded to nearest. The quotient q is at most full < 2^p, so a whole q is
// itself; any other lies at least 1 / d >= 1 / full below the next integer
// and moves by at most q 2^-p <= full 2^-p, less than that while
// full^2 < 2^p: it truncates to floor(q).
template <typename Unit, class V>
HWY_INLINE V unit_divided(V n, V d) {
    using T = hn::TFromV<V>;
    static_assert(double{Unit::full} * Unit::full < unit_mantissa_scale<T>(),
                  "the unit's quotients are beyond these lanes' exact division");
    return hn::Trunc(hn::Div(n, d));
}

// What the formula takes of a plan, in its lane type, copied once a call
// (as numbers: SVE's vectors cannot be members of a struct). The percentages
// are limited to 100 full: from there on every component of 1 or more
// scales to full scale or beyond, and 0 stays 0, as with the percentage
// itself; they are taken divided by 100 (see unit_scaled).
template <typename T>
struct unit_settings {
    T saturation_by_100, value_by_100; // the limited percentages / 100, rounded
    bool stretched;
    T stretch_min, stretch_max, stretch_by_width;
    T hue_offset; // see adjust_tables::hue_offset, in the unit
};

// scale_component: min(floor(percent c / 100), full), as floor(c a + 1/200)
// with a the rounded percent / 100. (percent c + 1/2) / 100 lies at least
// 1/200 from every integer; it is at most full^2 + 1 (percent <= 100 full),
// and the rounded a and 1/200 and the roundings of the product and the sum
// (one, where MulAdd is fused) move it by less than 4 full^2 2^-p (unit
// roundoff 2^-p), below 1/200 while full^2 < 2^p / 800: so the truncation
// is exact.
template <typename Unit, class V>
HWY_INLINE V unit_scaled(V c, V by_100) {
    const hn::DFromV<V> d;
    using T = hn::TFromV<V>;
    static_assert(800.0 * Unit::full * Unit::full < unit_mantissa_scale<T>(),
                  "the unit's scaled components are beyond these lanes' exact quotient");
    const V full = hn::Set(d, T(Unit::full));
    return hn::Min(hn::Trunc(hn::MulAdd(c, by_100, hn::Set(d, T(0.005)))), full);
}

// stretch_value with the clamp first: below the range gives 0 and above it
// full scale, as hsv.cpp's clamped quotient does, and within it the
// numerator is at most full * (max - min).
template <typename Unit, class V, typename T>
HWY_INLINE V unit_value(const unit_settings<T> &u, V v) {
    const hn::DFromV<V> d;
    if (u.stretched) {
        const V low = hn::Set(d, u.stretch_min);
        const V within = hn::Sub(hn::Min(hn::Max(v, low), hn::Set(d, u.stretch_max)), low);
        v = unit_product_quotient<Unit>(within, hn::Set(d, T(Unit::full)), hn::Set(d, u.stretch_by_width));
    }
    return unit_scaled<Unit>(v, hn::Set(d, u.value_by_100));
}

// A colour's largest, smallest and third (median) components, for any
// lanes ordered as its unit.
template <class V>
HWY_INLINE void unit_order(V r, V g, V b, V &v, V &m, V &third) {
    const V low = hn::Min(r, g), high = hn::Max(r, g);
    v = hn::Max(high, b), m = hn::Min(low, b);
    third = hn::Max(low, hn::Min(high, b));
}

// rgb_to_hsv's saturation s of a colour and the third (median) component's
// share y of the hue, from its largest, smallest and third components v, m
// and third; a zero divisor only arises where its numerator is 0 too.
template <typename Unit, class V>
HWY_INLINE void unit_shares(V v, V m, V third, V &s, V &y) {
    const hn::DFromV<V> d;
    using T = hn::TFromV<V>;
    const V one = hn::Set(d, T(1)), full = hn::Set(d, T(Unit::full));
    const V span = hn::Sub(v, m);
    s = unit_divided<Unit>(hn::Mul(span, full), hn::Max(v, one));
    y = unit_divided<Unit>(hn::Mul(hn::Sub(v, third), full), hn::Max(span, one));
}

// hsv_to_rgb's p and t or q (x being f or full - f) of the scaled
// saturation ss and value vv.
template <typename Unit, class V>
HWY_INLINE void unit_p_tq(V ss, V x, V vv, V &p, V &tq) {
    const hn::DFromV<V> d;
    using T = hn::TFromV<V>;
    const V full = hn::Set(d, T(Unit::full)), by_full = hn::Set(d, T(1) / T(Unit::full));
    tq = unit_product_quotient<Unit>(hn::Sub(full, unit_product_quotient<Unit>(ss, x, by_full)), vv, by_full);
    p = unit_product_quotient<Unit>(hn::Sub(full, ss), vv, by_full);
}

// adjust_pixel between the conversions without a rotation (hue_offset 6
// full), in the unit, from a colour's largest, smallest and third components
// v, m and third: the V, p and t or q that go back to their places. There
// hsv_to_rgb puts V back in the largest component's place, p in the
// smallest's and t or q in the third's, computed from the third's own y (q's
// f and t's full - f are y: hsv.cpp's proof of adjust_pixel, step 3), so
// neither the sector nor the sector table is needed. A grey colour needs no
// branch: its saturation is 0, so p and t or q come out as its value.
template <typename Unit, class V, typename T>
HWY_INLINE void unit_unturned(const unit_settings<T> &u, V v, V m, V third, V &vv, V &p, V &tq) {
    const hn::DFromV<V> d;
    V s, y;
    unit_shares<Unit>(v, m, third, s, y);
    vv = unit_value<Unit>(u, v);
    unit_p_tq<Unit>(unit_scaled<Unit>(s, hn::Set(d, u.saturation_by_100)), y, vv, p, tq);
}

// Where a component c of a colour whose largest is v and smallest m goes
// back without a rotation: V, p, or t or q. Two tied for largest have y = 0,
// and t or q is V; two tied for smallest have y = full, and it is p: either
// place takes the right one. For any lanes ordered as the colour's unit
// (its samples too, to_unit being strictly increasing).
template <class V>
HWY_INLINE V unit_placed(V c, V v, V m, V vv, V p, V tq) {
    return hn::IfThenElse(hn::Eq(c, v), vv, hn::IfThenElse(hn::Eq(c, m), p, tq));
}

// adjust_pixel between the conversions with a rotation, in the unit:
// rgb_to_hsv, the stretch, rotation and scaling, and hsv_to_rgb, step by
// step with hsv.cpp's truncations. Of (v - c) full / d for the three
// components the largest's is 0 and the smallest's full, so only the
// third's, y, takes a division.
template <typename Unit, class D>
HWY_INLINE void unit_turned(const unit_settings<hn::TFromD<D>> &u, hn::Vec<D> r, hn::Vec<D> g, hn::Vec<D> b,
                            hn::Vec<D> &out_r, hn::Vec<D> &out_g, hn::Vec<D> &out_b) {
    using V = hn::Vec<D>;
    using T = hn::TFromD<D>;
    const D d;
    V v, m, third;
    unit_order(r, g, b, v, m, third);
    const V full = hn::Set(d, T(Unit::full)), by_full = hn::Set(d, T(1) / T(Unit::full));
    V s, y;
    unit_shares<Unit>(v, m, third, s, y);
    // rgb_to_hsv's three tests (the later wins on a tie) with the largest's
    // share 0 and the smallest's full give the sector position h = 2 k full
    // + (y - full) for the largest component k (0, 1, 2 for red, green,
    // blue) when the smallest is the one before it (green before red, red
    // before blue, blue before green), else 2 k full + (full - y). Of two
    // tied for smallest either may count as it: the third is then the other,
    // y is full, and both forms give 2 k full.
    const auto green_largest = hn::Eq(g, v), blue_largest = hn::Eq(b, v);
    const V base = hn::IfThenElse(blue_largest, hn::Set(d, T(4 * Unit::full)),
                                  hn::IfThenElseZero(green_largest, hn::Set(d, T(2 * Unit::full))));
    const auto red_or_green = hn::Or(hn::And(green_largest, hn::Eq(b, m)), hn::AndNot(green_largest, hn::Eq(g, m)));
    const auto before_smallest = hn::Or(hn::And(blue_largest, hn::Eq(r, m)), hn::AndNot(blue_largest, red_or_green));
    const V above = hn::Sub(y, full);
    // The rotation, and the wrap of a negative hue, as in adjust_tables::hue_offset.
    const V h = hn::Add(base, hn::IfThenElse(before_smallest, above, hn::Neg(above)));
    const V turn = hn::Set(d, T(6 * Unit::full));
    const V rotated = hn::Add(h, hn::Set(d, u.hue_offset));
    const V h6 = hn::IfThenElse(hn::Ge(rotated, turn), hn::Sub(rotated, turn), rotated);

    const V ss = unit_scaled<Unit>(s, hn::Set(d, u.saturation_by_100));
    const V vv = unit_value<Unit>(u, v);

    // hsv_to_rgb: each sector takes one of t and q, t being q's formula with
    // full - f for f, so one is computed.
    const V sector = unit_quotient<Unit>(h6, by_full);
    const V f = hn::NegMulAdd(sector, full, h6);
    const auto in = [&](T a, T c) { return hn::Or(hn::Eq(sector, hn::Set(d, a)), hn::Eq(sector, hn::Set(d, c))); };
    const auto odd = hn::Or(in(T(1), T(3)), in(T(5), T(5)));
    const V x = hn::IfThenElse(odd, f, hn::Sub(full, f));
    V p, tq;
    unit_p_tq<Unit>(ss, x, vv, p, tq);
    // hsv_to_rgb's sector table, as masks.
    out_r = hn::IfThenElse(in(T(0), T(5)), vv, hn::IfThenElse(in(T(1), T(4)), tq, p));
    out_g = hn::IfThenElse(in(T(1), T(2)), vv, hn::IfThenElse(in(T(0), T(3)), tq, p));
    out_b = hn::IfThenElse(in(T(3), T(4)), vv, hn::IfThenElse(in(T(2), T(5)), tq, p));
}

} // namespace HWY_NAMESPACE
} // namespace hsvscale::colour::vector_kernels
HWY_AFTER_NAMESPACE();
#endif
#endif
