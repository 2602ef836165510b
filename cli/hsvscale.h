// The filter's run: options, the value-range pre-pass and the main pass.
#ifndef HSVSCALE_CLI_HSVSCALE_H
#define HSVSCALE_CLI_HSVSCALE_H

#include <cstdint>
#include <cstdio>

#include <hsvscale.h>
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

// A library plan and what it was made for.
struct kept_plan {
    hsvscale_plan *plan; // null: the slot is free
    pixval maxval;
    int32_t saturation, value, hue;
    bool ranged;
    hsvscale_range range;
    uint64_t last_used; // the run's count of plans asked for, when this one last served
    uint64_t made;      // the run's count of plans made, when this one was
};

// Plans a run keeps: enough for a stream that alternates a few maxvals (8-bit
// frames among 16-bit ones, say), each about 900 KiB, of which a 16-bit plan
// touches at most about 650 KiB.
constexpr int kept_plans = 4;

// What a run keeps from one image to the next. Adjusted pixels depend only on
// maxval, the settings and the range, so a plan is made only for a combination
// not among the last few used: a uniform stream of frames plans once, and one
// that alternates a few maxvals once for each. The row grows to the widest
// raw row so far.
struct run_state {
    const char *path; // the vector path every plan uses; null: the library's choice
    kept_plan plans[kept_plans];
    uint64_t plans_asked, plans_made;
    unsigned char *row; // one raw row, samples as the file holds them, alpha among them
    size_t row_bytes;
};

// The plan for an image of this maxval with these settings and range (may be
// null): one the run kept, or a new one in place of the least recently used.
// Ends the run when memory is short.
hsvscale_plan *plan_for(run_state &state, pixval maxval, const adjust_settings &settings,
                        const hsvscale_range *range);

// With HSVSCALE_EXPLAIN set and not empty, says on standard error how each
// plan the run made adjusted and why (the path and way it chose, and the
// times it measured), one line a plan with what it was made for (maxval,
// and range when normalizing), for bug reports: a plan when it gives way to
// another, the rest here, in the order they were made.
void explain_plans(const run_state &state);

// Frees what the run kept; the state is then empty again.
void release_run(run_state &state);

// Reads one image once and gives the lowest and highest value over its pixels.
// `seen` receives the header, for the second reading to check against.
hsvscale_range scan_value_range(FILE *input, image_header *seen, run_state &state);

// Reads, adjusts and writes one image row by row, each raw row adjusted in
// place: a PAM as a PAM, its alpha (if any) copied through untouched, any
// other image as a raw PPM. With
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
