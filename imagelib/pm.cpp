// General library operations: the one place that writes messages, ends runs and
// opens, copies or flushes streams.
#include "imagelib/pm.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hsvscale::imagelib {

#ifndef HSVSCALE_VERSION
#define HSVSCALE_VERSION "unknown"
#endif

namespace {

std::string program_name = "hsvscale";
bool quiet = false;
bool output_closed = false;
const char *usage_help = nullptr;
void (*fatal_hook)() = nullptr;

// Bytes moved per read or write when a stream is copied.
constexpr size_t copy_chunk = 64 * 1024;
// Stream buffers: large enough that an image moves in a few hundred system
// calls rather than two for every row. The C library ignores the size unless it
// is also given the memory, so the library owns the buffers. A pipe's is
// larger, so that the two sides wait on each other less; a file's smaller, so
// that the kernel copies into memory that stays in the second-level cache
// beside the plan's tables (a 16-megapixel photograph file to file: 46 ms
// against 56 with the pipe's size; through pipes the larger one took 60 ms
// against 79).
constexpr size_t stream_buffer = 256 * 1024;
constexpr size_t file_stream_buffer = 64 * 1024;
constexpr size_t page_size = 4096;
constexpr int max_buffered_streams = 8;
struct owned_buffer {
    FILE *stream;
    char *memory;
    size_t bytes;
};
owned_buffer buffers[max_buffered_streams];

bool is_pipe(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// A pipe holds 64 KiB by default: each side then waits for the other every
// quarter of a stream buffer. Where the kernel allows, it holds a whole buffer
// (unprivileged processes may ask for up to 1 MiB); otherwise it stays as it is.
void enlarge_pipe(int fd) {
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(stream_buffer));
}

// A stream buffer's memory, page-aligned, its pages made in one call: each
// made by a fault as the buffer first filled cost 9.5 us on a virtual
// machine here, against 0.6 made together. Null without memory.
char *buffer_memory(size_t bytes) {
#ifdef MAP_POPULATE
    constexpr int made_now = MAP_POPULATE;
#else
    constexpr int made_now = 0;
#endif
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | made_now, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<char *>(memory);
}

void free_buffer_memory(const owned_buffer &b) {
    munmap(b.memory, b.bytes);
}

// Gives stream a large buffer, before its first read or write. Without room for
// one it keeps the default, which is only slower.
void buffer_stream(FILE *stream) {
    for (const owned_buffer &b : buffers)
        if (b.stream == stream)
            return; // already has one (the library was initialised again)
    for (owned_buffer &b : buffers) {
        if (b.stream != nullptr)
            continue;
        const bool pipe = is_pipe(fileno(stream));
        const size_t size = pipe ? stream_buffer : file_stream_buffer;
        // Half a page past a page's start, while rows start at a page's
        // (pm_allocrow): copies between them then never read a few bytes
        // behind a write at the same place in another page, which stalls
        // them (rows a multiple of 4 KiB long, from standard input, once
        // took 76 ms where 55 was expected).
        b.bytes = size + page_size;
        b.memory = buffer_memory(b.bytes);
        if (b.memory == nullptr) {
            b = owned_buffer{};
            return;
        }
        if (std::setvbuf(stream, b.memory + page_size / 2, _IOFBF, size) != 0) {
            free_buffer_memory(b);
            b = owned_buffer{};
            return;
        }
        b.stream = stream;
        if (pipe)
            enlarge_pipe(fileno(stream));
        return;
    }
}

[[noreturn]] void end_run(int status) {
    if (fatal_hook != nullptr)
        fatal_hook();
    std::exit(status);
}

// Longest message written whole; a longer one is cut there.
constexpr size_t max_message = 1024;

// Text with its control bytes (a newline in a file name, say) shown as \xNN,
// so that a line it is put in stays one line; a tab is kept when asked.
std::string escaped(const char *text, bool keep_tab) {
    std::string shown;
    for (const char *p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if ((byte < 0x20 && !(keep_tab && byte == '\t')) || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            shown += hex;
        } else {
            shown += *p;
        }
    }
    return shown;
}

// One line on standard error, escaped; a tab, which the range report uses, is kept.
void vreport(const char *format, va_list args) {
    char text[max_message];
    std::vsnprintf(text, sizeof text, format, args);
    const std::string line = escaped((program_name + ": " + text).c_str(), true) + '\n';
    std::fputs(line.c_str(), stderr);
}

// A descriptor of 0..2 that is closed would be handed to the next file we open,
// and the image or a message could end up inside it; /dev/null takes its place.
// Returns false when the descriptor was closed.
bool keep_open(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return true;
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0)
        close(opened);
    return false;
}

// An unnamed file for a copy of the input: never linked where possible, else
// unlinked at once, so it is gone when the run ends however it ends.
int anonymous_file(std::string &dir) {
    const char *tmpdir = std::getenv("TMPDIR");
    dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
#ifdef O_TMPFILE
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
#endif
    std::string path = dir + "/hsvscale-XXXXXX";
    const int named = mkstemp(&path[0]);
    if (named >= 0)
        unlink(path.c_str());
    return named;
}


// The state of an image being read twice (pm_markimage, pm_rereadimage).
struct reread_state {
    off_t start = -1;        // the image's offset in a seekable stream
    FILE *teeing = nullptr;  // the stream whose bytes are being copied
    FILE *copy = nullptr;    // the anonymous file, kept for the next image
    std::string dir;         // where it lives, for messages
    char buffer[copy_chunk]; // bytes not yet written to the copy
    size_t held = 0;
};
reread_state reread;

[[noreturn]] void copy_failed() {
    pm_error("cannot copy the input to a temporary file in %s: %s", pm_shownname(reread.dir.c_str()).c_str(),
             std::strerror(errno));
}

// A read of the copy that failed is the copy's fault, not the input's: the
// format's message ("read error in row 3") would blame the input.
void check_copy_read(FILE *copy) {
    if (std::ferror(copy))
        pm_error("cannot read back the temporary copy of the input in %s: %s",
                 pm_shownname(reread.dir.c_str()).c_str(), std::strerror(errno));
}

void flush_tee() {
    if (reread.held > 0 && std::fwrite(reread.buffer, 1, reread.held, reread.copy) != reread.held)
        copy_failed();
    reread.held = 0;
}

// Writes out only when the buffer is full, before a byte is added: the byte
// last added is then always still held, for pm_ungetc to take back.
void tee(char c) {
    if (reread.held == sizeof reread.buffer)
        flush_tee();
    reread.buffer[reread.held++] = c;
}

void tee_block(const char *bytes, size_t count) {
    while (count > 0) {
        if (reread.held == sizeof reread.buffer)
            flush_tee();
        const size_t part = std::min(count, sizeof reread.buffer - reread.held);
        std::memcpy(reread.buffer + reread.held, bytes, part);
        reread.held += part;
        bytes += part;
        count -= part;
    }
}

} // namespace

void pm_init(int *argcP, char *argv[]) {
    if (*argcP > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        const char *slash = std::strrchr(argv[0], '/');
        // Escaped once here: the usage and version lines print it as it is.
        program_name = escaped(slash != nullptr ? slash + 1 : argv[0], false);
    }
    keep_open(STDIN_FILENO);
    output_closed = !keep_open(STDOUT_FILENO);
    keep_open(STDERR_FILENO);
    buffer_stream(stdin);
    buffer_stream(stdout);
}

int pm_libraryoption(const char *arg) {
    if (std::strcmp(arg, "-quiet") == 0) {
        quiet = true;
        return 1;
    }
    if (std::strcmp(arg, "-version") == 0) {
        std::fprintf(stderr, "%s version %s\n", program_name.c_str(), HSVSCALE_VERSION);
        std::exit(0);
    }
    return 0;
}

FILE *pm_imageoutput() {
    if (output_closed)
        pm_error("standard output is closed");
    if (isatty(STDOUT_FILENO))
        pm_error("standard output is a terminal, where an image would only garble the screen; "
                 "redirect it to a file or a pipe");
    return stdout;
}

int pm_isterminal(FILE *stream) {
    return isatty(fileno(stream));
}

int pm_ispipe(FILE *stream) {
    return is_pipe(fileno(stream)) ? 1 : 0;
}

void pm_sethelp(const char *help) {
    usage_help = help;
}

int pm_keymatch(const char *str, const char *keyword, int minchars) {
    const size_t length = std::strlen(str);
    if (length < static_cast<size_t>(minchars) || length > std::strlen(keyword))
        return 0;
    return std::strncmp(str, keyword, length) == 0;
}

void pm_usage(const char *usage) {
    std::fprintf(stderr, "usage: %s %s\n", program_name.c_str(), usage);
    if (usage_help != nullptr)
        std::fputs(usage_help, stderr);
    end_run(pm_failure_status);
}

void pm_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
    end_run(pm_failure_status);
}

void pm_endreported() {
    end_run(pm_failure_status);
}

std::string pm_shownname(const char *name) {
    return escaped(name, false);
}

void pm_message(const char *format, ...) {
    if (quiet)
        return;
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
}

FILE *pm_openr(const char *name) {
    if (std::strcmp(name, "-") == 0)
        return stdin;
    FILE *stream = std::fopen(name, "rb");
    if (stream == nullptr)
        pm_error("cannot open '%s': %s", pm_shownname(name).c_str(), std::strerror(errno));
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode))
        pm_error("cannot open '%s': %s", pm_shownname(name).c_str(), std::strerror(EISDIR));
    buffer_stream(stream);
    return stream;
}

void pm_refuseinputasoutput(FILE *input, const char *name, FILE *output) {
    struct stat in {}, out {};
    if (fstat(fileno(input), &in) != 0 || fstat(fileno(output), &out) != 0)
        return; // a stream that cannot be looked at fails on its first read or write
    if (!S_ISREG(in.st_mode) || !S_ISREG(out.st_mode) || in.st_dev != out.st_dev || in.st_ino != out.st_ino)
        return;
    // Before any read: the descriptor's offset is where reading starts.
    const off_t at = lseek(fileno(input), 0, SEEK_CUR);
    if (at >= 0 && at >= in.st_size)
        return;
    if (name != nullptr && std::strcmp(name, "-") != 0)
        pm_error("standard output is the input file '%s' itself: the run would read back what it writes",
                 pm_shownname(name).c_str());
    pm_error("standard output is the input file itself (standard input): the run would read back what it writes");
}

void pm_close(FILE *stream) {
    if (reread.teeing == stream) // closed in the middle of a first reading
        reread.teeing = nullptr;
    std::fclose(stream);
    for (owned_buffer &b : buffers) { // the stream's buffer, if the library gave it one
        if (b.stream == stream) {
            free_buffer_memory(b);
            b = owned_buffer{};
        }
    }
}

int pm_getc(FILE *stream) {
    const int c = std::getc(stream);
    if (stream == reread.teeing && c != EOF)
        tee(static_cast<char>(c));
    else if (c == EOF && stream == reread.copy)
        check_copy_read(stream);
    return c;
}

void pm_ungetc(int c, FILE *stream) {
    if (c == EOF)
        return;
    std::ungetc(c, stream);
    // The byte was the last one copied (tee keeps it in the buffer): take it back.
    if (stream == reread.teeing && reread.held > 0)
        --reread.held;
}

size_t pm_read(void *buffer, size_t size, size_t count, FILE *stream) {
    const size_t got = std::fread(buffer, size, count, stream);
    if (stream == reread.teeing)
        tee_block(static_cast<const char *>(buffer), got * size);
    else if (got < count && stream == reread.copy)
        check_copy_read(stream);
    return got;
}

void pm_markimage(FILE *stream) {
    struct stat info;
    const bool regular = fstat(fileno(stream), &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
    reread.start = regular ? ftello(stream) : -1;
    if (reread.start >= 0)
        return;

    if (reread.copy == nullptr) {
        const int fd = anonymous_file(reread.dir);
        if (fd < 0)
            pm_error("cannot make a temporary copy of the input in %s: %s", pm_shownname(reread.dir.c_str()).c_str(),
                     std::strerror(errno));
        reread.copy = fdopen(fd, "w+b");
        if (reread.copy == nullptr)
            pm_error("cannot make a temporary copy of the input: %s", std::strerror(errno));
        buffer_stream(reread.copy);
    } else {
        // The previous image's copy is done with: one image on disk at a time.
        std::rewind(reread.copy);
        if (ftruncate(fileno(reread.copy), 0) != 0)
            copy_failed();
    }
    reread.held = 0;
    reread.teeing = stream;
}

FILE *pm_rereadimage(FILE *stream) {
    if (reread.teeing != stream) {
        if (fseeko(stream, reread.start, SEEK_SET) != 0)
            pm_error("cannot read the input again: %s", std::strerror(errno));
        return stream;
    }
    reread.teeing = nullptr;
    flush_tee();
    if (std::fflush(reread.copy) != 0)
        copy_failed();
    std::rewind(reread.copy);
    return reread.copy;
}

void pm_flush(FILE *stream) {
    if (std::fflush(stream) != 0 || std::ferror(stream))
        pm_error("write error: %s", std::strerror(errno));
}

void *pm_allocrow(int count, size_t size) {
    if (count <= 0 || size == 0 || static_cast<size_t>(count) > (SIZE_MAX - page_size) / size)
        return nullptr;
    // Whole pages from a page's start (see buffer_stream).
    const size_t bytes = static_cast<size_t>(count) * size;
    return std::aligned_alloc(page_size, (bytes + page_size - 1) / page_size * page_size);
}

void pm_freerow(void *row) {
    std::free(row);
}

void (*pm_setfatalhook(void (*hook)()))() {
    void (*before)() = fatal_hook;
    fatal_hook = hook;
    return before;
}

} // namespace hsvscale::imagelib
