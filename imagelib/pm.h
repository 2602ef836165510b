// General operations of the image library: start-up, messages, option matching,
// input streams and row buffers. Every message goes to standard error as
// "<program>: <text>"; fatal reports never return.
#ifndef HSVSCALE_IMAGELIB_PM_H
#define HSVSCALE_IMAGELIB_PM_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace hsvscale::imagelib {

// Status of every run that ends through pm_error or pm_usage.
constexpr int pm_failure_status = 1;

// Takes the program name from argv[0] and makes sure descriptors 0..2 are open
// (a closed one would be handed to the next file opened).
void pm_init(int *argcP, char *argv[]);

// The library's own options, for a program to offer where its options stand:
// "-quiet" (no informational messages) gives non-zero; "-version" prints the
// version on standard error and ends the run with 0. Spelled in full only.
int pm_libraryoption(const char *arg);

// Standard output, for image data. Ends the run when it was closed at start
// (the image would have nowhere to go) or is a terminal.
FILE *pm_imageoutput();

// Non-zero when the stream is a terminal.
int pm_isterminal(FILE *stream);

// Non-zero when the stream is a pipe (or a FIFO): a process at its other
// end reads or writes it at the same time.
int pm_ispipe(FILE *stream);

// Text that pm_usage prints after the usage line: a summary of the options.
void pm_sethelp(const char *help);

// Non-zero when str is a leading part of keyword at least minchars long.
int pm_keymatch(const char *str, const char *keyword, int minchars);

// Reports "usage: <program> <usage>", then the help text if one was set, and
// ends the run with pm_failure_status.
[[noreturn]] void pm_usage(const char *usage);

// Reports one line and ends the run with pm_failure_status.
[[noreturn]] void pm_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Ends the run as pm_error does, after the fatal hook, for a fault whose
// message another thread has given (and whose own report did not end it).
[[noreturn]] void pm_endreported();

// One informational line on standard error, unless -quiet was given.
void pm_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A name (a file's, a directory's, an argument) as a message shows it: every
// control character as \xNN, a tab too, since a message keeps its own tabs
// (the range report's) and a name's would pass for one.
std::string pm_shownname(const char *name);

// Opens a file for reading; "-" is standard input. Ends the run, naming the file
// and the reason, when it cannot be opened.
FILE *pm_openr(const char *name);

// Ends the run when output is the very regular file that input reads (by any
// name: "-", /dev/stdin, a link) and input has bytes still to read there: the
// run would read back what it writes, without end when output appends. name is
// the input's, or null for standard input. An input already truncated by the
// shell (`f > f`) is empty and fails as such.
void pm_refuseinputasoutput(FILE *input, const char *name, FILE *output);

// Closes an input stream, standard input too.
void pm_close(FILE *stream);

// Input as the image formats read it. Every byte the readers take passes
// through these, so that an image being read for the first time of two can be
// copied aside exactly, up to its last byte and no further.
int pm_getc(FILE *stream);
void pm_ungetc(int c, FILE *stream);
size_t pm_read(void *buffer, size_t size, size_t count, FILE *stream);

// For an image that is read twice: call before its first reading, with the
// stream at the image's first byte. A seekable stream has that offset
// remembered; from any other (a pipe) every byte the first reading takes is
// copied into an anonymous temporary file (in $TMPDIR or /tmp, gone when the
// run ends), which holds one image at a time and is reused for the next. Ends
// the run when the copy cannot be made.
void pm_markimage(FILE *stream);

// After the first reading: a stream that holds the image again from its first
// byte, `stream` itself set back or the copy. The next image, if any, is then
// looked for in `stream`, where the first reading stopped.
FILE *pm_rereadimage(FILE *stream);

// Flushes an output stream; a write error (full disk, closed pipe) ends the run.
void pm_flush(FILE *stream);

// A buffer of count elements of the given size, or null when count is not
// positive, the size computation would overflow or memory is short.
void *pm_allocrow(int count, size_t size);
void pm_freerow(void *row);

// For harnesses that must survive fatal reports (the fuzzer): called after the
// message is written, before the run would end. A hook that returns does not
// stop the run from ending. Gives the hook set before, for a hook of its own
// to call in turn.
void (*pm_setfatalhook(void (*hook)()))();

} // namespace hsvscale::imagelib

#endif
