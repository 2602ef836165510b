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
    // Every task of a run shares this one tally through the context pointer, so its checks run on
    // whichever threads the pool uses.
    auto &t = *static_cast<tally *>(context);
    // exchange gives the flag's earlier value: true means another task still held this thread
    // index when this one began.
    if (t.in_use[thread].exchange(true))
        t.shared_thread = true;
    // Set when thread 0 is not the caller's thread, or the caller's thread gets a nonzero index:
    // the two sides of the comparison must agree.
    if ((thread == 0) != (pthread_equal(pthread_self(), t.caller) != 0))
        t.caller_not_zero = true;
    ++t.runs[index];
    t.thread_of[index] = thread;
    // Only the cases given a pause sleep here, holding the thread index longer so overlapping
    // tasks on one index would be caught by the flag above.
    if (t.pause.count() > 0)
        std::this_thread::sleep_for(t.pause);
    // Cleared last, after the pause, so only a task that begins while this one is still running
    // sees the flag set.
    t.in_use[thread] = false;
    return 0;
}

TEST(Pool, RunsEveryTaskOnceOnItsThreadsWithTheCallerAsThreadZero) {
    // Cases cover no tasks at all, fewer tasks than threads (2 threads, 1 task), many more tasks
    // than threads, and pauses that keep tasks running side by side.
    struct {
        unsigned threads;
        size_t count;
        int pause_us;
    } cases[] = {{1, 0, 0}, {1, 5, 0}, {2, 1, 0}, {2, 100, 0}, {3, 7, 200}, {8, 1000, 0}, {8, 16, 500}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " tasks");
        // A fresh pool and tally for each case, so nothing carries over between cases.
        pool *p = pool_make(c.threads);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(pool_threads(p), c.threads);
        tally t(c.count);
        t.pause = std::chrono::microseconds(c.pause_us);
        EXPECT_EQ(pool_run(p, c.count, count_task, &t), 0);
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(t.runs[i], 1) << "task " << i;
            // Each recorded thread index must be below the count the pool reports.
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

// Counts itself in, then spins until all expected tasks have arrived; the ten-second limit makes a
// pool that never runs them all together fail with 1 instead of hanging.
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
        // expected is the thread count and arrived starts at zero; the run gets exactly one task
        // per thread.
        meeting m{threads};
        EXPECT_EQ(pool_run(p, threads, meet_task, &m), 0) << threads << " threads never all ran at once";
        pool_free(p);
    }
}

TEST(Pool, NullOrOneThreadRunsOnTheCallerInOrder) {
    pool *one = pool_make(1);
    // A null pool is used like a pool of one thread: both must run every task on the caller's
    // thread, in index order.
    for (pool *p : {static_cast<pool *>(nullptr), one}) {
        EXPECT_EQ(pool_threads(p), 1u);
        // A plain vector with no lock: the test relies on one thread pushing to it.
        std::vector<size_t> order;
        auto task = [](void *context, size_t index, unsigned thread) {
            static_cast<std::vector<size_t> *>(context)->push_back(index);
            // A task seen on any thread but 0 fails, so a run result of 0 shows every task ran on
            // thread 0.
            return thread == 0 ? 0 : 1;
        };
        EXPECT_EQ(pool_run(p, 6, task, &order), 0);
        EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    }
    pool_free(one);
    // The test calls pool_free with null too, as it does pool_threads and pool_run.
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
    // Counted before any failure is returned, so the test can tell which tasks ran at all.
    ++f.ran[index];
    if (index == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 33;
    }
    // Index 40 fails as well, above 3, and must not change the run's result.
    return index == 9 ? 99 : index == 40 ? 40 : 0;
}

TEST(Pool, GivesTheFailureOfTheLowestIndexAndRunsEveryTaskBelowIt) {
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        pool *p = pool_make(threads);
        failing f(64);
        // 33 is expected with one, two or four threads, even though index 9 fails sooner in time
        // than index 3.
        EXPECT_EQ(pool_run(p, f.ran.size(), fail_task, &f), 33);
        for (size_t i = 0; i < f.ran.size(); ++i)
            EXPECT_LE(f.ran[i], 1) << "task " << i;
        for (size_t i = 0; i <= 3; ++i)
            EXPECT_EQ(f.ran[i], 1) << "task " << i;
        // After the failure the pool runs again, whole.
        tally t(50);
        // The same pool after a failed run must still run all 50 tasks once each.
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
    // Counts cycle 0 to 6, so empty runs and runs smaller than the pool come up often across 3000
    // runs.
    for (size_t run = 0; run < 3000; ++run) {
        sum = 0;
        const size_t count = run % 7;
        ASSERT_EQ(pool_run(p, count, add, &sum), 0);
        // Tasks add index + 1, so a whole run sums 1..count; count 6 gives 6 * 7 / 2 = 21, and any
        // missed or doubled task changes it.
        ASSERT_EQ(sum, count * (count + 1) / 2) << "run " << run;
    }
    pool_free(p);
}

TEST(Pool, ProcessorsAreThoseThisThreadMayRunOn) {
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    // processors_available must equal the number of processors in this thread's affinity mask.
    EXPECT_EQ(processors_available(), static_cast<unsigned>(CPU_COUNT(&was)));
    size_t first = 0;
    // Finds the lowest-numbered processor in the mask, to confine the thread to it alone.
    while (!CPU_ISSET(first, &was))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(processors_available(), 1u);
    // Restores the mask taken at the start so later tests are not held to one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
}

} // namespace

// ---- A plan's threads: an image's pixels shared among row plans ----

#include <cstring>
#include <ctime>
#include <random>

#include "colour/adjust_plan.h"
#include "lib/threads.h"

namespace {

using namespace hsvscale::colour;

// Monotonic nanoseconds for adjust_clock: whole seconds times 1000000000 plus the nanosecond part;
// the context pointer is not used.
uint64_t steady_now(void *) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

struct threads_case {
    const char *what;
    uint32_t width, height, maxval;
    adjust_layout layout;
    bool in_place;
};

// Random samples 0..maxval, one for each whole sample slot in the buffer; padding bytes get
// samples too, and any tail shorter than a sample stays zero.
std::vector<uint8_t> random_rows(size_t bytes, uint32_t maxval, const adjust_layout &layout, uint32_t seed) {
    // Seeded, so the same seed always gives the same bytes and the reference and threaded runs see
    // one input.
    std::mt19937 gen(seed);
    std::vector<uint8_t> rows(bytes);
    std::uniform_int_distribution<uint32_t> sample(0, maxval);
    for (size_t i = 0; i + layout.bytes <= bytes; i += layout.bytes) {
        const uint32_t s = sample(gen);
        if (layout.bytes == 1)
            rows[i] = static_cast<uint8_t>(s);
        else if (layout.big_endian)
            rows[i] = static_cast<uint8_t>(s >> 8), rows[i + 1] = static_cast<uint8_t>(s);
        else
            std::memcpy(&rows[i], &s, 2);
    }
    return rows;
}

// The image's rows through one row plan, as a single thread adjusts them.
std::vector<uint8_t> alone(const adjust_parameters &parameters, const threads_case &c, std::vector<uint8_t> rows,
                           size_t stride) {
    // The single-thread reference: one plan, every row adjusted in place, source and destination
    // the same bytes.
    adjust_plan *plan = adjust_plan_make(parameters, adjust_path_best());
    for (uint32_t y = 0; y < c.height; ++y)
        adjust_plan_row(plan, c.layout, &rows[y * stride], &rows[y * stride], c.width);
    adjust_plan_free(plan);
    return rows;
}

TEST(PlanThreads, EveryThreadCountGivesTheBytesOfOne) {
    const value_range range{100, 800};
    const adjust_parameters parameters{1000, 140, 90, &range, 30000};
    const adjust_parameters bytes_parameters{255, 130, 80, nullptr, 0};
    const threads_case cases[] = {
        {"8-bit RGB, in place", 517, 300, 255, {3, 0, 1, 2, 1, false}, true},
        {"16-bit BGRA big-endian, apart", 301, 411, 1000, {4, 2, 1, 0, 2, true}, false},
        {"8-bit grey, in place", 1000, 200, 255, {1, 0, 0, 0, 1, false}, true},
        {"one wide row", 70000, 1, 255, {3, 0, 1, 2, 1, false}, false},
    };
    for (const threads_case &c : cases) {
        const adjust_parameters &p = c.maxval == 255 ? bytes_parameters : parameters;
        // Six spare bytes end each row; the comparison below stops short of them, checking only
        // pixel bytes.
        const size_t stride = c.width * adjust_pixel_bytes(c.layout) + 6; // rows padded
        // The seed is the width, so each case gets its own fixed data.
        const std::vector<uint8_t> input = random_rows(stride * c.height, c.maxval, c.layout, c.width);
        // alone takes its own copy of input, which stays untouched for every thread count below.
        const std::vector<uint8_t> expected = alone(p, c, input, stride);
        // A named path shares from the first row; a measured plan only
        // once it has settled (see below), which these images are too small for.
        for (const bool named : {true, false})
        for (unsigned count : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << count << " threads" << (named ? ", named" : ""));
            plan_threads threads = threads_for(count, adjust_clock{steady_now, nullptr});
            // A named path is fixed at once; the other plan is built on the threads' clock, so its
            // timing goes through threads_clock.
            adjust_plan *own = named ? adjust_plan_make(p, adjust_path_best())
                                     : adjust_plan_make(p, threads_clock(threads));
            // Twice: the second call shares from its first row, the plan settled.
            for (int call = 0; call < 2; ++call) {
                // A fresh copy of the input each call; in place, in is both source and
                // destination, otherwise out starts zeroed.
                std::vector<uint8_t> in = input, apart(input.size());
                std::vector<uint8_t> &out = c.in_place ? in : apart;
                const auto d = static_cast<ptrdiff_t>(stride);
                const image_rows image{in.data(), out.data(), d, d, c.width, c.height, c.layout};
                refused_pixel refused{};
                // Every sample lies within the parameters' maxval here, so the run must report no
                // refused pixel.
                ASSERT_TRUE(threads_adjust(threads, *own, p, named, image, &refused));
                for (uint32_t y = 0; y < c.height; ++y)
                    ASSERT_EQ(0, std::memcmp(&out[y * stride], &expected[y * stride], stride - 6))
                        << "call " << call << ", row " << y;
            }
            // The row-plan count is checked only for runs above one thread that are named or have
            // fewer than three channels.
            if (count > 1 && (named || c.layout.channels < 3)) {
                EXPECT_EQ(threads.made, count) << "every thread had a row plan of its own";
            }
            threads_free(threads);
            adjust_plan_free(own);
        }
    }
}

TEST(PlanThreads, OthersRunTheWayTheOwnRowPlanSettledOn) {
    const adjust_parameters p{255, 120, 100, nullptr, 0};
    // 1024 by 1024 is large enough for the measured plan to settle within one call, which the next
    // assertions need.
    const threads_case c{"", 1024, 1024, 255, {3, 0, 1, 2, 1, false}, true};
    std::vector<uint8_t> rows = random_rows(size_t{3} * c.width * c.height, 255, c.layout, 7);
    plan_threads threads = threads_for(2, adjust_clock{steady_now, nullptr});
    adjust_plan *own = adjust_plan_make(p, threads_clock(threads));
    const image_rows image{rows.data(), rows.data(), 3 * c.width, 3 * c.width, c.width, c.height, c.layout};
    refused_pixel refused{};
    // Not named, so the row plans share a path only once the own plan settles during this call.
    ASSERT_TRUE(threads_adjust(threads, *own, p, false, image, &refused));
    ASSERT_TRUE(threads.settled);
    ASSERT_EQ(threads.made, 2u);
    char own_line[512], other_line[512];
    adjust_plan_describe(own, own_line, sizeof own_line);
    // Row plan 1 belongs to the second thread; its description must equal the own plan's and say
    // it was measured.
    adjust_plan_describe(threads.rows[1], other_line, sizeof other_line);
    EXPECT_STREQ(own_line, other_line);
    EXPECT_NE(std::strstr(own_line, "measured"), nullptr) << own_line;
    threads_free(threads);
    adjust_plan_free(own);
}

TEST(PlanThreads, TheFirstRefusedPixelWhereverItLies) {
    const adjust_parameters p{200, 100, 100, nullptr, 0};
    const adjust_layout rgb{3, 0, 1, 2, 1, false};
    const uint32_t width = 640, height = 400;
    struct {
        uint32_t row, column;
        bool named; // shares from the first row
    } cases[] = {{3, 5, false}, {399, 639, true}, {200, 0, true}, {250, 17, false}};
    for (const auto &c : cases) {
        for (unsigned count : {2u, 8u}) {
            SCOPED_TRACE(testing::Message() << "row " << c.row << ", column " << c.column << ", " << count);
            std::vector<uint8_t> rows = random_rows(size_t{3} * width * height, 200, rgb, 9);
            // The pixel's second sample becomes 201, above the maxval of 200 all other samples
            // keep; row 3, column 5 gives offset (3 * 640 + 5) * 3 + 1 = 5776.
            rows[(size_t{c.row} * width + c.column) * 3 + 1] = 201;
            // A second one later: the first is the one named.
            rows[(size_t{height - 1} * width + width - 1) * 3] = 250;
            plan_threads threads = threads_for(count, adjust_clock{steady_now, nullptr});
            adjust_plan *own = c.named ? adjust_plan_make(p, adjust_path_best())
                                       : adjust_plan_make(p, threads_clock(threads));
            const image_rows image{rows.data(), rows.data(), 3 * width, 3 * width, width, height, rgb};
            refused_pixel refused{};
            // Failing means some pixel was refused; the one reported must be the earliest in row
            // order, whichever thread reached its row.
            EXPECT_FALSE(threads_adjust(threads, *own, p, c.named, image, &refused));
            EXPECT_EQ(refused.row, c.row);
            EXPECT_EQ(refused.column, c.column);
            threads_free(threads);
            adjust_plan_free(own);
        }
    }
}

} // namespace
