// The fast form of the arithmetic must give adjust_pixel's result for every
// input: every 8-bit colour under several settings, and wide random sampling at
// other maxvals, with and without a value range, on both batch paths and with
// the memo both in use and resting.
#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

#include "colour/adjust_plan.h"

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

// Every vector path the processor has, and the portable one.
enum class path { avx512, avx2, portable };

class AdjustPlanPaths : public ::testing::TestWithParam<path> {
protected:
    std::unique_ptr<adjust_plan> plan = std::make_unique<adjust_plan>();

    void plan_for(uint32_t maxval, const setting &s) {
        plan_adjustment(*plan, maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr);
        if (GetParam() != path::avx512)
            plan->use_avx512 = false;
        if (GetParam() == path::portable)
            plan->use_avx2 = false;
    }

    void SetUp() override {
        plan_adjustment(*plan, 255, 100, 100, nullptr);
        if ((GetParam() == path::avx512 && !plan->use_avx512) || (GetParam() == path::avx2 && !plan->use_avx2))
            GTEST_SKIP() << "this processor lacks the instructions";
    }

    // Adjusts the row through the plan and counts pixels that differ from adjust_pixel.
    size_t differences(std::vector<rgb> row, const setting &s) {
        std::vector<rgb> expected = row;
        for (rgb &p : expected)
            adjust_pixel(p.r, p.g, p.b, plan->maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr);
        adjust_row(*plan, row.data(), row.size());
        plan_next_row(*plan);
        size_t differ = 0;
        for (size_t i = 0; i < row.size(); ++i) {
            const bool same = row[i].r == expected[i].r && row[i].g == expected[i].g && row[i].b == expected[i].b;
            if (!same && differ++ < 3)
                ADD_FAILURE() << "maxval " << plan->maxval << ' ' << s << ": got " << row[i].r << ' ' << row[i].g
                              << ' ' << row[i].b << ", adjust_pixel gives " << expected[i].r << ' '
                              << expected[i].g << ' ' << expected[i].b;
        }
        return differ;
    }
};
INSTANTIATE_TEST_SUITE_P(Batch, AdjustPlanPaths, ::testing::Values(path::avx512, path::avx2, path::portable),
                         [](const auto &param) {
                             return param.param == path::avx512 ? "Avx512" : param.param == path::avx2 ? "Avx2" : "Portable";
                         });

TEST_P(AdjustPlanPaths, EveryMaxval255ColourMatchesAdjustPixel) {
    const setting settings[] = {
        {100, 100, false, {}},
        {173, 64, false, {}},
        {0, 250, false, {}},
        {INT32_MAX, 100, true, {40, 870}},
    };
    for (const setting &s : settings) {
        plan_for(255, s);
        size_t differ = 0;
        std::vector<rgb> row(256 * 256);
        for (uint32_t r = 0; r < 256; ++r) {
            for (uint32_t i = 0; i < row.size(); ++i)
                row[i] = {r, i >> 8, i & 255};
            // Every colour is new: the memo misses, rests, and is tried again.
            differ += differences(row, s);
        }
        EXPECT_EQ(differ, 0u) << s;
    }
}

TEST_P(AdjustPlanPaths, RandomSamplesAtEveryKindOfMaxvalMatchAdjustPixel) {
    std::mt19937 gen(20261215);
    const uint32_t named_maxvals[] = {1, 2, 255, 256, 511, 1000, 1001, 65535};
    for (int round = 0; round < 400; ++round) {
        const uint32_t maxval = round < 8 ? named_maxvals[round] : std::uniform_int_distribution<uint32_t>(1, 65535)(gen);
        std::uniform_int_distribution<int32_t> percent(0, round % 7 == 0 ? INT32_MAX : 400);
        std::uniform_int_distribution<int32_t> level(0, 1000);
        setting s{percent(gen), percent(gen), round % 2 == 0, {}};
        const int32_t a = level(gen), b = level(gen);
        s.range = {std::min(a, b), round % 10 == 0 ? std::min(a, b) : std::max(a, b)}; // some flat
        plan_for(maxval, s);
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
            ASSERT_EQ(differences(row, s), 0u) << "maxval " << maxval << ' ' << s;
        }
    }
}

// Rows drawn from a small palette, as in a photograph: mostly memo hits, with
// row lengths that leave a tail after the groups of eight.
TEST_P(AdjustPlanPaths, RepeatedColoursThroughTheMemoMatchAdjustPixel) {
    std::mt19937 gen(99);
    for (const uint32_t maxval : {255u, 1000u, 4095u, 65535u}) {
        const setting s{140, 85, maxval == 4095u, {120, 940}};
        plan_for(maxval, s);
        std::uniform_int_distribution<uint32_t> sample(0, maxval);
        std::vector<rgb> palette(500);
        for (rgb &p : palette)
            p = {sample(gen), sample(gen), sample(gen)};
        std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
        for (int y = 0; y < 20; ++y) {
            std::vector<rgb> row(1003);
            for (rgb &p : row)
                p = palette[pick(gen)];
            ASSERT_EQ(differences(row, s), 0u) << "maxval " << maxval << ' ' << s;
            ASSERT_TRUE(plan->use_memo);
        }
    }
}

TEST(AdjustPlan, MemoRestsAfterARowOfNewColoursAndComesBack) {
    auto plan = std::make_unique<adjust_plan>();
    plan_adjustment(*plan, 255, 120, 100, nullptr);
    std::vector<rgb> row;
    for (uint32_t x = 0; x < 1000; ++x)
        row.push_back({x % 256, x / 256, 7});
    adjust_row(*plan, row.data(), row.size());
    plan_next_row(*plan);
    EXPECT_FALSE(plan->use_memo);
    for (int i = 0; i < adjust_memo_rest_rows; ++i)
        plan_next_row(*plan);
    EXPECT_TRUE(plan->use_memo);
    // A row of one repeated colour keeps it.
    row.assign(1000, rgb{10, 20, 30});
    adjust_row(*plan, row.data(), row.size());
    plan_next_row(*plan);
    EXPECT_TRUE(plan->use_memo);
}

} // namespace
