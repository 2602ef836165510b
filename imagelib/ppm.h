// The portable image formats: reading PPM (P6, P3), PGM (P5, P2), PBM (P4, P1)
// and PAM (P7) into raw rows of samples as a raw raster holds them, or into
// colour rows (and a PAM's alpha into rows of its own); writing PPM and PAM.
// The headers' and the plain rasters' rules live in ppm.cpp, the raw rasters'
// (sample width, byte order, tuples, bit packing) in raster.cpp.
#ifndef HSVSCALE_IMAGELIB_PPM_H
#define HSVSCALE_IMAGELIB_PPM_H

#include <cstdint>
#include <cstdio>

#include "imagelib/pm.h"

namespace hsvscale::imagelib {

typedef uint32_t pixval;

// Three samples, red, green, blue, each 0..maxval.
struct pixel {
    pixval r, g, b;
};

// Largest width or height accepted: a row's pixels (width x 12 bytes) and its
// largest raw raster (width x 6 bytes) then stay below 2^31, so every size
// computed from a header is exact in any integer type the library uses.
constexpr int ppm_max_dimension = 1 << 24;
// Largest maxval of the formats: two bytes a sample.
constexpr pixval ppm_max_maxval = 65535;

// Initialises the library for a program that reads and writes images (pm_init);
// the next image read is the input's first.
void ppm_init(int *argcP, char *argv[]);

// Reads an image header, after any whitespace and comments (skipped before
// an image as between images). Fills width and height (1..ppm_max_dimension), maxval
// (1..ppm_max_maxval; 1 for a PBM) and a format code for ppm_readppmrow. Ends
// the run, saying what is wrong, on an empty input or a bad header. A PAM is
// accepted only in a tuple type whose samples are known to be colour or grey
// (see ppm.cpp); each tuple type has a format code of its own.
void ppm_readppminit(FILE *file, int *colsP, int *rowsP, pixval *maxvalP, int *formatP);

// Fills cols pixels of the next row, grey and bitmap images promoted to colour
// (a PBM 1 is black; a PAM BLACKANDWHITE image is grey, maxval white). Ends
// the run, naming the row, when the input ends early, cannot be read or holds
// a sample above maxval. A PAM's alpha samples are checked and dropped.
void ppm_readppmrow(FILE *file, pixel *row, int cols, pixval maxval, int format);

// True for the format code of a PAM image (whose output should be a PAM), and
// for one whose pixels carry an alpha sample.
bool ppm_formatispam(int format);
bool ppm_formathasalpha(int format);

// ppm_readppmrow that also fills alpharow (cols samples, or null to drop
// them): the image's own alpha for a format with alpha, maxval (opaque) for
// any other.
void ppm_readppmrowalpha(FILE *file, pixel *row, pixval *alpharow, int cols, pixval maxval, int format);

// After an image's last row: skips whitespace and comments, then gives false
// at the end of the input, or true when another image begins there, to be
// read from its header on. Anything else is junk that ends the run, naming the image it
// follows. Messages about any image but the first name it ("of image 3").
bool ppm_nextimage(FILE *file);

// How an image's samples lie once read as raw rows: `channels` samples a pixel
// (1 grey, 2 grey and alpha, 3 red, green, blue, 4 those and alpha), `bytes`
// bytes a sample (1 when maxval is at most 255, else 2, most significant
// first), as a raw raster holds them.
struct ppm_rawlayout {
    int channels;
    int bytes;
};

// The layout of raw rows of an image of this format code and maxval.
ppm_rawlayout ppm_rawlayoutof(int format, pixval maxval);

// Reads the next row as raw samples into row (cols x channels x bytes bytes,
// as ppm_rawlayoutof gives): a raw raster's bytes as they are (P6, P5, P7, in
// one read), plain rasters and bitmaps decoded into that same form (a PBM as
// grey of maxval 1, 1 white, as ppm_readppmrow promotes it). Every sample,
// alpha too, is checked against maxval. Ends the run, naming the row (and the
// column of the first sample above maxval), as ppm_readppmrow does.
void ppm_readrawrow(FILE *file, unsigned char *row, int cols, pixval maxval, int format);

// Reads the next `count` rows as ppm_readrawrow does, one after another from
// `rows` (count rows of cols x channels x bytes bytes). A raw raster's rows
// are taken in one read. *done is the number of rows read whole and checked;
// it is kept up to date before any fault ends the run, so that a fatal hook
// may look at it. The messages are those of reading the rows one at a time.
void ppm_readrawrows(FILE *file, unsigned char *rows, int cols, int count, pixval maxval, int format, int *done);

// Writes one raw row given as `channels` samples a pixel (1..4, as
// ppm_rawlayoutof gives them) of maxval's width: as a raw PPM row unless
// `pam` (grey expanded to three samples, alpha dropped), else as a PAM row of
// depth 4 (RGB_ALPHA) when `alpha`, or 3 (RGB) (grey expanded, alpha kept,
// and opaque where the row has none). This is the output the program writes
// for each kind of input. A row already in the output's form (3 samples a
// pixel, or 4 for a PAM with alpha) is written as it is, in one write. Ends
// the run on a write error.
void ppm_writerawrow(FILE *file, const unsigned char *row, int cols, pixval maxval, int channels, bool pam,
                     bool alpha);

// ppm_writerawrow for `count` rows laid one after another from `rows`: rows
// already in the output's form in one write.
void ppm_writerawrows(FILE *file, const unsigned char *rows, int cols, int count, pixval maxval, int channels,
                      bool pam, bool alpha);

// Writes a PPM header: raw (P6) unless forceplain is non-zero.
void ppm_writeppminit(FILE *file, int cols, int rows, pixval maxval, int forceplain);

// Writes one row of samples 0..maxval in the variant chosen by forceplain. Ends
// the run on a write error.
void ppm_writeppmrow(FILE *file, const pixel *row, int cols, pixval maxval, int forceplain);

// Writes a PAM header: tuple type RGB_ALPHA (depth 4) with alpha, else RGB
// (depth 3).
void ppm_writepaminit(FILE *file, int cols, int rows, pixval maxval, bool alpha);

// Writes one raw PAM row of samples 0..maxval: each pixel's colour, followed by
// its alpha sample when alpharow is not null (an image begun with alpha). Ends
// the run on a write error.
void ppm_writepamrow(FILE *file, const pixel *row, const pixval *alpharow, int cols, pixval maxval);

} // namespace hsvscale::imagelib

#endif
