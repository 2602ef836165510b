#include "cli/bands.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sys/mman.h>

namespace hsvscale::cli {

namespace {

// Bands start at a page's start, as the image library's rows do, so that
// copies into and out of them never stall on a write to the same place of
// another page.
constexpr size_t page_bytes = 4096;
// A thread that waits for the other first spins this long: about a piece's
// adjustment, so that the wait at the end of a band, which is that short,
// never costs a sleep and a wake-up (tens of microseconds on a virtual
// machine, each way).
constexpr long spin_ns = 30000;

// What the calling thread is doing in a run, for band_fault_finish.
enum class doing { nothing, reading, writing, reporting };

// A refusal as one number, so that the lowest is kept with one atomic: the
// row's offset in its band, and which worker refused it.
int refusal_of(int offset, band_worker worker) {
    return offset * 2 + static_cast<int>(worker);
}

struct band {
    unsigned char *rows;
    int first; // the image's row at rows
    int count; // rows it holds; while it is read, those read so far
    // Its adjustment: pieces of piece_rows taken in order by whichever
    // thread is free, and the lowest refusal (refusal_of(count, ...): none).
    int piece_rows, pieces;
    std::atomic<int> next_piece;
    std::atomic<int> refusal;
};

int refused_offset(const band &b) {
    return b.refusal.load(std::memory_order_relaxed) / 2;
}

} // namespace

// Bands in turn: one read while one is adjusted and one written, so that
// neither thread waits for the other at the end of every band.
constexpr unsigned band_count = 3;

struct band_pipeline {
    pthread_t thread;
    bool started;
    pthread_mutex_t lock; // for the two sleeps: the thread's for a band, the caller's for a band's end
    pthread_cond_t wake, finish;
    // Bands handed over, counted over the run, and of them those the thread
    // is done with (it has adjusted its pieces and takes no more): it is
    // idle when they are equal. Band n is bands[n % band_count], its rows
    // written before `handed` passes n.
    std::atomic<unsigned> handed, finished;
    std::atomic<bool> ending;
    const band_steps *steps;
    size_t row_bytes;
    band bands[band_count];
    size_t band_bytes; // of each band's memory
    // Seen only by the calling thread, for band_fault_finish.
    doing now;
    band *reading;      // the band being read
    unsigned unwritten; // the first band handed over and not yet written
    bool finishing;
};

namespace {

// The pipeline of the band_run under way, for band_fault_finish, which the
// image library calls with no context. Only the calling thread touches it.
band_pipeline *active = nullptr;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

long since_ns(const timespec &start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
}

// Spins until ready() or spin_ns have passed; gives ready()'s last answer.
template <typename Ready> bool spun(Ready ready) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned i = 1;; ++i) {
        if (ready())
            return true;
        relax();
        if (i % 64 == 0 && since_ns(start) > spin_ns)
            return ready();
    }
}

// Waits until ready(), spinning first and then asleep on `cond`, which is
// signalled under the lock after what ready() reads has changed.
template <typename Ready> void wait_for(band_pipeline *p, pthread_cond_t *cond, Ready ready) {
    if (spun(ready))
        return;
    pthread_mutex_lock(&p->lock);
    while (!ready())
        pthread_cond_wait(cond, &p->lock);
    pthread_mutex_unlock(&p->lock);
}

void signal(band_pipeline *p, pthread_cond_t *cond) {
    pthread_mutex_lock(&p->lock);
    pthread_cond_signal(cond);
    pthread_mutex_unlock(&p->lock);
}

// Adjusts the next piece of b, if one is left to take; false when none is.
// After a refusal, pieces past it are not adjusted: nothing after a refused
// row is written.
bool took_piece(band_pipeline *p, band *b, band_worker worker) {
    const int index = b->next_piece.fetch_add(1, std::memory_order_relaxed);
    if (index >= b->pieces)
        return false;
    const int start = index * b->piece_rows;
    if (refused_offset(*b) <= start)
        return true;
    const band_steps &steps = *p->steps;
    const int count = std::min(b->piece_rows, b->count - start);
    const int taken = steps.adjust(steps.context, worker, b->rows + static_cast<size_t>(start) * p->row_bytes,
                                   b->first + start, count);
    if (taken < count) {
        const int refusal = refusal_of(start + taken, worker);
        int seen = b->refusal.load(std::memory_order_relaxed);
        while (refusal < seen && !b->refusal.compare_exchange_weak(seen, refusal, std::memory_order_relaxed)) {
        }
    }
    return true;
}

void take_pieces(band_pipeline *p, band *b, band_worker worker) {
    while (took_piece(p, b, worker)) {
    }
}

band *band_numbered(band_pipeline *p, unsigned n) {
    return &p->bands[n % band_count];
}

void *adjust_handed(void *argument) {
    auto *p = static_cast<band_pipeline *>(argument);
    unsigned seen = 0; // bands done with
    const auto news = [&] {
        return p->handed.load(std::memory_order_acquire) != seen || p->ending.load(std::memory_order_acquire);
    };
    for (;;) {
        wait_for(p, &p->wake, news);
        if (p->ending.load(std::memory_order_acquire))
            return nullptr;
        take_pieces(p, band_numbered(p, seen), band_helper);
        p->finished.store(++seen, std::memory_order_release);
        signal(p, &p->finish);
    }
}

// Whether the pipeline's thread is done with band n.
bool finished(band_pipeline *p, unsigned n) {
    return p->finished.load(std::memory_order_acquire) - n - 1 < 1u << 31; // past n, counting round
}

// Waits until the pipeline's thread is done with band n.
void wait_finished(band_pipeline *p, unsigned n) {
    wait_for(p, &p->finish, [p, n] { return finished(p, n); });
}

// Waits until the pipeline's thread is done with every band handed over:
// after a refusal it may still be adjusting the bands after it.
void wait_idle(band_pipeline *p) {
    const unsigned handed = p->handed.load(std::memory_order_relaxed);
    if (p->started && handed > 0)
        wait_finished(p, handed - 1);
}

// The band's pieces, for rows read into it.
void cut(band &b, int piece_rows) {
    b.piece_rows = piece_rows > 0 ? std::min(piece_rows, std::max(b.count, 1)) : std::max(b.count, 1);
    b.pieces = (b.count + b.piece_rows - 1) / b.piece_rows;
    b.next_piece.store(0, std::memory_order_relaxed);
    b.refusal.store(refusal_of(b.count, band_caller), std::memory_order_relaxed);
}

void hand_over(band_pipeline *p) {
    p->handed.fetch_add(1, std::memory_order_release);
    signal(p, &p->wake);
}

bool start_thread(band_pipeline *p) {
    if (!p->started)
        p->started = pthread_create(&p->thread, nullptr, adjust_handed, p) == 0;
    return p->started;
}

band_pipeline *made_pipeline() {
    auto *p = new (std::nothrow) band_pipeline();
    if (p == nullptr)
        return nullptr;
    pthread_mutex_init(&p->lock, nullptr);
    pthread_cond_init(&p->wake, nullptr);
    pthread_cond_init(&p->finish, nullptr);
    return p;
}

void free_bands(band_pipeline *p) {
    if (p->band_bytes > 0)
        munmap(p->bands[0].rows, band_count * p->band_bytes);
    p->band_bytes = 0;
}

// The pipeline with its bands of at least `bytes` each, made or grown; false
// without memory for it.
bool ready(band_pipeline *&pipeline, size_t bytes) {
    if (pipeline == nullptr)
        pipeline = made_pipeline();
    if (pipeline == nullptr)
        return false;
    band_pipeline *p = pipeline;
    if (p->band_bytes >= bytes)
        return true;
    const size_t rounded = (bytes + page_bytes - 1) / page_bytes * page_bytes;
    free_bands(p);
    // Every band in one mapping, its pages made in one call: a page fault a
    // page, on a virtual machine, cost more than a tenth of reading them.
    void *rows = mmap(nullptr, band_count * rounded, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (rows == MAP_FAILED)
        return false;
    for (unsigned k = 0; k < band_count; ++k)
        p->bands[k].rows = static_cast<unsigned char *>(rows) + k * rounded;
    p->band_bytes = rounded;
    return true;
}

void read_band(band_pipeline *p, band &b, int first, int count) {
    b.first = first;
    b.count = 0;
    p->reading = &b;
    p->now = doing::reading;
    p->steps->read(p->steps->context, b.rows, first, count, &b.count);
}

void write_rows(band_pipeline *p, const band &b, int count) {
    p->now = doing::writing;
    if (p->steps->write != nullptr && count > 0)
        p->steps->write(p->steps->context, b.rows, b.first, count);
}

// Writes the rows of b before its refusal, if any, and reports it; false then.
bool written(band_pipeline *p, const band &b) {
    const int offset = refused_offset(b);
    write_rows(p, b, offset);
    if (offset == b.count)
        return true;
    p->now = doing::reporting;
    p->steps->refused(p->steps->context, static_cast<band_worker>(b.refusal.load() % 2), b.first + offset);
    return false;
}

// Rows from .. to - 1 on the calling thread alone, a band at a time. Gives
// false after a refusal reported.
bool alone(band_pipeline *p, int from, int to, int band_rows) {
    band &b = p->bands[0];
    for (int y = from; y < to; y += band_rows) {
        read_band(p, b, y, std::min(band_rows, to - y));
        cut(b, 0);
        take_pieces(p, &b, band_caller);
        if (!written(p, b))
            return false;
    }
    return true;
}

// Rows from .. to - 1 with the pipeline's thread. The calling thread reads
// a band whenever one is free and writes the oldest once it is adjusted;
// between them it takes pieces of the oldest band with any left, and it
// waits only when there is nothing else to do.
void pipelined(band_pipeline *p, int from, int to, int band_rows, int piece_rows) {
    const unsigned start = p->handed.load(std::memory_order_relaxed);
    unsigned unhelped = start; // the first band handed over that may have pieces left
    p->unwritten = start;
    for (int y = from;;) {
        const unsigned handed = p->handed.load(std::memory_order_relaxed);
        if (y < to && handed - p->unwritten < band_count) {
            band *next = band_numbered(p, handed);
            read_band(p, *next, y, std::min(band_rows, to - y));
            cut(*next, piece_rows);
            y += next->count;
            hand_over(p);
            continue;
        }
        if (p->unwritten == handed)
            return; // every row written
        band *oldest = band_numbered(p, p->unwritten);
        if (finished(p, p->unwritten)) {
            if (!written(p, *oldest))
                return;
            ++p->unwritten;
            continue;
        }
        p->now = doing::nothing;
        for (unhelped = std::max(unhelped - start, p->unwritten - start) + start; unhelped != handed; ++unhelped)
            if (took_piece(p, band_numbered(p, unhelped), band_caller))
                break;
        if (unhelped == handed)
            wait_finished(p, p->unwritten);
    }
}

// Every row through `row`, one at a time: the run without memory for bands.
void row_by_row(const band_steps &steps, int rows, unsigned char *row) {
    for (int y = 0; y < rows; ++y) {
        int done = 0;
        steps.read(steps.context, row, y, 1, &done);
        if (steps.adjust(steps.context, band_caller, row, y, 1) < 1) {
            steps.refused(steps.context, band_caller, y);
            return;
        }
        if (steps.write != nullptr)
            steps.write(steps.context, row, y, 1);
    }
}

} // namespace

band_sizes band_sizes_for(int rows, size_t row_bytes, unsigned threads) {
    const size_t row = std::max<size_t>(row_bytes, 1);
    const size_t taken = rows > 1 ? static_cast<size_t>(rows) : 1;
    const size_t bytes = threads < 2 ? band_bytes_alone : band_bytes_per_thread * threads;
    const auto band_rows = static_cast<int>(std::clamp<size_t>(bytes / row, 1, taken));
    const auto serial_rows = static_cast<int>(std::clamp<size_t>(band_serial_bytes / row, 1, taken));
    // The pipeline's thread adjusts each piece on threads - 1 of them: a
    // piece grows with them, so that the library shares it out.
    const auto piece_rows = static_cast<int>(
        std::clamp<size_t>(band_piece_bytes * (std::max(threads, 2u) - 1) / row, 1, static_cast<size_t>(band_rows)));
    if (threads < 2 || rows - serial_rows <= band_rows)
        return {rows, band_rows, piece_rows};
    // A larger image starts with both threads: its first rows on the calling
    // thread alone left the other idle for a tenth of each frame of a video.
    return {0, band_rows, piece_rows};
}

void band_run(band_pipeline *&pipeline, const band_steps &steps, int rows, size_t row_bytes,
              const band_sizes &sizes, unsigned char *row) {
    const int serial = std::clamp(sizes.serial_rows, 0, rows);
    const int band_rows = std::max(sizes.band_rows, 1);
    if (!ready(pipeline, static_cast<size_t>(band_rows) * row_bytes)) {
        row_by_row(steps, rows, row);
        return;
    }
    band_pipeline *p = pipeline;
    p->steps = &steps;
    p->row_bytes = row_bytes;
    p->unwritten = p->handed.load(std::memory_order_relaxed);
    p->finishing = false;
    active = p;
    if (alone(p, 0, serial, band_rows) && serial < rows) {
        if (start_thread(p))
            pipelined(p, serial, rows, band_rows, sizes.piece_rows);
        else
            alone(p, serial, rows, band_rows);
    }
    wait_idle(p);
    p->now = doing::nothing;
    active = nullptr;
}

void band_release(band_pipeline *p) {
    if (p == nullptr)
        return;
    // A run that ended in a fault never returned from band_run: a later
    // fault report must not find this pipeline.
    if (active == p)
        active = nullptr;
    if (p->started) {
        p->ending.store(true, std::memory_order_release);
        signal(p, &p->wake);
        pthread_join(p->thread, nullptr);
    }
    pthread_cond_destroy(&p->finish);
    pthread_cond_destroy(&p->wake);
    pthread_mutex_destroy(&p->lock);
    free_bands(p);
    delete p;
}

void band_fault_finish() {
    band_pipeline *p = active;
    if (p == nullptr || p->finishing)
        return;
    p->finishing = true;
    const unsigned handed = p->handed.load(std::memory_order_relaxed);
    // The run may not end with an adjustment under way.
    if (p->now != doing::reading) {
        wait_idle(p);
        return;
    }
    const band_steps &steps = *p->steps;
    // The bands before the one being read go first, in order, this thread
    // taking part in their adjustment, each whole or up to a refused row,
    // after which nothing is written.
    for (; p->unwritten != handed; ++p->unwritten) {
        band *b = band_numbered(p, p->unwritten);
        take_pieces(p, b, band_caller);
        wait_finished(p, p->unwritten);
        write_rows(p, *b, refused_offset(*b));
        if (refused_offset(*b) < b->count)
            return;
    }
    band *partial = p->reading;
    if (partial->count == 0)
        return;
    // The pipeline's thread is idle: this one may adjust.
    write_rows(p, *partial, steps.adjust(steps.context, band_caller, partial->rows, partial->first, partial->count));
}

} // namespace hsvscale::cli
