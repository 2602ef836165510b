// The portable image formats: reading PPM (P6, P3), PGM (P5, P2) and PBM (P4, P1)
// into colour rows, writing PPM. Every rule of the formats lives in ppm.cpp.
#ifndef HSVSCALE_IMAGELIB_PPM_H
#define HSVSCALE_IMAGELIB_PPM_H

#include <cstdint>
#include <cstdio>

#include "imagelib/pm.h"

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

// Reads an image header. Fills width and height (1..ppm_max_dimension), maxval
// (1..ppm_max_maxval; 1 for a PBM) and a format code for ppm_readppmrow. Ends
// the run, saying what is wrong, on an empty input or a bad header.
void ppm_readppminit(FILE *file, int *colsP, int *rowsP, pixval *maxvalP, int *formatP);

// Fills cols pixels of the next row, grey and bitmap images promoted to colour
// (a PBM 1 is black). Ends the run, naming the row, when the input ends early,
// cannot be read or holds a sample above maxval.
void ppm_readppmrow(FILE *file, pixel *row, int cols, pixval maxval, int format);

// After an image's last row: skips whitespace, then gives false at the end of
// the input, or true when another image begins there, to be read from its
// header on. Anything else is junk that ends the run, naming the image it
// follows. Messages about any image but the first name it ("of image 3").
bool ppm_nextimage(FILE *file);

// Writes a PPM header: raw (P6) unless forceplain is non-zero.
void ppm_writeppminit(FILE *file, int cols, int rows, pixval maxval, int forceplain);

// Writes one row of samples 0..maxval in the variant chosen by forceplain. Ends
// the run on a write error.
void ppm_writeppmrow(FILE *file, const pixel *row, int cols, pixval maxval, int forceplain);

#endif
