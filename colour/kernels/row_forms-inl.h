// The row forms: a vector of pixels loaded from a row's own samples in its
// form, handed to a kernel as 32-bit lanes and stored back the same way.
// Included once for each target by the kernel families' files, as the vector
// library's own -inl.h headers are: the guard below flips with the target.
#if defined(HSVSCALE_COLOUR_KERNELS_ROW_FORMS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HSVSCALE_COLOUR_KERNELS_ROW_FORMS_INL_H_
#undef HSVSCALE_COLOUR_KERNELS_ROW_FORMS_INL_H_
#else
#define HSVSCALE_COLOUR_KERNELS_ROW_FORMS_INL_H_
#endif

#include <hwy/highway.h>

#include "colour/kernels/kernels.h"

// The portable kernels stand for the library's own single-lane fallback.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
HWY_BEFORE_NAMESPACE();
namespace hsvscale::colour::vector_kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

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
// b lanes) and stores them back. With rgb_order the form's places are known
// to be red, green and blue first, and taken without a test a vector.
template <typename Sample, bool swapped, int channels, bool rgb_order = false, typename Op>
HWY_INLINE void on_pixels(Sample *p, const adjust_form &form, Op op) {
    const DS<Sample> ds;
    using V = hn::Vec<DS<Sample>>;
    V c0, c1, c2, c3;
    if (channels == 3) {
        hn::LoadInterleaved3(ds, p, c0, c1, c2);
        c3 = c2;
    } else {
        hn::LoadInterleaved4(ds, p, c0, c1, c2, c3);
    }
    const uint8_t red = rgb_order ? 0 : form.red, green = rgb_order ? 1 : form.green, blue = rgb_order ? 2 : form.blue;
    VU r = widened<Sample, swapped>(sample_at(red, c0, c1, c2, c3));
    VU g = widened<Sample, swapped>(sample_at(green, c0, c1, c2, c3));
    VU b = widened<Sample, swapped>(sample_at(blue, c0, c1, c2, c3));
    op(r, g, b);
    put_at(red, narrowed<Sample, swapped>(r), c0, c1, c2, c3);
    put_at(green, narrowed<Sample, swapped>(g), c0, c1, c2, c3);
    put_at(blue, narrowed<Sample, swapped>(b), c0, c1, c2, c3);
    if (channels == 3)
        hn::StoreInterleaved3(c0, c1, c2, ds, p);
    else
        hn::StoreInterleaved4(c0, c1, c2, c3, ds, p);
}

// op over count pixels of a row; the last few, fewer than a vector, through
// a vector-sized copy whose spare pixels are black, a valid colour. op is
// given the lanes that count (every lane but in the copy). One loop takes
// the copy as its last vector, so that op's code, inlined, is there once.
template <typename Sample, bool swapped, int channels, bool rgb_order = false, typename Op>
HWY_INLINE void over_row(uint8_t *row, const adjust_form &form, size_t count, Op op) {
    const DU du;
    const size_t lanes = hn::Lanes(du);
    size_t rest = 0;
    const size_t end = tail_start(count, &rest);
    const size_t pixel_bytes = sizeof(Sample) * channels;
    alignas(64) Sample tail[4 * adjust_max_lanes];
    if (rest > 0) {
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, row + end * pixel_bytes, rest * pixel_bytes);
    }
    const size_t stop = rest > 0 ? end + lanes : end;
    for (size_t i = 0; i < stop; i += lanes) {
        const bool in_row = i < end;
        Sample *p = in_row ? reinterpret_cast<Sample *>(row + i * pixel_bytes) : tail;
        const MU valid = hn::FirstN(du, in_row ? lanes : rest);
        on_pixels<Sample, swapped, channels, rgb_order>(
            p, form, [&](VU &r, VU &g, VU &b) HSVSCALE_LAMBDA_INLINE { op(i, valid, r, g, b); });
    }
    if (rest > 0)
        std::memcpy(row + end * pixel_bytes, tail, rest * pixel_bytes);
}

// Calls f with the row's sample type, byte order and channel count as types.
template <typename F>
HWY_INLINE auto with_form(const adjust_form &form, F f) {
    if (form.bytes == 1)
        return form.channels == 3 ? f(uint8_t{}, std::integral_constant<int, 0>{}, std::integral_constant<int, 3>{})
                                  : f(uint8_t{}, std::integral_constant<int, 0>{}, std::integral_constant<int, 4>{});
    if (form.swapped)
        return form.channels == 3 ? f(uint16_t{}, std::integral_constant<int, 1>{}, std::integral_constant<int, 3>{})
                                  : f(uint16_t{}, std::integral_constant<int, 1>{}, std::integral_constant<int, 4>{});
    return form.channels == 3 ? f(uint16_t{}, std::integral_constant<int, 0>{}, std::integral_constant<int, 3>{})
                              : f(uint16_t{}, std::integral_constant<int, 0>{}, std::integral_constant<int, 4>{});
}

} // namespace HWY_NAMESPACE
} // namespace hsvscale::colour::vector_kernels
HWY_AFTER_NAMESPACE();
#endif
#endif
