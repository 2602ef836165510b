// The filter's run: options, the value-range pre-pass and the main pass.
#ifndef HSVSCALE_CLI_HSVSCALE_H
#define HSVSCALE_CLI_HSVSCALE_H

#include <cstdint>
#include <cstdio>

#include <hsvscale.h>
#include "cli/bands.h"
#include "imagelib/ppm.h"

namespace hsvscale::cli {

// The program is written in the image library's terms.
using namespace hsvscale::imagelib;

// The run's settings from the command line.
struct adjust_settings {
    int32_t saturation; // percent, 0 or more once the options are read
    int32_t value;      // percent, 0 or more once the options are read
    bool normalize;
    const char *input_name; // null for standard input
    int32_t hue;            // degrees of rotation, any (atoi's meaning, saturating); 0: none
    size_t threads = 0;     // as the library's setting: 0 or 1 the calling thread alone, as before
    bool fine = false;      // the millionths arithmetic, and its range report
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

// The leading integer of text with atoi's meaning (0 when there is none),
// saturating at the 32-bit limits.
int32_t integer_argument(const char *text);

// Initialises the library and reads the options; a bad option or a missing
// value ends the run with the usage report. Percentages below 0 become 0.
adjust_settings parse_options(int *argcP, char *argv[]);

// The plan the last image went through and what for, to explain it.
struct plan_in_use {
    hsvscale_plan *plan; // null before the first image
    pixval maxval;
    bool ranged;
    hsvscale_range range;
};

// What a run keeps from one image to the next: the library's set of plans
// (a uniform stream of frames plans once, one that alternates a few maxvals
// once for each, and -normalize gives one plan each new range), and the
// row, which grows to the widest raw row so far.
struct run_state {
    const char *path; // the vector path every plan uses; null: the library's choice
    hsvscale_plans *plans;        // the calling thread's
    hsvscale_plans *helper_plans; // the pipeline thread's
    plan_in_use in_use;
    unsigned char *row; // one raw row, samples as the file holds them, alpha among them
    size_t row_bytes;
    unsigned threads;        // the settings' threads as the library runs them; 0 until the stream starts
    unsigned pipes;          // of the standard input and output, those that are pipes
    band_pipeline *bands;    // for more than one: made by the first image large enough
};

// The calling thread's plan for an image of this maxval with these settings
// and range (may be null), from the run's set, on `threads` threads, the
// calling thread's among them. Ends the run when memory is short.
hsvscale_plan *plan_for(run_state &state, pixval maxval, const adjust_settings &settings,
                        const hsvscale_range *range, size_t threads = 1);

// With HSVSCALE_EXPLAIN set and not empty, says on standard error how the
// plan the images went through adjusted and why (the path and way it chose,
// and the times it measured), with what it was made for (maxval, and range
// when normalizing), for bug reports: one line each time the run moves on to
// another plan or range, and one as it ends.
void explain_plans(const run_state &state);

// Frees what the run kept; the state is then empty again.
void release_run(run_state &state);

// Reads one image once and gives the lowest and highest value over its pixels
// (thousandths, or millionths when fine), its bands taken in turn by the
// run's two threads when it has more than one. `seen` receives the header,
// for the second reading to check against.
hsvscale_range scan_value_range(FILE *input, image_header *seen, run_state &state, bool fine = false);

// Reads, adjusts and writes one image in bands of rows (cli/bands.h), each
// raw row adjusted in place: a PAM as a PAM, its alpha (if any) copied
// through untouched, any other image as a raw PPM. On more than one thread,
// a large image's bands are taken in turn by the calling thread and the
// pipeline's, each reading, adjusting (on half the run's threads) and
// writing its own while the other does the same with the next. With
// `expected`, the header must match it. Ends the run through the library on
// any failure.
void main_pass(FILE *input, FILE *output, const adjust_settings &settings, const hsvscale_range *range,
               const image_header *expected, run_state &state);

// Adjusts every image of the input onto the output, each flushed once written
// whole. Ends the run through the library on any failure, leaving what it
// kept in `state` for release_run.
void adjust_stream(FILE *input, FILE *output, const adjust_settings &settings, run_state &state);

// The whole run; returns the exit status.
int hsvscale_main(int argc, char *argv[]);

} // namespace hsvscale::cli

#endif
