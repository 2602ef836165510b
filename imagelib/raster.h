// Raw rasters in memory, as the files of every format hold them: the one
// codec that the readers and writers of ppm.cpp share, and that works on byte
// spans (never streams), so that memory buffers can use it too.
//
// A PPM or PGM raster is a PAM raster of depth 3 or 1: pixels of `channels`
// samples in a row (grey or red, green, blue, then alpha if any), each sample
// one byte when maxval is at most 255, else two, most significant first. A
// bitmap's raster (P4) is packed eight pixels a byte, most significant bit
// first, 1 black; unpacked, it is grey of maxval 1.
#ifndef HSVSCALE_IMAGELIB_RASTER_H
#define HSVSCALE_IMAGELIB_RASTER_H

#include <cstddef>
#include <cstdint>

#include "imagelib/ppm.h"

namespace hsvscale::imagelib {

// Bytes a raw sample takes at this maxval (1..ppm_max_maxval).
inline int raster_sample_bytes(pixval maxval) {
    return maxval > 255 ? 2 : 1;
}

// Bytes a raw pixel of the layout takes.
inline size_t raster_pixel_bytes(ppm_rawlayout layout) {
    return static_cast<size_t>(layout.channels) * static_cast<size_t>(layout.bytes);
}

// The one conversion between a sample's value and its bytes.
inline pixval raster_load(const unsigned char *at, int bytes) {
    return bytes == 1 ? at[0] : static_cast<pixval>(at[0] << 8 | at[1]);
}

inline void raster_store(unsigned char *at, int bytes, pixval sample) {
    if (bytes == 1) {
        at[0] = static_cast<unsigned char>(sample);
    } else {
        at[0] = static_cast<unsigned char>(sample >> 8);
        at[1] = static_cast<unsigned char>(sample);
    }
}

// The index of the first of `count` samples (of `bytes` bytes each, in the
// order they lie) above maxval, or count when there is none. Samples of one
// byte cannot exceed 255, nor of two 65535: callers may skip the check then.
size_t raster_first_above(const unsigned char *samples, size_t count, int bytes, pixval maxval);

// Raw pixels of the layout into colour pixels, grey promoted; the alpha
// samples (of a layout of 2 or 4 channels) into alpha when it is not null.
void raster_decode(const unsigned char *in, ppm_rawlayout layout, pixel *out, pixval *alpha, size_t pixels);

// Colour pixels into raw pixels of 3 samples of `bytes` bytes each, or of 4
// with alpha's sample last when alpha is not null.
void raster_encode(const pixel *in, const pixval *alpha, int bytes, unsigned char *out, size_t pixels);

// Raw pixels of layout `from` into raw pixels of `channels` (3 or 4) samples
// of the same width: grey expanded to three samples; alpha kept when both
// have it, dropped when only `from` has it, maxval (opaque) when only the
// output has it. `in` and `out` do not overlap.
void raster_convert(const unsigned char *in, ppm_rawlayout from, unsigned char *out, int channels, pixval maxval,
                    size_t pixels);

// Bytes of a packed bitmap row of `pixels` pixels.
inline size_t raster_packed_bytes(size_t pixels) {
    return (pixels + 7) / 8;
}

// In place: the packed bitmap row at the start of row (raster_packed_bytes of
// it) into one byte a pixel, grey of maxval 1 (a 0 bit, white, is 1). The
// padding bits of the last byte are ignored.
void raster_unpack_bits(unsigned char *row, size_t pixels);

} // namespace hsvscale::imagelib

#endif
