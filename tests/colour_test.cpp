// The fixed-point arithmetic in thousandths and in millionths (fine): worked
// pixels, whole-gamut properties, caps, the named results at other maxvals and
// the bound of the round trip.
#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <tuple>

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

template <typename Unit = thousandths_unit>
samples adjusted(samples in, uint32_t maxval, int32_t saturation, int32_t value,
                 const value_range *range = nullptr) {
    adjust_pixel<Unit>(in.r, in.g, in.b, maxval, saturation, value, range, 0);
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
        {{7, 166, 316}, 334, {7, 167, 316}}, // the least maxval where a sample moves
        {{478, 60, 155}, 511, {478, 60, 156}},
        {{175, 146, 868}, 1000, {177, 146, 868}},
        {{8201, 14156, 64965}, 65535, {8257, 14352, 65010}},
        {{12345, 12345, 12345}, 65535, {12386, 12386, 12386}},
        // Green 196 levels (2.99 thousandths of full scale) up: as far as the bound lets it.
        {{62969, 9372, 3830}, 65535, {62979, 9568, 3866}},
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

template <typename Unit = thousandths_unit>
samples rotated(samples in, uint32_t maxval, int32_t degrees, int32_t saturation = 100, int32_t value = 100) {
    adjust_pixel<Unit>(in.r, in.g, in.b, maxval, saturation, value, nullptr, hue_rotation_of_degrees<Unit>(degrees));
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
// In millionths the colour itself comes back at every maxval (the round trip
// is the identity there).
template <typename Unit>
void expect_120_takes_each_to_the_next(bool exact_at_every_maxval) {
    for (const uint32_t maxval : {255u, 1u, 7u, 1000u, 4095u, 65535u}) {
        const uint32_t step = maxval > 1000 ? maxval / 997 : 1;
        for (uint32_t v = 1; v <= maxval; v += step) {
            const samples wheel[] = {{v, 0, 0}, {0, v, 0}, {0, 0, v}, {v, v, 0}, {0, v, v}, {v, 0, v}};
            for (int i = 0; i < 6; ++i) {
                const samples next = wheel[i < 3 ? (i + 1) % 3 : 3 + (i + 1) % 3];
                ASSERT_EQ(rotated<Unit>(wheel[i], maxval, 120), rotated<Unit>(next, maxval, 0))
                    << wheel[i] << " at " << maxval;
                if (maxval == 255 || exact_at_every_maxval) {
                    ASSERT_EQ(rotated<Unit>(wheel[i], maxval, 120), next) << wheel[i] << " at " << maxval;
                }
            }
        }
    }
}

TEST(HueRotation, By120TakesEachPrimaryAndSecondaryToTheNext) {
    expect_120_takes_each_to_the_next<thousandths_unit>(false);
    expect_120_takes_each_to_the_next<millionths_unit>(true);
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
            for (const int32_t degrees : {1, 120, 181, 359, INT32_MIN}) {
                ASSERT_EQ(rotated({grey, grey, grey}, maxval, degrees, 130, 90),
                          rotated({grey, grey, grey}, maxval, 0, 130, 90))
                    << grey << " at " << maxval << ", " << degrees << " degrees";
                ASSERT_EQ(rotated<millionths_unit>({grey, grey, grey}, maxval, degrees, 130, 90),
                          rotated<millionths_unit>({grey, grey, grey}, maxval, 0, 130, 90))
                    << grey << " at " << maxval << ", " << degrees << " degrees, fine";
            }
}

} // namespace

// The fine arithmetic: the same formulas in millionths, in 64 bits where a
// product needs them.
namespace {

TEST(FineArithmetic, NoProductWrapsAt32Bits) {
    // 65535 * 10^6 and 10^6 * 65535 are past 32 bits.
    EXPECT_EQ(to_unit<millionths_unit>(65535, 65535), 1000000u);
    EXPECT_EQ(to_unit<millionths_unit>(65534, 65535), 999985u); // 999984.74 rounded up
    EXPECT_EQ(to_unit<millionths_unit>(1, 65535), 16u);         // 15.26 rounded up
    EXPECT_EQ(to_unit<millionths_unit>(100, 255), 392157u);     // 392156.86 rounded up
    EXPECT_EQ(from_unit<millionths_unit>(1000000, 65535), 65535u);
    EXPECT_EQ(from_unit<millionths_unit>(999999, 65535), 65534u); // 65534.93 rounded down
    EXPECT_EQ(from_unit<millionths_unit>(392157, 255), 100u);
    // (v - m) * 10^6, s * f and (10^6 - s) * v are up to 10^12.
    const struct {
        int32_t r, g, b;
        hsv expected;
    } colours[] = {
        {1000000, 0, 0, {0, 1000000, 1000000}},
        {0, 1000000, 0, {120000000, 1000000, 1000000}},
        {1000000, 0, 1000000, {300000000, 1000000, 1000000}},
        {960846, 143008, 58443, {5622660, 939175, 960846}},
        {999999, 999998, 999999, {300000000, 1, 999999}}, // the later test wins on a tie
    };
    for (const auto &c : colours) {
        const hsv got = rgb_to_hsv<millionths_unit>(c.r, c.g, c.b);
        EXPECT_EQ(std::tie(got.h, got.s, got.v), std::tie(c.expected.h, c.expected.s, c.expected.v))
            << c.r << ' ' << c.g << ' ' << c.b;
        const rgb_levels back = hsv_to_rgb<millionths_unit>(got);
        EXPECT_EQ(std::max({back.r, back.g, back.b}), std::max({c.r, c.g, c.b}));
        EXPECT_EQ(std::min({back.r, back.g, back.b}), std::min({c.r, c.g, c.b}));
    }
    EXPECT_EQ(scale_component<millionths_unit>(INT32_MAX, 1000000), 1000000);
    EXPECT_EQ(scale_component<millionths_unit>(INT32_MAX, 1), 1000000);
    EXPECT_EQ(scale_component<millionths_unit>(50, 999999), 499999);
    EXPECT_EQ(scale_component<millionths_unit>(0, 1000000), 0);
}

TEST(FineArithmetic, HueRotationAndStretch) {
    const struct {
        int32_t degrees, millionths;
    } cases[] = {
        {0, 0},         {1, 1000000},   {359, 359000000}, {360, 0}, {-1, 359000000},
        {INT32_MAX, 127000000},         {INT32_MIN, 232000000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hue_rotation_of_degrees<millionths_unit>(c.degrees), c.millionths) << c.degrees;
    EXPECT_EQ(rotate_hue<millionths_unit>(359999999, 1), 0);
    EXPECT_EQ(rotate_hue<millionths_unit>(359999999, 359999999), 359999998);
    // The kernels' move of the sector position, as in thousandths, at the
    // sectors' edges for every whole degree.
    for (const int32_t k : {0, 1, 999999, 1000000, 2999999, 3000000, 5999999})
        for (int32_t degrees = 0; degrees < 360; ++degrees) {
            const int32_t rotation = hue_rotation_of_degrees<millionths_unit>(degrees);
            ASSERT_EQ(rotate_hue<millionths_unit>(60 * k, rotation) / 60,
                      (k + sector_shift_of_rotation(rotation)) % 6000000)
                << k << ' ' << degrees;
        }

    const value_range range{200000, 800000};
    EXPECT_EQ(stretch_value<millionths_unit>(200000, range), 0);
    EXPECT_EQ(stretch_value<millionths_unit>(500000, range), 500000);
    EXPECT_EQ(stretch_value<millionths_unit>(200001, range), 1); // 1.67 truncated
    EXPECT_EQ(stretch_value<millionths_unit>(800000, range), 1000000);
    EXPECT_EQ(stretch_value<millionths_unit>(0, range), 0);
    EXPECT_EQ(stretch_value<millionths_unit>(1000000, range), 1000000);
    // Outside a narrow range the quotient is past 32 bits before it is clamped.
    const value_range narrow{500000, 500001};
    // Cut to 32 bits, these two would come out as 1,000,000 and 0 the wrong way round.
    EXPECT_EQ(stretch_value<millionths_unit>(886275, narrow), 1000000);
    EXPECT_EQ(stretch_value<millionths_unit>(19946, narrow), 0);
    EXPECT_EQ(adjusted<millionths_unit>({31, 226, 114}, 255, 100, 100, &narrow), (samples{34, 255, 128}));
    const value_range flat{393000, 393000};
    EXPECT_EQ(stretch_value<millionths_unit>(700000, flat), 700000);
}

// The 16-bit pixel of docs/arithmetic.md, and the 8-bit one, in both units.
TEST(FineArithmetic, WorkedPixels) {
    const value_range fine_range{58443, 960846}, range{59, 961};
    const struct {
        samples in;
        uint32_t maxval;
        int32_t saturation, value, degrees;
        const value_range *thousandths_range, *millionths_range;
        samples thousandths, millionths;
    } cases[] = {
        {{62969, 9372, 3830}, 65535, 100, 100, 0, nullptr, nullptr, {62979, 9568, 3866}, {62969, 9372, 3830}},
        {{62969, 9372, 3830}, 65535, 80, 90, 0, nullptr, nullptr, {56622, 18218, 14155}, {56672, 18082, 14092}},
        {{62969, 9372, 3830}, 65535, 100, 100, 120, nullptr, nullptr, {3866, 62979, 9568}, {3830, 62969, 9372}},
        // The pixel's own value is the range's top: stretched to full scale.
        {{62969, 9372, 3830}, 65535, 100, 100, 0, &range, &fine_range, {65535, 9961, 4063}, {65535, 9754, 3986}},
        {{200, 100, 50}, 255, 130, 90, 0, nullptr, nullptr, {180, 63, 4}, {179, 63, 4}},
    };
    for (const auto &c : cases) {
        samples in = c.in;
        adjust_pixel(in.r, in.g, in.b, c.maxval, c.saturation, c.value, c.thousandths_range,
                     hue_rotation_of_degrees(c.degrees));
        EXPECT_EQ(in, c.thousandths) << c.in << ' ' << c.saturation << ' ' << c.value << ' ' << c.degrees;
        in = c.in;
        adjust_pixel<millionths_unit>(in.r, in.g, in.b, c.maxval, c.saturation, c.value, c.millionths_range,
                                      hue_rotation_of_degrees<millionths_unit>(c.degrees));
        EXPECT_EQ(in, c.millionths) << c.in << ' ' << c.saturation << ' ' << c.value << ' ' << c.degrees;
    }
}

// How far a sample comes back from the default settings' round trip, for
// both units (the derivation is in hsv.cpp and docs/arithmetic.md): never
// below it, and above it by less than maxval / full for the pixel's largest
// and smallest samples and 3 maxval / full for the third. So 0 in millionths
// at every maxval, and in thousandths up to maxval 333. Gives the first
// sample (0, 1 or 2) outside its bound, or -1.
template <typename Unit>
int outside_bound(samples in, uint32_t maxval) {
    const samples out = adjusted<Unit>(in, maxval, 100, 100);
    const uint32_t largest = std::max({in.r, in.g, in.b}), smallest = std::min({in.r, in.g, in.b});
    const uint32_t ins[] = {in.r, in.g, in.b}, outs[] = {out.r, out.g, out.b};
    for (int i = 0; i < 3; ++i) {
        const uint64_t times = ins[i] == largest || ins[i] == smallest ? 1 : 3;
        if (outs[i] < ins[i] || uint64_t{outs[i] - ins[i]} * Unit::full >= times * maxval)
            return i;
    }
    return -1;
}

// Colours at maxval: `count` random ones, and as many near grey (the other
// two samples within 8 levels of the first, where each hue quotient divides
// by a small difference), checked by check(colour) until it fails.
template <typename Check>
void for_random_and_near_grey(uint32_t maxval, uint32_t count, Check check) {
    std::mt19937 gen(maxval);
    std::uniform_int_distribution<uint32_t> sample(0, maxval);
    std::uniform_int_distribution<int32_t> near(-8, 8);
    const auto clamped = [maxval](int64_t s) { return static_cast<uint32_t>(std::clamp<int64_t>(s, 0, maxval)); };
    for (uint32_t i = 0; i < count; ++i) {
        if (!check(samples{sample(gen), sample(gen), sample(gen)}))
            return;
        const uint32_t grey = sample(gen);
        if (!check(samples{grey, clamped(int64_t{grey} + near(gen)), clamped(int64_t{grey} + near(gen))}))
            return;
    }
}

TEST(FineArithmetic, DefaultSettingsGiveEvery8BitColourBack) {
    uint64_t changed = 0;
    for (uint32_t r = 0; r < 256; ++r)
        for (uint32_t g = 0; g < 256; ++g)
            for (uint32_t b = 0; b < 256; ++b)
                if (!(adjusted<millionths_unit>({r, g, b}, 255, 100, 100) == samples{r, g, b}))
                    ++changed;
    EXPECT_EQ(changed, 0u);
}

// Every red and green level with 4 of blue's, which move with them, so that
// every blue level is met 256 times over.
TEST(FineArithmetic, DefaultSettingsGive10BitColoursBack) {
    uint64_t changed = 0;
    for (uint32_t r = 0; r < 1024; ++r)
        for (uint32_t g = 0; g < 1024; ++g)
            for (uint32_t j = 0; j < 4; ++j) {
                const samples in{r, g, (r + 3 * g + 256 * j) % 1024};
                if (!(adjusted<millionths_unit>(in, 1023, 100, 100) == in))
                    ++changed;
            }
    EXPECT_EQ(changed, 0u);
}

TEST(FineArithmetic, DefaultSettingsGive16BitAndOtherColoursBack) {
    // Every colour of the smallest maxvals.
    for (uint32_t maxval = 1; maxval <= 12; ++maxval)
        for (uint32_t r = 0; r <= maxval; ++r)
            for (uint32_t g = 0; g <= maxval; ++g)
                for (uint32_t b = 0; b <= maxval; ++b)
                    ASSERT_EQ(adjusted<millionths_unit>({r, g, b}, maxval, 100, 100), (samples{r, g, b}))
                        << "at " << maxval;
    const struct {
        uint32_t maxval, count;
    } cases[] = {{65535, 1000000}, {65534, 100000}, {4095, 100000}, {1001, 100000}, {1000, 100000}};
    for (const auto &c : cases)
        for_random_and_near_grey(c.maxval, c.count, [&](samples in) {
            EXPECT_EQ(adjusted<millionths_unit>(in, c.maxval, 100, 100), in) << "at " << c.maxval;
            return !testing::Test::HasFailure();
        });
}

// The bound that docs/arithmetic.md derives, where each unit meets it: the
// named colour at 65535 takes green to its edge, and maxval 334 is the first
// where a thousandths round trip moves a sample.
TEST(AdjustPixel, DefaultSettingsStayWithinTheBound) {
    for (const uint32_t maxval : {2u, 255u, 333u, 334u, 511u, 1000u, 1001u, 4095u, 65535u}) {
        for_random_and_near_grey(maxval, 100000, [&](samples in) {
            EXPECT_EQ(outside_bound<thousandths_unit>(in, maxval), -1) << in << " at " << maxval;
            EXPECT_EQ(outside_bound<millionths_unit>(in, maxval), -1) << in << " at " << maxval << ", fine";
            return !testing::Test::HasFailure();
        });
    }
    // 196 levels of green are 2.99 thousandths of 65535; 197 would be past the bound.
    EXPECT_EQ(outside_bound<thousandths_unit>({62969, 9372, 3830}, 65535), -1);
    EXPECT_EQ(adjusted({62969, 9372, 3830}, 65535, 100, 100).g - 9372, 196u);
}

// A ramp of 2,048 colours at maxval 65535 (one hue and saturation, value up
// in even steps), at +20 % saturation: the fine arithmetic keeps every level,
// while in thousandths red, the value, takes at most the unit's 1,001 levels.
TEST(FineArithmetic, ColourRampKeepsEveryLevel) {
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> fine;
    std::set<uint32_t> fine_reds, reds;
    for (uint32_t i = 0; i < 2048; ++i) {
        const uint32_t level = i * 65535 / 2047;
        const samples in{level, level / 2, level / 4};
        const samples a = adjusted<millionths_unit>(in, 65535, 120, 100), b = adjusted(in, 65535, 120, 100);
        fine.insert({a.r, a.g, a.b});
        fine_reds.insert(a.r);
        reds.insert(b.r);
    }
    EXPECT_EQ(fine.size(), 2048u);
    EXPECT_EQ(fine_reds.size(), 2048u);
    EXPECT_LE(reds.size(), 1001u);
}

} // namespace
