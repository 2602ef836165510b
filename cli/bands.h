// The program's ordered band pipeline: an image's rows read in bands, each
// band adjusted in pieces on a thread of the pipeline's own while the calling
// thread writes the band before it and reads the next, then takes pieces of
// the band too, so that both threads stay busy whichever of reading and
// writing or adjusting takes longer; bands are written in the input's order
// and at most three are held, so memory grows with the band's size and never
// with the image or the stream. Small images go on the calling thread alone,
// in bands too (each read and written in one call), as does every row of a
// run on one thread.
//
// Every step but the adjustment runs on the calling thread, so a fault in
// reading or writing ends the run there as it always has (through the image
// library's fatal report); band_fault_finish, called from that report, first
// adjusts and writes every row read before the fault, so that the output
// holds what a single-threaded run would have written.
#ifndef HSVSCALE_CLI_BANDS_H
#define HSVSCALE_CLI_BANDS_H

#include <cstddef>

namespace hsvscale::cli {

// Who adjusts: the calling thread, or the pipeline's thread. Each has
// state of its own in the caller's context (a plan is one thread's at a time).
enum band_worker : unsigned { band_caller = 0, band_helper = 1 };

// The steps of an image's rows, over the caller's context. Only `adjust`
// ever runs on the pipeline's thread, and never twice at once for one worker.
struct band_steps {
    void *context;
    // Reads `count` rows from row `first`, one after another into `rows`
    // (row_bytes each). *done counts the rows read whole so far, kept up to
    // date before a fault ends the run.
    void (*read)(void *context, unsigned char *rows, int first, int count, int *done);
    // Adjusts `count` rows from row `first`, laid one after another in
    // `rows`, in place, with the worker's own state. Gives how many of them,
    // from the first, were adjusted: fewer than count when one was refused
    // (the context keeps why, for the worker).
    int (*adjust)(void *context, band_worker worker, unsigned char *rows, int first, int count);
    // Writes `count` adjusted rows from row `first`; null writes nothing (a
    // pre-pass that only looks at the rows). A fault ends the run.
    void (*write)(void *context, const unsigned char *rows, int first, int count);
    // Reports that row y was refused, by `worker`, the rows before it
    // written, and ends the run (band_run returns at once if it does not).
    void (*refused)(void *context, band_worker worker, int y);
};

// How an image's rows are taken: the first serial_rows on the calling thread
// alone (all of a small image, none of a larger one), the rest with the
// pipeline's thread; both in bands of band_rows,
// adjusted with the pipeline's thread in pieces of piece_rows (0: a band in
// one piece).
struct band_sizes {
    int serial_rows;
    int band_rows;
    int piece_rows;
};

// An image of no more than this and a band goes on the calling thread alone:
// a small image never starts a thread.
constexpr size_t band_serial_bytes = size_t{768} << 10;
// A band holds about this much for each thread adjusting it: enough that
// handing it over costs little beside adjusting it (a wake-up is dear on a
// virtual machine), and little enough that the bands stay far below the
// plans' tables in memory, and a band in the second-level cache while it
// goes from one thread to the other (256 KiB bands on two threads ran the
// camera photograph in 33 ms, 1 MiB ones in 38).
constexpr size_t band_bytes_per_thread = size_t{128} << 10;
// A band on one thread: read, adjusted and written while it is still in
// cache, beside the plan's memo and tables (every pixel distinct on one
// thread: 75 ms in bands of 256 KiB, 71 in bands of a row or of 32 KiB).
constexpr size_t band_bytes_alone = size_t{32} << 10;
// A piece of a band, which each thread takes whole, holds about this much
// for each thread the pipeline's thread adjusts on: small enough that the
// threads end a band close together, large enough that taking one costs
// nothing beside it.
constexpr size_t band_piece_bytes = size_t{16} << 10;

// The sizes for an image of `rows` rows of row_bytes each adjusted on
// `threads` threads: all of it serial on one thread and when it is small,
// no larger than band_serial_bytes and a band (which could overlap little).
band_sizes band_sizes_for(int rows, size_t row_bytes, unsigned threads);

// The pipeline's bands, kept from image to image of a run, and its thread,
// started when an image first goes past its serial rows; made by band_run
// when an image first needs it.
struct band_pipeline;

// Runs rows 0 .. rows - 1 (row_bytes each) through the steps: the serial
// rows on the calling thread, the rest with the pipeline's thread. Without
// memory for the bands, every row goes through `row` (row_bytes long) one at
// a time; without a thread, on the calling thread alone. Gives when the last
// row is written, or after a refusal reported.
void band_run(band_pipeline *&pipeline, const band_steps &steps, int rows, size_t row_bytes,
              const band_sizes &sizes, unsigned char *row);

// Ends the pipeline's thread and frees it and its bands; null is ignored.
void band_release(band_pipeline *pipeline);

// For the image library's fatal report, on the calling thread of the
// band_run under way (if any): when the run ends in reading, adjusts and
// writes every row read before the fault; in writing, or in a refusal,
// writes no more. In both it waits for the pipeline's thread to be idle, so
// that the run ends with no adjustment under way. A fault met while
// finishing (the disk full) ends it there.
void band_fault_finish();

} // namespace hsvscale::cli

#endif
