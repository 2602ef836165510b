// The program's band pipeline over fake steps: rows written whole and in
// order for every shape of band, the first rows on the calling thread and
// the rest on the pipeline's, a refused row, and faults in reading and
// writing that leave the output a single-threaded run would have written.
#include <chrono>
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
    std::vector<int> on_caller; // per row: 1 adjusted on the calling thread, 0 on another, -1 never
    int next_written = 0;
    bool out_of_order = false;
    int refused = -1;
    FILE *sink = nullptr;
};

void fake_read(void *context, unsigned char *row, int y) {
    auto &f = *static_cast<fake_image *>(context);
    if (y == f.read_fault_row) {
        band_fault_finish();
        std::fflush(f.sink);
        _exit(3);
    }
    for (size_t i = 0; i < f.row_bytes; ++i)
        row[i] = sample_of(y, i);
}

int fake_adjust(void *context, unsigned char *rows, int first, int count) {
    auto &f = *static_cast<fake_image *>(context);
    if (f.adjust_pause.count() > 0)
        std::this_thread::sleep_for(f.adjust_pause);
    const bool caller = pthread_equal(pthread_self(), f.caller) != 0;
    for (int k = 0; k < count; ++k) {
        if (first + k == f.refuse_row)
            return k;
        unsigned char *row = rows + static_cast<size_t>(k) * f.row_bytes;
        for (size_t i = 0; i < f.row_bytes; ++i)
            row[i] = adjusted(row[i]);
        f.on_caller[static_cast<size_t>(first + k)] = caller ? 1 : 0;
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

void fake_refused(void *context, int y) {
    static_cast<fake_image *>(context)->refused = y;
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
    f.on_caller.assign(static_cast<size_t>(f.rows), -1);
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
        {10, 5, {10, 4}, 0},    // all serial
        {100, 3, {3, 7}, 0},    // a last band shorter than the others
        {40, 9, {0, 1}, 0},     // bands of one row, none serial
        {5, 2, {1, 100}, 0},    // one band larger than the image
        {64, 16, {4, 8}, 300},  // the adjustment slower than reading
        {33, 4096, {2, 5}, 0},  // rows of a page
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
        EXPECT_EQ(f.written, expected_rows(c.rows, c.row_bytes));
        EXPECT_EQ(f.refused, -1);
        for (int y = 0; y < c.rows; ++y)
            EXPECT_EQ(f.on_caller[static_cast<size_t>(y)], y < c.sizes.serial_rows ? 1 : 0) << "row " << y;
    }
    band_release(pipeline);
}

TEST(Bands, ARefusedRowEndsTheOutputJustBeforeIt) {
    struct {
        int refuse_row;
        band_sizes sizes;
    } cases[] = {
        {2, {4, 8}},   // among the serial rows
        {4, {4, 8}},   // the first row of the first band
        {29, {4, 8}},  // in the middle of a band, with bands before it
        {59, {4, 8}},  // the last row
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
        band_release(pipeline);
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

TEST_F(BandFaults, AFaultInReadingOrWritingLeavesWhatASingleThreadWrote) {
    struct {
        const char *what;
        int read_fault_row, write_fault_row, pause_us;
        int rows_left; // what the sink holds, in rows
        int status;
    } cases[] = {
        {"reading a serial row", 2, -1, 0, 2, 3},
        {"reading in the first band, none held", 6, -1, 0, 6, 3},
        {"reading mid-band, the band before still adjusting", 37, -1, 2000, 37, 3},
        {"reading the first row of a band", 36, -1, 0, 36, 3},
        {"writing a band, the next one adjusting", -1, 30, 500, 28, 4},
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
                run_fake(pipeline, f, {4, 8});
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
        {4096, 12 * kib, 1, {4096, 21}},  // one thread: today's run
        {200, 3 * kib, 2, {200, 170}},    // small: serial whole
        {4096, 12 * kib, 2, {64, 42}},    // a photograph: 768 KiB serial, 512 KiB bands
        {4096, 12 * kib, 8, {64, 170}},   // bands grow with the threads
        {100, 64 * 1024 * kib, 2, {1, 1}}, // rows wider than a band: one a band
        {300, 3 * kib, 2, {300, 170}},    // 44 rows past the serial ones: less than a band
        {600, 3 * kib, 2, {256, 170}},
        {1, 1, 2, {1, 1}},
    };
    for (const auto &c : cases) {
        const band_sizes got = band_sizes_for(c.rows, c.row_bytes, c.threads);
        EXPECT_EQ(got.serial_rows, c.sizes.serial_rows) << c.rows << " x " << c.row_bytes << ", " << c.threads;
        EXPECT_EQ(got.band_rows, c.sizes.band_rows) << c.rows << " x " << c.row_bytes << ", " << c.threads;
    }
}

} // namespace
