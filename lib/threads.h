// A plan's threads: its pool, each thread's own row plan (whose memo only
// that thread touches), and an image's pixels shared out among them in
// pieces of whole rows or parts of rows, in row order.
//
// The plan's own row plan (the caller's) is the one that measures its ways,
// on a clock of threads_clock; the others are made like it once it has
// settled, so the choice is made once for the plan. Until then the caller
// adjusts alone.
#ifndef HSVSCALE_LIB_THREADS_H
#define HSVSCALE_LIB_THREADS_H

#include <cstddef>
#include <cstdint>

#include "colour/adjust_plan.h"
#include "lib/pool.h"

namespace hsvscale::lib {

// A piece smaller than this is not worth handing to another thread: waking
// one costs about as much as adjusting a few thousand pixels.
constexpr uint64_t threads_piece_pixels = 16384;
// Pieces a thread takes in a call, on average: enough that a thread the
// system runs late holds back little of the call.
constexpr unsigned threads_pieces_each = 4;

struct plan_threads {
    unsigned wanted;             // threads the settings ask for: 1 .. pool_most_threads
    pool *workers;               // made when a call first shares its pixels; null before
    colour::adjust_plan **rows;  // rows[t], for threads 1 .. made - 1; null before
    unsigned made;               // threads with a row plan, the caller's included
    bool settled;                // the own row plan has settled on its way
    colour::adjust_clock steady; // what threads_clock reads
    uint64_t readings;           // of the clock, by the own row plan
};

// Threads of `wanted` (1 .. pool_most_threads), with nothing made yet, whose
// own row plan measures by `steady` (a null one: never measures).
plan_threads threads_for(unsigned wanted, const colour::adjust_clock &steady);

// The clock to make the own row plan with: `steady`, its readings counted.
// A row plan reads its clock only while it times its ways, so rows adjusted
// without a reading after some with one show that it has settled. The
// threads must stay where they are while a row plan holds it.
colour::adjust_clock threads_clock(plan_threads &threads);

// An image's rows as the row call takes them.
struct image_rows {
    const uint8_t *in;
    uint8_t *out;
    ptrdiff_t in_stride, out_stride;
    uint32_t width, height;
    colour::adjust_layout layout;
};

// Where a refused pixel lies.
struct refused_pixel {
    uint32_t row, column;
};

// Adjusts every row through `own` (the plan's row plan, made for
// `parameters`) and the threads' row plans, which are made like it once it
// has settled: `named` when its path was named, or with no clock to measure
// by, it is settled from the start. Pieces of the image
// go to the threads in row order; what cannot be made (a thread, memory)
// leaves fewer threads, never a failure. Gives true when every pixel was
// adjusted; false at a colour or grey sample above maxval, with the first
// such pixel in *refused. Rows or pieces after it may have been adjusted too.
bool threads_adjust(plan_threads &threads, colour::adjust_plan &own, const colour::adjust_parameters &parameters,
                    bool named, const image_rows &image, refused_pixel *refused);

// Frees the threads' row plans, to be made again like the own one: its
// tables were made again (a new range).
void threads_forget_rows(plan_threads &threads);

// Frees the pool and the row plans.
void threads_free(plan_threads &threads);

} // namespace hsvscale::lib

#endif
