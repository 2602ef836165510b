// The program's ordered band pipeline: an image's rows read in bands, each
// band adjusted on a thread of the pipeline's own while the calling thread
// writes the band before it and reads the next, so that reading and writing
// overlap the adjustment; bands are written in the input's order and at most
// two are held, so memory grows with the band's size and never with the
// image or the stream. Small images, and the first rows of any image, go
// row by row on the calling thread alone, as a single-threaded run does.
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

// The steps of an image's rows, over the caller's context. Only `adjust`
// ever runs on the pipeline's thread, and never at the same time as itself.
struct band_steps {
    void *context;
    // Reads row y into `row` (row_bytes long). A fault ends the run.
    void (*read_row)(void *context, unsigned char *row, int y);
    // Adjusts `count` rows from row `first`, laid one after another in
    // `rows`, in place. Gives how many of them, from the first, were
    // adjusted: fewer than count when one was refused (the context keeps why).
    int (*adjust)(void *context, unsigned char *rows, int first, int count);
    // Writes `count` adjusted rows from row `first`; null writes nothing (a
    // pre-pass that only looks at the rows). A fault ends the run.
    void (*write)(void *context, const unsigned char *rows, int first, int count);
    // Reports that row y was refused, the rows before it written, and ends
    // the run (band_run returns at once if it does not).
    void (*refused)(void *context, int y);
};

// How an image's rows are taken: the first serial_rows one at a time on the
// calling thread, the rest in bands of band_rows.
struct band_sizes {
    int serial_rows;
    int band_rows;
};

// Rows taken one at a time on the calling thread before any band: a small
// image never starts a thread.
constexpr size_t band_serial_bytes = size_t{768} << 10;
// A band holds about this much for each thread adjusting it: enough that
// handing it over costs little beside adjusting it, and little enough that
// two bands stay far below the plans' tables in memory.
constexpr size_t band_bytes_per_thread = size_t{256} << 10;

// The sizes for an image of `rows` rows of row_bytes each adjusted on
// `threads` threads: all of it serial when it is small, or when what is
// left after the serial rows would fill no more than one band (which
// could overlap nothing).
band_sizes band_sizes_for(int rows, size_t row_bytes, unsigned threads);

// The pipeline's thread and its two bands, kept from image to image of a
// run; made by band_run when an image first needs it.
struct band_pipeline;

// Runs rows 0 .. rows - 1 (row_bytes each) through the steps: the serial
// rows through `row` (row_bytes long), the rest in bands on *pipeline,
// made if null. Without memory or a thread for one, the rest go serially
// too. Gives when the last row is written, or after a refusal reported.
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
