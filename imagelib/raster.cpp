// The raw raster codec (see raster.h for the layout). Each loop is written for
// one sample width and channel count, given as template arguments, so that
// the compiler unrolls and vectorises it; the public functions choose one.
#include "imagelib/raster.h"

#include <algorithm>

namespace hsvscale::imagelib {

namespace {

template <int bytes>
inline pixval load(const unsigned char *at) {
    return raster_load(at, bytes);
}

template <int bytes>
inline void store(unsigned char *at, pixval sample) {
    raster_store(at, bytes, sample);
}

// Samples are checked a block at a time: the largest of a block is a plain
// reduction the compiler vectorises, and only a block holding a sample above
// maxval is searched for it.
constexpr size_t check_block = 256;

template <int bytes>
size_t first_above(const unsigned char *samples, size_t count, pixval maxval) {
    for (size_t start = 0; start < count; start += check_block) {
        const size_t end = std::min(count, start + check_block);
        pixval largest = 0;
        for (size_t i = start; i < end; ++i)
            largest = std::max(largest, load<bytes>(samples + bytes * i));
        if (largest > maxval)
            for (size_t i = start;; ++i)
                if (load<bytes>(samples + bytes * i) > maxval)
                    return i;
    }
    return count;
}

template <int bytes, int channels>
void decode(const unsigned char *__restrict in, pixel *__restrict out, pixval *__restrict alpha, size_t pixels) {
    constexpr size_t step = static_cast<size_t>(bytes) * channels;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char *p = in + step * i;
        if (channels < 3) {
            const pixval s = load<bytes>(p);
            out[i] = pixel{s, s, s};
        } else {
            out[i] = pixel{load<bytes>(p), load<bytes>(p + bytes), load<bytes>(p + 2 * bytes)};
        }
    }
    if (alpha != nullptr && (channels == 2 || channels == 4))
        for (size_t i = 0; i < pixels; ++i)
            alpha[i] = load<bytes>(in + step * i + (channels - 1) * bytes);
}

template <int bytes>
void decode_width(const unsigned char *in, int channels, pixel *out, pixval *alpha, size_t pixels) {
    switch (channels) {
    case 1: decode<bytes, 1>(in, out, alpha, pixels); break;
    case 2: decode<bytes, 2>(in, out, alpha, pixels); break;
    case 3: decode<bytes, 3>(in, out, alpha, pixels); break;
    default: decode<bytes, 4>(in, out, alpha, pixels); break;
    }
}

template <int bytes, bool with_alpha>
void encode(const pixel *__restrict in, const pixval *__restrict alpha, unsigned char *__restrict out,
            size_t pixels) {
    constexpr size_t step = static_cast<size_t>(bytes) * (with_alpha ? 4 : 3);
    for (size_t i = 0; i < pixels; ++i) {
        unsigned char *p = out + step * i;
        store<bytes>(p, in[i].r);
        store<bytes>(p + bytes, in[i].g);
        store<bytes>(p + 2 * bytes, in[i].b);
        if (with_alpha)
            store<bytes>(p + 3 * bytes, alpha[i]);
    }
}

// A sample is moved as its bytes: no byte order is involved.
template <int bytes>
inline void copy_sample(unsigned char *to, const unsigned char *from) {
    to[0] = from[0];
    if (bytes == 2)
        to[1] = from[1];
}

template <int bytes, int from, int to>
void convert(const unsigned char *__restrict in, unsigned char *__restrict out, pixval maxval, size_t pixels) {
    constexpr bool grey = from < 3, has_alpha = from == 2 || from == 4;
    unsigned char opaque[2];
    store<bytes>(opaque, maxval);
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char *p = in + static_cast<size_t>(bytes * from) * i;
        unsigned char *q = out + static_cast<size_t>(bytes * to) * i;
        for (int k = 0; k < 3; ++k)
            copy_sample<bytes>(q + bytes * k, p + (grey ? 0 : bytes * k));
        if (to == 4)
            copy_sample<bytes>(q + 3 * bytes, has_alpha ? p + bytes * (from - 1) : opaque);
    }
}

template <int bytes, int to>
void convert_from(const unsigned char *in, int from, unsigned char *out, pixval maxval, size_t pixels) {
    switch (from) {
    case 1: convert<bytes, 1, to>(in, out, maxval, pixels); break;
    case 2: convert<bytes, 2, to>(in, out, maxval, pixels); break;
    case 3: convert<bytes, 3, to>(in, out, maxval, pixels); break;
    default: convert<bytes, 4, to>(in, out, maxval, pixels); break;
    }
}

} // namespace

size_t raster_first_above(const unsigned char *samples, size_t count, int bytes, pixval maxval) {
    return bytes == 1 ? first_above<1>(samples, count, maxval) : first_above<2>(samples, count, maxval);
}

void raster_decode(const unsigned char *in, ppm_rawlayout layout, pixel *out, pixval *alpha, size_t pixels) {
    if (layout.bytes == 1)
        decode_width<1>(in, layout.channels, out, alpha, pixels);
    else
        decode_width<2>(in, layout.channels, out, alpha, pixels);
}

void raster_encode(const pixel *in, const pixval *alpha, int bytes, unsigned char *out, size_t pixels) {
    if (alpha != nullptr)
        bytes == 1 ? encode<1, true>(in, alpha, out, pixels) : encode<2, true>(in, alpha, out, pixels);
    else
        bytes == 1 ? encode<1, false>(in, nullptr, out, pixels) : encode<2, false>(in, nullptr, out, pixels);
}

void raster_convert(const unsigned char *in, ppm_rawlayout from, unsigned char *out, int channels, pixval maxval,
                    size_t pixels) {
    if (from.bytes == 1)
        channels == 4 ? convert_from<1, 4>(in, from.channels, out, maxval, pixels)
                      : convert_from<1, 3>(in, from.channels, out, maxval, pixels);
    else
        channels == 4 ? convert_from<2, 4>(in, from.channels, out, maxval, pixels)
                      : convert_from<2, 3>(in, from.channels, out, maxval, pixels);
}

void raster_unpack_bits(unsigned char *row, size_t pixels) {
    // From the last pixel back: pixel i's byte is written only after every
    // pixel whose bit lies in packed byte i (pixels 8i and on) has been read.
    for (size_t i = pixels; i-- > 0;)
        row[i] = ((row[i / 8] >> (7 - i % 8)) & 1) == 0 ? 1 : 0;
}

} // namespace hsvscale::imagelib
