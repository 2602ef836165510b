// General operations of the image library: start-up, messages, option matching,
// input streams and row buffers. Every message goes to standard error as
// "<program>: <text>"; fatal reports never return.
#ifndef HSVSCALE_IMAGELIB_PM_H
#define HSVSCALE_IMAGELIB_PM_H

#include <cstddef>
#include <cstdio>

// Status of every run that ends through pm_error or pm_usage.
constexpr int pm_failure_status = 1;

// Takes the program name from argv[0], makes sure descriptors 0..2 are open, and
// takes out the library's own options "-quiet" and "-version" (exact spelling
// only), lowering *argcP. "-version" prints the version and ends the run with 0.
// A closed standard output ends the run: the image would have nowhere to go.
void pm_init(int *argcP, char *argv[]);

// Non-zero when str is a leading part of keyword at least minchars long.
int pm_keymatch(const char *str, const char *keyword, int minchars);

// Reports "usage: <program> <usage>" and ends the run with pm_failure_status.
[[noreturn]] void pm_usage(const char *usage);

// Reports one line and ends the run with pm_failure_status.
[[noreturn]] void pm_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One informational line on standard error, unless -quiet was given.
void pm_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Opens a file for reading; "-" is standard input. Ends the run, naming the file
// and the reason, when it cannot be opened.
FILE *pm_openr(const char *name);

// Closes an input stream, standard input too.
void pm_close(FILE *stream);

// Gives a stream holding the rest of `stream` that rewind() sets back to where it
// is now: `stream` itself when it is seekable and at its start, otherwise an
// anonymous temporary copy (in $TMPDIR or /tmp, gone when the run ends), in which
// case `stream` is closed. Ends the run when the copy cannot be made.
FILE *pm_rewindable(FILE *stream);

// Flushes an output stream; a write error (full disk, closed pipe) ends the run.
void pm_flush(FILE *stream);

// A buffer of count elements of the given size, or null when count is not
// positive, the size computation would overflow or memory is short.
void *pm_allocrow(int count, size_t size);
void pm_freerow(void *row);

// For harnesses that must survive fatal reports (the fuzzer): called after the
// message is written, before the run would end. A hook that returns does not
// stop the run from ending.
void pm_setfatalhook(void (*hook)());

#endif
