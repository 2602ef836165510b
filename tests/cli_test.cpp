// The command line: keywords and abbreviations, values, clamping, the choice of
// input and the usage report.
#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "cli/hsvscale.h"
#include "fixtures.h"

using namespace hsvscale::imagelib;
using namespace hsvscale::cli;

namespace {

using ::testing::ExitedWithCode;

adjust_settings parse(std::vector<std::string> args) {
    static std::vector<std::string> storage; // argv must outlive the parse
    storage = std::move(args);
    storage.insert(storage.begin(), "hsvscale");
    static std::vector<char *> argv;
    argv.clear();
    for (auto &a : storage)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    return parse_options(&argc, argv.data());
}

TEST(Options, KeywordsValuesAndInput) {
    struct {
        std::vector<std::string> args;
        int32_t saturation, value;
        bool normalize;
        const char *input; // null: standard input
    } cases[] = {
        {{}, 100, 100, false, nullptr},
        {{"-s", "50"}, 150, 100, false, nullptr},
        {{"-sat", "50"}, 150, 100, false, nullptr},
        {{"-saturation", "50"}, 150, 100, false, nullptr},
        {{"-v", "-20"}, 100, 80, false, nullptr},
        {{"-n"}, 100, 100, true, nullptr},
        {{"-norm", "in.ppm"}, 100, 100, true, "in.ppm"},
        {{"-saturation", "-150"}, 0, 100, false, nullptr}, // clamped after the loop
        {{"-value", "-300", "-value", "-50"}, 100, 50, false, nullptr}, // the later value counts
        {{"-value", "10", "-value", "-20"}, 100, 80, false, nullptr},
        {{"in.ppm", "-value", "50"}, 100, 100, false, "in.ppm"}, // nothing after the name is read
        {{"-"}, 100, 100, false, "-"},
        {{"-v", "5", "-", "-s"}, 100, 105, false, "-"},
        {{"-value", "abc"}, 100, 100, false, nullptr},
        {{"-value", "12abc"}, 100, 112, false, nullptr},
        {{"-s", "99999999999"}, INT32_MAX, 100, false, nullptr},
        {{"-s", "-99999999999"}, 0, 100, false, nullptr},
        {{"-quiet", "-s", "5", "-quiet"}, 105, 100, false, nullptr}, // the library's option, where options stand
        {{"-s", "-quiet", "in.ppm"}, 100, 100, false, "in.ppm"},     // a value, never an option
        {{"-v", "-version", "-n"}, 100, 100, true, nullptr},
        {{"in.ppm", "-version"}, 100, 100, false, "in.ppm"},         // after the name: not looked at
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += a + ' ';
        const adjust_settings s = parse(c.args);
        EXPECT_EQ(s.saturation, c.saturation) << shown;
        EXPECT_EQ(s.value, c.value) << shown;
        EXPECT_EQ(s.normalize, c.normalize) << shown;
        EXPECT_EQ(s.input_name == nullptr ? std::string("(stdin)") : std::string(s.input_name),
                  c.input == nullptr ? std::string("(stdin)") : std::string(c.input))
            << shown;
    }
}

TEST(Options, PercentArgumentSaturates) {
    struct {
        const char *text;
        int32_t percent;
    } cases[] = {
        {"  +7", 107},
        {"0", 100},
        {"", 100},
        {"2147483547", INT32_MAX},
        {"2147483548", INT32_MAX},
        {"-2147483648", INT32_MIN + 100},
        {"-99999999999999999999", INT32_MIN + 100},
        {"000000000000000000000000042", 142},
    };
    for (const auto &c : cases)
        EXPECT_EQ(percent_argument(c.text), c.percent) << '"' << c.text << '"';
}

TEST(OptionsDeathTest, UsageReport) {
    // The usage line, then a line for each option and where to read more.
    const char *usage = "^usage: hsvscale \\[-saturation <\\+-s>\\] \\[-value <\\+-v>\\] \\[-normalize\\] \\[<ppmfile>\\]\n"
                        "  -saturation N .*\n  -value N .*\n  -hue N .*\n  -normalize .*\n  -quiet .*\n  -version .*man hsvscale\n$";
    const std::vector<std::vector<std::string>> cases = {
        {"-x"}, {"-saturation"}, {"-s", "5", "-v"}, {"--help"}, {"-normalizex"}, {"-Q"},
    };
    for (const auto &args : cases)
        EXPECT_EXIT(parse(args), ExitedWithCode(1), usage) << args[0];
}

TEST(OptionsDeathTest, VersionEndsTheRunSuccessfully) {
    EXPECT_EXIT(parse({"-s", "5", "-version"}), ExitedWithCode(0), "^hsvscale version [0-9]+\\.[0-9]+\\.[0-9]+\n$");
}

// The second reading must see the header the first one saw; otherwise the range
// found would not belong to the image being written.
TEST(MainPassDeathTest, InputThatChangedBetweenReadings) {
    FILE *in = stream_of(p6(1, 1, {1, 2, 3}));
    const adjust_settings settings{100, 100, true, nullptr, 0};
    const hsvscale_range range{0, 1000};
    const image_header first{2, 1, 255, ('P' << 8) | '6'};
    run_state state{};
    EXPECT_EXIT(main_pass(in, stdout, settings, &range, &first, state), ExitedWithCode(1),
                "^hsvscale: the input changed between its two readings\n$");
}

// A stream that alternates a few maxvals is planned once for each: the
// run's set keeps the last four plans and frees the least recently used.
TEST(PlanFor, KeepsTheLastFewPlansAndReplacesTheLeastRecentlyUsed) {
    run_state state{};
    const adjust_settings settings{130, 90, false, nullptr, 0};
    hsvscale_plan *const p255 = plan_for(state, 255, settings, nullptr);
    hsvscale_plan *const p65535 = plan_for(state, 65535, settings, nullptr);
    hsvscale_plan *const p1000 = plan_for(state, 1000, settings, nullptr);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(plan_for(state, 255, settings, nullptr), p255);
        EXPECT_EQ(plan_for(state, 65535, settings, nullptr), p65535);
        EXPECT_EQ(plan_for(state, 1000, settings, nullptr), p1000);
    }
    // The range and the settings are part of what a plan is for.
    const hsvscale_range range{100, 900};
    hsvscale_plan *const ranged = plan_for(state, 255, settings, &range);
    EXPECT_NE(ranged, p255);
    EXPECT_EQ(plan_for(state, 255, settings, &range), ranged);
    // All four slots in use, the ranged plan now the least recently used: a
    // fifth kind of image takes its place and the others stay.
    plan_for(state, 255, settings, nullptr);
    plan_for(state, 65535, settings, nullptr);
    plan_for(state, 1000, settings, nullptr);
    hsvscale_plan *const p7 = plan_for(state, 7, settings, nullptr);
    EXPECT_EQ(plan_for(state, 1000, settings, nullptr), p1000);
    EXPECT_EQ(plan_for(state, 65535, settings, nullptr), p65535);
    EXPECT_EQ(plan_for(state, 255, settings, nullptr), p255);
    EXPECT_EQ(plan_for(state, 7, settings, nullptr), p7);
    const adjust_settings stronger{150, 90, false, nullptr, 0}, turned{130, 90, false, nullptr, 30};
    EXPECT_NE(plan_for(state, 255, stronger, nullptr), p255);
    EXPECT_NE(plan_for(state, 255, turned, nullptr), p255) << "the hue is part of what a plan is for";
    EXPECT_EQ(plan_for(state, 255, settings, nullptr), p255); // 1000 and 65535, the oldest, made room
    release_run(state);
    EXPECT_EQ(state.plans, nullptr);
}

// A pipe's image is read the second time from the temporary copy; a read error
// there is the copy's, and the message says so rather than blaming the input
// ("read error before the header"). The copy's descriptor is made write-only
// to fail its reads.
TEST(MainPassDeathTest, ReadErrorOnTheCopyOfAPipeNamesTheCopy) {
    const auto second_reading_fails = [] {
        const std::string image = p6(2, 1, {1, 2, 3, 4, 5, 6});
        int ends[2];
        if (pipe(ends) != 0 || write(ends[1], image.data(), image.size()) != static_cast<ssize_t>(image.size()))
            std::exit(2);
        close(ends[1]);
        FILE *in = fdopen(ends[0], "rb");
        setenv("TMPDIR", "/tmp", 1);
        run_state state{};
        image_header seen{};
        pm_markimage(in);
        scan_value_range(in, &seen, state);
        FILE *copy = pm_rereadimage(in);
        const int write_only = open("/dev/null", O_WRONLY);
        if (copy == in || write_only < 0 || dup2(write_only, fileno(copy)) < 0)
            std::exit(3);
        scan_value_range(copy, &seen, state);
        std::exit(0);
    };
    EXPECT_EXIT(second_reading_fails(), ExitedWithCode(1),
                "^hsvscale: cannot read back the temporary copy of the input in /tmp: Bad file descriptor\n$");
}

} // namespace
