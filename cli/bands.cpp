#include "cli/bands.h"

#include <algorithm>
#include <cstdlib>
#include <pthread.h>

namespace hsvscale::cli {

namespace {

// Bands start at a page's start, as the image library's rows do, so that
// copies into and out of them never stall on a write to the same place of
// another page.
constexpr size_t page_bytes = 4096;

// What the calling thread is doing in the pipelined part of a run, for
// band_fault_finish.
enum class doing { nothing, reading, writing, reporting };

struct band {
    unsigned char *rows;
    int first;    // the image's row at rows
    int count;    // rows it holds; while it is read, those read so far
    int adjusted; // of them, from the first, those the adjustment took
};

} // namespace

struct band_pipeline {
    pthread_t thread;
    pthread_mutex_t lock; // over busy, ending and given
    pthread_cond_t wake, idle;
    bool busy;   // `given` is with the thread
    bool ending; // the thread is to return
    band *given;
    const band_steps *steps;
    band bands[2];
    size_t band_bytes; // of each band's memory
    // Seen only by the calling thread, for band_fault_finish.
    doing now;
    band *reading; // the band being read
    band *held;    // the band handed over and not yet written, or null
    bool finishing;
};

namespace {

// The pipeline of the band_run under way, for band_fault_finish, which the
// image library calls with no context. Only the calling thread touches it.
band_pipeline *active = nullptr;

void *adjust_given(void *argument) {
    auto *p = static_cast<band_pipeline *>(argument);
    pthread_mutex_lock(&p->lock);
    for (;;) {
        while (!p->busy && !p->ending)
            pthread_cond_wait(&p->wake, &p->lock);
        if (p->ending)
            break;
        band *b = p->given;
        const band_steps *steps = p->steps;
        pthread_mutex_unlock(&p->lock);
        b->adjusted = steps->adjust(steps->context, b->rows, b->first, b->count);
        pthread_mutex_lock(&p->lock);
        p->busy = false;
        pthread_cond_signal(&p->idle);
    }
    pthread_mutex_unlock(&p->lock);
    return nullptr;
}

void hand_over(band_pipeline *p, band *b) {
    pthread_mutex_lock(&p->lock);
    p->given = b;
    p->busy = true;
    pthread_cond_signal(&p->wake);
    pthread_mutex_unlock(&p->lock);
    p->held = b;
}

void wait_idle(band_pipeline *p) {
    pthread_mutex_lock(&p->lock);
    while (p->busy)
        pthread_cond_wait(&p->idle, &p->lock);
    pthread_mutex_unlock(&p->lock);
}

band_pipeline *made_pipeline() {
    auto *p = static_cast<band_pipeline *>(std::calloc(1, sizeof(band_pipeline)));
    if (p == nullptr)
        return nullptr;
    pthread_mutex_init(&p->lock, nullptr);
    pthread_cond_init(&p->wake, nullptr);
    pthread_cond_init(&p->idle, nullptr);
    if (pthread_create(&p->thread, nullptr, adjust_given, p) != 0) {
        pthread_cond_destroy(&p->idle);
        pthread_cond_destroy(&p->wake);
        pthread_mutex_destroy(&p->lock);
        std::free(p);
        return nullptr;
    }
    return p;
}

// The pipeline with two bands of at least `bytes` each, made or grown; false
// without memory or a thread for it.
bool ready(band_pipeline *&pipeline, size_t bytes) {
    if (pipeline == nullptr)
        pipeline = made_pipeline();
    if (pipeline == nullptr)
        return false;
    band_pipeline *p = pipeline;
    if (p->band_bytes >= bytes)
        return true;
    const size_t rounded = (bytes + page_bytes - 1) / page_bytes * page_bytes;
    for (band &b : p->bands) {
        std::free(b.rows);
        b.rows = static_cast<unsigned char *>(std::aligned_alloc(page_bytes, rounded));
    }
    const bool made = p->bands[0].rows != nullptr && p->bands[1].rows != nullptr;
    p->band_bytes = made ? rounded : 0;
    return made;
}

void write_rows(const band_steps &steps, const band &b, int count) {
    if (steps.write != nullptr && count > 0)
        steps.write(steps.context, b.rows, b.first, count);
}

} // namespace

band_sizes band_sizes_for(int rows, size_t row_bytes, unsigned threads) {
    const size_t row = std::max<size_t>(row_bytes, 1);
    const size_t taken = rows > 1 ? static_cast<size_t>(rows) : 1;
    const auto band_rows =
        static_cast<int>(std::clamp<size_t>(band_bytes_per_thread * std::max(threads, 1u) / row, 1, taken));
    const auto serial_rows = static_cast<int>(std::clamp<size_t>(band_serial_bytes / row, 1, taken));
    if (threads < 2 || rows - serial_rows <= band_rows)
        return {rows, band_rows};
    return {serial_rows, band_rows};
}

void band_run(band_pipeline *&pipeline, const band_steps &steps, int rows, size_t row_bytes,
              const band_sizes &sizes, unsigned char *row) {
    int serial = std::clamp(sizes.serial_rows, 0, rows);
    const int band_rows = std::max(sizes.band_rows, 1);
    if (serial < rows && !ready(pipeline, static_cast<size_t>(band_rows) * row_bytes))
        serial = rows;
    int y = 0;
    for (; y < serial; ++y) {
        steps.read_row(steps.context, row, y);
        if (steps.adjust(steps.context, row, y, 1) < 1) {
            steps.refused(steps.context, y);
            return;
        }
        if (steps.write != nullptr)
            steps.write(steps.context, row, y, 1);
    }
    if (y == rows)
        return;

    band_pipeline *p = pipeline;
    p->steps = &steps;
    p->held = nullptr;
    p->finishing = false;
    active = p;
    // One band is read while the one before it is adjusted, and written
    // while the one after it is: the two take turns.
    band *spare = &p->bands[0], *other = &p->bands[1], *in_hand = nullptr;
    for (;;) {
        band *next = nullptr;
        if (y < rows) {
            next = spare;
            next->first = y;
            next->count = next->adjusted = 0;
            p->reading = next;
            p->now = doing::reading;
            const int n = std::min(band_rows, rows - y);
            for (int i = 0; i < n; ++i) {
                steps.read_row(steps.context, next->rows + static_cast<size_t>(i) * row_bytes, y + i);
                next->count = i + 1;
            }
            y += n;
        }
        if (in_hand != nullptr) {
            wait_idle(p);
            if (in_hand->adjusted < in_hand->count) {
                // Nothing after the refused row is handed over or written.
                p->now = doing::writing;
                write_rows(steps, *in_hand, in_hand->adjusted);
                p->now = doing::reporting;
                steps.refused(steps.context, in_hand->first + in_hand->adjusted);
                break;
            }
        }
        if (next != nullptr)
            hand_over(p, next);
        if (in_hand != nullptr) {
            p->now = doing::writing;
            write_rows(steps, *in_hand, in_hand->count);
        }
        if (next == nullptr)
            break;
        spare = in_hand != nullptr ? in_hand : other;
        in_hand = next;
    }
    p->now = doing::nothing;
    p->held = nullptr;
    active = nullptr;
}

void band_release(band_pipeline *p) {
    if (p == nullptr)
        return;
    pthread_mutex_lock(&p->lock);
    p->ending = true;
    pthread_cond_signal(&p->wake);
    pthread_mutex_unlock(&p->lock);
    pthread_join(p->thread, nullptr);
    pthread_cond_destroy(&p->idle);
    pthread_cond_destroy(&p->wake);
    pthread_mutex_destroy(&p->lock);
    for (band &b : p->bands)
        std::free(b.rows);
    std::free(p);
}

void band_fault_finish() {
    band_pipeline *p = active;
    if (p == nullptr || p->finishing)
        return;
    p->finishing = true;
    wait_idle(p);
    if (p->now != doing::reading)
        return;
    const band_steps &steps = *p->steps;
    // The band before the one being read is adjusted: it goes first, whole
    // or up to a refused row, after which nothing is written.
    if (band *held = p->held; held != nullptr && held != p->reading) {
        write_rows(steps, *held, held->adjusted);
        if (held->adjusted < held->count)
            return;
    }
    band *partial = p->reading;
    if (partial->count == 0)
        return;
    // The pipeline's thread is idle: this one may adjust.
    write_rows(steps, *partial, steps.adjust(steps.context, partial->rows, partial->first, partial->count));
}

} // namespace hsvscale::cli
