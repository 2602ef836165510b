// The built program on every vector path this processor has, chosen with
// HSVSCALE_SIMD, against the per-pixel function; and the refusal of a path it
// cannot take.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

#include "colour/adjust_plan.h"
#include "colour/kernels/targets.h"
#include "fixtures.h"
#include "program_run.h"

using namespace hsvscale::colour;

namespace {

// Fixture whose helpers write a file and run a shell command; each run feeds the file `input` to
// the program on standard input.
class SimdRun : public ProgramRun {
protected:
    // The program with `args` and HSVSCALE_SIMD=`path` on `input`.
    result run_with_path(const std::string &path, const std::string &args, const std::string &input) const {
        file("input", input);
        // The single quotes keep the path name as one shell word, and the shell expands $HSVSCALE
        // to the program under test.
        return sh("HSVSCALE_SIMD='" + path + "' \"$HSVSCALE\" " + args + " < input");
    }
};

// A raw image of random samples, many repeated, with rows that leave a tail
// after whole vectors, and what the program must write for it.
struct test_image {
    std::string bytes, expected;
};

test_image image_for(int cols, int rows, pixval maxval, int32_t saturation, int32_t value, bool normalize) {
    // The seed depends only on cols and maxval, so each case gets the same samples on every run;
    // for example, 203 columns at maxval 255 seed with 203*31+255 = 6548.
    std::mt19937 gen(static_cast<uint32_t>(cols) * 31 + maxval);
    std::uniform_int_distribution<pixval> sample(0, maxval);
    std::vector<pixel> palette(40), pixels(static_cast<size_t>(cols * rows));
    for (pixel &p : palette)
        p = {sample(gen), sample(gen), sample(gen)};
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 3 == 0 ? pixel{sample(gen), sample(gen), sample(gen)} : palette[i % palette.size()];
    // The range starts inverted, min 1000 above max 0, so the first pixel sets both bounds.
    value_range range{1000, 0};
    for (const pixel &p : pixels) {
        // A pixel's value is its largest channel, converted by to_thousandths against maxval.
        const auto v = static_cast<int32_t>(to_thousandths(std::max({p.r, p.g, p.b}), maxval));
        range = {std::min(range.min, v), std::max(range.max, v)};
    }
    // Samples are one byte when maxval is at most 255, otherwise two bytes with the high byte
    // first; with maxval 1000, a sample of 300 is written as 0x01 0x2C.
    const auto put = [maxval](std::string &out, pixval s) {
        if (maxval > 255)
            out += static_cast<char>(s >> 8);
        out += static_cast<char>(s & 255);
    };
    const std::string header =
        "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" + std::to_string(maxval) + "\n";
    // The input and the expected output share the same header.
    test_image image{header, header};
    for (pixel p : pixels) {
        put(image.bytes, p.r), put(image.bytes, p.g), put(image.bytes, p.b);
        // p is a copy, so the input bytes are already written when adjust_pixel changes it in
        // place; the range is passed only when normalize is set.
        adjust_pixel(p.r, p.g, p.b, maxval, saturation, value, normalize ? &range : nullptr);
        put(image.expected, p.r), put(image.expected, p.g), put(image.expected, p.b);
    }
    return image;
}

TEST_F(SimdRun, EveryPathWritesWhatThePerPixelFunctionGives) {
    const char *names[16];
    // The count is clamped to 16 so the loops never read past the names array.
    const size_t count = std::min(adjust_path_names(names, 16), size_t{16});
    ASSERT_GE(count, 1u);
    // saturation and value are 100 plus the percentages in args: "-saturation 40 -value -10" gives
    // 140 and 90, and "-s -30" gives 70 with value left at 100.
    const struct {
        int cols, rows;
        pixval maxval;
        const char *args;
        int32_t saturation, value;
        bool normalize;
    } cases[] = {
        {203, 7, 255, "-saturation 40 -value -10", 140, 90, false},
        {37, 5, 65535, "-s -30", 70, 100, false},
        {90, 4, 1000, "-normalize -value 20", 100, 120, true},
    };
    for (const auto &c : cases) {
        const test_image image = image_for(c.cols, c.rows, c.maxval, c.saturation, c.value, c.normalize);
        for (size_t i = 0; i < count; ++i) {
            const result r = run_with_path(names[i], std::string(c.args) + " -quiet", image.bytes);
            EXPECT_EQ(r.status, 0) << names[i] << ' ' << c.args << ": " << r.err;
            // The whole byte strings are compared, and a failure prints only the message, not the
            // image bytes.
            EXPECT_TRUE(r.out == image.expected) << names[i] << ' ' << c.args << ": output differs";
        }
    }
}

TEST_F(SimdRun, APathThisProcessorCannotTakeIsRefusedListingThoseItCan) {
    const char *names[16];
    const size_t count = std::min(adjust_path_names(names, 16), size_t{16});
    std::string available;
    for (size_t i = 0; i < count; ++i)
        available += (i > 0 ? ", " : "") + std::string(names[i]);
    std::vector<std::pair<std::string, std::string>> refused = {
        {"avx1024", "hsvscale: HSVSCALE_SIMD=avx1024: no such path (available: " + available + ")\n"},
    };
    // The paths of every build the manual lists (a build for another processor
    // has other ones), and this build's.
    std::vector<std::string> known = {"avx512", "avx2", "sse4", "sve2", "sve", "neon", "portable"};
    // Compiled targets whose names are not already known are added, so their names are checked as
    // well.
    for (const adjust_target &target : adjust_targets)
        if (adjust_target_compiled(target) && std::find(known.begin(), known.end(), target.name) == known.end())
            known.push_back(target.name);
    for (const std::string &name : known) {
        // A known name that this processor cannot run must be refused with the not-available
        // message.
        if (std::none_of(names, names + count, [&](const char *n) { return name == n; }))
            refused.push_back({name, "hsvscale: HSVSCALE_SIMD=" + name +
                                         ": not available on this processor (available: " + available + ")\n"});
    }
    const std::string image = p6(1, 1, {10, 20, 30});
    for (const auto &[name, message] : refused) {
        const result r = run_with_path(name.c_str(), "", image);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "") << name << ": nothing is written before the path is known";
    }
    // Unset or empty: the fastest path, no message.
    const result empty = run_with_path("", "", image);
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "");
}

} // namespace
