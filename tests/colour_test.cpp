// The fixed-point arithmetic: worked pixels, whole-gamut properties, caps and
// the named results at other maxvals.
#include <climits>
#include <gtest/gtest.h>

#include "colour/hsv.h"

using namespace hsvscale::colour;

namespace {

struct samples {
    uint32_t r, g, b;
    bool operator==(const samples &o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream &operator<<(std::ostream &os, const samples &s) {
    return os << '(' << s.r << ", " << s.g << ", " << s.b << ')';
}

samples adjusted(samples in, uint32_t maxval, int32_t saturation, int32_t value,
                 const value_range *range = nullptr) {
    adjust_pixel(in.r, in.g, in.b, maxval, saturation, value, range);
    return in;
}

TEST(RgbToHsv, NamedColours) {
    struct {
        samples in;
        hsv expected;
    } cases[] = {
        {{255, 0, 0}, {0, 1000, 1000}},      {{0, 255, 0}, {120000, 1000, 1000}},
        {{0, 0, 255}, {240000, 1000, 1000}}, {{255, 255, 0}, {60000, 1000, 1000}},
        {{0, 255, 255}, {180000, 1000, 1000}}, {{255, 0, 255}, {300000, 1000, 1000}},
        {{255, 255, 255}, {0, 0, 1000}},     {{0, 0, 0}, {0, 0, 0}},
        {{100, 50, 25}, {20040, 748, 393}},
    };
    for (const auto &c : cases) {
        const hsv got = rgb_to_hsv(static_cast<int32_t>(to_thousandths(c.in.r, 255)),
                                   static_cast<int32_t>(to_thousandths(c.in.g, 255)),
                                   static_cast<int32_t>(to_thousandths(c.in.b, 255)));
        EXPECT_EQ(got.h, c.expected.h) << c.in;
        EXPECT_EQ(got.s, c.expected.s) << c.in;
        EXPECT_EQ(got.v, c.expected.v) << c.in;
    }
}

TEST(Thousandths, RoundingDirections) {
    EXPECT_EQ(to_thousandths(100, 255), 393u); // 392.16 rounded up
    EXPECT_EQ(to_thousandths(0, 255), 0u);
    EXPECT_EQ(to_thousandths(65535, 65535), 1000u);
    EXPECT_EQ(from_thousandths(393, 255), 100u); // 100.2 rounded down
    EXPECT_EQ(from_thousandths(1000, 65535), 65535u);
}

TEST(AdjustPixel, WorkedPixels) {
    struct {
        samples in;
        int32_t saturation, value;
        samples expected;
    } cases[] = {
        {{100, 50, 25}, 100, 120, {120, 60, 30}},
        {{100, 50, 25}, 50, 100, {100, 75, 62}},
        {{100, 50, 25}, 150, 100, {100, 33, 0}}, // S 1122 capped at 1000
        {{100, 50, 25}, 0, 100, {100, 100, 100}},
        {{100, 50, 25}, 100, 0, {0, 0, 0}},
        {{200, 100, 50}, 100, 200, {255, 128, 64}}, // V 1570 capped at 1000
        {{128, 128, 128}, 1000, 100, {128, 128, 128}},
        {{128, 128, 128}, 100, 150, {192, 192, 192}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(adjusted(c.in, 255, c.saturation, c.value), c.expected)
            << c.in << " saturation " << c.saturation << " value " << c.value;
}

TEST(AdjustPixel, DefaultSettingsGiveEveryMaxval255ColourBack) {
    uint64_t changed = 0;
    for (uint32_t r = 0; r < 256; ++r)
        for (uint32_t g = 0; g < 256; ++g)
            for (uint32_t b = 0; b < 256; ++b)
                if (!(adjusted({r, g, b}, 255, 100, 100) == samples{r, g, b}))
                    ++changed;
    EXPECT_EQ(changed, 0u);
}

TEST(Thousandths, RoundTripForEveryMaxvalUpTo1000) {
    for (uint32_t maxval = 1; maxval <= 1000; ++maxval)
        for (uint32_t s = 0; s <= maxval; ++s)
            ASSERT_EQ(from_thousandths(to_thousandths(s, maxval), maxval), s) << s << " of " << maxval;
}

TEST(AdjustPixel, DefaultSettingsAtOtherMaxvalsLoseResolution) {
    struct {
        samples in;
        uint32_t maxval;
        samples expected;
    } cases[] = {
        {{478, 60, 155}, 511, {478, 60, 156}},
        {{175, 146, 868}, 1000, {177, 146, 868}},
        {{8201, 14156, 64965}, 65535, {8257, 14352, 65010}},
        {{12345, 12345, 12345}, 65535, {12386, 12386, 12386}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(adjusted(c.in, c.maxval, 100, 100), c.expected) << c.in << " at " << c.maxval;
}

TEST(AdjustPixel, Maxval1AtHalfValueIsBlack) {
    for (uint32_t r = 0; r <= 1; ++r)
        for (uint32_t g = 0; g <= 1; ++g)
            for (uint32_t b = 0; b <= 1; ++b)
                EXPECT_EQ(adjusted({r, g, b}, 1, 100, 50), (samples{0, 0, 0}));
}

TEST(AdjustPixel, GreyStaysGreyWhateverThePercentages) {
    for (uint32_t grey = 0; grey < 256; grey += 5)
        for (int32_t saturation : {0, 50, 100, 1000, INT32_MAX})
            for (int32_t value : {0, 50, 100, 150, INT32_MAX}) {
                const samples out = adjusted({grey, grey, grey}, 255, saturation, value);
                EXPECT_TRUE(out.r == out.g && out.g == out.b) << grey << ' ' << saturation << ' ' << value;
            }
}

// Percentages whose product with a component leaves 32 bits used to be
// undefined; now they drive the component to its cap like any large percentage.
TEST(AdjustPixel, HugePercentagesCapInsteadOfOverflowing) {
    EXPECT_EQ(adjusted({100, 50, 25}, 255, INT32_MAX, 100), adjusted({100, 50, 25}, 255, 150, 100));
    EXPECT_EQ(adjusted({100, 50, 25}, 255, 100, INT32_MAX), adjusted({100, 50, 25}, 255, 100, 300));
    // 2147484 x 1000 is just past 32 bits: full saturation and value at hue 20.04 degrees.
    EXPECT_EQ(adjusted({100, 50, 25}, 255, 2147484, 2147484), (samples{255, 85, 0}));
}

TEST(AdjustPixel, StretchOverValueRange) {
    const value_range range{200, 800};
    EXPECT_EQ(adjusted({51, 51, 51}, 255, 100, 100, &range), (samples{0, 0, 0}));
    EXPECT_EQ(adjusted({128, 128, 128}, 255, 100, 100, &range), (samples{128, 128, 128}));
    EXPECT_EQ(adjusted({204, 204, 204}, 255, 100, 100, &range), (samples{255, 255, 255}));
    // Stretched first, then halved.
    EXPECT_EQ(adjusted({204, 204, 204}, 255, 100, 50, &range), (samples{127, 127, 127}));

    const value_range full{0, 1000};
    for (uint32_t v = 0; v < 256; v += 3)
        EXPECT_EQ(adjusted({v, v / 2, 0}, 255, 100, 100, &full), adjusted({v, v / 2, 0}, 255, 100, 100));
}

// A flat image has nothing to stretch over: the division by max - min used to
// divide by zero; now value is left as it is.
TEST(AdjustPixel, EmptyRangeLeavesValueAlone) {
    for (int32_t level : {0, 393, 1000}) {
        const value_range flat{level, level};
        EXPECT_EQ(adjusted({100, 50, 25}, 255, 100, 100, &flat), (samples{100, 50, 25}));
        EXPECT_EQ(adjusted({100, 50, 25}, 255, 50, 120, &flat), adjusted({100, 50, 25}, 255, 50, 120));
    }
}

// A value outside the range (the image changed between its two readings) is
// kept within full scale instead of running past it.
TEST(AdjustPixel, ValueOutsideTheRangeStaysWithinFullScale) {
    const value_range range{200, 800};
    EXPECT_EQ(stretch_value(200, range), 0);
    EXPECT_EQ(stretch_value(800, range), 1000);
    for (const int32_t below : {0, 100, 199})
        EXPECT_EQ(stretch_value(below, range), 0) << below;
    for (const int32_t above : {801, 900, 1000})
        EXPECT_EQ(stretch_value(above, range), 1000) << above;
}

} // namespace
