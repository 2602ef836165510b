// The library's threads setting: the bytes of one thread for every count, by
// plan (frames of different ranges through one plan too) and in one call,
// in the fine arithmetic too;
// the first refused sample reported as on one thread; the setting checked,
// and not read from a caller of an older size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <sched.h>
#include <vector>

#include "hsvscale.h"

namespace {

struct frame {
    std::vector<uint8_t> bytes;
    hsvscale_image image;
};

// Random samples up to maxval (every sample, alpha too), rows `gap` bytes
// apart beyond their samples, bottom up when `flipped`.
frame random_frame(uint32_t layout, uint32_t bits, uint32_t maxval, uint32_t width, uint32_t height, size_t gap,
                   bool flipped, unsigned seed) {
    const size_t sample = bits / 8, row = size_t{width} * hsvscale_layout_channels(layout) * sample;
    const size_t stride = row + gap;
    frame f;
    f.bytes.resize(stride * height);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<uint32_t> value(0, maxval);
    for (size_t i = 0; i + sample <= f.bytes.size(); i += sample) {
        const uint32_t s = value(gen);
        if (sample == 1) {
            f.bytes[i] = static_cast<uint8_t>(s);
        } else {
            const auto word = static_cast<uint16_t>(s);
            std::memcpy(&f.bytes[i], &word, 2); // host order
        }
    }
    hsvscale_image_init(&f.image);
    f.image.width = width;
    f.image.height = height;
    f.image.layout = layout;
    f.image.bits = bits;
    f.image.maxval = maxval;
    f.image.pixels = flipped ? &f.bytes[stride * (height - 1)] : f.bytes.data();
    f.image.stride = flipped ? -static_cast<ptrdiff_t>(stride) : static_cast<ptrdiff_t>(stride);
    return f;
}

// A frame of its own bytes, the same image over them.
frame copy_of(const frame &f) {
    frame copy = f;
    copy.image.pixels = copy.bytes.data() + (static_cast<const uint8_t *>(f.image.pixels) - f.bytes.data());
    return copy;
}

// A named path is never measured, so a plan shares from its first row;
// otherwise only once it has measured its ways on the caller's thread.
hsvscale_settings settings_with(size_t threads, uint32_t normalize, bool named = false) {
    hsvscale_settings s;
    hsvscale_settings_init(&s);
    s.saturation = 25;
    s.value = -10;
    s.hue = 40;
    s.normalize = normalize;
    s.range = {100, 900};
    s.threads = threads;
    const char *best[1] = {nullptr};
    hsvscale_path_names(best, 1);
    s.path = named ? best[0] : nullptr;
    return s;
}

// Two frames of different ranges through one plan, each in place, as the
// plan leaves them.
std::vector<frame> through_plan(const std::vector<frame> &frames, const hsvscale_settings &settings) {
    hsvscale_plan *plan = nullptr;
    EXPECT_EQ(hsvscale_plan_new(frames[0].image.bits, frames[0].image.maxval, &settings, &plan), HSVSCALE_OK);
    std::vector<frame> out;
    for (const frame &f : frames)
        out.push_back(copy_of(f));
    for (frame &f : out) {
        EXPECT_EQ(hsvscale_plan_adjust(plan, &f.image, &f.image, nullptr), HSVSCALE_OK);
    }
    hsvscale_plan_free(plan);
    return out;
}

TEST(LibraryThreads, EveryCountGivesTheBytesOfOneThread) {
    struct {
        const char *what;
        uint32_t layout, bits, maxval, width, height;
        size_t gap;
        bool flipped;
    } cases[] = {
        {"RGB, 8 bits", HSVSCALE_RGB, 8, 255, 1200, 500, 0, false},
        {"ARGB, 8 bits, flipped and padded", HSVSCALE_ARGB, 8, 200, 700, 400, 12, true},
        {"BGRA, 16 bits of maxval 1000", HSVSCALE_BGRA, 16, 1000, 400, 300, 4, false},
        {"GRAY, 16 bits", HSVSCALE_GRAY, 16, 65535, 2000, 100, 0, false},
    };
    for (const auto &c : cases) {
        // The second frame has a narrower range: a plan normalizing over
        // each image makes its tables again for it.
        std::vector<frame> frames; // moved in: a copy's image would still point at the original's bytes
        frames.push_back(random_frame(c.layout, c.bits, c.maxval, c.width, c.height, c.gap, c.flipped, 1));
        frames.push_back(random_frame(c.layout, c.bits, c.maxval / 2, c.width, c.height, c.gap, c.flipped, 2));
        frames[1].image.maxval = c.maxval;
        for (uint32_t normalize : {HSVSCALE_NORMALIZE_NONE, HSVSCALE_NORMALIZE_IMAGE, HSVSCALE_NORMALIZE_RANGE}) {
            const std::vector<frame> one = through_plan(frames, settings_with(0, normalize));
            for (const bool named : {false, true})
            for (size_t threads : {size_t{1}, size_t{2}, size_t{3}, size_t{8}, HSVSCALE_THREADS_ALL}) {
                SCOPED_TRACE(testing::Message() << c.what << ", normalize " << normalize << ", threads " << threads
                                                << (named ? ", named path" : ""));
                const hsvscale_settings settings = settings_with(threads, normalize, named);
                const std::vector<frame> many = through_plan(frames, settings);
                for (size_t i = 0; i < frames.size(); ++i)
                    EXPECT_TRUE(many[i].bytes == one[i].bytes) << "frame " << i << " by plan";
                // One call, into another image.
                frame apart = copy_of(frames[0]);
                std::memset(apart.bytes.data(), 0, apart.bytes.size());
                ASSERT_EQ(hsvscale_adjust(&frames[0].image, &apart.image, &settings, nullptr), HSVSCALE_OK);
                const size_t row = frames[0].bytes.size() / c.height - c.gap;
                for (uint32_t y = 0; y < c.height; ++y) {
                    const size_t at = y * (row + c.gap);
                    ASSERT_EQ(std::memcmp(&apart.bytes[at], &one[0].bytes[at], row), 0) << "row " << y << " apart";
                }
            }
        }
    }
}

// The fine arithmetic shared out: every thread's part in millionths, its hue
// and range in that unit, as on one thread.
TEST(LibraryThreads, FineGivesTheBytesOfOneThread) {
    struct {
        const char *what;
        uint32_t bits, maxval, width, height;
    } cases[] = {{"8 bits", 8, 255, 1200, 500}, {"16 bits", 16, 65535, 600, 500}};
    for (const auto &c : cases) {
        std::vector<frame> frames;
        frames.push_back(random_frame(HSVSCALE_RGB, c.bits, c.maxval, c.width, c.height, 0, false, 5));
        for (uint32_t normalize : {HSVSCALE_NORMALIZE_NONE, HSVSCALE_NORMALIZE_IMAGE}) {
            hsvscale_settings settings = settings_with(0, normalize);
            settings.fine = 1;
            const std::vector<frame> one = through_plan(frames, settings);
            for (const bool named : {false, true})
                for (size_t threads : {size_t{2}, size_t{3}}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", normalize " << normalize << ", threads "
                                                    << threads << (named ? ", named path" : ""));
                    hsvscale_settings shared = settings_with(threads, normalize, named);
                    shared.fine = 1;
                    EXPECT_TRUE(through_plan(frames, shared)[0].bytes == one[0].bytes);
                }
        }
    }
}

TEST(LibraryThreads, ARefusedSampleIsReportedAsOnOneThread) {
    const uint32_t width = 1000, height = 400;
    struct {
        uint32_t row, column, channel;
    } cases[] = {{300, 77, 2}, {0, 0, 0}, {399, 998, 1}, {37, 500, 0}};
    for (const auto &c : cases) {
        frame f = random_frame(HSVSCALE_RGB, 8, 200, width, height, 0, false, 3);
        f.bytes[(size_t{c.row} * width + c.column) * 3 + c.channel] = 230;
        f.bytes[(size_t{height} * width - 1) * 3] = 255; // a later one
        hsvscale_report one, many;
        hsvscale_report_init(&one);
        hsvscale_report_init(&many);
        frame copy = copy_of(f);
        hsvscale_settings settings = settings_with(0, HSVSCALE_NORMALIZE_NONE);
        ASSERT_EQ(hsvscale_adjust(&f.image, &f.image, &settings, &one), HSVSCALE_ESAMPLE);
        settings.threads = 4;
        ASSERT_EQ(hsvscale_adjust(&copy.image, &copy.image, &settings, &many), HSVSCALE_ESAMPLE);
        EXPECT_EQ(many.row, c.row);
        EXPECT_EQ(many.column, c.column);
        EXPECT_EQ(many.channel, c.channel);
        EXPECT_EQ(many.sample, 230u);
        EXPECT_EQ(one.row, many.row);
        EXPECT_EQ(one.column, many.column);
    }
}

TEST(LibraryThreads, TheSettingIsCheckedAndAnOlderSizeRunsAlone) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    struct {
        size_t asked, runs;
    } counts[] = {{0, 1}, {1, 1}, {7, 7}, {HSVSCALE_THREADS_MOST, HSVSCALE_THREADS_MOST},
                  {HSVSCALE_THREADS_MOST + 1, 0}, {HSVSCALE_THREADS_ALL - 1, 0},
                  {HSVSCALE_THREADS_ALL, static_cast<size_t>(CPU_COUNT(&allowed))}};
    for (const auto &c : counts)
        EXPECT_EQ(hsvscale_threads_of(c.asked), c.runs) << c.asked;

    frame f = random_frame(HSVSCALE_RGB, 8, 255, 300, 300, 0, false, 4);
    hsvscale_settings settings = settings_with(HSVSCALE_THREADS_MOST + 1, HSVSCALE_NORMALIZE_NONE);
    hsvscale_plan *plan = nullptr;
    EXPECT_EQ(hsvscale_plan_new(8, 0, &settings, &plan), HSVSCALE_ESETTING);
    EXPECT_EQ(plan, nullptr);
    EXPECT_EQ(hsvscale_adjust(&f.image, &f.image, &settings, nullptr), HSVSCALE_ESETTING);
    // A caller of 2.1 knows no threads: what lies past its settings is not read.
    settings.size = offsetof(hsvscale_settings, threads);
    EXPECT_EQ(hsvscale_plan_new(8, 0, &settings, &plan), HSVSCALE_OK);
    hsvscale_plan_free(plan);
    EXPECT_EQ(hsvscale_adjust(&f.image, &f.image, &settings, nullptr), HSVSCALE_OK);
}

} // namespace
