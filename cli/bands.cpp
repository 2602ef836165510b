#include "cli/bands.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

namespace hsvscale::cli {

namespace {

// Bands start at a page's start, as the image library's rows do, so that
// copies into and out of them never stall on a write to the same place of
// another page.
constexpr size_t page_bytes = 4096;
// A thread waiting for its turn first spins this long: longer than the
// other's reading or writing of a band (40 to 60 microseconds here), which
// is what a turn waits for, so that a turn passed on time never costs a
// sleep and a wake-up (tens of microseconds on a virtual machine, each
// way): the 16-bit photograph switched threads 217 times with 30, 28 with 100.
constexpr long spin_ns = 100000;
// Spinning, a thread gives up the processor every this many checks, so that
// a process sharing its core (the other end of a pipe) runs meanwhile.
constexpr unsigned spins_between_yields = 16;
// The seats: the calling thread's and the pipeline's thread's.
constexpr unsigned seat_count = 2;
// Bands a seat holds: one it reads and adjusts while one adjusted before
// waits for its write turn, so that a thread whose band is done before the
// other's goes on with the next instead of waiting (the two went in lock
// step with one, each uneven band or slower processor holding both up).
constexpr unsigned bands_per_seat = 2;
// No band is stopped at: the turns run to the image's end.
constexpr unsigned no_stop = UINT_MAX;

// What a thread is doing with its band, for band_fault_finish.
enum class doing { nothing, reading, adjusting, writing };

// A band a seat holds: read and adjusted, waiting for its write turn.
struct held_band {
    unsigned char *rows;
    unsigned number;
    int first, count;
    int taken; // rows adjusted from the first: fewer than count at a refused row
};

// One thread's place in the relay: its bands' memory, those it holds, and the
// band it is reading, adjusting or writing.
struct seat {
    band_worker worker;
    unsigned char *memory[bands_per_seat];
    held_band held[bands_per_seat]; // the first `holding`, oldest first
    unsigned holding;
    unsigned char *rows; // the band under way
    unsigned number;     // counted from the run's first
    int first;           // the image's row at rows
    int count;           // its rows; while it is read, those read so far
    doing now;
    bool finishing;      // in band_fault_finish
    std::jmp_buf escape; // the pipeline's thread's way back to its loop
};

} // namespace

struct band_pipeline {
    pthread_t thread;
    bool started;
    // For the sleeps: a thread that found nothing to do in its spin waits
    // on `changed`, broadcast whenever a turn or the run moves on.
    pthread_mutex_t lock;
    pthread_cond_t changed;
    // The processor each thread was on when it last began to wait, and
    // those the run may use (the process's, as it began).
    std::atomic<int> waiting_on[seat_count];
    cpu_set_t allowed;
    bool allowed_known;
    // Runs handed to the pipeline's thread, counted, and of them those it
    // is done with: it is idle when they are equal.
    std::atomic<unsigned> runs, runs_done;
    std::atomic<bool> ending;
    // The run: rows from .. to - 1 in bands of band_rows, numbered from 0.
    const band_steps *steps;
    size_t row_bytes;
    int from, to, band_rows;
    unsigned bands;
    bool shared;   // with the pipeline's thread: a change may concern it
    std::atomic<bool> give_way; // waits yield the processor (band_sizes); read by a thread waiting for a run
    // The next band to take; the band whose reading, and whose writing, may
    // begin; the first band never read or written (after a fault or a
    // refusal: every band from it on is left).
    std::atomic<unsigned> next, read_turn, write_turn, stop;
    // A refused row, set by the thread that wrote the rows before it, and
    // a fault reported on the pipeline's thread: both for the caller to
    // end the run with.
    int refused_row;
    band_worker refused_by;
    std::atomic<bool> refusal, helper_fault;
    seat seats[seat_count];
    size_t band_bytes; // of each seat's band
};

namespace {

// The pipeline and seat of the band_run under way on this thread, for
// band_fault_finish, which the image library calls with no context.
thread_local band_pipeline *current_pipeline = nullptr;
thread_local seat *current_seat = nullptr;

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

// Moves this thread off `cpu` to another processor the run may use, then
// lets it go anywhere again; false when there is no other. The scheduler
// put both threads on one processor at times, the other idle, and kept
// them there for whole runs: they were never both waiting, so no balancing
// moved them (a thread that slept was woken there again).
bool moved_off(const band_pipeline *p, int cpu) {
    if (!p->allowed_known || cpu < 0 || cpu >= CPU_SETSIZE)
        return false;
    cpu_set_t others = p->allowed;
    CPU_CLR(static_cast<size_t>(cpu), &others);
    if (CPU_COUNT(&others) == 0 || sched_setaffinity(0, sizeof others, &others) != 0)
        return false;
    sched_setaffinity(0, sizeof p->allowed, &p->allowed);
    return true;
}

// Spins until ready() or spin_ns have passed, giving up the processor every
// few checks, when asked to, so that a process sharing it runs; gives
// ready()'s last answer. Found on the processor the other thread last waited on, it moves
// off it first, or, when it cannot, stops spinning at once: spinning there
// only keeps the other thread from running.
template <typename Ready> bool spun(band_pipeline *p, band_worker who, Ready ready) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned i = 1;; ++i) {
        if (ready())
            return true;
        if (i % spins_between_yields == 0) {
            const int cpu = sched_getcpu();
            if (cpu == p->waiting_on[1 - who].load(std::memory_order_relaxed)) {
                if (!moved_off(p, cpu))
                    return ready();
                p->waiting_on[who].store(sched_getcpu(), std::memory_order_relaxed);
            }
            if (since_ns(start) > spin_ns)
                return ready();
            // A system call a few microseconds long on a virtual machine:
            // only for a process that may need this processor.
            if (p->give_way.load(std::memory_order_relaxed))
                sched_yield();
        } else {
            relax();
        }
    }
}

// Waits until ready(), spinning first and then asleep. What ready() reads
// is changed, then changed_now() called, by the thread that changes it.
template <typename Ready> void wait_for(band_pipeline *p, band_worker who, Ready ready) {
    if (ready())
        return; // no clock read: a run on one thread never waits
    p->waiting_on[who].store(sched_getcpu(), std::memory_order_relaxed);
    if (spun(p, who, ready))
        return;
    pthread_mutex_lock(&p->lock);
    while (!ready())
        pthread_cond_wait(&p->changed, &p->lock);
    pthread_mutex_unlock(&p->lock);
}

// After a change wait_for may be waiting on: wakes the sleeper, if any (the
// lock keeps the change from falling between its look and its sleep).
void changed_now(band_pipeline *p) {
    pthread_mutex_lock(&p->lock);
    pthread_cond_broadcast(&p->changed);
    pthread_mutex_unlock(&p->lock);
}

void lower_stop(band_pipeline *p, unsigned band) {
    unsigned seen = p->stop.load(std::memory_order_relaxed);
    while (band < seen && !p->stop.compare_exchange_weak(seen, band, std::memory_order_acq_rel)) {
    }
    changed_now(p);
}

// Waits for band n's turn; false when the run stops at or before n.
bool turn_came(band_pipeline *p, band_worker who, const std::atomic<unsigned> &turn, unsigned n) {
    wait_for(p, who, [p, &turn, n] {
        return turn.load(std::memory_order_acquire) == n || p->stop.load(std::memory_order_acquire) <= n;
    });
    return turn.load(std::memory_order_acquire) == n && p->stop.load(std::memory_order_acquire) > n;
}

void pass_turn(band_pipeline *p, std::atomic<unsigned> &turn, unsigned n) {
    turn.store(n + 1, std::memory_order_release);
    // A run on the calling thread alone concerns no sleeper: the other
    // thread, if any, waits for a run and is not woken for nothing.
    if (p->shared)
        changed_now(p);
}

void write_rows(band_pipeline *p, seat &s, int count) {
    s.now = doing::writing;
    if (p->steps->write != nullptr && count > 0)
        p->steps->write(p->steps->context, s.rows, s.first, count);
}

// Writes the seat's oldest band held, its turn come, and passes the turn;
// false at a refused row in it (its rows before that written, the run
// stopped there, for the calling thread to report once every thread is idle).
bool write_oldest(band_pipeline *p, seat &s) {
    const held_band h = s.held[0];
    s.rows = h.rows;
    s.number = h.number;
    s.first = h.first;
    write_rows(p, s, h.taken);
    s.now = doing::nothing;
    for (unsigned k = 1; k < s.holding; ++k)
        s.held[k - 1] = s.held[k];
    --s.holding;
    if (h.taken < h.count) {
        p->refused_row = h.first + h.taken;
        p->refused_by = s.worker;
        p->refusal.store(true, std::memory_order_relaxed);
        lower_stop(p, h.number);
        return false;
    }
    pass_turn(p, p->write_turn, h.number);
    return true;
}

// Which of the bands held write_held waits for the turns of.
enum class waiting_for { none, oldest, all };

// Writes the bands held whose turns have come, oldest first, waiting for
// the turns `wait` says. False when the run stops before one is written.
bool write_held(band_pipeline *p, seat &s, waiting_for wait) {
    while (s.holding > 0) {
        const unsigned n = s.held[0].number;
        if (p->stop.load(std::memory_order_acquire) <= n)
            return false;
        if (wait == waiting_for::none && p->write_turn.load(std::memory_order_acquire) != n)
            return true;
        if (!turn_came(p, s.worker, p->write_turn, n) || !write_oldest(p, s))
            return false;
        if (wait == waiting_for::oldest)
            wait = waiting_for::none;
    }
    return true;
}

// A memory of the seat's that holds no band.
unsigned char *free_memory(const seat &s) {
    for (unsigned char *memory : s.memory) {
        bool held = false;
        for (unsigned k = 0; k < s.holding; ++k)
            held = held || s.held[k].rows == memory;
        if (!held)
            return memory;
    }
    return nullptr; // not reached: a band is taken only with room for it
}

// Bands in turn, taken by this seat's thread until none is left or the run
// stops: each read after the one before was, adjusted here, and written
// after the one before was. Between, a band waits in the seat while the
// thread reads and adjusts the next; with no room for another, the thread
// waits for the oldest's write turn.
void relay(band_pipeline *p, seat &s) {
    const band_steps &steps = *p->steps;
    s.holding = 0;
    for (;;) {
        if (!write_held(p, s, s.holding == bands_per_seat ? waiting_for::oldest : waiting_for::none))
            return;
        const unsigned n = p->next.fetch_add(1, std::memory_order_relaxed);
        if (n >= p->bands) {
            write_held(p, s, waiting_for::all);
            return;
        }
        // Stopped after the bands held, by a fault in reading a later
        // one: they still go out, in turn.
        if (!turn_came(p, s.worker, p->read_turn, n)) {
            write_held(p, s, waiting_for::all);
            return;
        }
        s.rows = free_memory(s);
        s.number = n;
        s.first = p->from + static_cast<int>(n) * p->band_rows;
        const int count = std::min(p->band_rows, p->to - s.first);
        s.count = 0;
        s.now = doing::reading;
        steps.read(steps.context, s.rows, s.first, count, &s.count);
        pass_turn(p, p->read_turn, n);
        s.now = doing::adjusting;
        const int taken = steps.adjust(steps.context, s.worker, s.rows, s.first, count);
        s.now = doing::nothing;
        s.held[s.holding++] = {s.rows, n, s.first, count, taken};
    }
}

bool helper_idle(band_pipeline *p) {
    return p->runs_done.load(std::memory_order_acquire) == p->runs.load(std::memory_order_acquire);
}

void wait_helper_idle(band_pipeline *p) {
    wait_for(p, band_caller, [p] { return helper_idle(p); });
}

void *helper_loop(void *argument) {
    auto *p = static_cast<band_pipeline *>(argument);
    seat &s = p->seats[band_helper];
    current_pipeline = p;
    current_seat = &s;
    for (;;) {
        wait_for(p, band_helper, [p] { return !helper_idle(p) || p->ending.load(std::memory_order_acquire); });
        if (p->ending.load(std::memory_order_acquire))
            return nullptr;
        // A fault reported on this thread comes back here, its rows written.
        if (setjmp(s.escape) == 0)
            relay(p, s);
        s.now = doing::nothing;
        s.finishing = false;
        p->runs_done.store(p->runs.load(std::memory_order_relaxed), std::memory_order_release);
        changed_now(p);
    }
}

bool start_thread(band_pipeline *p) {
    if (!p->started)
        p->started = pthread_create(&p->thread, nullptr, helper_loop, p) == 0;
    return p->started;
}

band_pipeline *made_pipeline() {
    auto *p = new (std::nothrow) band_pipeline();
    if (p == nullptr)
        return nullptr;
    pthread_mutex_init(&p->lock, nullptr);
    pthread_cond_init(&p->changed, nullptr);
    for (std::atomic<int> &cpu : p->waiting_on)
        cpu.store(-1, std::memory_order_relaxed);
    p->allowed_known = sched_getaffinity(0, sizeof p->allowed, &p->allowed) == 0;
    for (unsigned k = 0; k < seat_count; ++k)
        p->seats[k].worker = static_cast<band_worker>(k);
    return p;
}

void free_bands(band_pipeline *p) {
    if (p->band_bytes > 0)
        munmap(p->seats[0].memory[0], seat_count * bands_per_seat * p->band_bytes);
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
    void *rows = mmap(nullptr, seat_count * bands_per_seat * rounded, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (rows == MAP_FAILED)
        return false;
    for (unsigned k = 0; k < seat_count; ++k)
        for (unsigned b = 0; b < bands_per_seat; ++b)
            p->seats[k].memory[b] = static_cast<unsigned char *>(rows) + (k * bands_per_seat + b) * rounded;
    p->band_bytes = rounded;
    return true;
}

// Rows from .. to - 1 in bands, with the pipeline's thread when `shared`.
// Gives false when the run is to end: a refusal or a fault on the
// pipeline's thread, reported.
bool run_rows(band_pipeline *p, int from, int to, int band_rows, bool shared) {
    if (from >= to)
        return true;
    p->from = from;
    p->to = to;
    p->band_rows = band_rows;
    p->bands = static_cast<unsigned>((to - from + band_rows - 1) / band_rows);
    p->next.store(0, std::memory_order_relaxed);
    p->read_turn.store(0, std::memory_order_relaxed);
    p->write_turn.store(0, std::memory_order_relaxed);
    p->stop.store(no_stop, std::memory_order_relaxed);
    p->refusal.store(false, std::memory_order_relaxed);
    p->helper_fault.store(false, std::memory_order_relaxed);
    p->shared = shared;
    if (shared) {
        p->runs.fetch_add(1, std::memory_order_release);
        changed_now(p);
    }
    relay(p, p->seats[band_caller]);
    wait_helper_idle(p);
    const band_steps &steps = *p->steps;
    if (p->helper_fault.load(std::memory_order_acquire)) {
        steps.ended(steps.context);
        return false;
    }
    if (p->refusal.load(std::memory_order_acquire)) {
        steps.refused(steps.context, p->refused_by, p->refused_row);
        return false;
    }
    return true;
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
    if (threads < 2 || rows - serial_rows <= band_rows)
        return {rows, band_rows, false};
    // A larger image starts with both threads: its first rows on the calling
    // thread alone left the other idle for a tenth of each frame of a video.
    return {0, band_rows, false};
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
    p->give_way.store(sizes.give_way, std::memory_order_relaxed);
    seat &caller = p->seats[band_caller];
    caller.now = doing::nothing;
    caller.finishing = false;
    current_pipeline = p;
    current_seat = &caller;
    if (run_rows(p, 0, serial, band_rows, false) && serial < rows)
        run_rows(p, serial, rows, band_rows, start_thread(p));
    current_pipeline = nullptr;
    current_seat = nullptr;
}

void band_release(band_pipeline *p) {
    if (p == nullptr)
        return;
    // A run that ended in a fault never returned from band_run: a later
    // fault report must not find this pipeline.
    if (current_pipeline == p) {
        current_pipeline = nullptr;
        current_seat = nullptr;
    }
    if (p->started) {
        p->ending.store(true, std::memory_order_release);
        changed_now(p);
        pthread_join(p->thread, nullptr);
    }
    pthread_cond_destroy(&p->changed);
    pthread_mutex_destroy(&p->lock);
    free_bands(p);
    delete p;
}

void band_fault_finish() {
    band_pipeline *p = current_pipeline;
    seat *s = current_seat;
    if (p == nullptr || s == nullptr)
        return;
    const bool helper = s->worker == band_helper;
    if (!s->finishing) {
        s->finishing = true;
        const unsigned n = s->number;
        if (s->now == doing::reading) {
            // Every band before this one is written by its thread, this
            // seat's held ones here, in turn; then the rows read whole here,
            // up to a refused one.
            lower_stop(p, n + 1);
            unsigned char *rows = s->rows;
            const int first = s->first, count = s->count;
            if (write_held(p, *s, waiting_for::all) && turn_came(p, s->worker, p->write_turn, n) && count > 0) {
                const band_steps &steps = *p->steps;
                s->rows = rows;
                s->number = n;
                s->first = first;
                s->now = doing::adjusting;
                write_rows(p, *s, steps.adjust(steps.context, s->worker, rows, first, count));
            }
        } else if (s->now == doing::writing) {
            lower_stop(p, n);
        }
    }
    s->now = doing::nothing;
    if (helper) {
        p->helper_fault.store(true, std::memory_order_release);
        std::longjmp(s->escape, 1);
    }
    // The run may not end with the other thread's step under way.
    wait_helper_idle(p);
}

} // namespace hsvscale::cli
