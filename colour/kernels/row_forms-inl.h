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

#include <algorithm>
#include <cstring>
#include <type_traits>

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

#if HWY_ARCH_X86
// Internal linkage: the tables are static members and locals of templates, which would otherwise be
// unique globals of the archive, one per target.
namespace {
// 8-bit rows with red, green and blue first, as most have them, moved
// between the row and the lanes by whole-vector loads and stores and byte
// shuffles, which cost far less than taking the samples apart one by one.
// Shuffles stay within 128-bit blocks, so three-byte pixels are first
// spread four to a block by moving 32-bit lanes (lane j of the spread
// vector is lane 3 (j / 4) + min(j % 4, 2) of the loaded one), and packed
// together again (lane j of the stored vector is lane 4 (j / 3) + j % 3 of
// the shuffled one, in its first three quarters; the rest is spare).
template <size_t lanes>
struct byte_row_moves {
    int32_t spread[lanes], pack[lanes];
};

template <size_t lanes>
constexpr byte_row_moves<lanes> byte_row_moves_of() {
    byte_row_moves<lanes> moves{};
    for (size_t j = 0; j < lanes; ++j) {
        moves.spread[j] = static_cast<int32_t>(j / 4 * 3 + std::min<size_t>(j % 4, 2));
        moves.pack[j] = static_cast<int32_t>(j < lanes / 4 * 3 ? j / 3 * 4 + j % 3 : j);
    }
    return moves;
}

// Per block: the byte of the (spread) pixels each lane's sample comes from,
// in its low byte (0x80 makes the others 0); and where the adjusted pixels'
// bytes, joined in each lane as r | g << 8 | b << 16, go in a block of
// three-byte pixels.
template <int channels>
constexpr uint8_t byte_sample_take(int sample, int byte) {
    return byte % 4 == 0 ? static_cast<uint8_t>(channels * (byte / 4) + sample) : uint8_t{0x80};
}
template <int channels, int sample>
struct byte_samples {
    static constexpr uint8_t take[16] = {
        byte_sample_take<channels>(sample, 0),  byte_sample_take<channels>(sample, 1),
        byte_sample_take<channels>(sample, 2),  byte_sample_take<channels>(sample, 3),
        byte_sample_take<channels>(sample, 4),  byte_sample_take<channels>(sample, 5),
        byte_sample_take<channels>(sample, 6),  byte_sample_take<channels>(sample, 7),
        byte_sample_take<channels>(sample, 8),  byte_sample_take<channels>(sample, 9),
        byte_sample_take<channels>(sample, 10), byte_sample_take<channels>(sample, 11),
        byte_sample_take<channels>(sample, 12), byte_sample_take<channels>(sample, 13),
        byte_sample_take<channels>(sample, 14), byte_sample_take<channels>(sample, 15)};
};
constexpr uint8_t three_byte_places[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};

// `vectors` vectors of pixels from row, whose whole loads and stores all stay
// inside it, their colours changed by colours(r, g, b) (32-bit lanes) in
// place, or given back by it joined as below, and alpha kept. Each vector is loaded before the one before it is stored,
// since with three-byte pixels that store reaches into it.
template <int channels, typename Colours>
HWY_INLINE void byte_row_pass(uint8_t *row, size_t vectors, Colours colours) {
    const DU du;
    const hn::Repartition<uint8_t, DU> d8;
    constexpr size_t lanes = hn::MaxLanes(DU());
    constexpr size_t step = channels * lanes;
    static constexpr byte_row_moves<lanes> moves = byte_row_moves_of<lanes>();
    const auto spread = hn::SetTableIndices(du, moves.spread);
    const auto pack = hn::SetTableIndices(du, moves.pack);
    const auto take_r = hn::LoadDup128(d8, byte_samples<channels, 0>::take);
    const auto take_g = hn::LoadDup128(d8, byte_samples<channels, 1>::take);
    const auto take_b = hn::LoadDup128(d8, byte_samples<channels, 2>::take);
    const auto places = hn::LoadDup128(d8, three_byte_places);
    const VU alpha = hn::Set(du, 0xff000000u);
    auto next = hn::LoadU(d8, row);
    for (size_t i = 0; i < vectors; ++i) {
        const auto in = next;
        if (i + 1 < vectors)
            next = hn::LoadU(d8, row + (i + 1) * step);
        const auto pixels = channels == 3 ? hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(du, in), spread)) : in;
        VU r = hn::BitCast(du, hn::TableLookupBytesOr0(pixels, take_r));
        VU g = hn::BitCast(du, hn::TableLookupBytesOr0(pixels, take_g));
        VU b = hn::BitCast(du, hn::TableLookupBytesOr0(pixels, take_b));
        VU joined;
        if constexpr (std::is_void_v<decltype(colours(r, g, b))>) {
            colours(r, g, b);
            joined = hn::Or(hn::Or(r, hn::ShiftLeft<8>(g)), hn::ShiftLeft<16>(b));
        } else {
            joined = colours(r, g, b);
        }
        VU out;
        if (channels == 3)
            out = hn::TableLookupLanes(hn::BitCast(du, hn::TableLookupBytesOr0(hn::BitCast(d8, joined), places)), pack);
        else
            out = hn::Or(hn::And(hn::BitCast(du, in), alpha), joined);
        hn::StoreU(hn::BitCast(d8, out), d8, row + i * step);
    }
}

// colours over count pixels of an 8-bit row, red, green and blue first.
template <int channels, typename Colours>
HWY_INLINE void over_byte_row(uint8_t *row, size_t count, Colours colours) {
    constexpr size_t lanes = hn::MaxLanes(DU());
    constexpr size_t step = channels * lanes; // bytes of a vector's pixels
    constexpr size_t load_bytes = 4 * lanes;  // bytes a whole vector loads and stores
    const size_t row_bytes = count * channels;
    // Vectors whose loads and stores stay inside the row.
    const size_t vectors = row_bytes >= load_bytes ? (row_bytes - load_bytes) / step + 1 : 0;
    if (vectors > 0) {
        // A three-byte row's last whole store reaches a quarter of a vector
        // into the pixels after it: kept aside meanwhile.
        uint8_t after[load_bytes - step + 1];
        std::memcpy(after, row + vectors * step, load_bytes - step);
        byte_row_pass<channels>(row, vectors, colours);
        std::memcpy(row + vectors * step, after, load_bytes - step);
    }
    // The rest, fewer than load_bytes / channels pixels (at most two
    // vectors), through a copy whose spare pixels are black, a valid colour.
    const size_t done = vectors * lanes;
    if (done < count) {
        const size_t rest = count - done;
        const size_t rest_vectors = (rest + lanes - 1) / lanes;
        alignas(64) uint8_t tail[2 * load_bytes];
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, row + done * channels, rest * channels);
        byte_row_pass<channels>(tail, rest_vectors, colours);
        std::memcpy(row + done * channels, tail, rest * channels);
    }
}

// Whether a row is one over_byte_row takes.
HWY_INLINE bool byte_row_form(const adjust_form &form) {
    return form.bytes == 1 && form.red == 0 && form.green == 1 && form.blue == 2;
}
} // namespace
#endif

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
