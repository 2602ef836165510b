// What every vector kernel family shares: the lane types, the exact
// quotient, conversions between lane types, the gathered conversion of
// samples to thousandths and the handling of a row's last pixels.
// Included once for each target by the kernel families' files, as the vector
// library's own -inl.h headers are: the guard below flips with the target.
#if defined(HSVSCALE_COLOUR_KERNELS_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HSVSCALE_COLOUR_KERNELS_LANES_INL_H_
#undef HSVSCALE_COLOUR_KERNELS_LANES_INL_H_
#else
#define HSVSCALE_COLOUR_KERNELS_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include "colour/kernels/kernels.h"

#ifndef HSVSCALE_LAMBDA_INLINE
// For a lambda called once a vector: inlined, so that its vectors stay in
// registers and its constants are made once, outside the loop.
#if HWY_ARCH_WASM
#define HSVSCALE_LAMBDA_INLINE
#else
#define HSVSCALE_LAMBDA_INLINE __attribute__((always_inline))
#endif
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

// A float lane holding a number 0 <= x < 2^31, truncated, as an integer
// lane: of a whole number, the number itself. On x86 the library's ConvertTo
// also puts right lanes beyond int32's range, three instructions more a
// vector; the processor's own truncating conversion, one instruction, is
// exact in this range. Elsewhere the library's conversion is that one already.
#if HWY_ARCH_X86
HWY_INLINE __m128i truncated_raw(__m128 x) {
    return _mm_cvttps_epi32(x);
}
#if HWY_TARGET <= HWY_AVX2
HWY_INLINE __m256i truncated_raw(__m256 x) {
    return _mm256_cvttps_epi32(x);
}
#endif
#if HWY_TARGET <= HWY_AVX3
HWY_INLINE __m512i truncated_raw(__m512 x) {
    return _mm512_cvttps_epi32(x);
}
#endif
#endif

HWY_INLINE VU whole_of(VF x) {
#if HWY_ARCH_X86
    return hn::BitCast(DU(), hn::Vec<DI>{truncated_raw(x.raw)});
#else
    return as_unsigned(x);
#endif
}

HWY_INLINE VU packed(VU r, VU g, VU b) {
    return hn::Or(hn::Or(hn::ShiftLeft<20>(r), hn::ShiftLeft<10>(g)), b);
}

// The samples of keys packed as `packed` packs them.
HWY_INLINE void unpacked(VU k, VU &r, VU &g, VU &b) {
    const VU ten_bits = hn::Set(DU(), 1023);
    r = hn::ShiftRight<20>(k), g = hn::And(hn::ShiftRight<10>(k), ten_bits), b = hn::And(k, ten_bits);
}

// The same two formulas of hsv.cpp for any maxval up to 65535, where the
// numerators exceed quotient's range: a first quotient in floats, put right
// by its remainder. 1000 s is exact in a float (8 times 125 s < 2^23), and
// so is 1000 q for q <= 65535; t * maxval (< 2^26) need not be, but a fused
// multiply-add takes a product exactly. The rounded product of the numerator
// and the divisor's reciprocal, a quotient below 2^16, is off by less than
// 0.012 (the reciprocal's rounding, the product's and for t * maxval its own,
// each 2^-24 of it), so rounded to the nearest whole number it is the exact
// quotient's floor or ceiling, q0. The remainder n - q0 d, fused, is exact
// (a whole number below 2^17 in magnitude) and tells which. So these need a
// target whose multiply-adds are fused: every one with real gathers is.
// to_thousandths, ceil(1000 s / maxval): q0 + 1 where the remainder is positive.
HWY_INLINE VF thousandths_wide(VF maxval, VF by_maxval, VU s) {
    const DF df;
    const VF n = hn::Mul(as_float(s), hn::Set(df, 1000.0f));
    const VF q0 = hn::Round(hn::Mul(n, by_maxval));
    const VF r = hn::NegMulAdd(q0, maxval, n);
    return hn::Add(q0, hn::IfThenElseZero(hn::Gt(r, hn::Zero(df)), hn::Set(df, 1.0f)));
}

// from_thousandths, floor(t * maxval / 1000): q0 - 1 where the remainder is negative.
HWY_INLINE VU samples_wide(VF maxval, VF t) {
    const DF df;
    const VF q0 = hn::Round(hn::Mul(hn::Mul(t, maxval), hn::Set(df, 0.001f)));
    const VF r = hn::MulSub(t, maxval, hn::Mul(q0, hn::Set(df, 1000.0f)));
    return whole_of(hn::Sub(q0, hn::IfThenElseZero(hn::Lt(r, hn::Zero(df)), hn::Set(df, 1.0f))));
}

// Samples to thousandths. to_t has 16-bit entries: a gather reads the 32 bits
// at byte 2s and keeps the low half, entry s on a little-endian machine (the
// table's padding entry keeps the last read inside it).
HWY_INLINE VU thousandths_of(const uint16_t *to_t, VU s) {
    const DU du;
    return hn::And(hn::GatherOffset(du, reinterpret_cast<const uint32_t *>(to_t), hn::BitCast(DI(), hn::Add(s, s))),
                   hn::Set(du, 0xffff));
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

} // namespace HWY_NAMESPACE
} // namespace hsvscale::colour::vector_kernels
HWY_AFTER_NAMESPACE();
#endif
#endif
