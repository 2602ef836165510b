// The filter's run: options, the value-range pre-pass and the main pass.
#ifndef HSVSCALE_CLI_HSVSCALE_H
#define HSVSCALE_CLI_HSVSCALE_H

#include <cstdint>
#include <cstdio>

#include "colour/hsv.h"
#include "imagelib/ppm.h"

// The run's settings from the command line.
struct adjust_settings {
    int32_t saturation; // percent, 0 or more once the options are read
    int32_t value;      // percent, 0 or more once the options are read
    bool normalize;
    const char *input_name; // null for standard input
};

// What an image header said; the two readings of one input must agree.
struct image_header {
    int cols, rows;
    pixval maxval;
    int format;
};

extern const char *const usage_text;

// The leading integer of text with atoi's meaning (0 when there is none), but
// saturating at the 32-bit limits, plus 100, again saturating: a percentage.
int32_t percent_argument(const char *text);

// Initialises the library and reads the options; a bad option or a missing
// value ends the run with the usage report. Percentages below 0 become 0.
adjust_settings parse_options(int *argcP, char *argv[]);

// Reads the whole image once and gives the lowest and highest value over its
// pixels, reports them and sets the input back to its start. `seen` receives
// the header, for the main pass to check against.
value_range scan_value_range(FILE *input, image_header *seen);

// Reads, adjusts and writes the image row by row. With `expected`, the header
// must match it. Ends the run through the library on any failure.
void main_pass(FILE *input, FILE *output, const adjust_settings &settings,
               const value_range *range, const image_header *expected);

// The whole run; returns the exit status.
int hsvscale_main(int argc, char *argv[]);

#endif
