// The program's band pipeline over fake steps: rows written whole and in
// order for every shape of band and piece, the first rows on the calling
// thread and each row adjusted once by the worker whose thread ran it, a
// refused row, and faults in reading and writing that leave the output a
// single-threaded run would have written.
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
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
};

void fake_read(void *context, unsigned char *rows, int first, int count, int *done) {
    auto &f = *static_cast<fake_image *>(context);
    for (int k = 0; k < count; ++k) {
        const int y = first + k;
        if (y == f.read_fault_row) {
            band_fault_finish();
            std::fflush(f.sink);
            _exit(3);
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
    const bool caller = pthread_equal(pthread_self(), f.caller) != 0;
    if (caller != (worker == band_caller))
        f.wrong_thread = true;
    for (int k = 0; k < count; ++k) {
        if (first + k == f.refuse_row) {
            f.refusing_worker = static_cast<int>(worker);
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
        band_fault_finish();
        std::fflush(f.sink);
        _exit(4);
    }
    if (first != f.next_written)
        f.out_of_order = true;
    f.next_written = first + count;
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
    const band_steps steps{&f, fake_read, fake_adjust, fake_write, fake_refused};
    band_run(pipeline, steps, f.rows, f.row_bytes, sizes, row.data());
}

TEST(Bands, EveryRowWrittenInOrderForEveryShapeFirstRowsOnTheCaller) {
    struct {
        int rows;
        size_t row_bytes;
        band_sizes sizes;
        int pause_us;
    } cases[] = {
        {10, 5, {10, 4, 0}, 0},    // all serial
        {100, 3, {3, 7, 0}, 0},    // a last band shorter than the others
        {40, 9, {0, 1, 0}, 0},     // bands of one row, none serial
        {5, 2, {1, 100, 0}, 0},    // one band larger than the image
        {64, 16, {4, 8, 0}, 300},  // the adjustment slower than reading
        {33, 4096, {2, 5, 0}, 0},  // rows of a page
        {200, 7, {5, 12, 5}, 0},   // pieces, the last of a band shorter
        {90, 7, {0, 10, 1}, 200},  // pieces of a row, taken by both threads
        {50, 3, {2, 9, 20}, 0},    // a piece larger than a band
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

TEST(Bands, ARefusedRowEndsTheOutputJustBeforeIt) {
    struct {
        int refuse_row;
        band_sizes sizes;
    } cases[] = {
        {2, {4, 8, 0}},   // among the serial rows
        {4, {4, 8, 0}},   // the first row of the first band
        {29, {4, 8, 0}},  // in the middle of a band, with bands before it
        {59, {4, 8, 0}},  // the last row
        {30, {4, 8, 3}},  // in a band's middle piece, pieces after it taken too
        {12, {0, 8, 2}},  // the first row of a piece, no serial rows
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.refuse_row);
        band_pipeline *pipeline = nullptr;
        fake_image f;
        f.rows = 60;
        f.row_bytes = 6;
        f.refuse_row = c.refuse_row;
        run_fake(pipeline, f, c.sizes);
        EXPECT_EQ(f.refused, c.refuse_row);
        EXPECT_EQ(f.written, expected_rows(c.refuse_row, f.row_bytes));
        // Reported for the worker that refused it, whose context says why.
        EXPECT_EQ(f.refused_by, f.refusing_worker);
        band_release(pipeline);
    }
}

// A caller that goes on after a fault (as the fuzzer does, by a jump out of
// the image library's report) releases the run's pipeline; a fault report of
// a later run, before any band, must not find the released one.
std::jmp_buf escaped;

void read_then_escape(void *context, unsigned char *rows, int first, int count, int *done) {
    auto &f = *static_cast<fake_image *>(context);
    if (first + count > f.read_fault_row)
        std::longjmp(escaped, 1);
    fake_read(context, rows, first, count, done);
}

TEST(Bands, AFaultReportAfterAReleasedRunFindsNoPipeline) {
    band_pipeline *pipeline = nullptr;
    fake_image f;
    f.rows = 60;
    f.row_bytes = 6;
    f.read_fault_row = 30;
    f.adjusted_by.assign(static_cast<size_t>(f.rows), -1);
    std::vector<unsigned char> row(f.row_bytes);
    const band_steps steps{&f, read_then_escape, fake_adjust, fake_write, fake_refused};
    bool left = false;
    if (setjmp(escaped) == 0)
        band_run(pipeline, steps, f.rows, f.row_bytes, {0, 8, 0}, row.data());
    else
        left = true;
    ASSERT_TRUE(left);
    EXPECT_LE(f.written.size(), static_cast<size_t>(f.read_fault_row) * f.row_bytes);
    band_release(pipeline);
    // Reads the released pipeline unless the release forgot it (the
    // sanitizer build reports the use after free).
    band_fault_finish();
    EXPECT_FALSE(f.out_of_order);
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

TEST_F(BandFaults, AFaultInReadingOrWritingLeavesWhatASingleThreadWrote) {
    struct {
        const char *what;
        int read_fault_row, write_fault_row, pause_us;
        int rows_left; // what the sink holds, in rows
        int status;
        band_sizes sizes;
    } cases[] = {
        {"reading a serial row", 2, -1, 0, 2, 3, {4, 8, 0}},
        {"reading in the first band, none held", 6, -1, 0, 6, 3, {4, 8, 0}},
        {"reading mid-band, the band before still adjusting", 37, -1, 2000, 37, 3, {4, 8, 0}},
        {"reading the first row of a band", 36, -1, 0, 36, 3, {4, 8, 0}},
        {"writing a band, the next one adjusting", -1, 30, 500, 28, 4, {4, 8, 0}},
        {"reading, two bands before it still adjusting in pieces", 22, -1, 3000, 22, 3, {4, 6, 2}},
        {"writing, bands after it adjusting in pieces", -1, 13, 1000, 10, 4, {4, 6, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_image f;
        f.rows = 80;
        f.row_bytes = 10;
        f.read_fault_row = c.read_fault_row;
        f.write_fault_row = c.write_fault_row;
        f.adjust_pause = std::chrono::microseconds(c.pause_us);
        EXPECT_EXIT(
            {
                f.caller = pthread_self();
                f.sink = std::fopen(sink_path.c_str(), "wb");
                band_pipeline *pipeline = nullptr;
                run_fake(pipeline, f, c.sizes);
                _exit(0);
            },
            testing::ExitedWithCode(c.status), "");
        EXPECT_EQ(sunk(), expected_rows(c.rows_left, f.row_bytes));
    }
}

TEST(Bands, SizesKeepSmallImagesAndOneThreadSerial) {
    const size_t kib = 1024;
    struct {
        int rows;
        size_t row_bytes;
        unsigned threads;
        band_sizes sizes;
    } cases[] = {
        {4096, 12 * kib, 1, {4096, 2, 1}},    // one thread: serial, in bands of 32 KiB
        {200, 3 * kib, 2, {200, 85, 5}},      // small: serial whole
        {4096, 12 * kib, 2, {0, 21, 1}},      // a photograph: 256 KiB bands, 16 KiB pieces, none serial
        {4096, 12 * kib, 8, {0, 85, 9}},      // bands and pieces grow with the threads
        {100, 64 * 1024 * kib, 2, {0, 1, 1}}, // rows wider than a band: one a band
        {300, 3 * kib, 2, {300, 85, 5}},      // 44 rows past 768 KiB: less than a band
        {600, 3 * kib, 2, {0, 85, 5}},
        {200000, 192, 2, {0, 1365, 85}},      // narrow rows: many to a piece
        {1, 1, 2, {1, 1, 1}},
    };
    for (const auto &c : cases) {
        const band_sizes got = band_sizes_for(c.rows, c.row_bytes, c.threads);
        EXPECT_EQ(got.serial_rows, c.sizes.serial_rows) << c.rows << " x " << c.row_bytes << ", " << c.threads;
        EXPECT_EQ(got.band_rows, c.sizes.band_rows) << c.rows << " x " << c.row_bytes << ", " << c.threads;
        EXPECT_EQ(got.piece_rows, c.sizes.piece_rows) << c.rows << " x " << c.row_bytes << ", " << c.threads;
    }
}

} // namespace
