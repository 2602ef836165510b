// The fast form of the arithmetic must give adjust_pixel's result for every
// input on every path: every 8-bit colour under several settings, and wide
// random sampling at other maxvals, with and without a value range, with the
// memo both in use and resting.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include <chrono>

#include "colour/adjust_plan.h"
#include "colour/kernels/targets.h"
#include "colour/plan.h"
#include "tests/raw_samples.h"

using namespace hsvscale::colour;

namespace {

struct rgb {
    uint32_t r, g, b;
};

// `count` colours of random samples 0..maxval.
std::vector<rgb> random_colours(size_t count, uint32_t maxval, std::mt19937 &gen) {
    std::uniform_int_distribution<uint32_t> sample(0, maxval);
    std::vector<rgb> colours(count);
    for (rgb &c : colours)
        c = {sample(gen), sample(gen), sample(gen)};
    return colours;
}

struct setting {
    int32_t saturation, value;
    bool ranged;
    value_range range;
    int32_t hue = 0; // rotation in thousandths of a degree, 0..359999 (in millionths when fine)
    bool fine = false; // the fine arithmetic: range and hue in millionths
};

std::ostream &operator<<(std::ostream &os, const setting &s) {
    os << "saturation " << s.saturation << " value " << s.value;
    if (s.ranged)
        os << " range " << s.range.min << '-' << s.range.max;
    if (s.hue != 0)
        os << " hue " << s.hue;
    if (s.fine)
        os << " fine";
    return os;
}

// Every path this build has, whether or not this processor runs it.
std::vector<std::string> every_path() {
    std::vector<std::string> names;
    for (const adjust_target &target : adjust_targets)
        if (adjust_target_compiled(target))
            names.emplace_back(target.name);
    names.emplace_back("portable");
    return names;
}

// The paths this processor runs.
std::vector<adjust_path> available_paths() {
    std::vector<adjust_path> paths;
    for (const std::string &name : every_path())
        if (adjust_path_named(name.c_str()).available)
            paths.push_back(adjust_path_named(name.c_str()).path);
    return paths;
}

struct plan_deleter {
    void operator()(adjust_plan *plan) const { adjust_plan_free(plan); }
};
using plan_ptr = std::unique_ptr<adjust_plan, plan_deleter>;

plan_ptr make_plan(uint32_t maxval, const setting &s, adjust_path path) {
    plan_ptr plan(adjust_plan_make({maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr, s.hue, s.fine}, path));
    EXPECT_NE(plan, nullptr);
    return plan;
}

std::vector<rgb> reference(std::vector<rgb> row, uint32_t maxval, const setting &s) {
    for (rgb &p : row) {
        if (s.fine)
            adjust_pixel<millionths_unit>(p.r, p.g, p.b, maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr,
                                          s.hue);
        else
            adjust_pixel(p.r, p.g, p.b, maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr, s.hue);
    }
    return row;
}

// How a test row is laid out for adjust_plan_row: colour orders with and
// without alpha, bytes and words in both orders, in place and into another
// buffer, and (misaligned) words that the vector kernels leave to the
// widening path.
struct row_form {
    const char *name;
    adjust_layout layout;
    bool in_place;
    size_t offset; // bytes the row starts past an aligned address
};
const row_form row_forms[] = {
    {"RGB bytes in place", {3, 0, 1, 2, 1, false}, true, 0},
    {"BGRA bytes", {4, 2, 1, 0, 1, false}, false, 0},
    {"ARGB bytes in place", {4, 1, 2, 3, 1, false}, true, 0},
    {"BGR bytes", {3, 2, 1, 0, 1, false}, false, 1},
    {"RGB big-endian words in place", {3, 0, 1, 2, 2, true}, true, 0},
    {"ABGR host-order words", {4, 3, 2, 1, 2, __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__}, false, 0},
    {"RGBA big-endian words", {4, 0, 1, 2, 2, true}, false, 0},
    {"BGR host-order words, misaligned, in place", {3, 2, 1, 0, 2, __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__}, true, 1},
    {"RGBA bytes", {4, 0, 1, 2, 1, false}, false, 0},
};

// The alpha (or other) sample a test puts beside pixel i: it must come back as it went in.
uint32_t spare_sample(size_t i, uint32_t maxval) {
    return static_cast<uint32_t>(i * 7919 % (maxval + 1));
}

// How a row is adjusted: its form, and the kernel of the plan's path it takes
// (which lookup, and whether the direct stages are computed). Which kernel a
// plan takes depends on the processor and what it measured; the results
// must not.
struct row_choice {
    const row_form *form;
    bool plain_lookup, computed_stages;
    bool take_kernel = true; // false: the kernel the plan has chosen itself
};

// Every form with every kernel of a path, in a fixed order that each test walks through
// with its own counter, so a test's coverage depends on nothing that ran
// before it. Byte forms are skipped above maxval 255.
struct row_turns {
    size_t turn = 0;
    row_choice next(uint32_t maxval) {
        constexpr size_t forms = sizeof row_forms / sizeof row_forms[0];
        for (;;) {
            const size_t at = turn++ % (4 * forms);
            const row_form &form = row_forms[at % forms];
            if (maxval <= 255 || form.layout.bytes == 2)
                return {&form, at / forms % 2 == 1, at / forms / 2 == 1};
        }
    }
};

// Adjusts the row through the plan as `choice` says and counts pixels that
// differ from expected (or whose other samples changed).
size_t differences(adjust_plan *plan, const std::vector<rgb> &row, const std::vector<rgb> &expected,
                   const setting &s, const row_choice &choice) {
    const uint32_t maxval = plan->tables.maxval;
    const row_form &form = *choice.form;
    if (choice.take_kernel)
        adjust_plan_take(*plan, {plan->chosen.path, choice.plain_lookup, choice.computed_stages});
    const adjust_layout &layout = form.layout;
    const size_t pixel_bytes = adjust_pixel_bytes(layout), bytes = layout.bytes;
    std::vector<uint8_t> in_memory(row.size() * pixel_bytes + 16), out_memory(in_memory.size());
    uint8_t *in = in_memory.data() + form.offset;
    uint8_t *out = form.in_place ? in : out_memory.data() + form.offset;
    for (size_t i = 0; i < row.size(); ++i) {
        uint8_t *p = in + i * pixel_bytes;
        for (size_t c = 0; c < layout.channels; ++c)
            put_sample(p + c * bytes, layout, spare_sample(i, maxval));
        put_sample(p + layout.red * bytes, layout, row[i].r);
        put_sample(p + layout.green * bytes, layout, row[i].g);
        put_sample(p + layout.blue * bytes, layout, row[i].b);
    }
    EXPECT_EQ(adjust_plan_row(plan, layout, in, out, row.size()), row.size()) << form.name;
    size_t differ = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        const uint8_t *p = out + i * pixel_bytes;
        const rgb got{get_sample(p + layout.red * bytes, layout), get_sample(p + layout.green * bytes, layout),
                      get_sample(p + layout.blue * bytes, layout)};
        bool same = got.r == expected[i].r && got.g == expected[i].g && got.b == expected[i].b;
        for (uint8_t c = 0; c < layout.channels; ++c)
            if (c != layout.red && c != layout.green && c != layout.blue)
                same = same && get_sample(p + c * bytes, layout) == spare_sample(i, maxval);
        if (!same && differ++ < 3)
            ADD_FAILURE() << adjust_path_name({plan->chosen.path}) << (choice.plain_lookup ? " plain loads" : "")
                          << (choice.computed_stages ? " computed stages" : "") << ' ' << form.name << " maxval " << maxval << ' ' << s
                          << ": got " << got.r << ' ' << got.g << ' ' << got.b << ", adjust_pixel gives "
                          << expected[i].r << ' ' << expected[i].g << ' ' << expected[i].b;
    }
    return differ;
}

class AdjustPlanPaths : public ::testing::TestWithParam<std::string> {
protected:
    adjust_path path{};
    row_turns turns;

    void SetUp() override {
        const adjust_path_choice choice = adjust_path_named(GetParam().c_str());
        ASSERT_TRUE(choice.known);
        if (!choice.available)
            GTEST_SKIP() << "this processor lacks the instructions";
        path = choice.path;
    }

    size_t differences_from_reference(adjust_plan *plan, const std::vector<rgb> &row, const setting &s) {
        return differences(plan, row, reference(row, plan->tables.maxval, s), s, turns.next(plan->tables.maxval));
    }
};
INSTANTIATE_TEST_SUITE_P(Batch, AdjustPlanPaths, ::testing::ValuesIn(every_path()), [](const auto &path_info) {
    std::string name = path_info.param;
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
});

// Every 8-bit colour under the setting on every path against adjust_pixel.
// The reference is computed once per slice of colours, and every path the
// processor has is checked against it.
void expect_every_maxval_255_colour(const setting &s) {
    const std::vector<adjust_path> paths = available_paths();
    ASSERT_GE(paths.size(), 1u);
    {
        std::vector<plan_ptr> plans;
        for (const adjust_path path : paths)
            plans.push_back(make_plan(255, s, path));
        std::vector<size_t> differ(paths.size());
        std::vector<row_turns> turns(paths.size());
        std::vector<rgb> row(256 * 256);
        for (uint32_t r = 0; r < 256; ++r) {
            for (uint32_t i = 0; i < row.size(); ++i)
                row[i] = {r, i >> 8, i & 255};
            const std::vector<rgb> expected = reference(row, 255, s);
            // Every colour is new: the memo misses, rests, and is tried again.
            for (size_t p = 0; p < paths.size(); ++p)
                differ[p] += differences(plans[p].get(), row, expected, s, turns[p].next(255));
        }
        for (size_t p = 0; p < paths.size(); ++p)
            EXPECT_EQ(differ[p], 0u) << adjust_path_name(paths[p]) << ' ' << s;
    }
}

TEST(AdjustPlan, EveryMaxval255ColourMatchesAdjustPixelOnEveryPath) {
    for (const setting &s : {setting{100, 100, false, {}, 0}, setting{173, 64, false, {}, 0},
                             setting{0, 250, false, {}, 0}, setting{INT32_MAX, 100, true, {40, 870}, 0}})
        expect_every_maxval_255_colour(s);
}

// The same in the fine arithmetic, with every stage at work (a test of its
// own, to run beside the others).
TEST(AdjustPlan, EveryMaxval255ColourInFineMatchesAdjustPixelOnEveryPath) {
    expect_every_maxval_255_colour({130, 85, true, {40000, 870000}, hue_rotation_of_degrees<millionths_unit>(77), true});
}

// The same under hue rotations, each with other percentages (one test a
// rotation, so that they run side by side). 0, -360 and 720 degrees are no
// rotation and -1 is 359 (see HueRotation.DegreesTakenIntoOneTurn); 360 at
// the default settings must give every colour back.
class HueRotations : public ::testing::TestWithParam<int32_t> {};
INSTANTIATE_TEST_SUITE_P(EveryMaxval255Colour, HueRotations,
                         ::testing::Values(1, 59, 60, 120, 180, 359, 360, INT32_MAX, INT32_MIN),
                         [](const auto &param) {
                             const int32_t degrees = param.param;
                             return degrees < 0 ? "minus" + std::to_string(-int64_t{degrees})
                                                : std::to_string(degrees);
                         });

TEST_P(HueRotations, MatchAdjustPixelOnEveryPath) {
    const int32_t degrees = GetParam();
    const int32_t hue = hue_rotation_of_degrees(degrees);
    const bool turn = degrees % 360 == 0;
    const setting s{turn ? 100 : 60 + degrees % 7 * 30, turn ? 100 : 120 - degrees % 5 * 10, degrees == 59,
                    {40, 870}, hue};
    expect_every_maxval_255_colour(s);
    if (turn) {
        const plan_ptr plan = make_plan(255, s, adjust_path_best());
        std::vector<uint8_t> row(3 * 256 * 256), out(row.size());
        for (uint32_t r = 0; r < 256; ++r) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>(i % 3 == 0 ? r : i % 3 == 1 ? i / 3 >> 8 : i / 3 & 255);
            ASSERT_EQ(adjust_plan_row(plan.get(), {3, 0, 1, 2, 1, false}, row.data(), out.data(), 256 * 256),
                      256u * 256u);
            ASSERT_EQ(out, row) << "red " << r;
        }
    }
}

TEST_P(AdjustPlanPaths, RandomSamplesAtEveryKindOfMaxvalMatchAdjustPixel) {
    std::mt19937 gen(20261215);
    // Around the limits: 1000 (keys by samples or by thousandths) and 2048
    // (conversions computed or looked up).
    const uint32_t named_maxvals[] = {1, 2, 255, 256, 511, 1000, 1001, 2047, 2048, 2049, 65535};
    constexpr int named = sizeof named_maxvals / sizeof named_maxvals[0];
    for (int round = 0; round < 400; ++round) {
        const uint32_t maxval = round < named ? named_maxvals[round] : std::uniform_int_distribution<uint32_t>(1, 65535)(gen);
        std::uniform_int_distribution<int32_t> percent(0, round % 7 == 0 ? INT32_MAX : 400);
        std::uniform_int_distribution<int32_t> level(0, 1000);
        setting s{percent(gen), percent(gen), round % 2 == 0, {}, 0};
        // Some rotations, of any whole number of degrees.
        if (round % 3 != 0)
            s.hue = hue_rotation_of_degrees(static_cast<int32_t>(gen()));
        const int32_t a = level(gen), b = level(gen);
        s.range = {std::min(a, b), round % 10 == 0 ? std::min(a, b) : std::max(a, b)}; // some flat
        const plan_ptr plan = make_plan(maxval, s, path);
        std::uniform_int_distribution<uint32_t> sample(0, maxval);
        std::vector<rgb> row(1000);
        for (int pass = 0; pass < 5; ++pass) {
            for (size_t i = 0; i < row.size(); ++i) {
                row[i] = {sample(gen), sample(gen), sample(gen)};
                if (i % 5 == 0) // greys and ties
                    row[i].b = row[i].r;
                if (i % 7 == 0)
                    row[i].g = row[i].r;
                if (i % 50 == 3) // repeats, for memo hits
                    row[i] = row[i - 3];
            }
            ASSERT_EQ(differences_from_reference(plan.get(), row, s), 0u) << "maxval " << maxval << ' ' << s;
        }
    }
}

// The fine arithmetic on every path (which run the portable fine kernels
// for it): random, near-grey, tied and repeated colours at every kind of
// maxval, in every row form and kernel, with the memo in use and resting, and
// grey rows.
TEST_P(AdjustPlanPaths, FineArithmeticMatchesAdjustPixel) {
    const value_range range{58443, 960846}, narrow{500000, 500001}, flat{393000, 393000};
    const int32_t turned = hue_rotation_of_degrees<millionths_unit>(25);
    const struct {
        uint32_t maxval;
        setting s;
    } cases[] = {
        {255, {100, 100, false, {}, 0, true}},
        {255, {130, 80, true, range, turned, true}},
        {1, {100, 50, false, {}, 0, true}},
        {7, {250, 100, true, narrow, turned, true}},
        {1000, {100, 100, false, {}, 0, true}},
        {1000, {INT32_MAX, 90, true, flat, hue_rotation_of_degrees<millionths_unit>(359), true}},
        {1001, {100, 100, false, {}, 0, true}},
        {1023, {0, 120, true, range, 0, true}},
        {4095, {140, 85, false, {}, hue_rotation_of_degrees<millionths_unit>(180), true}},
        {65535, {100, 100, false, {}, 0, true}},
        {65535, {120, 100, true, narrow, turned, true}},
        {65535, {30, INT32_MAX, false, {}, hue_rotation_of_degrees<millionths_unit>(-1), true}},
    };
    std::mt19937 gen(31);
    for (const auto &c : cases) {
        const plan_ptr plan = make_plan(c.maxval, c.s, path);
        std::uniform_int_distribution<uint32_t> sample(0, c.maxval), near(0, 6);
        const auto clamped = [&c](uint32_t s) { return std::min(s, c.maxval); };
        std::vector<rgb> row(1000);
        for (int pass = 0; pass < 8; ++pass) {
            for (size_t i = 0; i < row.size(); ++i) {
                row[i] = {sample(gen), sample(gen), sample(gen)};
                if (i % 3 == 1) // near grey
                    row[i] = {row[i].r, clamped(row[i].r + near(gen)), clamped(row[i].r + near(gen))};
                if (i % 5 == 0) // greys and ties
                    row[i].b = row[i].r;
                if (i % 7 == 0)
                    row[i].g = row[i].r;
                if (pass % 2 == 1 && i % 4 != 0) // mostly repeats, for memo hits
                    row[i] = row[i % 20];
            }
            ASSERT_EQ(differences_from_reference(plan.get(), row, c.s), 0u) << "maxval " << c.maxval << ' ' << c.s;
        }
        // Grey rows, with alpha.
        const uint8_t bytes = c.maxval > 255 ? 2 : 1;
        const adjust_layout grey{2, 0, 0, 0, bytes, true};
        std::vector<uint8_t> greys(2 * bytes * 700);
        for (size_t i = 0; i < 700; ++i) {
            put_sample(&greys[2 * bytes * i], grey, i < 256 ? clamped(static_cast<uint32_t>(i)) : sample(gen));
            put_sample(&greys[2 * bytes * i + bytes], grey, spare_sample(i, c.maxval));
        }
        const std::vector<uint8_t> before = greys;
        ASSERT_EQ(adjust_plan_row(plan.get(), grey, greys.data(), greys.data(), 700), 700u);
        for (size_t i = 0; i < 700; ++i) {
            const uint32_t in = get_sample(&before[2 * bytes * i], grey);
            const std::vector<rgb> expected = reference({{in, in, in}}, c.maxval, c.s);
            ASSERT_EQ(get_sample(&greys[2 * bytes * i], grey), expected[0].r) << "grey " << in << ' ' << c.s;
            ASSERT_EQ(get_sample(&greys[2 * bytes * i + bytes], grey), spare_sample(i, c.maxval));
        }
    }
}

// The fine settings the vector fine kernel is held to below: the default,
// scaling with and without a stretch and a rotation (the kernel is shorter
// without one), a percentage past every limit, and saturation 0 (every
// colour made grey).
struct fine_case {
    uint32_t maxval;
    setting s;
};
std::vector<fine_case> fine_kernel_cases() {
    const value_range range{58443, 960846}, narrow{500000, 500001};
    const int32_t turned = hue_rotation_of_degrees<millionths_unit>(25);
    std::vector<fine_case> cases;
    for (const uint32_t maxval : {1u, 255u, 1000u, 1023u, 4095u, 65535u}) {
        cases.push_back({maxval, {100, 100, false, {}, 0, true}});
        cases.push_back({maxval, {130, 80, true, range, turned, true}});
        cases.push_back({maxval, {140, 85, false, {}, 0, true}});
        cases.push_back({maxval, {60, 120, true, range, 0, true}});
        cases.push_back({maxval, {INT32_MAX, 250, true, narrow, hue_rotation_of_degrees<millionths_unit>(359), true}});
        cases.push_back({maxval, {0, INT32_MAX, false, {}, hue_rotation_of_degrees<millionths_unit>(180), true}});
    }
    return cases;
}

// Colours for the fine kernels: every colour of the samples 0, 1, maxval - 1
// and maxval, then random ones, near-grey, tied and grey.
std::vector<rgb> fine_colours(uint32_t maxval, size_t count, std::mt19937 &gen) {
    const uint32_t edges[] = {0, std::min(1u, maxval), maxval - 1, maxval};
    std::vector<rgb> colours;
    for (const uint32_t r : edges)
        for (const uint32_t g : edges)
            for (const uint32_t b : edges)
                colours.push_back({r, g, b});
    std::uniform_int_distribution<uint32_t> sample(0, maxval), near(0, 3);
    while (colours.size() < count) {
        rgb c{sample(gen), sample(gen), sample(gen)};
        const size_t i = colours.size();
        if (i % 3 == 1)
            c = {c.r, std::min(c.r + near(gen), maxval), std::min(c.r + near(gen), maxval)};
        if (i % 5 == 0)
            c.b = c.r;
        if (i % 7 == 0)
            c.g = c.r;
        colours.push_back(c);
    }
    colours.resize(count);
    return colours;
}

// A vector path's fine kernels themselves against adjust_pixel: the direct
// kernel over interleaved samples and the batch kernel over memo keys, at
// every count up to two vectors and more (the tails), under every setting.
TEST_P(AdjustPlanPaths, FineVectorKernelsMatchAdjustPixel) {
    std::mt19937 gen(41);
    for (const fine_case &c : fine_kernel_cases()) {
        const plan_ptr plan = make_plan(c.maxval, c.s, path);
        const adjust_fine_code code = plan->code.fine;
        if (adjust_path_portable(path.index)) {
            EXPECT_EQ(code.direct, nullptr);
            continue;
        }
        // Every vector target of this build has double lanes.
        ASSERT_NE(code.direct, nullptr);
        ASSERT_NE(code.batch, nullptr);
        ASSERT_NE(code.direct_row, nullptr);
        for (const size_t count : {size_t{1}, size_t{7}, 2 * adjust_max_lanes + 3, size_t{256}}) {
            const std::vector<rgb> colours = fine_colours(c.maxval, count, gen);
            const std::vector<rgb> expected = reference(colours, c.maxval, c.s);
            std::vector<uint32_t> samples(3 * count + 3, 77);
            for (size_t i = 0; i < count; ++i)
                samples[3 * i] = colours[i].r, samples[3 * i + 1] = colours[i].g, samples[3 * i + 2] = colours[i].b;
            code.direct(plan->tables, samples.data(), count);
            for (size_t i = 0; i < count; ++i)
                ASSERT_TRUE(samples[3 * i] == expected[i].r && samples[3 * i + 1] == expected[i].g &&
                            samples[3 * i + 2] == expected[i].b)
                    << "direct: " << colours[i].r << ' ' << colours[i].g << ' ' << colours[i].b << " maxval "
                    << c.maxval << ' ' << c.s << ": got " << samples[3 * i] << ' ' << samples[3 * i + 1] << ' '
                    << samples[3 * i + 2] << ", adjust_pixel gives " << expected[i].r << ' ' << expected[i].g << ' '
                    << expected[i].b;
            ASSERT_EQ(samples[3 * count], 77u) << "past the last pixel";
            if (plan->tables.keys == adjust_keys::thousandths)
                continue;
            // Keys as the memo packs them: bytes up to maxval 255, else 10 bits a sample.
            const uint32_t bits = plan->tables.keys == adjust_keys::bytes ? 8 : 10;
            std::vector<uint32_t> keys(count), out(count + adjust_max_lanes);
            for (size_t i = 0; i < count; ++i)
                keys[i] = colours[i].r << 2 * bits | colours[i].g << bits | colours[i].b;
            code.batch(plan->tables, keys.data(), out.data(), count);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(out[i], packed_thousandths(expected[i].r, expected[i].g, expected[i].b))
                    << "batch: " << colours[i].r << ' ' << colours[i].g << ' ' << colours[i].b << " maxval "
                    << c.maxval << ' ' << c.s;
        }
    }
}

// A fine plan's rows through each way it takes them: the memo in use (its
// misses through the batch kernel, or above maxval 1000 the whole-colour
// memo), resting after rows of new colours (the direct kernel on the row's
// own samples), and above maxval 1000 the direct kernel alone, in every row
// form and kernel.
TEST_P(AdjustPlanPaths, FinePlanRowsThroughTheMemoAndRestingMatchAdjustPixel) {
    std::mt19937 gen(43);
    for (const fine_case &c : fine_kernel_cases()) {
        const plan_ptr plan = make_plan(c.maxval, c.s, path);
        const std::vector<rgb> palette = fine_colours(c.maxval, 150, gen);
        std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
        bool rested = false;
        for (int y = 0; y < 12; ++y) {
            // New colours in rows 2 and 3 (the memo rests after them, where
            // they rarely repeat), the palette in the others.
            const bool fresh = (y == 2 || y == 3) && c.maxval > 7;
            std::vector<rgb> row = fresh ? fine_colours(c.maxval, 1021, gen) : std::vector<rgb>(1021);
            if (!fresh)
                for (rgb &p : row)
                    p = palette[pick(gen)];
            ASSERT_EQ(differences_from_reference(plan.get(), row, c.s), 0u) << "maxval " << c.maxval << ' ' << c.s
                                                                            << " row " << y;
            rested = rested || !plan->use_memo;
        }
        // Up to maxval 1000 new 8-bit or 10-bit colours miss often enough.
        if (c.maxval >= 255 && c.maxval <= 1000) {
            EXPECT_TRUE(rested) << "maxval " << c.maxval << ' ' << c.s;
        }
    }
}

// Rows drawn from a small palette, as in a photograph: mostly memo hits, with
// row lengths that leave a tail after whole vectors.
TEST_P(AdjustPlanPaths, RepeatedColoursThroughTheMemoMatchAdjustPixel) {
    std::mt19937 gen(99);
    for (const uint32_t maxval : {255u, 1000u, 4095u, 65535u}) {
        const setting s{140, 85, maxval == 4095u, {120, 940}};
        const plan_ptr plan = make_plan(maxval, s, path);
        // Few enough colours, in rows long enough, that a first row misses
        // less than a quarter of the time (its first block misses whole: the
        // memo learns a block's colours at its end), as the memo needs to
        // stay in use where it rests soonest.
        const std::vector<rgb> palette = random_colours(200, maxval, gen);
        std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
        for (int y = 0; y < 20; ++y) {
            std::vector<rgb> row(2003);
            for (rgb &p : row)
                p = palette[pick(gen)];
            ASSERT_EQ(differences_from_reference(plan.get(), row, s), 0u) << "maxval " << maxval << ' ' << s;
            ASSERT_TRUE(plan->use_memo);
        }
    }
}

// Short rows are all tail: fewer pixels than a vector, and a row of none.
TEST_P(AdjustPlanPaths, RowsShorterThanAVectorMatchAdjustPixel) {
    const setting s{150, 90, false, {}};
    const plan_ptr plan = make_plan(255, s, path);
    std::mt19937 gen(5);
    std::uniform_int_distribution<uint32_t> sample(0, 255);
    adjust_plan_samples(plan.get(), nullptr, 0);
    for (size_t length = 1; length <= 2 * adjust_max_lanes + 1; ++length) {
        std::vector<rgb> row(length);
        for (rgb &p : row)
            p = {sample(gen), sample(gen), sample(gen)};
        ASSERT_EQ(differences_from_reference(plan.get(), row, s), 0u) << length << " pixels";
        ASSERT_EQ(differences_from_reference(plan.get(), row, s), 0u) << length << " pixels, from the memo";
    }
}

// 8-bit rows of every width up to three of the widest vectors, through the
// vector lookup with the memo kept in use, the byte forms taking turns on one
// plan (the shuffles it keeps between rows must follow the form): new
// colours, the same again from the memo, and then with new colours at both
// ends, where whole vectors and the copied rest meet the row's edges.
TEST_P(AdjustPlanPaths, ByteRowsOfEveryWidthThroughTheVectorLookupMatchAdjustPixel) {
    const setting s{150, 90, false, {}, hue_rotation_of_degrees(40)};
    const plan_ptr plan = make_plan(255, s, path);
    std::mt19937 gen(21);
    std::uniform_int_distribution<uint32_t> sample(0, 255);
    const auto colour = [&] { return rgb{sample(gen), sample(gen), sample(gen)}; };
    for (size_t width = 1; width <= 3 * adjust_max_lanes; ++width) {
        std::vector<rgb> row(width);
        std::generate(row.begin(), row.end(), colour);
        for (size_t pass = 0; pass < 3; ++pass) {
            if (pass == 2)
                row.front() = colour(), row.back() = colour();
            const row_form &form = row_forms[(width + pass) % 4];
            ASSERT_EQ(form.layout.bytes, 1);
            plan->use_memo = true;
            ASSERT_EQ(differences(plan.get(), row, reference(row, 255, s), s, {&form, false, pass == 1}), 0u)
                << width << " pixels, " << form.name << ", pass " << pass;
        }
    }
}

// Above maxval 2048 the direct kernels that compute their stages compute the
// conversions to and from thousandths as well, a first quotient in floats put
// right in integers: every sample, as each of red, green and blue, at maxvals
// odd, prime and around powers of two, with the memo resting so that the
// direct kernels take every row, both stage choices and both 16-bit forms.
TEST_P(AdjustPlanPaths, EverySampleAtWideMaxvalsThroughTheDirectKernelsMatchesAdjustPixel) {
    for (const uint32_t maxval : {2049u, 4095u, 4096u, 10007u, 32768u, 65521u, 65534u, 65535u}) {
        std::vector<rgb> row;
        for (uint32_t v = 0; v <= maxval; ++v)
            row.push_back({v, v / 3, maxval - v});
        for (const setting &s : {setting{100, 100, false, {}}, setting{130, 80, false, {}, hue_rotation_of_degrees(25)}}) {
            const plan_ptr plan = make_plan(maxval, s, path);
            const std::vector<rgb> expected = reference(row, maxval, s);
            for (const bool computed_stages : {true, false}) {
                const row_form &form = row_forms[computed_stages ? 4 : 7];
                plan->use_memo = false;
                plan->rest_rows = 2;
                ASSERT_EQ(differences(plan.get(), row, expected, s, {&form, false, computed_stages}), 0u)
                    << "maxval " << maxval << ' ' << s << ", " << form.name
                    << (computed_stages ? ", computed stages" : ", gathered stages");
                ASSERT_FALSE(plan->use_memo);
            }
        }
    }
}

TEST_P(AdjustPlanPaths, MemoRestsAfterARowOfNewColoursAndComesBack) {
    const plan_ptr plan = make_plan(255, {120, 100, false, {}}, path);
    std::vector<rgb> row;
    for (uint32_t x = 0; x < 1000; ++x)
        row.push_back({x % 256, x / 256, 7});
    adjust_plan_samples(plan.get(), &row[0].r, row.size());
    EXPECT_FALSE(plan->use_memo);
    // Rows adjusted while it rests are still right.
    for (int i = 0; i < adjust_memo_rest_rows - 1; ++i)
        ASSERT_EQ(differences_from_reference(plan.get(), row, {120, 100, false, {}}), 0u);
    EXPECT_FALSE(plan->use_memo);
    adjust_plan_samples(plan.get(), &row[0].r, row.size());
    EXPECT_TRUE(plan->use_memo);
    // A row of one repeated colour keeps it.
    row.assign(1000, rgb{10, 20, 30});
    adjust_plan_samples(plan.get(), &row[0].r, row.size());
    EXPECT_TRUE(plan->use_memo);
}

TEST(AdjustPath, NamesResolveToThePathsThisProcessorHas) {
    const char *names[16];
    const size_t count = adjust_path_names(names, 16);
    ASSERT_GE(count, 1u);
    ASSERT_LE(count, 16u);
    EXPECT_STREQ(names[0], adjust_path_name(adjust_path_best()));
    EXPECT_STREQ(names[count - 1], "portable"); // everywhere, and the slowest
    for (size_t i = 0; i < count; ++i) {
        const adjust_path_choice choice = adjust_path_named(names[i]);
        EXPECT_TRUE(choice.known && choice.available) << names[i];
        EXPECT_STREQ(adjust_path_name(choice.path), names[i]);
    }
    for (const char *unknown : {"", "avx1024", "portabl", "portablex", "AVX2"})
        EXPECT_FALSE(adjust_path_named(unknown).known) << unknown;
    // Names of every build are known, so that another processor's is told
    // apart from a misspelt one.
    for (const char *name : {"avx512", "avx2", "sse4", "sve2", "sve", "neon", "portable"})
        EXPECT_TRUE(adjust_path_named(name).known) << name;
    // Fewer slots than paths: the count is still whole.
    EXPECT_EQ(adjust_path_names(names, 0), count);
}

// Every target the kernel families were compiled for, found in their own
// tables rather than through the rows, has a row that names it: the name
// is known, and taken where the processor has what the row says it needs,
// each extension of which the processor can be asked about. Both families
// are compiled for the same targets.
TEST(AdjustPath, EveryCompiledTargetIsReachableByName) {
    std::string compiled;
    for (int slot = 0; slot < adjust_target_slots; ++slot) {
        const bool has_lookup = vector_kernels::lookup_by_slot[slot] != nullptr;
        EXPECT_EQ(has_lookup, vector_kernels::direct_by_slot[slot] != nullptr) << "slot " << slot;
        if (!has_lookup)
            continue;
        const adjust_target *row = nullptr;
        for (const adjust_target &target : adjust_targets)
            if (adjust_target_slot(target.bit) == slot)
                row = &target;
        ASSERT_NE(row, nullptr) << "no row for the target compiled in slot " << slot;
        compiled += std::string(compiled.empty() ? "" : " ") + row->name;
        EXPECT_TRUE(adjust_target_compiled(*row)) << row->name;
        const adjust_path_choice choice = adjust_path_named(row->name);
        ASSERT_TRUE(choice.known) << row->name;
        EXPECT_EQ(choice.available, adjust_processor_has(row->needs)) << row->name;
        EXPECT_STREQ(adjust_path_name(choice.path), row->name);
        std::string needs = row->needs;
        for (size_t start = 0; start < needs.size();) {
            const size_t end = std::min(needs.find(',', start), needs.size());
            EXPECT_TRUE(adjust_processor_knows(needs.substr(start, end - start).c_str()))
                << row->name << " needs " << needs.substr(start, end - start);
            start = end + 1;
        }
    }
    RecordProperty("compiled", compiled);
    // The rows of other processors' targets are known names that never run here.
    for (const adjust_target &target : adjust_targets)
        if (!adjust_target_compiled(target)) {
            EXPECT_TRUE(adjust_path_named(target.name).known) << target.name;
            EXPECT_FALSE(adjust_path_named(target.name).available) << target.name;
        }
    EXPECT_TRUE(adjust_processor_has(""));
    EXPECT_FALSE(adjust_processor_has("no-such-extension"));
}

} // namespace

namespace {

// Grey stays grey, its value scaled as adjust_pixel scales (g, g, g): every
// 8-bit grey and random words, with alpha beside them untouched.
TEST_P(AdjustPlanPaths, GreyRowsMatchAdjustPixelAndKeepAlpha) {
    std::mt19937 gen(31);
    for (const uint32_t maxval : {1u, 255u, 4095u, 65535u}) {
        const setting s{150, 80, maxval == 4095u, {100, 900}};
        const plan_ptr plan = make_plan(maxval, s, path);
        std::uniform_int_distribution<uint32_t> sample(0, maxval);
        for (const bool with_alpha : {false, true}) {
            const uint8_t bytes = maxval > 255 ? 2 : 1;
            const adjust_layout layout{static_cast<uint8_t>(with_alpha ? 2 : 1), 0, 0, 0, bytes, maxval == 65535u};
            std::vector<uint32_t> greys(maxval <= 255 ? maxval + 1 : 5000);
            for (size_t i = 0; i < greys.size(); ++i)
                greys[i] = maxval <= 255 ? static_cast<uint32_t>(i) : sample(gen);
            std::vector<uint8_t> row(greys.size() * adjust_pixel_bytes(layout));
            for (size_t i = 0; i < greys.size(); ++i) {
                put_sample(&row[i * adjust_pixel_bytes(layout)], layout, greys[i]);
                if (with_alpha)
                    put_sample(&row[i * adjust_pixel_bytes(layout) + bytes], layout, spare_sample(i, maxval));
            }
            ASSERT_EQ(adjust_plan_row(plan.get(), layout, row.data(), row.data(), greys.size()), greys.size());
            for (size_t i = 0; i < greys.size(); ++i) {
                uint32_t r = greys[i], g = greys[i], b = greys[i];
                adjust_pixel(r, g, b, maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr);
                ASSERT_EQ(get_sample(&row[i * adjust_pixel_bytes(layout)], layout), r)
                    << "grey " << greys[i] << " maxval " << maxval;
                if (with_alpha) {
                    ASSERT_EQ(get_sample(&row[i * adjust_pixel_bytes(layout) + bytes], layout), spare_sample(i, maxval));
                }
            }
        }
    }
}

// A sample above maxval is found wherever it is, before anything is written;
// alpha is not a colour sample and may hold anything.
TEST(AdjustPlan, RowsWithASampleAboveMaxvalAreRefusedUntouched) {
    const plan_ptr plan = make_plan(1000, {150, 100, false, {}}, adjust_path_best());
    const adjust_layout rgba{4, 0, 1, 2, 2, true};
    for (const size_t bad_pixel : {size_t{0}, size_t{5}, size_t{1023}, size_t{1024}, size_t{2999}}) {
        for (const int bad_channel : {0, 1, 2}) {
            std::vector<uint8_t> row(3000 * 8);
            for (size_t i = 0; i < 3000; ++i)
                put_sample(&row[i * 8 + 6], rgba, 65535); // alpha above maxval is no fault
            put_sample(&row[bad_pixel * 8 + 2 * static_cast<size_t>(bad_channel)], rgba, 1001);
            const std::vector<uint8_t> before = row;
            std::vector<uint8_t> out(row.size(), 0xAB);
            const std::vector<uint8_t> out_before = out;
            EXPECT_EQ(adjust_first_above(rgba, row.data(), 3000, 1000), bad_pixel);
            EXPECT_EQ(adjust_plan_row(plan.get(), rgba, row.data(), out.data(), 3000), bad_pixel);
            EXPECT_EQ(out, out_before);
            EXPECT_EQ(adjust_plan_row(plan.get(), rgba, row.data(), row.data(), 3000), bad_pixel);
            EXPECT_EQ(row, before);
        }
    }
    const uint8_t grey[] = {3, 4, 5, 2};
    EXPECT_EQ(adjust_first_above({1, 0, 0, 0, 1, false}, grey, 4, 4), 2u);
    EXPECT_EQ(adjust_first_above({1, 0, 0, 0, 1, false}, grey, 4, 5), 4u);
}

// The value range comes from each pixel's largest colour sample, never alpha.
TEST(AdjustPlan, ValueRangeFromTheLargestColourSamples) {
    const uint8_t argb[] = {255, 10, 20, 30, 0, 200, 5, 5, 9, 0, 0, 0};
    uint32_t lowest = 255, highest = 0;
    adjust_largest_sample_extremes({4, 1, 2, 3, 1, false}, argb, 3, &lowest, &highest);
    EXPECT_EQ(lowest, 0u);
    EXPECT_EQ(highest, 200u);
    const value_range range = adjust_range_of(lowest, highest, 255);
    EXPECT_EQ(range.min, 0);
    EXPECT_EQ(range.max, static_cast<int32_t>(to_thousandths(200, 255)));
    const uint8_t grey_alpha[] = {51, 255, 204, 0, 128, 7};
    lowest = 255, highest = 0;
    adjust_largest_sample_extremes({2, 0, 0, 0, 1, false}, grey_alpha, 3, &lowest, &highest);
    EXPECT_EQ(adjust_range_of(lowest, highest, 255).min, 200);
    EXPECT_EQ(adjust_range_of(lowest, highest, 255).max, 800);
}

// A caller outside the program gets a refusal, not reads outside the tables.
TEST(AdjustPlan, RefusesArgumentsOutsideItsTables) {
    const value_range good{0, 1000}, reversed{600, 500}, above{0, 1001}, below{-1, 10};
    const struct {
        uint32_t maxval;
        int32_t saturation, value;
        const value_range *range;
        adjust_refusal why;
    } cases[] = {
        {0, 100, 100, nullptr, adjust_refusal::bad_maxval},
        {65536, 100, 100, nullptr, adjust_refusal::bad_maxval},
        {UINT32_MAX, 100, 100, nullptr, adjust_refusal::bad_maxval},
        {255, -1, 100, nullptr, adjust_refusal::bad_percent},
        {255, 100, INT32_MIN, nullptr, adjust_refusal::bad_percent},
        {255, 100, 100, &reversed, adjust_refusal::bad_range},
        {255, 100, 100, &above, adjust_refusal::bad_range},
        {255, 100, 100, &below, adjust_refusal::bad_range},
        {65535, 0, INT32_MAX, &good, adjust_refusal::none},
        {1, 100, 100, nullptr, adjust_refusal::none},
    };
    for (const auto &c : cases) {
        adjust_refusal why = adjust_refusal::no_memory;
        const plan_ptr plan(adjust_plan_make({c.maxval, c.saturation, c.value, c.range, 0}, adjust_path_best(), &why));
        EXPECT_EQ(why, c.why) << "maxval " << c.maxval << " percentages " << c.saturation << ' ' << c.value;
        EXPECT_EQ(plan == nullptr, c.why != adjust_refusal::none);
    }
    // The fine arithmetic's range and rotation are in millionths.
    const value_range fine_full{0, 1000000}, fine_above{0, 1000001};
    const struct {
        const value_range *range;
        int32_t hue;
        bool fine;
        adjust_refusal why;
    } units[] = {
        {&fine_full, 0, true, adjust_refusal::none},
        {&fine_full, 0, false, adjust_refusal::bad_range},
        {&fine_above, 0, true, adjust_refusal::bad_range},
        {nullptr, 359999999, true, adjust_refusal::none},
        {nullptr, 360000000, true, adjust_refusal::bad_hue},
        {nullptr, 360000, false, adjust_refusal::bad_hue},
        {nullptr, -1, true, adjust_refusal::bad_hue},
    };
    for (const auto &c : units) {
        adjust_refusal why = adjust_refusal::no_memory;
        const plan_ptr plan(adjust_plan_make({65535, 100, 100, c.range, c.hue, c.fine}, adjust_path_best(), &why));
        EXPECT_EQ(why, c.why) << "hue " << c.hue << (c.fine ? " fine" : "");
        EXPECT_EQ(plan == nullptr, c.why != adjust_refusal::none);
    }
    // Paths outside the list, and one of this build this processor lacks.
    std::vector<adjust_path> bad_paths = {{-1}, {1000}};
    for (const std::string &name : every_path())
        if (!adjust_path_named(name.c_str()).available)
            bad_paths.push_back(adjust_path_named(name.c_str()).path);
    for (const adjust_path path : bad_paths) {
        adjust_refusal why = adjust_refusal::none;
        const plan_ptr plan(adjust_plan_make({255, 100, 100, nullptr, 0}, path, &why));
        EXPECT_EQ(plan, nullptr) << "path " << path.index;
        EXPECT_EQ(why, adjust_refusal::bad_path) << "path " << path.index;
    }
}

} // namespace

namespace {

// The vector kernels compute saturation and value scaling, and the stretch,
// instead of looking them up: every component 0..1000 at every percentage up
// to 1100 and around the limits where results stop changing, and at ranges of
// every width, against adjust_pixel. At maxval 1000 samples are thousandths,
// so (1000, 1000 - s, 0) has saturation s and (v, v / 2, 0) value v.
TEST_P(AdjustPlanPaths, ScalingAndStretchMatchAdjustPixelForEveryComponent) {
    std::vector<rgb> row;
    for (uint32_t c = 0; c <= 1000; ++c) {
        row.push_back({1000, 1000 - c, 0});
        row.push_back({c, c / 2, 0});
    }
    std::vector<int32_t> percents;
    for (int32_t p = 0; p <= 1100; ++p)
        percents.push_back(p);
    for (const int32_t p : {99999, 100000, 100001, 199999, 200000, 200001, 5000000, INT32_MAX})
        percents.push_back(p);
    for (const int32_t p : percents) {
        for (const setting &s : {setting{p, 100, false, {}}, setting{100, p, false, {}}}) {
            const plan_ptr plan = make_plan(1000, s, path);
            ASSERT_EQ(differences_from_reference(plan.get(), row, s), 0u) << s;
        }
    }
    std::mt19937 gen(12);
    std::uniform_int_distribution<int32_t> level(0, 1000);
    for (int round = 0; round < 300; ++round) {
        int32_t a = level(gen), b = level(gen);
        if (round < 3) // the widest, the narrowest and a flat range
            a = round == 0 ? 0 : 500, b = round == 0 ? 1000 : round == 1 ? 501 : 500;
        const setting s{100, round % 2 == 0 ? 100 : 137, true, {std::min(a, b), std::max(a, b)}};
        const plan_ptr plan = make_plan(1000, s, path);
        ASSERT_EQ(differences_from_reference(plan.get(), row, s), 0u) << s;
    }
}

} // namespace

namespace {

// Once the memo has hardly missed for a row, a vector of lookups without a
// miss skips listing them: new colours that then arrive, one here and there,
// must still be adjusted.
TEST_P(AdjustPlanPaths, NewColoursAmongRepeatedOnesAfterRowsOfHits) {
    const setting s{130, 90, false, {}};
    const plan_ptr plan = make_plan(255, s, path);
    const std::vector<rgb> repeated(2000, rgb{40, 80, 120});
    for (int y = 0; y < 3; ++y)
        ASSERT_EQ(differences_from_reference(plan.get(), repeated, s), 0u);
    for (uint32_t y = 0; y < 40; ++y) {
        std::vector<rgb> row = repeated;
        for (size_t x = y % 7; x < row.size(); x += 150 + y)
            row[x] = {y * 5 % 256, static_cast<uint32_t>(x % 256), 200};
        ASSERT_EQ(differences_from_reference(plan.get(), row, s), 0u) << "row " << y;
    }
}

} // namespace

namespace {

// Hue rotations across the sectors' edges: at maxval 1000 (samples are
// thousandths), colours all around the wheel at full and reduced saturation
// and value, turned by every whole degree and by rotations that are not
// whole degrees, on every path.
TEST_P(AdjustPlanPaths, HueRotationsAcrossTheSectorsMatchAdjustPixel) {
    std::vector<rgb> row;
    for (uint32_t c = 0; c <= 1000; ++c) {
        const uint32_t edges[6][3] = {{1000, c, 0},       {1000 - c, 1000, 0}, {0, 1000, c},
                                      {0, 1000 - c, 1000}, {c, 0, 1000},        {1000, 0, 1000 - c}};
        for (const auto &e : edges) {
            row.push_back({e[0], e[1], e[2]});
            row.push_back({100 + e[0] * 6 / 10, 100 + e[1] * 6 / 10, 100 + e[2] * 6 / 10});
        }
    }
    std::vector<int32_t> rotations;
    for (int32_t degrees = 0; degrees < 360; ++degrees)
        rotations.push_back(hue_rotation_of_degrees(degrees));
    for (const int32_t thousandths : {1, 59, 61, 59999, 60001, 299999, 359999})
        rotations.push_back(thousandths);
    for (const int32_t hue : rotations) {
        const setting s{hue % 7 == 0 ? 140 : 100, hue % 11 == 0 ? 80 : 100, false, {}, hue};
        const plan_ptr plan = make_plan(1000, s, path);
        ASSERT_EQ(differences_from_reference(plan.get(), row, s), 0u) << s;
    }
}

// Greys and colours one step from grey (the least saturation there is),
// turned, at 8 and 16 bits; the greys stay as they were without a rotation.
TEST_P(AdjustPlanPaths, GreyAndNearGreyColoursUnderHueRotationsMatchAdjustPixel) {
    for (const uint32_t maxval : {255u, 65535u}) {
        std::vector<rgb> row;
        for (uint32_t level = 0; level < maxval; level += maxval / 255) {
            const uint32_t up = level + 1;
            for (const rgb &p : {rgb{level, level, level}, rgb{up, level, level}, rgb{level, up, level},
                                 rgb{level, level, up}, rgb{up, up, level}, rgb{level, up, up}, rgb{up, level, up}})
                row.push_back(p);
        }
        for (const int32_t degrees : {1, 120, 181, 359}) {
            const setting s{130, 90, false, {}, hue_rotation_of_degrees(degrees)};
            const plan_ptr plan = make_plan(maxval, s, path);
            ASSERT_EQ(differences_from_reference(plan.get(), row, s), 0u) << "maxval " << maxval << ' ' << s;
            const std::vector<rgb> turned = reference(row, maxval, s), unturned = reference(row, maxval, {130, 90, false, {}, 0});
            for (size_t i = 0; i < row.size(); i += 7)
                ASSERT_TRUE(turned[i].r == unturned[i].r && turned[i].g == unturned[i].g && turned[i].b == unturned[i].b)
                    << "grey " << row[i].r;
        }
    }
}

} // namespace

namespace {

// A clock for the measured choice whose rows take `slow` units on every kernel
// but `fast` on one: the plan must then choose that kernel, if it is faster by
// more than the noise. It counts how often it is read.
// With any_lookup, the kernels that differ from that one only in their
// lookup are about as fast (by one unit in a hundred), as they are while
// the memo rests.
struct staged_clock {
    const adjust_plan *plan = nullptr;
    adjust_kernel fast_kernel{};
    uint64_t fast = 0, slow = 0, now = 0;
    int reads = 0;
    bool any_lookup = false;
};

uint64_t staged_now(void *context) {
    auto *c = static_cast<staged_clock *>(context);
    ++c->reads;
    const adjust_kernel &k = c->plan->chosen;
    if (same_kernel(k, c->fast_kernel))
        return c->now += c->fast;
    const bool sibling = k.path == c->fast_kernel.path && k.computed_stages == c->fast_kernel.computed_stages;
    return c->now += c->any_lookup && sibling ? c->fast + c->fast / 100 : c->slow;
}

std::string description(const adjust_plan *plan) {
    char text[512];
    const size_t length = adjust_plan_describe(plan, text, sizeof text);
    EXPECT_LT(length, sizeof text);
    EXPECT_EQ(std::strlen(text), length);
    return text;
}

// Each kernel this processor has, made the fastest in turn by the clock, is
// the one chosen; one faster only within the noise leaves the default. The
// rows adjusted before, during and after the timing are adjust_pixel's, and
// grey rows (which run no kernel) are neither timed nor counted.
TEST(AdjustPlanMeasured, ChoosesTheFastestWayBeyondTheNoiseAndStaysExact) {
    std::mt19937 gen(3);
    for (const uint32_t maxval : {255u, 65535u}) {
        const std::vector<rgb> palette = random_colours(300, maxval, gen);
        const setting s{130, 95, false, {}, hue_rotation_of_degrees(40)};
        size_t kernels = 0;
        for (size_t target = 0; target == 0 || target < kernels; ++target) {
            for (const bool within_noise : {false, true}) {
                staged_clock clock;
                const adjust_clock given{staged_now, &clock};
                const plan_ptr plan(adjust_plan_make({maxval, s.saturation, s.value, nullptr, s.hue}, given));
                ASSERT_NE(plan, nullptr);
                clock.plan = plan.get();
                adjust_measure &m = plan->measure;
                kernels = m.count;
                ASSERT_GE(kernels, 1u);
                ASSERT_TRUE(same_kernel(m.kernels[0], plan->chosen)); // the default first
                // Past the memo's rest after the first rows, whose first
                // blocks miss whole: the trials then run with it in use.
                m.after = 30000;
                m.trial_pixels = 500;
                clock.fast_kernel = m.kernels[target];
                clock.fast = within_noise ? 990 : 500;
                clock.slow = 1000;
                EXPECT_NE(description(plan.get()).find("the default, to be measured after 30000"), std::string::npos);
                std::vector<uint8_t> grey(2 * 5000, 77);
                ASSERT_EQ(adjust_plan_row(plan.get(), {2, 0, 0, 0, 1, false}, grey.data(), grey.data(), 5000), 5000u);
                EXPECT_EQ(m.seen, 0u);
                row_turns turns;
                std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
                const size_t rows = 30000 / 600 + kernels * adjust_trial_rounds + 2;
                for (size_t y = 0; y < rows; ++y) {
                    std::vector<rgb> row(600);
                    for (rgb &p : row)
                        p = palette[pick(gen)];
                    row_choice choice = turns.next(maxval);
                    choice.take_kernel = false;
                    ASSERT_EQ(differences(plan.get(), row, reference(row, maxval, s), s, choice), 0u)
                        << "row " << y << " of the kernel " << target;
                }
                ASSERT_EQ(m.state, adjust_measuring::done);
                // Two reads a timed span of each row timed: a row a trial.
                const size_t spans = (600 + adjust_timed_pixels - 1) / adjust_timed_pixels;
                EXPECT_EQ(clock.reads, static_cast<int>(2 * spans * kernels * adjust_trial_rounds));
                const bool expect_target = !within_noise || target == 0;
                EXPECT_TRUE(same_kernel(plan->chosen, expect_target ? m.kernels[target] : m.kernels[0]))
                    << "kernel " << target << " of " << kernels << (within_noise ? ", within the noise: " : ": ")
                    << description(plan.get());
                const std::string text = description(plan.get());
                EXPECT_NE(text.find(expect_target && target != 0 ? "the fastest of " + std::to_string(kernels) + " kernels"
                                                                  : "the default"),
                          std::string::npos)
                    << text;
                if (within_noise)
                    continue;
                // Tables for another range keep the kernel settled on, unmeasured
                // and exact: the clock is not read again.
                const setting stretched{s.saturation, s.value, true, {150, 800}, s.hue};
                const plan_ptr like(adjust_plan_make_like(
                    {maxval, s.saturation, s.value, &stretched.range, s.hue}, *plan));
                ASSERT_NE(like, nullptr);
                EXPECT_EQ(like->measure.state, adjust_measuring::done);
                EXPECT_TRUE(same_kernel(like->chosen, plan->chosen)) << description(like.get());
                EXPECT_EQ(description(like.get()), text);
                clock.plan = like.get();
                const int reads = clock.reads;
                for (size_t y = 0; y < 4; ++y) {
                    std::vector<rgb> row(600);
                    for (rgb &p : row)
                        p = palette[pick(gen)];
                    row_choice choice = turns.next(maxval);
                    choice.take_kernel = false;
                    ASSERT_EQ(differences(like.get(), row, reference(row, maxval, stretched), stretched, choice), 0u);
                }
                EXPECT_EQ(clock.reads, reads);
            }
        }
    }
}

// Frames each with a range of their own, as a video normalized over each
// image gives them: every frame's tables are made anew from the last frame's
// plan, and the measuring goes on across them, timing each kernel once in all,
// and its choice holds. 10 frames of 200,000 pixels are well past the
// quarter of a million the timing waits for.
TEST(AdjustPlanMeasured, MeasuringCarriesOverFramesOfNewRanges) {
    std::mt19937 gen(4);
    const std::vector<rgb> palette = random_colours(300, 255, gen);
    std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
    staged_clock clock;
    const adjust_clock given{staged_now, &clock};
    const setting first{120, 90, true, {0, 1000}, 0};
    plan_ptr plan(adjust_plan_make({255, first.saturation, first.value, &first.range, first.hue}, given));
    ASSERT_NE(plan, nullptr);
    const size_t kernels = plan->measure.count;
    clock.fast_kernel = plan->measure.kernels[kernels - 1];
    clock.fast = 500;
    clock.slow = 1000;
    row_turns turns;
    // Rows of more than a trial's pixels: one row a trial.
    const size_t width = 5000, rows = 40;
    ASSERT_GT(width, adjust_trial_pixels);
    for (int32_t frame = 0; frame < 10; ++frame) {
        const setting s{first.saturation, first.value, true, {20 * frame, 1000 - 30 * frame}, 0};
        if (frame > 0) {
            plan.reset(adjust_plan_make_like({255, s.saturation, s.value, &s.range, s.hue}, *plan));
            ASSERT_NE(plan, nullptr);
        }
        clock.plan = plan.get();
        for (size_t y = 0; y < rows; ++y) {
            std::vector<rgb> row(width);
            for (rgb &p : row)
                p = palette[pick(gen)];
            row_choice choice = turns.next(255);
            choice.take_kernel = false;
            ASSERT_EQ(differences(plan.get(), row, reference(row, 255, s), s, choice), 0u)
                << "frame " << frame << " row " << y;
        }
        if (frame == 0) {
            EXPECT_NE(description(plan.get()).find("(200000 so far)"), std::string::npos) << description(plan.get());
        }
    }
    const std::string text = description(plan.get());
    EXPECT_EQ(plan->measure.state, adjust_measuring::done) << text;
    EXPECT_EQ(text.find("so far"), std::string::npos) << text;
    const size_t spans = (width + adjust_timed_pixels - 1) / adjust_timed_pixels;
    EXPECT_EQ(clock.reads, static_cast<int>(2 * spans * kernels * adjust_trial_rounds)) << text;
    EXPECT_TRUE(same_kernel(plan->chosen, clock.fast_kernel)) << text;
}

// A clock that charges a page fault's cost, as a caller's new memory does,
// for each page of `out` first written since its last reading.
struct faulting_clock {
    const uint8_t *out = nullptr;
    size_t bytes = 0;
    std::vector<bool> written;
    uint64_t now = 0;
};

constexpr uint8_t never_written = 0xa5;
constexpr size_t page_bytes = 4096;

uint64_t faulting_now(void *context) {
    auto *c = static_cast<faulting_clock *>(context);
    for (size_t page = 0; page < c->written.size(); ++page) {
        const uint8_t *start = c->out + page * page_bytes;
        const uint8_t *end = c->out + std::min(c->bytes, (page + 1) * page_bytes);
        if (!c->written[page] && std::any_of(start, end, [](uint8_t b) { return b != never_written; })) {
            c->written[page] = true;
            c->now += 1000000;
        }
    }
    return c->now += 1;
}

// Rows adjusted into new memory while the default kernel is timed (as a
// caller's first image into a new array is) leave it the choice: every
// kernel takes the same time but for the faults of the copies into that
// memory, which are not the kernel's.
TEST(AdjustPlanMeasured, WritesIntoNewMemoryDoNotCountInATrial) {
    std::mt19937 gen(8);
    const std::vector<rgb> palette = random_colours(300, 255, gen);
    std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
    const setting s{130, 95, false, {}, 0};
    faulting_clock clock;
    const plan_ptr plan(adjust_plan_make({255, s.saturation, s.value, nullptr, s.hue}, adjust_clock{faulting_now, &clock}));
    ASSERT_NE(plan, nullptr);
    adjust_measure &m = plan->measure;
    m.after = 3000;
    m.trial_pixels = 500;
    const adjust_layout layout{3, 0, 1, 2, 1, false};
    const size_t width = 4096, bytes = 3 * width;
    std::vector<uint8_t> in(bytes), out(bytes, never_written);
    clock.out = out.data();
    clock.bytes = bytes;
    clock.written.assign((bytes + page_bytes - 1) / page_bytes, true);
    std::vector<rgb> row(width);
    for (size_t y = 0; y < 100 && m.state != adjust_measuring::done; ++y) {
        for (size_t i = 0; i < width; ++i) {
            row[i] = palette[pick(gen)];
            in[3 * i] = static_cast<uint8_t>(row[i].r);
            in[3 * i + 1] = static_cast<uint8_t>(row[i].g);
            in[3 * i + 2] = static_cast<uint8_t>(row[i].b);
        }
        if (m.state == adjust_measuring::timing && m.at == 0) {
            std::fill(out.begin(), out.end(), never_written);
            clock.written.assign(clock.written.size(), false);
        }
        ASSERT_EQ(adjust_plan_row(plan.get(), layout, in.data(), out.data(), width), width);
        const std::vector<rgb> expected = reference(row, 255, s);
        for (size_t i = 0; i < width; ++i)
            ASSERT_TRUE(out[3 * i] == expected[i].r && out[3 * i + 1] == expected[i].g && out[3 * i + 2] == expected[i].b)
                << "row " << y << " pixel " << i;
    }
    ASSERT_EQ(m.state, adjust_measuring::done);
    EXPECT_TRUE(same_kernel(plan->chosen, m.kernels[0])) << description(plan.get());
}

// Trials hold the memo as they found it, and so does a plan made like one
// in the middle of them. Where it rests (rows of new colours) they time no
// lookup, so a kernel that is fastest there is taken with its path's usual
// lookup, and the description names no other; where it is in use (rows
// from a palette), as it is. The clock makes a kernel with the other kind
// of lookup fastest: one with other stages than the default's, or the
// default's own sibling.
TEST(AdjustPlanMeasured, TrialsHoldTheMemoAndKeepTheUsualLookupWhileItRests) {
    std::mt19937 gen(9);
    std::uniform_int_distribution<uint32_t> sample(0, 255);
    const std::vector<rgb> palette = random_colours(300, 255, gen);
    std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
    const setting s{130, 95, false, {}, 0};
    struct trials {
        bool new_colours, sibling_of_default;
    };
    for (const trials c : {trials{true, false}, trials{true, true}, trials{false, false}}) {
        staged_clock clock;
        const plan_ptr plan(
            adjust_plan_make({255, s.saturation, s.value, nullptr, s.hue}, adjust_clock{staged_now, &clock}));
        ASSERT_NE(plan, nullptr);
        adjust_measure &m = plan->measure;
        const adjust_kernel usual = plan->chosen;
        size_t other = 0;
        for (size_t i = 1; i < m.count && other == 0; ++i)
            if (m.kernels[i].path == usual.path && m.kernels[i].plain_lookup != usual.plain_lookup &&
                (m.kernels[i].computed_stages == usual.computed_stages) == c.sibling_of_default)
                other = i;
        if (other == 0)
            GTEST_SKIP() << "the best path has one kind of lookup";
        clock.plan = plan.get();
        clock.fast_kernel = m.kernels[other];
        clock.any_lookup = c.new_colours;
        clock.fast = 500;
        clock.slow = 1000;
        // New colours: from row 30, in the memo's first rest (rows 1 to
        // 32), so that the trials span its try at row 33 and later ones.
        // The palette: from row 50, past that try, which ends the rest.
        static_assert(adjust_memo_rest_rows == 32, "the rows above");
        m.after = c.new_colours ? 30 * 600 : 50 * 600;
        m.trial_pixels = 500;
        row_turns turns;
        size_t timed = 0;
        bool copied = false;
        for (size_t y = 0; y < 300 && m.state != adjust_measuring::done; ++y) {
            std::vector<rgb> row(600);
            for (rgb &p : row)
                p = c.new_colours ? rgb{sample(gen), sample(gen), sample(gen)} : palette[pick(gen)];
            if (m.state == adjust_measuring::timing) {
                ++timed;
                EXPECT_EQ(plan->use_memo, m.memo_in_trials) << "row " << y;
                if (!copied && m.at == 1) {
                    const plan_ptr like(adjust_plan_make_like({255, s.saturation, s.value, nullptr, s.hue}, *plan));
                    ASSERT_NE(like, nullptr);
                    EXPECT_EQ(like->use_memo, m.memo_in_trials) << "its first row";
                    copied = true;
                }
            }
            row_choice choice = turns.next(255);
            choice.take_kernel = false;
            ASSERT_EQ(differences(plan.get(), row, reference(row, 255, s), s, choice), 0u) << "row " << y;
        }
        ASSERT_EQ(m.state, adjust_measuring::done);
        EXPECT_TRUE(copied);
        EXPECT_EQ(timed, m.count * adjust_trial_rounds);
        EXPECT_EQ(m.memo_in_trials, !c.new_colours);
        const adjust_kernel &fast = m.kernels[other];
        const adjust_kernel expected{fast.path, c.new_colours ? usual.plain_lookup : fast.plain_lookup,
                                     fast.computed_stages};
        const std::string text = description(plan.get());
        EXPECT_TRUE(same_kernel(plan->chosen, expected)) << text;
        EXPECT_EQ(text.find("lookups untimed") != std::string::npos, c.new_colours) << text;
        if (c.sibling_of_default) {
            // The sibling was never compared: only the default was.
            EXPECT_NE(text.find(": the default, "), std::string::npos) << text;
            EXPECT_EQ(text.find(usual.plain_lookup ? "vector lookups" : "plain-load lookups", text.find(';')),
                      std::string::npos)
                << text;
        }
    }
}

// A named path is not measured: the clock is never read. Without a clock
// the default stays. Both say so; a short buffer takes the start of the line.
TEST(AdjustPlanMeasured, ForcedPathsAndNoClockAreNotTimed) {
    const plan_ptr forced(adjust_plan_make({255, 120, 100, nullptr, 0}, adjust_path_named("portable").path));
    const plan_ptr unclocked(adjust_plan_make({255, 120, 100, nullptr, 0}, adjust_clock{nullptr, nullptr}));
    ASSERT_TRUE(forced && unclocked);
    std::vector<uint8_t> row(3 * 4096);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<uint8_t>(i * 7);
    for (int y = 0; y < 200; ++y) {
        adjust_plan_row(forced.get(), {3, 0, 1, 2, 1, false}, row.data(), row.data(), 4096);
        adjust_plan_row(unclocked.get(), {3, 0, 1, 2, 1, false}, row.data(), row.data(), 4096);
    }
    EXPECT_EQ(forced->measure.state, adjust_measuring::forced);
    EXPECT_EQ(description(forced.get()), "portable: forced");
    EXPECT_EQ(unclocked->measure.state, adjust_measuring::no_clock);
    EXPECT_TRUE(same_kernel(unclocked->chosen, adjust_usual_kernel(adjust_path_best().index, adjust_keys::bytes)));
    EXPECT_NE(description(unclocked.get()).find(": the default, with no clock"), std::string::npos);
    char short_text[5];
    EXPECT_EQ(adjust_plan_describe(forced.get(), short_text, sizeof short_text), std::strlen("portable: forced"));
    EXPECT_STREQ(short_text, "port");
}

uint64_t steady_now(void *) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A fine plan stays exact while it measures: every kernel it may be given
// (above maxval 1000 the whole-colour memo and the direct kernel alone)
// gives the fine arithmetic's bytes.
TEST(AdjustPlanMeasured, FinePlansStayExactWhileMeasured) {
    std::mt19937 gen(12);
    for (const uint32_t maxval : {255u, 65535u}) {
        const setting s{130, 95, false, {}, hue_rotation_of_degrees<millionths_unit>(40), true};
        const plan_ptr plan(
            adjust_plan_make({maxval, s.saturation, s.value, nullptr, s.hue, true}, adjust_clock{steady_now, nullptr}));
        ASSERT_NE(plan, nullptr);
        adjust_measure &m = plan->measure;
        m.after = 3000;
        m.trial_pixels = 500;
        std::uniform_int_distribution<uint32_t> sample(0, maxval);
        row_turns turns;
        for (size_t y = 0; y < 3000 / 600 + m.count * adjust_trial_rounds + 2; ++y) {
            std::vector<rgb> row(600);
            for (rgb &p : row)
                p = {sample(gen), sample(gen), sample(gen)};
            row_choice choice = turns.next(maxval);
            choice.take_kernel = false;
            ASSERT_EQ(differences(plan.get(), row, reference(row, maxval, s), s, choice), 0u) << "row " << y;
        }
        EXPECT_EQ(m.state, adjust_measuring::done) << description(plan.get());
    }
}

// With a real clock and the plan's own thresholds, on rows of a photograph's
// kind and of all-new colours: the choice is made, and every row is exact.
TEST(AdjustPlanMeasured, RealClockOnLargeImagesChoosesAndStaysExact) {
    std::mt19937 gen(8);
    for (const uint32_t maxval : {255u, 65535u}) {
        for (const bool distinct : {false, true}) {
            const setting s{120, 100, false, {}, hue_rotation_of_degrees(30)};
            const plan_ptr plan(
                adjust_plan_make({maxval, s.saturation, s.value, nullptr, s.hue}, adjust_clock{steady_now, nullptr}));
            ASSERT_NE(plan, nullptr);
            std::uniform_int_distribution<uint32_t> sample(0, maxval), grain(0, 4);
            row_turns turns;
            const size_t width = 4096;
            const size_t rows = adjust_measure_after / width + plan->measure.count * adjust_trial_rounds + 2;
            for (size_t y = 0; y < rows; ++y) {
                std::vector<rgb> row(width);
                for (size_t x = 0; x < width; ++x) {
                    const uint32_t base = static_cast<uint32_t>((x / 64 + y) % 200) * (maxval / 255);
                    row[x] = distinct ? rgb{sample(gen), sample(gen), sample(gen)}
                                      : rgb{base + grain(gen), base / 2 + grain(gen), 40 + grain(gen)};
                }
                row_choice choice = turns.next(maxval);
                choice.take_kernel = false;
                ASSERT_EQ(differences(plan.get(), row, reference(row, maxval, s), s, choice), 0u) << "row " << y;
            }
            EXPECT_EQ(plan->measure.state, adjust_measuring::done) << description(plan.get());
            EXPECT_NE(description(plan.get()).find("ns/px"), std::string::npos) << description(plan.get());
        }
    }
}

} // namespace
