// The fast form of the arithmetic must give adjust_pixel's result for every
// input on every path: every 8-bit colour under several settings, and wide
// random sampling at other maxvals, with and without a value range, with the
// memo both in use and resting.
#include <cctype>
#include <climits>
#include <memory>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "colour/adjust_plan.h"
#include "colour/kernels/kernels.h"

namespace {

struct rgb {
    uint32_t r, g, b;
};

struct setting {
    int32_t saturation, value;
    bool ranged;
    value_range range;
};

std::ostream &operator<<(std::ostream &os, const setting &s) {
    os << "saturation " << s.saturation << " value " << s.value;
    if (s.ranged)
        os << " range " << s.range.min << '-' << s.range.max;
    return os;
}

// Every path this build has, whether or not this processor runs it.
std::vector<std::string> every_path() {
    std::vector<std::string> names;
    for (size_t i = 0; i < adjust_vector_path_count; ++i)
        names.emplace_back(adjust_vector_paths[i].name);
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
    plan_ptr plan(adjust_plan_make(maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr, path));
    EXPECT_NE(plan, nullptr);
    return plan;
}

std::vector<rgb> reference(std::vector<rgb> row, uint32_t maxval, const setting &s) {
    for (rgb &p : row)
        adjust_pixel(p.r, p.g, p.b, maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr);
    return row;
}

// Adjusts the row through the plan and counts pixels that differ from expected.
size_t differences(adjust_plan *plan, std::vector<rgb> row, const std::vector<rgb> &expected, const setting &s) {
    adjust_plan_samples(plan, &row[0].r, row.size());
    size_t differ = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        const bool same = row[i].r == expected[i].r && row[i].g == expected[i].g && row[i].b == expected[i].b;
        if (!same && differ++ < 3)
            ADD_FAILURE() << adjust_path_name({plan->path}) << " maxval " << plan->tables.maxval << ' ' << s
                          << ": got " << row[i].r << ' ' << row[i].g << ' ' << row[i].b << ", adjust_pixel gives "
                          << expected[i].r << ' ' << expected[i].g << ' ' << expected[i].b;
    }
    return differ;
}

class AdjustPlanPaths : public ::testing::TestWithParam<std::string> {
protected:
    adjust_path path{};

    void SetUp() override {
        const adjust_path_choice choice = adjust_path_named(GetParam().c_str());
        ASSERT_TRUE(choice.known);
        if (!choice.available)
            GTEST_SKIP() << "this processor lacks the instructions";
        path = choice.path;
    }

    size_t differences_from_reference(adjust_plan *plan, const std::vector<rgb> &row, const setting &s) {
        return differences(plan, row, reference(row, plan->tables.maxval, s), s);
    }
};
INSTANTIATE_TEST_SUITE_P(Batch, AdjustPlanPaths, ::testing::ValuesIn(every_path()), [](const auto &path_info) {
    std::string name = path_info.param;
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
});

// The reference is computed once per setting and slice of colours, and every
// path the processor has is checked against it.
TEST(AdjustPlan, EveryMaxval255ColourMatchesAdjustPixelOnEveryPath) {
    const setting settings[] = {
        {100, 100, false, {}},
        {173, 64, false, {}},
        {0, 250, false, {}},
        {INT32_MAX, 100, true, {40, 870}},
    };
    const std::vector<adjust_path> paths = available_paths();
    ASSERT_GE(paths.size(), 1u);
    for (const setting &s : settings) {
        std::vector<plan_ptr> plans;
        for (const adjust_path path : paths)
            plans.push_back(make_plan(255, s, path));
        std::vector<size_t> differ(paths.size());
        std::vector<rgb> row(256 * 256);
        for (uint32_t r = 0; r < 256; ++r) {
            for (uint32_t i = 0; i < row.size(); ++i)
                row[i] = {r, i >> 8, i & 255};
            const std::vector<rgb> expected = reference(row, 255, s);
            // Every colour is new: the memo misses, rests, and is tried again.
            for (size_t p = 0; p < paths.size(); ++p)
                differ[p] += differences(plans[p].get(), row, expected, s);
        }
        for (size_t p = 0; p < paths.size(); ++p)
            EXPECT_EQ(differ[p], 0u) << adjust_path_name(paths[p]) << ' ' << s;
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
        setting s{percent(gen), percent(gen), round % 2 == 0, {}};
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

// Rows drawn from a small palette, as in a photograph: mostly memo hits, with
// row lengths that leave a tail after whole vectors.
TEST_P(AdjustPlanPaths, RepeatedColoursThroughTheMemoMatchAdjustPixel) {
    std::mt19937 gen(99);
    for (const uint32_t maxval : {255u, 1000u, 4095u, 65535u}) {
        const setting s{140, 85, maxval == 4095u, {120, 940}};
        const plan_ptr plan = make_plan(maxval, s, path);
        std::uniform_int_distribution<uint32_t> sample(0, maxval);
        std::vector<rgb> palette(500);
        for (rgb &p : palette)
            p = {sample(gen), sample(gen), sample(gen)};
        std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
        for (int y = 0; y < 20; ++y) {
            std::vector<rgb> row(1003);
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
    // Fewer slots than paths: the count is still whole.
    EXPECT_EQ(adjust_path_names(names, 0), count);
}

} // namespace
