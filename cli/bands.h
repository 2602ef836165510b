// The program's ordered band pipeline: an image's rows in bands, each band
// taken end to end by one thread, as in a relay: it reads the band when the
// band before has been read, adjusts it with its own state, and writes it
// when the band before has been written. Reading and writing stay in the
// input's order (pipes and streams work as files do), one thread's reading
// or writing overlaps the other's adjustment, and no band's bytes leave the
// core that read them. Each thread holds up to two bands (one waiting for
// its write turn while the thread reads and adjusts the next, so that the
// two need not go in step), so memory grows with the band's size and never
// with the image or the stream. Small images go on
// the calling thread alone, in bands too (each read and written in one
// call), as does every row of a run on one thread.
//
// A fault in reading or writing ends the run through the image library's
// fatal report, on whichever thread met it; band_fault_finish, called from
// that report, first has every band before the fault written, then the rows
// of a band being read that were read before the fault adjusted and
// written, so that the output holds what a single-threaded run would have
// written. On the pipeline's thread it then goes back to that thread's
// loop, and the calling thread ends the run (band_steps::ended), so that a
// harness's fatal hook runs on the thread that started the run.
#ifndef HSVSCALE_CLI_BANDS_H
#define HSVSCALE_CLI_BANDS_H

#include <cstddef>

namespace hsvscale::cli {

// Who reads, adjusts and writes a band: the calling thread, or the
// pipeline's thread. Each has state of its own in the caller's context (a
// plan is one thread's at a time).
enum band_worker : unsigned { band_caller = 0, band_helper = 1 };

// The steps of an image's rows, over the caller's context. `read` and
// `write` run on either thread, one call at a time and in the rows' order;
// `adjust` on either, with that thread's worker; `refused` and `ended` on
// the calling thread only.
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
    // Ends the run after a fault reported on the pipeline's thread, its
    // message given and its rows written (band_run returns at once if it
    // does not).
    void (*ended)(void *context);
};

// How an image's rows are taken: the first serial_rows on the calling thread
// alone (all of a small image, none of a larger one), the rest with the
// pipeline's thread; both in bands of band_rows.
// A thread waiting for the other gives up its processor now and then
// (sched_yield) only when give_way is set: when another process, such as a
// pipe's other end, may need it.
struct band_sizes {
    int serial_rows;
    int band_rows;
    bool give_way = false;
};

// An image of no more than this and a band goes on the calling thread alone:
// a small image never starts a thread.
constexpr size_t band_serial_bytes = size_t{768} << 10;
// A band shared out holds about this much for each thread of the run: a
// thread reads, adjusts and writes it whole, so it is large enough that
// passing the turns costs little beside it (a wake-up is dear on a virtual
// machine), and small enough to stay in the second-level cache from its
// reading to its writing, beside the plan's tables.
constexpr size_t band_bytes_per_thread = size_t{128} << 10;
// A band on one thread: read, adjusted and written while it is still in
// cache, beside the plan's memo and tables (every pixel distinct on one
// thread: 75 ms in bands of 256 KiB, 71 in bands of a row or of 32 KiB).
constexpr size_t band_bytes_alone = size_t{32} << 10;

// The sizes for an image of `rows` rows of row_bytes each adjusted on
// `threads` threads: all of it serial on one thread and when it is small,
// no larger than band_serial_bytes and a band (which could overlap little).
band_sizes band_sizes_for(int rows, size_t row_bytes, unsigned threads);

// The pipeline's bands (one a thread), kept from image to image of a run,
// and its thread, started when an image first goes past its serial rows;
// made by band_run when an image first needs it.
struct band_pipeline;

// Runs rows 0 .. rows - 1 (row_bytes each) through the steps: the serial
// rows on the calling thread, the rest with the pipeline's thread. Without
// memory for the bands, every row goes through `row` (row_bytes long) one at
// a time; without a thread, on the calling thread alone. Gives when the last
// row is written, or after a refusal or a fault reported.
void band_run(band_pipeline *&pipeline, const band_steps &steps, int rows, size_t row_bytes,
              const band_sizes &sizes, unsigned char *row);

// Ends the pipeline's thread and frees it and its bands; null is ignored.
void band_release(band_pipeline *pipeline);

// For the image library's fatal report, on the thread that met the fault
// in a band_run under way (if any): when it was reading, has every band
// before it written, then adjusts and writes the rows read before the
// fault; when writing, writes no more. No band after the fault is written.
// On the calling thread it waits for the pipeline's thread to be idle and
// returns, so that the run ends with nothing under way; on the pipeline's
// thread it never returns (the calling thread ends the run). A fault met
// while finishing (the disk full) ends it there.
void band_fault_finish();

} // namespace hsvscale::cli

#endif
