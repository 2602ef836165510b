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

namespace {

// Whole degrees of any int32 become thousandths within one turn.
TEST(HueRotation, DegreesTakenIntoOneTurn) {
    const struct {
        int32_t degrees, thousandths;
    } cases[] = {
        {0, 0},           {1, 1000},          {59, 59000},       {60, 60000},     {120, 120000},
        {180, 180000},    {359, 359000},      {360, 0},          {-1, 359000},    {-360, 0},
        {720, 0},         {-721, 359000},     {INT32_MAX, 127000}, // 2147483647 = 360 * 5965232 + 127
        {INT32_MIN, 232000}, // -2147483648 = -360 * 5965232 - 128, and -128 + 360 = 232
    };
    for (const auto &c : cases)
        EXPECT_EQ(hue_rotation_of_degrees(c.degrees), c.thousandths) << c.degrees;
    EXPECT_EQ(rotate_hue(359999, 1), 0);
    EXPECT_EQ(rotate_hue(300000, 120000), 60000);
    EXPECT_EQ(rotate_hue(0, 359999), 359999);
}

// The kernels turn hue as a move of hsv_to_rgb's sector position: for every
// hue rgb_to_hsv can give (60 k) and every rotation in whole degrees, and
// every rotation in thousandths for hues at the sectors' edges, the position
// after rotate_hue is the position moved by sector_shift_of_rotation.
TEST(HueRotation, SectorShiftIsTheRotationOfThePosition) {
    for (int32_t k = 0; k < 6000; ++k)
        for (int32_t degrees = 0; degrees < 360; ++degrees) {
            const int32_t rotation = hue_rotation_of_degrees(degrees);
            ASSERT_EQ(rotate_hue(60 * k, rotation) / 60, (k + sector_shift_of_rotation(rotation)) % 6000)
                << k << ' ' << degrees;
        }
    for (const int32_t k : {0, 1, 999, 1000, 1001, 2999, 3000, 5999})
        for (int32_t rotation = 0; rotation < hue_full_turn; ++rotation)
            ASSERT_EQ(rotate_hue(60 * k, rotation) / 60, (k + sector_shift_of_rotation(rotation)) % 6000)
                << k << ' ' << rotation;
}

samples rotated(samples in, uint32_t maxval, int32_t degrees, int32_t saturation = 100, int32_t value = 100) {
    adjust_pixel(in.r, in.g, in.b, maxval, saturation, value, nullptr, hue_rotation_of_degrees(degrees));
    return in;
}

TEST(HueRotation, WorkedPixels) {
    EXPECT_EQ(rotated({255, 0, 0}, 255, 60), (samples{255, 255, 0}));
    EXPECT_EQ(rotated({255, 0, 0}, 255, 30), (samples{255, 127, 0})); // t = 500 thousandths, 127.5 rounded down
    EXPECT_EQ(rotated({255, 0, 0}, 255, -30), (samples{255, 0, 127}));
    EXPECT_EQ(rotated({100, 50, 25}, 255, 0, 150, 100), (samples{100, 33, 0})); // as without a rotation
    // After the stretch and before the scaling: saturation 0 gives grey whatever the hue.
    EXPECT_EQ(rotated({100, 50, 25}, 255, 77, 0, 100), (samples{100, 100, 100}));
}

// A rotation by 120 degrees takes red to green, green to blue and blue to
// red, and yellow, cyan and magenta likewise, at every level: exactly the
// next colour at maxval 255, and at other maxvals what that colour itself
// gives through the thousandths.
TEST(HueRotation, By120TakesEachPrimaryAndSecondaryToTheNext) {
    for (const uint32_t maxval : {255u, 1u, 7u, 1000u, 4095u, 65535u}) {
        const uint32_t step = maxval > 1000 ? maxval / 997 : 1;
        for (uint32_t v = 1; v <= maxval; v += step) {
            const samples wheel[] = {{v, 0, 0}, {0, v, 0}, {0, 0, v}, {v, v, 0}, {0, v, v}, {v, 0, v}};
            for (int i = 0; i < 6; ++i) {
                const samples next = wheel[i < 3 ? (i + 1) % 3 : 3 + (i + 1) % 3];
                ASSERT_EQ(rotated(wheel[i], maxval, 120), rotated(next, maxval, 0)) << wheel[i] << " at " << maxval;
                if (maxval == 255) {
                    ASSERT_EQ(rotated(wheel[i], maxval, 120), next) << wheel[i];
                }
            }
        }
    }
}

// 360 degrees (and any multiple) is no rotation: every 8-bit colour comes
// back byte for byte at the default settings; and a grey never changes hue,
// so at any rotation it comes back as a grey does without one.
TEST(HueRotation, FullTurnsAndGreysChangeNothing) {
    for (const int32_t degrees : {360, -360, 720})
        ASSERT_EQ(hue_rotation_of_degrees(degrees), 0);
    uint64_t changed = 0;
    for (uint32_t r = 0; r < 256; ++r)
        for (uint32_t g = 0; g < 256; ++g)
            for (uint32_t b = 0; b < 256; ++b)
                if (!(rotated({r, g, b}, 255, 360) == samples{r, g, b}))
                    ++changed;
    EXPECT_EQ(changed, 0u);
    for (const uint32_t maxval : {255u, 65535u})
        for (uint32_t grey = 0; grey <= maxval; grey += maxval / 255)
            for (const int32_t degrees : {1, 120, 181, 359, INT32_MIN})
                ASSERT_EQ(rotated({grey, grey, grey}, maxval, degrees, 130, 90),
                          rotated({grey, grey, grey}, maxval, 0, 130, 90))
                    << grey << " at " << maxval << ", " << degrees << " degrees";
}

} // namespace
