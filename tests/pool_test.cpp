// The library's thread pool: every task once, per-thread state never shared,
// the caller taking part, the lowest failure, many runs of one pool, and the
// processors this process may run on.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

#include "lib/pool.h"

using namespace hsvscale::lib;

namespace {

struct tally {
    std::vector<std::atomic<int>> runs;
    std::vector<unsigned> thread_of;
    std::atomic<bool> in_use[pool_most_threads];
    std::atomic<bool> shared_thread{false};
    pthread_t caller;
    std::atomic<bool> caller_not_zero{false};
    std::chrono::microseconds pause{0};

    explicit tally(size_t count) : runs(count), thread_of(count) {
        for (auto &u : in_use)
            u = false;
        caller = pthread_self();
    }
};

int count_task(void *context, size_t index, unsigned thread) {
    auto &t = *static_cast<tally *>(context);
    if (t.in_use[thread].exchange(true))
        t.shared_thread = true;
    if ((thread == 0) != (pthread_equal(pthread_self(), t.caller) != 0))
        t.caller_not_zero = true;
    ++t.runs[index];
    t.thread_of[index] = thread;
    if (t.pause.count() > 0)
        std::this_thread::sleep_for(t.pause);
    t.in_use[thread] = false;
    return 0;
}

TEST(Pool, RunsEveryTaskOnceOnItsThreadsWithTheCallerAsThreadZero) {
    struct {
        unsigned threads;
        size_t count;
        int pause_us;
    } cases[] = {{1, 0, 0}, {1, 5, 0}, {2, 1, 0}, {2, 100, 0}, {3, 7, 200}, {8, 1000, 0}, {8, 16, 500}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " tasks");
        pool *p = pool_make(c.threads);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(pool_threads(p), c.threads);
        tally t(c.count);
        t.pause = std::chrono::microseconds(c.pause_us);
        EXPECT_EQ(pool_run(p, c.count, count_task, &t), 0);
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(t.runs[i], 1) << "task " << i;
            EXPECT_LT(t.thread_of[i], pool_threads(p));
        }
        EXPECT_FALSE(t.shared_thread) << "two tasks held one thread index at once";
        EXPECT_FALSE(t.caller_not_zero) << "thread 0 is the caller's, and only it";
        pool_free(p);
    }
}

// As many tasks as threads, each waiting for all the others to begin: they
// end only if every thread holds one at once.
struct meeting {
    unsigned expected;
    std::atomic<unsigned> arrived{0};
};

int meet_task(void *context, size_t, unsigned) {
    auto &m = *static_cast<meeting *>(context);
    ++m.arrived;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m.arrived < m.expected) {
        if (std::chrono::steady_clock::now() > give_up)
            return 1;
        std::this_thread::yield();
    }
    return 0;
}

TEST(Pool, EveryThreadRunsATaskAtOnce) {
    for (unsigned threads : {2u, 3u, 8u}) {
        pool *p = pool_make(threads);
        ASSERT_NE(p, nullptr);
        meeting m{threads};
        EXPECT_EQ(pool_run(p, threads, meet_task, &m), 0) << threads << " threads never all ran at once";
        pool_free(p);
    }
}

TEST(Pool, NullOrOneThreadRunsOnTheCallerInOrder) {
    pool *one = pool_make(1);
    for (pool *p : {static_cast<pool *>(nullptr), one}) {
        EXPECT_EQ(pool_threads(p), 1u);
        std::vector<size_t> order;
        auto task = [](void *context, size_t index, unsigned thread) {
            static_cast<std::vector<size_t> *>(context)->push_back(index);
            return thread == 0 ? 0 : 1;
        };
        EXPECT_EQ(pool_run(p, 6, task, &order), 0);
        EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    }
    pool_free(one);
    pool_free(nullptr);
    pool *none = pool_make(0); // no threads asked for: the caller's alone
    EXPECT_EQ(pool_threads(none), 1u);
    pool_free(none);
}

struct failing {
    std::vector<std::atomic<int>> ran;
    explicit failing(size_t count) : ran(count) {}
};

// Index 3 fails late, index 9 at once: the lower one's failure is the run's,
// and every task below it ran.
int fail_task(void *context, size_t index, unsigned) {
    auto &f = *static_cast<failing *>(context);
    ++f.ran[index];
    if (index == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 33;
    }
    return index == 9 ? 99 : index == 40 ? 40 : 0;
}

TEST(Pool, GivesTheFailureOfTheLowestIndexAndRunsEveryTaskBelowIt) {
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        pool *p = pool_make(threads);
        failing f(64);
        EXPECT_EQ(pool_run(p, f.ran.size(), fail_task, &f), 33);
        for (size_t i = 0; i < f.ran.size(); ++i)
            EXPECT_LE(f.ran[i], 1) << "task " << i;
        for (size_t i = 0; i <= 3; ++i)
            EXPECT_EQ(f.ran[i], 1) << "task " << i;
        // After the failure the pool runs again, whole.
        tally t(50);
        EXPECT_EQ(pool_run(p, t.runs.size(), count_task, &t), 0);
        for (auto &r : t.runs)
            EXPECT_EQ(r, 1);
        pool_free(p);
    }
}

TEST(Pool, ManyShortRunsOfOnePoolEachRunWhole) {
    pool *p = pool_make(3);
    ASSERT_NE(p, nullptr);
    std::atomic<uint64_t> sum{0};
    auto add = [](void *context, size_t index, unsigned) {
        *static_cast<std::atomic<uint64_t> *>(context) += index + 1;
        return 0;
    };
    for (size_t run = 0; run < 3000; ++run) {
        sum = 0;
        const size_t count = run % 7;
        ASSERT_EQ(pool_run(p, count, add, &sum), 0);
        ASSERT_EQ(sum, count * (count + 1) / 2) << "run " << run;
    }
    pool_free(p);
}

TEST(Pool, ProcessorsAreThoseThisThreadMayRunOn) {
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    EXPECT_EQ(processors_available(), static_cast<unsigned>(CPU_COUNT(&was)));
    size_t first = 0;
    while (!CPU_ISSET(first, &was))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(processors_available(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
}

} // namespace
