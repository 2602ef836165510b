// General library operations: the one place that writes messages, ends runs and
// opens, copies or flushes streams.
#include "imagelib/pm.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef HSVSCALE_VERSION
#define HSVSCALE_VERSION "unknown"
#endif

namespace {

const char *program_name = "hsvscale";
bool quiet = false;
void (*fatal_hook)() = nullptr;

// Bytes moved per read or write when a stream is copied.
constexpr size_t copy_chunk = 64 * 1024;
// Stream buffers: large enough that an image moves in a few hundred system
// calls rather than two for every row. The C library ignores the size unless it
// is also given the memory, so the library owns the buffers.
constexpr size_t stream_buffer = 256 * 1024;
constexpr int max_buffered_streams = 8;
struct owned_buffer {
    FILE *stream;
    char *memory;
};
owned_buffer buffers[max_buffered_streams];

// A pipe holds 64 KiB by default: each side then waits for the other every
// quarter of a stream buffer. Where the kernel allows, it holds a whole buffer
// (unprivileged processes may ask for up to 1 MiB); otherwise it stays as it is.
void enlarge_pipe(int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode))
        fcntl(fd, F_SETPIPE_SZ, static_cast<int>(stream_buffer));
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
        b.memory = static_cast<char *>(std::malloc(stream_buffer));
        if (b.memory == nullptr)
            return;
        if (std::setvbuf(stream, b.memory, _IOFBF, stream_buffer) != 0) {
            std::free(b.memory);
            return;
        }
        b.stream = stream;
        enlarge_pipe(fileno(stream));
        return;
    }
}

[[noreturn]] void end_run(int status) {
    if (fatal_hook != nullptr)
        fatal_hook();
    std::exit(status);
}

void vreport(const char *format, va_list args) {
    std::fprintf(stderr, "%s: ", program_name);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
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

} // namespace

void pm_init(int *argcP, char *argv[]) {
    if (*argcP > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        const char *slash = std::strrchr(argv[0], '/');
        program_name = slash != nullptr ? slash + 1 : argv[0];
    }
    keep_open(STDIN_FILENO);
    const bool output_open = keep_open(STDOUT_FILENO);
    keep_open(STDERR_FILENO);
    buffer_stream(stdin);
    buffer_stream(stdout);

    bool version = false;
    int kept = 1;
    for (int i = 1; i < *argcP; ++i) {
        if (std::strcmp(argv[i], "-quiet") == 0)
            quiet = true;
        else if (std::strcmp(argv[i], "-version") == 0)
            version = true;
        else
            argv[kept++] = argv[i];
    }
    if (kept < *argcP)
        argv[kept] = nullptr;
    *argcP = kept;

    if (version) {
        std::fprintf(stderr, "%s version %s\n", program_name, HSVSCALE_VERSION);
        std::exit(0);
    }
    if (!output_open)
        pm_error("standard output is closed");
}

int pm_keymatch(const char *str, const char *keyword, int minchars) {
    const size_t length = std::strlen(str);
    if (length < static_cast<size_t>(minchars) || length > std::strlen(keyword))
        return 0;
    return std::strncmp(str, keyword, length) == 0;
}

void pm_usage(const char *usage) {
    std::fprintf(stderr, "usage: %s %s\n", program_name, usage);
    end_run(pm_failure_status);
}

void pm_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
    end_run(pm_failure_status);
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
        pm_error("cannot open '%s': %s", name, std::strerror(errno));
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode))
        pm_error("cannot open '%s': %s", name, std::strerror(EISDIR));
    buffer_stream(stream);
    return stream;
}

void pm_close(FILE *stream) {
    std::fclose(stream);
    for (owned_buffer &b : buffers) { // the stream's buffer, if the library gave it one
        if (b.stream == stream) {
            std::free(b.memory);
            b = owned_buffer{nullptr, nullptr};
        }
    }
}

FILE *pm_rewindable(FILE *stream) {
    const off_t here = ftello(stream);
    if (here == 0 && fseeko(stream, 0, SEEK_CUR) == 0)
        return stream;

    std::string dir;
    const int fd = anonymous_file(dir);
    if (fd < 0)
        pm_error("cannot make a temporary copy of the input in %s: %s", dir.c_str(),
                 std::strerror(errno));
    FILE *copy = fdopen(fd, "w+b");
    if (copy == nullptr)
        pm_error("cannot make a temporary copy of the input: %s", std::strerror(errno));
    buffer_stream(copy);

    char buffer[copy_chunk];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        if (std::fwrite(buffer, 1, got, copy) != got)
            pm_error("cannot copy the input to a temporary file in %s: %s", dir.c_str(),
                     std::strerror(errno));
    }
    if (std::ferror(stream))
        pm_error("read error: %s", std::strerror(errno));
    if (std::fflush(copy) != 0)
        pm_error("cannot copy the input to a temporary file in %s: %s", dir.c_str(),
                 std::strerror(errno));
    pm_close(stream);
    std::rewind(copy);
    return copy;
}

void pm_flush(FILE *stream) {
    if (std::fflush(stream) != 0 || std::ferror(stream))
        pm_error("write error: %s", std::strerror(errno));
}

void *pm_allocrow(int count, size_t size) {
    if (count <= 0 || size == 0 || static_cast<size_t>(count) > SIZE_MAX / size)
        return nullptr;
    return std::malloc(static_cast<size_t>(count) * size);
}

void pm_freerow(void *row) {
    std::free(row);
}

void pm_setfatalhook(void (*hook)()) {
    fatal_hook = hook;
}
