// The program's band pipeline over fake steps: rows written whole and in
// order for every shape of band, the first rows on the calling thread and
// each row adjusted once by the worker whose thread ran it, a refused row,
// and faults in reading and writing, met on either thread, that leave the
// output a single-threaded run would have written.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/bands.h"

using namespace hsvscale::cli;

namespace {

unsigned char sample_of(int y, size_t i) {
    return static_cast<unsigned char>(y * 31 + static_cast<int>(i) * 7);
}

unsigned char adjusted(unsigned char s) {
    return static_cast<unsigned char>((s ^ 0x5a) + 1);
}

// A fake image: rows made from their numbers, adjusted byte by byte, written
// into `written` (and to `sink`, where a test that ends the process looks).
struct fake_image {
    int rows = 0;
    size_t row_bytes = 0;
    int refuse_row = -1;     // the adjustment stops at this row
    int read_fault_row = -1; // reading this row ends the run
    int write_fault_row = -1; // writing a band holding this row ends the run
    std::chrono::microseconds adjust_pause{0};
    std::chrono::microseconds first_band_pause{0}; // the band from row 0 alone
    // Rows written when the read of a band from a row after the first two
    // bands first began, -1 before one began.
    int written_at_third_read = -1;
    std::atomic<int> rows_written{0}; // next_written, for a reading thread to look at
    // From this row on, a full band's adjustment waits until the next band's
    // reading has begun: the two threads then take the bands in turn.
    int alternate_from = -1;
    std::atomic<int> reading_from{-1}; // the first row of the last read begun
    std::atomic<bool> stopped{false};  // a fault or a refusal was met: no band may follow
    pthread_t caller = pthread_self();
    std::vector<unsigned char> written;
    // Per row: the worker that adjusted it (band_caller, band_helper), -1
    // never, -2 more than once.
    std::vector<int> adjusted_by;
    std::atomic<bool> wrong_thread{false}; // a worker ran on the other's thread
    int next_written = 0;
    bool out_of_order = false;
    int refused = -1, refused_by = -1;
    int refusing_worker = -1; // the worker that met refuse_row
    FILE *sink = nullptr;
    int band_rows = 0;
    int ended = 0; // times the run was ended for a fault on the pipeline's thread
};

// Exit statuses of a run that a fault ends: on the calling thread, in the
// report itself; on the pipeline's thread, through `ended`.
constexpr int read_fault_status = 3, write_fault_status = 4, ended_status = 5;

void fake_read(void *context, unsigned char *rows, int first, int count, int *done) {
    auto &f = *static_cast<fake_image *>(context);
    f.reading_from.store(first);
    if (f.band_rows > 0 && first >= 2 * f.band_rows && f.written_at_third_read < 0)
        f.written_at_third_read = f.rows_written.load();
    for (int k = 0; k < count; ++k) {
        const int y = first + k;
        if (y == f.read_fault_row) {
            f.stopped = true;
            band_fault_finish(); // returns on the calling thread only
            std::fflush(f.sink);
            _exit(read_fault_status);
        }
        unsigned char *row = rows + static_cast<size_t>(k) * f.row_bytes;
        for (size_t i = 0; i < f.row_bytes; ++i)
            row[i] = sample_of(y, i);
        *done = k + 1;
    }
}

int fake_adjust(void *context, band_worker worker, unsigned char *rows, int first, int count) {
    auto &f = *static_cast<fake_image *>(context);
    if (f.adjust_pause.count() > 0)
        std::this_thread::sleep_for(f.adjust_pause);
    if (first == 0 && f.first_band_pause.count() > 0)
        std::this_thread::sleep_for(f.first_band_pause);
    if (f.alternate_from >= 0 && first >= f.alternate_from && count == f.band_rows && first + count < f.rows)
        while (f.reading_from.load() < first + count && !f.stopped.load())
            std::this_thread::yield();
    const bool caller = pthread_equal(pthread_self(), f.caller) != 0;
    if (caller != (worker == band_caller))
        f.wrong_thread = true;
    for (int k = 0; k < count; ++k) {
        if (first + k == f.refuse_row) {
            f.refusing_worker = static_cast<int>(worker);
            f.stopped = true;
            return k;
        }
        unsigned char *row = rows + static_cast<size_t>(k) * f.row_bytes;
        for (size_t i = 0; i < f.row_bytes; ++i)
            row[i] = adjusted(row[i]);
        int &by = f.adjusted_by[static_cast<size_t>(first + k)];
        by = by == -1 ? static_cast<int>(worker) : -2;
    }
    return count;
}

void fake_write(void *context, const unsigned char *rows, int first, int count) {
    auto &f = *static_cast<fake_image *>(context);
    if (f.write_fault_row >= first && f.write_fault_row < first + count) {
        f.stopped = true;
        band_fault_finish();
        std::fflush(f.sink);
        _exit(write_fault_status);
    }
    if (first != f.next_written)
        f.out_of_order = true;
    f.next_written = first + count;
    f.rows_written.store(f.next_written);
    const size_t bytes = static_cast<size_t>(count) * f.row_bytes;
    f.written.insert(f.written.end(), rows, rows + bytes);
    if (f.sink != nullptr)
        std::fwrite(rows, 1, bytes, f.sink);
}

void fake_refused(void *context, band_worker worker, int y) {
    auto &f = *static_cast<fake_image *>(context);
    f.refused = y;
    f.refused_by = static_cast<int>(worker);
}

void fake_ended(void *context) {
    auto &f = *static_cast<fake_image *>(context);
    ++f.ended;
    if (f.sink != nullptr) {
        std::fflush(f.sink);
        _exit(ended_status);
    }
}

// What a single-threaded run writes of the first `rows` rows.
std::vector<unsigned char> expected_rows(int rows, size_t row_bytes) {
    std::vector<unsigned char> out;
    for (int y = 0; y < rows; ++y)
        for (size_t i = 0; i < row_bytes; ++i)
            out.push_back(adjusted(sample_of(y, i)));
    return out;
}

void run_fake(band_pipeline *&pipeline, fake_image &f, const band_sizes &sizes) {
    f.adjusted_by.assign(static_cast<size_t>(f.rows), -1);
    std::vector<unsigned char> row(f.row_bytes);
    f.band_rows = sizes.band_rows;
    const band_steps steps{&f, fake_read, fake_adjust, fake_write, fake_refused, fake_ended};
    band_run(pipeline, steps, f.rows, f.row_bytes, sizes, row.data());
}

TEST(Bands, EveryRowWrittenInOrderForEveryShapeFirstRowsOnTheCaller) {
    struct {
        int rows;
        size_t row_bytes;
        band_sizes sizes;
        int pause_us;
    } cases[] = {
        {10, 5, {10, 4}, 0},    // all serial
        {100, 3, {3, 7}, 0},    // a last band shorter than the others
        {40, 9, {0, 1}, 0},     // bands of one row, none serial
        {5, 2, {1, 100}, 0},    // one band larger than the image
        {64, 16, {4, 8}, 300},  // the adjustment slower than reading
        {33, 4096, {2, 5}, 0},  // rows of a page
        {90, 7, {0, 10}, 200},  // bands taken by both threads
        {90, 7, {0, 10, true}, 0}, // both threads, waits giving way
    };
    band_pipeline *pipeline = nullptr; // one for every image, as in a run's stream
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows of " << c.row_bytes << ", serial "
                                        << c.sizes.serial_rows << ", bands of " << c.sizes.band_rows);
        fake_image f;
        f.rows = c.rows;
        f.row_bytes = c.row_bytes;
        f.adjust_pause = std::chrono::microseconds(c.pause_us);
        run_fake(pipeline, f, c.sizes);
        EXPECT_FALSE(f.out_of_order);
        EXPECT_FALSE(f.wrong_thread);
        EXPECT_EQ(f.written, expected_rows(c.rows, c.row_bytes));
        EXPECT_EQ(f.refused, -1);
        for (int y = 0; y < c.rows; ++y) {
            const int by = f.adjusted_by[static_cast<size_t>(y)];
            if (y < c.sizes.serial_rows)
                EXPECT_EQ(by, band_caller) << "row " << y;
            else
                EXPECT_TRUE(by == band_caller || by == band_helper) << "row " << y << ": " << by;
        }
    }
    band_release(pipeline);
}

// A band that takes long to adjust holds up no reading: the other thread
// reads and adjusts the next band, and reads the one after while the next
// waits for its write turn, still writing every row in order.
TEST(Bands, ASlowBandLetsTheOtherThreadReadAhead) {
    band_pipeline *pipeline = nullptr;
    fake_image f;
    f.rows = 40;
    f.row_bytes = 16;
    f.first_band_pause = std::chrono::milliseconds(100);
    run_fake(pipeline, f, {0, 4});
    EXPECT_FALSE(f.out_of_order);
    EXPECT_EQ(f.written, expected_rows(f.rows, f.row_bytes));
    EXPECT_EQ(f.written_at_third_read, 0) << "the third band was read only once the first was written";
    band_release(pipeline);
}

TEST(Bands, ARefusedRowEndsTheOutputJustBeforeIt) {
    struct {
        int refuse_row;
        band_sizes sizes;
        bool alternate;
    } cases[] = {
        {2, {4, 8}, false},   // among the serial rows
        {4, {4, 8}, false},   // the first row of the first band
        {29, {4, 8}, false},  // in the middle of a band, with bands before it
        {59, {4, 8}, false},  // the last row
        {12, {0, 8}, true},   // a band's first row, the bands taken in turn:
        {20, {0, 8}, true},   // met by one thread, then the other
    };
    int by[2] = {0, 0}; // refusals met by each worker
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.refuse_row);
        band_pipeline *pipeline = nullptr;
        fake_image f;
        f.rows = 60;
        f.row_bytes = 6;
        f.refuse_row = c.refuse_row;
        f.alternate_from = c.alternate ? 0 : -1;
        run_fake(pipeline, f, c.sizes);
        EXPECT_EQ(f.refused, c.refuse_row);
        EXPECT_EQ(f.written, expected_rows(c.refuse_row, f.row_bytes));
        // Reported for the worker that refused it, whose context says why,
        // and never as a fault on the pipeline's thread.
        EXPECT_EQ(f.refused_by, f.refusing_worker);
        EXPECT_EQ(f.ended, 0);
        if (f.refusing_worker >= 0)
            ++by[f.refusing_worker];
        band_release(pipeline);
    }
    EXPECT_GT(by[band_helper], 0);
}

// A caller that goes on after a fault (as the fuzzer does, by a jump out of
// the image library's report, from its fatal hook on the calling thread)
// releases the run's pipeline; a fault report of a later run, before any
// band, must not find the released one.
std::jmp_buf escaped;

void read_then_escape(void *context, unsigned char *rows, int first, int count, int *done) {
    auto &f = *static_cast<fake_image *>(context);
    if (first + count > f.read_fault_row) {
        fake_read(context, rows, first, f.read_fault_row - first, done);
        f.stopped = true;
        band_fault_finish(); // on the pipeline's thread, never returns
        std::longjmp(escaped, 1);
    }
    fake_read(context, rows, first, count, done);
}

void ended_then_escape(void *) {
    std::longjmp(escaped, 1);
}

// A run whose read of fault_row escapes; gives the rows written, its
// pipeline released.
fake_image *escaped_run(int fault_row) {
    band_pipeline *pipeline = nullptr;
    auto *f = new fake_image;
    f->rows = 60;
    f->row_bytes = 6;
    f->read_fault_row = fault_row;
    f->alternate_from = 0;
    f->band_rows = 8;
    f->adjusted_by.assign(static_cast<size_t>(f->rows), -1);
    static std::vector<unsigned char> row;
    row.assign(f->row_bytes, 0);
    static band_steps steps;
    steps = {f, read_then_escape, fake_adjust, fake_write, fake_refused, ended_then_escape};
    volatile bool left = false;
    if (setjmp(escaped) == 0)
        band_run(pipeline, steps, f->rows, f->row_bytes, {0, 8}, row.data());
    else
        left = true;
    band_release(pipeline);
    return left ? f : (delete f, nullptr);
}

TEST(Bands, AFaultReportAfterAReleasedRunFindsNoPipeline) {
    // Bands of 8 taken in turn: the faults in two bands one after the
    // other, met by one thread and then the other.
    for (const int fault_row : {30, 38}) {
        SCOPED_TRACE(testing::Message() << "row " << fault_row);
        fake_image *f = escaped_run(fault_row);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->written, expected_rows(fault_row, f->row_bytes));
        // Reads the released pipeline unless the release forgot it (the
        // sanitizer build reports the use after free).
        band_fault_finish();
        EXPECT_FALSE(f->out_of_order);
        EXPECT_FALSE(f->wrong_thread);
        delete f;
    }
}

class BandFaults : public ::testing::Test {
protected:
    std::string sink_path;
    void SetUp() override {
        char pattern[] = "/tmp/hsvscale-bands-XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        sink_path = pattern;
    }
    void TearDown() override { std::remove(sink_path.c_str()); }

    std::vector<unsigned char> sunk() const {
        std::vector<unsigned char> bytes;
        FILE *in = std::fopen(sink_path.c_str(), "rb");
        for (int c; in != nullptr && (c = std::fgetc(in)) != EOF;)
            bytes.push_back(static_cast<unsigned char>(c));
        if (in != nullptr)
            std::fclose(in);
        return bytes;
    }
};

// The exit status of `run` in a child process (-1: it did not exit).
template <typename Run> int status_in_child(Run run) {
    const pid_t child = fork();
    if (child == 0) {
        run();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(BandFaults, AFaultInReadingOrWritingLeavesWhatASingleThreadWrote) {
    struct {
        const char *what;
        int read_fault_row, write_fault_row, pause_us;
        int rows_left; // what the sink holds, in rows
        band_sizes sizes;
        bool alternate;
    } cases[] = {
        {"reading a serial row", 2, -1, 0, 2, {4, 8}, false},
        {"reading in the first band, none held", 6, -1, 0, 6, {4, 8}, false},
        {"reading mid-band, the band before still adjusting", 37, -1, 2000, 37, {4, 8}, false},
        {"reading the first row of a band", 36, -1, 0, 36, {4, 8}, false},
        {"writing a band, the next one adjusting", -1, 30, 500, 28, {4, 8}, false},
        // Bands taken in turn: each fault in two bands one after the
        // other, met by one thread and then the other.
        {"reading, the band before unwritten", 22, -1, 0, 22, {0, 6}, true},
        {"reading, the band before unwritten, next", 28, -1, 0, 28, {0, 6}, true},
        {"writing, the band after adjusted", -1, 13, 0, 12, {0, 6}, true},
        {"writing, the band after adjusted, next", -1, 19, 0, 18, {0, 6}, true},
    };
    int on_caller = 0, on_helper = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_image f;
        f.rows = 80;
        f.row_bytes = 10;
        f.read_fault_row = c.read_fault_row;
        f.write_fault_row = c.write_fault_row;
        f.adjust_pause = std::chrono::microseconds(c.pause_us);
        f.alternate_from = c.alternate ? 0 : -1;
        const int status = status_in_child([&] {
            f.caller = pthread_self();
            f.sink = std::fopen(sink_path.c_str(), "wb");
            band_pipeline *pipeline = nullptr;
            run_fake(pipeline, f, c.sizes);
        });
        // Ended in the report on the calling thread, or by the calling
        // thread after the report on the pipeline's.
        const int own = c.read_fault_row >= 0 ? read_fault_status : write_fault_status;
        const int fault_row = std::max(c.read_fault_row, c.write_fault_row);
        EXPECT_TRUE(status == own || (status == ended_status && fault_row >= c.sizes.serial_rows))
            << "status " << status;
        on_caller += status == own;
        on_helper += status == ended_status;
        EXPECT_EQ(sunk(), expected_rows(c.rows_left, f.row_bytes));
    }
    EXPECT_GT(on_caller, 0);
    EXPECT_GT(on_helper, 0);
}

TEST(Bands, SizesKeepSmallImagesAndOneThreadSerial) {
    const size_t kib = 1024;
    struct {
        int rows;
        size_t row_bytes;
        unsigned threads;
        band_sizes sizes;
    } cases[] = {
        {4096, 12 * kib, 1, {4096, 2}},    // one thread: serial, in bands of 32 KiB
        {200, 3 * kib, 2, {200, 85}},      // small: serial whole
        {4096, 12 * kib, 2, {0, 21}},      // a photograph: 256 KiB bands, none serial
        {4096, 12 * kib, 8, {0, 85}},      // bands grow with the threads
        {100, 64 * 1024 * kib, 2, {0, 1}}, // rows wider than a band: one a band
        {300, 3 * kib, 2, {300, 85}},      // 44 rows past 768 KiB: less than a band
        {600, 3 * kib, 2, {0, 85}},
        {200000, 192, 2, {0, 1365}},       // narrow rows
        {1, 1, 2, {1, 1}},
    };
    for (const auto &c : cases) {
        const band_sizes got = band_sizes_for(c.rows, c.row_bytes, c.threads);
        EXPECT_EQ(got.serial_rows, c.sizes.serial_rows) << c.rows << " x " << c.row_bytes << ", " << c.threads;
        EXPECT_EQ(got.band_rows, c.sizes.band_rows) << c.rows << " x " << c.row_bytes << ", " << c.threads;
        EXPECT_FALSE(got.give_way); // the caller's to ask for
    }
}

} // namespace
