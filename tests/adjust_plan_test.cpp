// The fast form of the arithmetic must give adjust_pixel's result for every
// input: every 8-bit colour under several settings, and wide random sampling
// at other maxvals, with and without a value range.
#include <climits>
#include <memory>
#include <gtest/gtest.h>
#include <random>

#include "colour/adjust_plan.h"

namespace {

struct setting {
    int32_t saturation, value;
    bool ranged;
    value_range range;
};

// Adjusts r, g, b both ways; true when they agree.
bool agrees(adjust_plan &plan, uint32_t r, uint32_t g, uint32_t b, const setting &s) {
    uint32_t er = r, eg = g, eb = b;
    adjust_pixel(er, eg, eb, plan.maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr);
    adjust_planned(plan, r, g, b);
    return r == er && g == eg && b == eb;
}

TEST(AdjustPlan, EveryMaxval255ColourMatchesAdjustPixel) {
    const setting settings[] = {
        {100, 100, false, {}},
        {173, 64, false, {}},
        {0, 250, false, {}},
        {INT32_MAX, 100, true, {40, 870}},
    };
    auto plan = std::make_unique<adjust_plan>();
    for (const setting &s : settings) {
        plan_adjustment(*plan, 255, s.saturation, s.value, s.ranged ? &s.range : nullptr);
        uint64_t differ = 0;
        for (uint32_t r = 0; r < 256; ++r) {
            for (uint32_t g = 0; g < 256; ++g)
                for (uint32_t b = 0; b < 256; ++b)
                    differ += !agrees(*plan, r, g, b, s);
            plan_next_row(*plan); // every colour is new: the memo rests, then tries again
        }
        EXPECT_EQ(differ, 0u) << "saturation " << s.saturation << " value " << s.value;
    }
}

TEST(AdjustPlan, RandomSamplesAtEveryKindOfMaxvalMatchAdjustPixel) {
    std::mt19937 gen(20261215);
    auto plan = std::make_unique<adjust_plan>();
    const uint32_t named_maxvals[] = {1, 2, 255, 256, 511, 1000, 1001, 65535};
    for (int round = 0; round < 400; ++round) {
        const uint32_t maxval = round < 8 ? named_maxvals[round] : std::uniform_int_distribution<uint32_t>(1, 65535)(gen);
        std::uniform_int_distribution<int32_t> percent(0, round % 7 == 0 ? INT32_MAX : 400);
        std::uniform_int_distribution<int32_t> level(0, 1000);
        setting s{percent(gen), percent(gen), round % 2 == 0, {}};
        const int32_t a = level(gen), b = level(gen);
        s.range = {std::min(a, b), round % 10 == 0 ? std::min(a, b) : std::max(a, b)}; // some flat
        plan_adjustment(*plan, maxval, s.saturation, s.value, s.ranged ? &s.range : nullptr);
        std::uniform_int_distribution<uint32_t> sample(0, maxval);
        for (int i = 0; i < 5000; ++i) {
            const uint32_t r = sample(gen), g = sample(gen), bl = i % 5 == 0 ? r : sample(gen);
            ASSERT_TRUE(agrees(*plan, r, g, bl, s))
                << "maxval " << maxval << " pixel " << r << ' ' << g << ' ' << bl << " saturation "
                << s.saturation << " value " << s.value << " range " << s.range.min << '-' << s.range.max;
            if (i % 1000 == 999)
                plan_next_row(*plan);
        }
    }
}

TEST(AdjustPlan, MemoRestsAfterARowOfNewColoursAndComesBack) {
    auto plan = std::make_unique<adjust_plan>();
    plan_adjustment(*plan, 255, 120, 100, nullptr);
    for (uint32_t x = 0; x < 1000; ++x) {
        uint32_t r = x % 256, g = x / 256, b = 7;
        adjust_planned(*plan, r, g, b);
    }
    plan_next_row(*plan);
    EXPECT_FALSE(plan->use_memo);
    for (int i = 0; i < adjust_memo_rest_rows; ++i)
        plan_next_row(*plan);
    EXPECT_TRUE(plan->use_memo);
    // A row of one repeated colour keeps it.
    for (int x = 0; x < 1000; ++x) {
        uint32_t r = 10, g = 20, b = 30;
        adjust_planned(*plan, r, g, b);
    }
    plan_next_row(*plan);
    EXPECT_TRUE(plan->use_memo);
}

} // namespace
