// The plan behind adjust_plan.h: its tables, the kernel it runs and the
// measuring that chooses that kernel. Not part of the contract; colour/'s own
// files and the tests and benchmarks that compare kernels use it.
#ifndef HSVSCALE_COLOUR_PLAN_H
#define HSVSCALE_COLOUR_PLAN_H

#include <cstddef>
#include <cstdint>

#include "colour/adjust_plan.h"
#include "colour/kernels/kernels.h"

namespace hsvscale::colour {

// A kernel: a path with a choice of memo lookup and of direct stages. Every
// kernel gives adjust_pixel's results; only their times differ.
struct adjust_kernel {
    int path;             // adjust_path::index
    bool plain_lookup;    // the memo looked up with plain loads, not the path's vector lookup
    bool computed_stages; // the direct arithmetic computes scaling and stretch instead of gathering them
};

inline bool same_kernel(const adjust_kernel &a, const adjust_kernel &b) {
    return a.path == b.path && a.plain_lookup == b.plain_lookup && a.computed_stages == b.computed_stages;
}

// Measuring the kernels a plan may run (see adjust_plan_make with a clock).
// Colour pixels adjusted before the timing starts: the memo fills first, and
// a small image is never timed.
constexpr uint64_t adjust_measure_after = uint64_t{1} << 18;
// Pixels of colour each kernel is timed on in a trial (one row at least), and
// trials of each: the least time of them counts.
constexpr uint64_t adjust_trial_pixels = 4096;
// Pixels timed at a time in a trial (and so copied at a time into another
// row): a reading of a steady clock took about 26 ns here, a tenth of a
// block's direct arithmetic, and would weigh as much against the noise.
constexpr size_t adjust_timed_pixels = 4 * adjust_block;
constexpr int adjust_trial_rounds = 3;
// The default stays unless another kernel is faster by more than this.
constexpr uint64_t adjust_noise_percent = 3;
// Kernels there can be: 4 on each vector path, and the portable one.
constexpr size_t adjust_most_kernels = 32;

enum class adjust_measuring : uint8_t {
    forced,   // the caller named the path: it runs its usual kernel
    no_clock, // nothing to measure with: the default
    waiting,  // the default, until adjust_measure_after pixels
    timing,   // each kernel in turn
    done,     // the choice is made
};

struct adjust_measure {
    adjust_clock clock;
    adjust_measuring state;
    uint64_t after, trial_pixels; // adjust_measure_after and adjust_trial_pixels, unless a test changes them
    uint64_t seen;                // colour pixels adjusted while waiting
    size_t count, at;             // kernels, and the one being timed
    int round;
    uint64_t trial_time, trial_done;              // of the trial under way
    adjust_kernel kernels[adjust_most_kernels];   // the default first
    // Least time a pixel of each, in thousandths of the clock's unit; 0: none yet.
    uint64_t least[adjust_most_kernels];
    size_t chosen;  // the kernel taken when done
    size_t fastest; // and the one it was compared with (the default: none faster)
    // Whether the memo is in use through the trials: as it was when they
    // began, and held so, that every kernel is timed alike. Without it no
    // lookup is timed, and the path and stages chosen keep the path's usual
    // lookup (lookups with plain loads, within the noise of the others
    // there, run four times slower on a photograph with AVX-512).
    bool memo_in_trials;
};

struct adjust_plan {
    adjust_tables tables;
    adjust_kernel_code code; // the chosen kernel's functions
    adjust_kernel chosen;
    adjust_measure measure;
    uint8_t grey_bytes[256]; // grey sample -> adjusted grey sample, for maxval up to 255
    bool use_memo;
    // The chosen path's adjust_target::byte_memo_rest_quarters (the portable
    // path's adjust_byte_memo_rest_quarters).
    uint8_t byte_memo_rest_quarters;
    // Fewer than one lookup in adjust_rare_miss_share missed in the last
    // row: a vector of lookups without a miss then skips listing none,
    // which pays only while such vectors are the rule (a branch on it is
    // mispredicted where misses are common).
    bool misses_rare;
    int rest_rows;
    uint32_t row_lookups, row_misses;
};

// Makes the plan run the kernel (of a path this processor has).
void adjust_plan_take(adjust_plan &plan, const adjust_kernel &kernel);
// Whether index is a path this processor runs.
bool adjust_path_runs(int index);
// Whether index is the portable path.
bool adjust_path_portable(int index);
// The paths there are, the portable one last (index adjust_path_count() - 1).
int adjust_path_count();
// A path's usual kernel: the lookup and stages that suit its instructions,
// for keys of this kind.
adjust_kernel adjust_usual_kernel(int index, adjust_keys keys);
// Sets the plan (made on adjust_path_best) to measure with the clock.
void adjust_measure_start(adjust_plan &plan, const adjust_clock &clock);
// After a row of `pixels` colour pixels, which took `took` of the clock's
// unit while timing, and after next_row has set the memo for the next row
// (the timing starts at a row that uses it): the next kernel, or the choice.
void adjust_measure_row(adjust_plan &plan, uint64_t pixels, uint64_t took);

} // namespace hsvscale::colour

#endif
