// The fast form of adjust_pixel for whole rows. A plan is made once for an
// image's maxval, the settings and the value range, and then adjusts rows of
// interleaved r, g, b 32-bit samples in place, giving adjust_pixel's result for
// every input on every path.
// Hot path: bench/adjust_bench.cpp and bench/run_bench.py measure it.
#ifndef HSVSCALE_COLOUR_ADJUST_PLAN_H
#define HSVSCALE_COLOUR_ADJUST_PLAN_H

#include <cstddef>
#include <cstdint>

#include "colour/hsv.h"

struct adjust_plan;

// Which vector instructions a plan uses: one of the paths this processor
// has, named as in adjust_path_names ("avx2", "neon", "portable", ...).
struct adjust_path {
    int index;
};

// The fastest path this processor has.
adjust_path adjust_path_best();

// What a path name means on this processor.
struct adjust_path_choice {
    bool known;     // the name is a path of this build
    bool available; // and this processor has it: `path` is set
    adjust_path path;
};
adjust_path_choice adjust_path_named(const char *name);

// The names of the paths this processor has, fastest first, into names (at
// most room of them); gives how many there are.
size_t adjust_path_names(const char **names, size_t room);

const char *adjust_path_name(adjust_path path);

// A plan for samples 0..maxval (1..65535) and the settings as adjust_pixel
// takes them (range may be null), on the given path; null when memory is short.
adjust_plan *adjust_plan_make(uint32_t maxval, int32_t saturation, int32_t value, const value_range *range,
                              adjust_path path);

void adjust_plan_free(adjust_plan *plan);

// adjust_pixel over `pixels` pixels of three samples each (r, g, b, 0..maxval),
// in place. Rows may be of any length and come from any number of images.
void adjust_plan_row(adjust_plan *plan, uint32_t *samples, size_t pixels);

#endif
