// The pool: POSIX threads, malloc and a lock-free index, so that the static
// library still needs no C++ run-time library.
#include "lib/pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if !defined(__wasi__)
#define HSVSCALE_POOL_THREADS 1
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#else
#define HSVSCALE_POOL_THREADS 0
#endif

namespace hsvscale::lib {

#if HSVSCALE_POOL_THREADS

namespace {

// A run under way: the tasks and how far they have got.
struct run {
    pool_task task;
    void *context;
    size_t count;
    std::atomic<size_t> next;      // the index the next thread free takes
    std::atomic<size_t> failed_at; // the lowest index that failed so far; count: none
    int failure;                   // its failure, under the pool's lock
};

struct worker {
    pool *owner;
    unsigned thread; // 1 .. the pool's workers: its place among a run's threads
    pthread_t id;
};

} // namespace

struct pool {
    pthread_mutex_t lock; // over everything below but the workers' own fields
    pthread_cond_t start, finish;
    worker *workers;
    unsigned started;    // workers running
    uint64_t generation; // counts runs, so that a worker takes part in each once
    run *current;
    unsigned wanted;     // workers that take part in the current run: 1 .. wanted
    unsigned busy;       // of them, those still at it
    bool ending;
};

namespace {

unsigned within_limits(long count) {
    return count < 1 ? 1u : count > long{pool_most_threads} ? pool_most_threads : static_cast<unsigned>(count);
}

// Failures are rare: a lock is cheaper to read than a second atomic.
void record_failure(pool *p, run &r, size_t index, int failure) {
    if (p != nullptr)
        pthread_mutex_lock(&p->lock);
    if (index < r.failed_at.load(std::memory_order_relaxed)) {
        r.failed_at.store(index, std::memory_order_relaxed);
        r.failure = failure;
    }
    if (p != nullptr)
        pthread_mutex_unlock(&p->lock);
}

// Takes indices until none is left, or none below a failure.
void take_part(pool *p, run &r, unsigned thread) {
    for (;;) {
        const size_t index = r.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= r.count || index > r.failed_at.load(std::memory_order_relaxed))
            return;
        const int failure = r.task(r.context, index, thread);
        if (failure != 0)
            record_failure(p, r, index, failure);
    }
}

void *work(void *argument) {
    auto *self = static_cast<worker *>(argument);
    pool *p = self->owner;
    uint64_t seen = 0;
    pthread_mutex_lock(&p->lock);
    for (;;) {
        while (!p->ending && p->generation == seen)
            pthread_cond_wait(&p->start, &p->lock);
        if (p->ending)
            break;
        seen = p->generation;
        if (self->thread > p->wanted)
            continue;
        run *r = p->current;
        pthread_mutex_unlock(&p->lock);
        take_part(p, *r, self->thread);
        pthread_mutex_lock(&p->lock);
        if (--p->busy == 0)
            pthread_cond_signal(&p->finish);
    }
    pthread_mutex_unlock(&p->lock);
    return nullptr;
}

} // namespace

pool *pool_make(unsigned threads) {
    const unsigned own = within_limits(threads) - 1;
    auto *p = static_cast<pool *>(std::malloc(sizeof(pool)));
    auto *workers = static_cast<worker *>(std::malloc(sizeof(worker) * (own > 0 ? own : 1)));
    if (p == nullptr || workers == nullptr || pthread_mutex_init(&p->lock, nullptr) != 0) {
        std::free(workers);
        std::free(p);
        return nullptr;
    }
    pthread_cond_init(&p->start, nullptr);
    pthread_cond_init(&p->finish, nullptr);
    p->workers = workers;
    p->started = 0;
    p->generation = 0;
    p->current = nullptr;
    p->wanted = p->busy = 0;
    p->ending = false;
    for (unsigned i = 0; i < own; ++i) {
        worker &w = workers[p->started];
        w.owner = p;
        w.thread = p->started + 1;
        if (pthread_create(&w.id, nullptr, work, &w) != 0)
            break;
        ++p->started;
    }
    return p;
}

void pool_free(pool *p) {
    if (p == nullptr)
        return;
    pthread_mutex_lock(&p->lock);
    p->ending = true;
    pthread_cond_broadcast(&p->start);
    pthread_mutex_unlock(&p->lock);
    for (unsigned i = 0; i < p->started; ++i)
        pthread_join(p->workers[i].id, nullptr);
    pthread_cond_destroy(&p->start);
    pthread_cond_destroy(&p->finish);
    pthread_mutex_destroy(&p->lock);
    std::free(p->workers);
    std::free(p);
}

unsigned pool_threads(const pool *p) {
    return p != nullptr ? p->started + 1 : 1;
}

int pool_run(pool *p, size_t count, pool_task task, void *context) {
    run r{task, context, count, {0}, {count}, 0};
    // One task, or no thread to share with: the caller's alone, in order.
    if (p == nullptr || p->started == 0 || count < 2) {
        take_part(nullptr, r, 0);
        return r.failure;
    }
    pthread_mutex_lock(&p->lock);
    p->current = &r;
    p->wanted = count - 1 < p->started ? static_cast<unsigned>(count - 1) : p->started;
    p->busy = p->wanted;
    ++p->generation;
    pthread_cond_broadcast(&p->start);
    pthread_mutex_unlock(&p->lock);
    take_part(p, r, 0);
    // The run lives on this stack: no worker may still be reading it.
    pthread_mutex_lock(&p->lock);
    while (p->busy > 0)
        pthread_cond_wait(&p->finish, &p->lock);
    p->current = nullptr;
    pthread_mutex_unlock(&p->lock);
    return r.failure;
}

unsigned processors_available() {
#ifdef CPU_COUNT
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return within_limits(CPU_COUNT(&allowed));
#endif
    return within_limits(sysconf(_SC_NPROCESSORS_ONLN));
}

#else // no threads: every task on the caller

struct pool {
    unsigned unused;
};

pool *pool_make(unsigned) {
    return static_cast<pool *>(std::malloc(sizeof(pool)));
}

void pool_free(pool *p) {
    std::free(p);
}

unsigned pool_threads(const pool *) {
    return 1;
}

int pool_run(pool *, size_t count, pool_task task, void *context) {
    int failure = 0;
    for (size_t index = 0; index < count && failure == 0; ++index)
        failure = task(context, index, 0);
    return failure;
}

unsigned processors_available() {
    return 1;
}

#endif

} // namespace hsvscale::lib
