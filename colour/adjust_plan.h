// The fast form of adjust_pixel for whole rows. A plan is made once for an
// image's maxval, the settings and the value range, and then adjusts rows of
// samples as they lie in memory (bytes, or 16-bit words in either byte order;
// grey or colour, with or without alpha), giving adjust_pixel's result for
// every input on every path. The program and the public library both adjust
// through adjust_plan_row (the library takes small images straight through
// adjust_pixel).
// Hot path: bench/adjust_bench.cpp and bench/run_bench.py measure it.
#ifndef HSVSCALE_COLOUR_ADJUST_PLAN_H
#define HSVSCALE_COLOUR_ADJUST_PLAN_H

#include <cstddef>
#include <cstdint>

#include "colour/hsv.h"

namespace hsvscale::colour {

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
    bool known;     // the name is a path of this build, or of another processor's build
    bool available; // and this processor has it: `path` is set
    adjust_path path;
};
adjust_path_choice adjust_path_named(const char *name);

// The names of the paths this processor has, fastest first, into names (at
// most room of them); gives how many there are.
size_t adjust_path_names(const char **names, size_t room);

const char *adjust_path_name(adjust_path path);

// Largest maxval a plan takes: two bytes a sample.
constexpr uint32_t adjust_max_maxval = 65535;

// How a row's samples lie in memory: `channels` samples a pixel (1..4), each
// of `bytes` bytes (1, or 2 in the order `big_endian` gives: most significant
// first as image files hold them, else least significant first). With 3 or 4
// channels, red, green and blue are the samples at those places; with 1 or
// 2, the first sample is grey. Any other sample (alpha) is never touched.
struct adjust_layout {
    uint8_t channels;
    uint8_t red, green, blue;
    uint8_t bytes;
    bool big_endian;
};

// True for a layout adjust_plan_row takes: channels 1..4, bytes 1 or 2, and
// for colour three distinct places inside the pixel.
bool adjust_layout_valid(const adjust_layout &layout);

// Bytes a pixel of the layout takes.
inline size_t adjust_pixel_bytes(const adjust_layout &layout) {
    return size_t{layout.channels} * layout.bytes;
}

// Why a plan was not made.
enum class adjust_refusal : uint8_t {
    none,
    bad_maxval,  // maxval outside 1..adjust_max_maxval
    bad_percent, // a percentage below 0
    bad_range,   // min above max, or either outside 0..full of the unit
    bad_hue,     // a hue rotation outside 0..turn - 1 of the unit
    bad_path,    // not a path this processor has
    no_memory,
};

// What a plan is made for: samples 0..maxval and the settings as
// adjust_pixel takes them. With `fine`, the plan gives
// adjust_pixel<millionths_unit>'s results, and range and hue_rotation are in
// millionths; the vector paths compute it with their fine kernels (the
// portable path with the portable fine kernel), through the memo as the
// thousandths do.
struct adjust_parameters {
    uint32_t maxval;
    int32_t saturation, value; // percent, 0 or more
    const value_range *range;  // in the unit; null: no stretch
    int32_t hue_rotation;      // in the unit of a degree, 0..turn - 1 (hue_rotation_of_degrees)
    bool fine = false;         // millionths; false: thousandths
};

// A plan for the parameters on the given path. Null when the arguments are
// outside those limits or memory is short, with the reason in *why (if not null).
adjust_plan *adjust_plan_make(const adjust_parameters &parameters, adjust_path path, adjust_refusal *why = nullptr);

// A clock the caller gives a plan to time kernels with: now(context) counts
// nanoseconds from any start and never goes back (a steady clock).
struct adjust_clock {
    uint64_t (*now)(void *context);
    void *context;
};

// A plan for the parameters whose kernel is chosen by measuring. It starts
// on adjust_path_best's path with that path's usual kernel; once it has
// adjusted a quarter of a million colour pixels (so never on a small image),
// it times every kernel this processor has (each vector path with either
// memo lookup and the direct stages computed or gathered, and the portable
// one) on its next rows, a few times each, with the memo held as it was
// and only the kernel's own work counted, and keeps the one of least time,
// or the first unless another is faster by more than the noise of a shared
// machine. Every kernel gives adjust_pixel's results, so only the time
// depends on the choice. With a null clock it keeps the first kernel.
adjust_plan *adjust_plan_make(const adjust_parameters &parameters, const adjust_clock &clock,
                              adjust_refusal *why = nullptr);

// A plan for the parameters that goes on measuring where `like` stands: the
// frames of a video, each with a range of its own, need tables of their own,
// but the colour pixels met, the trials made and a choice settled on carry
// over. A forced `like` gives a plan forced to its path; one made for
// another maxval, a plan that measures anew with its clock.
adjust_plan *adjust_plan_make_like(const adjust_parameters &parameters, const adjust_plan &like,
                                   adjust_refusal *why = nullptr);

// One line for bug reports: the kernel the plan runs and why (forced, the
// default, or measured with the times), into text, at most room bytes with
// the terminating 0. Gives the length of the whole line, as snprintf does.
size_t adjust_plan_describe(const adjust_plan *plan, char *text, size_t room);

void adjust_plan_free(adjust_plan *plan);

// The maxval a plan was made for.
uint32_t adjust_plan_maxval(const adjust_plan *plan);

// Memory a plan's memo will touch as colours arrive: its entries for the
// plan's keys and, for a fine plan keyed by the whole colour, their keys.
// Zeroed until then; a caller about to adjust many pixels may have its pages
// made at once (see lib/). Gives how many spans of the two it filled.
struct adjust_span {
    void *start;
    size_t bytes;
};
size_t adjust_plan_memo_spans(adjust_plan *plan, adjust_span spans[2]);

// adjust_pixel over `pixels` pixels laid out as `layout` (which must be
// valid, with samples wide enough for the plan's maxval: 2 bytes above 255),
// from `in` into `out`: either `in` itself (in place) or memory that
// does not overlap it. Samples other than colour or grey are copied as they
// are. Gives `pixels` when done; when a colour or grey sample is above the
// plan's maxval, gives that pixel's index instead and leaves `out` untouched.
// Rows may be of any length and come from any number of images.
size_t adjust_plan_row(adjust_plan *plan, const adjust_layout &layout, const void *in, void *out, size_t pixels);

// The same over interleaved 32-bit r, g, b samples in place, which must be
// 0..maxval (not checked): for the tests and benchmarks that compare paths
// sample by sample.
void adjust_plan_samples(adjust_plan *plan, uint32_t *samples, size_t pixels);

// Over `pixels` pixels laid out as `layout`: the index of the first pixel
// with a colour or grey sample above maxval, or `pixels` when there is none.
size_t adjust_first_above(const adjust_layout &layout, const void *row, size_t pixels, uint32_t maxval);

// A pixel's value is the thousandths of its largest colour sample (grey: its
// sample), so an image's value range comes from the lowest and highest such
// sample. Lowers *lowest and raises *highest over `pixels` pixels laid out as
// `layout`; start them at maxval and 0.
void adjust_largest_sample_extremes(const adjust_layout &layout, const void *row, size_t pixels, uint32_t *lowest,
                                    uint32_t *highest);

// The value range of samples whose extremes are lowest and highest (as
// adjust_largest_sample_extremes gives them) at maxval.
value_range adjust_range_of(uint32_t lowest, uint32_t highest, uint32_t maxval);

} // namespace hsvscale::colour

#endif
