// The public C library against adjust_pixel, the plain per-pixel function:
// every layout at both bit depths and several maxvals, rows padded or
// flipped, in place and into another buffer, with each kind of normalize;
// every refusal with its status; plans over frames; plans on two threads.
// It links the shared library, whose copy of colour/ is hidden from the one
// linked here for the reference.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "colour/hsv.h"
#include "hsvscale.h"

using namespace hsvscale::colour;

namespace {

// hsvscale_image_init runs before the fields are set, so the struct's size field and any field
// this does not set come from the library. The refusal cases start from such an image and change
// one field at a time. A stride of 0 here means rows packed one after another, which is how
// sample_at reads it.
hsvscale_image image_of(void *pixels, uint32_t width, uint32_t height, ptrdiff_t stride, uint32_t layout,
                        uint32_t bits, uint32_t maxval, uint32_t byte_order = HSVSCALE_HOST_ORDER) {
    hsvscale_image im;
    hsvscale_image_init(&im);
    im.pixels = pixels;
    im.width = width;
    im.height = height;
    im.stride = stride;
    im.layout = layout;
    im.bits = bits;
    im.maxval = maxval;
    im.byte_order = byte_order;
    return im;
}

// Same pattern for settings: the init call fills size and the defaults, then each argument
// overwrites its field. The range is read only with HSVSCALE_NORMALIZE_RANGE (a refusal case
// passes 900..5 without it and gets OK). fine 1 switches ranges and arithmetic to millionths.
hsvscale_settings settings_of(int32_t saturation, int32_t value, uint32_t normalize = HSVSCALE_NORMALIZE_NONE,
                              hsvscale_range range = {0, 0}, int32_t hue = 0, uint32_t fine = 0) {
    hsvscale_settings s;
    hsvscale_settings_init(&s);
    s.saturation = saturation;
    s.value = value;
    s.normalize = normalize;
    s.range = range;
    s.hue = hue;
    s.fine = fine;
    return s;
}

// Where a layout's samples are: grey's in `r`.
struct layout_case {
    // The enumerator passed to the library, and its name as hsvscale_layout_name gives it;
    // DescribesEachLayoutsSamples checks both.
    hsvscale_layout layout;
    const char *name;
    // channels is samples per pixel; r, g and b are each colour's place in the pixel, e.g. ARGB's
    // red is at 1 because alpha takes 0. Grey layouts put all three at 0, so reading `r` reads the
    // grey sample.
    uint32_t channels, r, g, b;
    // Set for the layouts with one colour sample; random_picture and reference then treat only
    // place 0 as colour.
    bool grey;
};

// Tests pick entries by index (1 GRAYA, 2 RGB, 3 BGR, 4 RGBA, 5 BGRA, 6 ARGB, 7 ABGR), so this
// order has to stay. In the four-sample layouts alpha is the one place none of r, g and b names.
const layout_case layouts[] = {
    {HSVSCALE_GRAY, "GRAY", 1, 0, 0, 0, true},   {HSVSCALE_GRAYA, "GRAYA", 2, 0, 0, 0, true},
    {HSVSCALE_RGB, "RGB", 3, 0, 1, 2, false},    {HSVSCALE_BGR, "BGR", 3, 2, 1, 0, false},
    {HSVSCALE_RGBA, "RGBA", 4, 0, 1, 2, false},  {HSVSCALE_BGRA, "BGRA", 4, 2, 1, 0, false},
    {HSVSCALE_ARGB, "ARGB", 4, 1, 2, 3, false},  {HSVSCALE_ABGR, "ABGR", 4, 3, 2, 1, false},
};

// A buffer of rows `gap` bytes apart beyond a row's samples, filled with
// the given bytes between rows so that a write there shows.
struct picture {
    // Owns the memory: the gaps between rows, and for a flipped picture the rows before the first
    // one, are in here too.
    std::vector<uint8_t> bytes;
    // Its pixels point into bytes, at the last row's block when flipped, so a plain copy of a
    // picture still points into the old buffer; copy_of re-points it.
    hsvscale_image image;
};

// 8 bits give 1 byte a sample and 16 give 2; the helpers here serve only these two depths.
size_t sample_bytes(uint32_t bits) {
    return bits / 8;
}

// Packed row length, e.g. 37 RGB pixels of 16 bits take 37 * 3 * 2 = 222 bytes.
size_t row_bytes(const hsvscale_image &im, uint32_t channels) {
    return size_t{im.width} * channels * sample_bytes(im.bits);
}

// A stride of 0 stands for packed rows, so the step is the row length. A negative stride walks
// backwards from pixels, which is how flipped pictures keep row y below row 0 in memory.
uint8_t *sample_at(const hsvscale_image &im, uint32_t channels, uint32_t x, uint32_t y, uint32_t c) {
    const ptrdiff_t stride = im.stride != 0 ? im.stride : static_cast<ptrdiff_t>(row_bytes(im, channels));
    return static_cast<uint8_t *>(im.pixels) + static_cast<ptrdiff_t>(y) * stride +
           (size_t{x} * channels + c) * sample_bytes(im.bits);
}

// Big-endian 16-bit samples are assembled byte by byte. Host order goes through memcpy, which
// reads the two bytes at any alignment, as when a 1-byte gap puts rows at odd addresses.
uint32_t get(const hsvscale_image &im, uint32_t channels, uint32_t x, uint32_t y, uint32_t c) {
    const uint8_t *p = sample_at(im, channels, x, y, c);
    if (im.bits == 8)
        return *p;
    if (im.byte_order == HSVSCALE_BIG_ENDIAN)
        return uint32_t{p[0]} << 8 | p[1];
    uint16_t word;
    std::memcpy(&word, p, 2);
    return word;
}

// The inverse of get; only the low 8 or 16 bits of s are stored, so callers keep s within the
// depth.
void put(const hsvscale_image &im, uint32_t channels, uint32_t x, uint32_t y, uint32_t c, uint32_t s) {
    uint8_t *p = sample_at(im, channels, x, y, c);
    if (im.bits == 8) {
        *p = static_cast<uint8_t>(s);
        return;
    }
    if (im.byte_order == HSVSCALE_BIG_ENDIAN) {
        p[0] = static_cast<uint8_t>(s >> 8);
        p[1] = static_cast<uint8_t>(s);
        return;
    }
    const auto word = static_cast<uint16_t>(s);
    std::memcpy(p, &word, 2);
}

// Rows `gap` bytes apart beyond their samples; flipped: the last row first
// in memory, with a negative stride.
picture blank(const layout_case &l, uint32_t bits, uint32_t maxval, uint32_t width, uint32_t height, size_t gap,
              bool flipped, uint32_t byte_order = HSVSCALE_HOST_ORDER) {
    // Every byte, samples and gaps alike, starts as the fill byte, so an output made here matches
    // a reference copied from an input made here between rows only if the library leaves those
    // bytes alone. Example: width 4 RGB at 8 bits, gap 5, height 3 gives a row of 12, a step of 17
    // and 51 bytes; flipped, pixels starts at byte 34 with stride -17.
    picture pic;
    const size_t row = size_t{width} * l.channels * bits / 8;
    const size_t step = row + gap;
    pic.bytes.assign(step * height, 0xA5);
    uint8_t *first = pic.bytes.data() + (flipped ? step * (height - 1) : 0);
    // Packed upright pictures pass stride 0, the packed default; any gap or flip needs an explicit
    // stride, negative when flipped.
    const ptrdiff_t stride = gap == 0 && !flipped ? 0 : flipped ? -static_cast<ptrdiff_t>(step)
                                                               : static_cast<ptrdiff_t>(step);
    pic.image = image_of(first, width, height, stride, l.layout, bits, maxval, byte_order);
    return pic;
}

// Samples 0..maxval; alpha anything its bits hold (it is never looked at).
picture random_picture(const layout_case &l, uint32_t bits, uint32_t maxval, uint32_t width, uint32_t height,
                       size_t gap, bool flipped, uint32_t seed, uint32_t byte_order = HSVSCALE_HOST_ORDER) {
    // A seeded mt19937, so a given seed gives the same picture on every run.
    picture pic = blank(l, bits, maxval, width, height, gap, flipped, byte_order);
    std::mt19937 random(seed);
    // maxval 0 means the largest the bits hold: 255 or 65535.
    const uint32_t top = maxval != 0 ? maxval : (1u << bits) - 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < l.channels; ++c) {
                // Colour samples stay within 0..top, since a larger one is refused with
                // HSVSCALE_ESAMPLE. Alpha (place 1 of GRAYA, the fourth place otherwise) takes any
                // value of the depth, above maxval too, since alpha is not checked against it.
                const bool colour = l.grey ? c == 0 : c == l.r || c == l.g || c == l.b;
                put(pic.image, l.channels, x, y, c,
                    static_cast<uint32_t>(random() % ((colour ? top : (1u << bits) - 1) + 1)));
            }
    return pic;
}

// The vector copy gives a new buffer; pixels moves to the same offset in it, which for a flipped
// picture is the last row's block.
picture copy_of(const picture &from) {
    picture pic = from;
    const ptrdiff_t offset = static_cast<uint8_t *>(from.image.pixels) - from.bytes.data();
    pic.image.pixels = pic.bytes.data() + offset;
    return pic;
}

// Turns a change in percent into the scale adjust_pixel takes: +30 gives 130, -20 gives 80, and
// -100 or anything lower gives 0 rather than a negative scale.
int32_t percent(int32_t change) {
    return std::max(0, 100 + change);
}

// The image's value range from the documented rule: thousandths (millionths
// when fine) of each pixel's largest colour sample, rounded up.
value_range reference_range(const layout_case &l, const hsvscale_image &im, uint32_t maxval, bool fine = false) {
    // lowest starts at maxval and highest at 0, so the first pixel sets both. A pixel's value is
    // its largest colour sample, and a grey pixel's value is its one sample.
    uint32_t lowest = maxval, highest = 0;
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
            const uint32_t largest =
                l.grey ? get(im, l.channels, x, y, 0)
                       : std::max({get(im, l.channels, x, y, l.r), get(im, l.channels, x, y, l.g),
                                   get(im, l.channels, x, y, l.b)});
            lowest = std::min(lowest, largest);
            highest = std::max(highest, largest);
        }
    // The arithmetic is 64-bit because 1,000,000 * 65535 does not fit in 32 bits. Rounding up:
    // sample 1 at maxval 7 gives (1000 + 6) / 7 = 143 where 1000 / 7 is 142.86; sample 0 gives 0,
    // and maxval gives exactly 1000 (or 1,000,000).
    const uint64_t full = fine ? 1000000 : 1000;
    const auto up = [maxval, full](uint32_t s) { return static_cast<int32_t>((full * s + maxval - 1) / maxval); };
    return {up(lowest), up(highest)};
}

// adjust_pixel over every pixel of `in` into a copy of it, in millionths
// for fine settings.
picture reference(const layout_case &l, const picture &in, const hsvscale_settings &s) {
    // Starting from a copy keeps alpha and the bytes between rows as the input has them, since
    // only colour samples are written back below.
    picture out = copy_of(in);
    const hsvscale_image &im = out.image;
    // maxval 0 again stands for 255 or 65535.
    const uint32_t maxval = im.maxval != 0 ? im.maxval : (1u << im.bits) - 1;
    // For NORMALIZE_RANGE the settings' range is used as given; NORMALIZE_IMAGE replaces it with
    // the image's own, in millionths when fine.
    value_range range{static_cast<int32_t>(s.range.min), static_cast<int32_t>(s.range.max)};
    if (s.normalize == HSVSCALE_NORMALIZE_IMAGE)
        range = reference_range(l, im, maxval, s.fine != 0);
    // A null range tells adjust_pixel not to stretch value, as NORMALIZE_NONE asks.
    const value_range *ranged = s.normalize != HSVSCALE_NORMALIZE_NONE ? &range : nullptr;
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
            uint32_t r = get(im, l.channels, x, y, l.r), g = get(im, l.channels, x, y, l.g),
                     b = get(im, l.channels, x, y, l.b);
            // A grey sample goes in as an equal r, g, b triple; only r is written back.
            if (l.grey)
                g = b = r;
            // Fine settings take the millionths_unit instantiation for both the pixel arithmetic
            // and the hue turn. Otherwise the default instantiation is used, whose ranges are in
            // thousandths as reference_range gives them for fine 0.
            if (s.fine != 0)
                adjust_pixel<millionths_unit>(r, g, b, maxval, percent(s.saturation), percent(s.value), ranged,
                                              hue_rotation_of_degrees<millionths_unit>(s.hue));
            else
                adjust_pixel(r, g, b, maxval, percent(s.saturation), percent(s.value), ranged,
                             hue_rotation_of_degrees(s.hue));
            // adjust_pixel leaves its results in r, g and b, which are stored at the layout's
            // places.
            put(im, l.channels, x, y, l.r, r);
            if (!l.grey) {
                put(im, l.channels, x, y, l.g, g);
                put(im, l.channels, x, y, l.b, b);
            }
        }
    return out;
}

// Between them: no change, both directions of saturation and value, saturation -100, each
// normalize kind, a flat range 500..500, hue turns down to INT32_MIN degrees, and the fine
// arithmetic with and without ranges.
const hsvscale_settings settings_cases[] = {
    settings_of(0, 0),
    settings_of(30, -20),
    settings_of(-100, 15),
    settings_of(250, -60, HSVSCALE_NORMALIZE_IMAGE),
    settings_of(-40, 10, HSVSCALE_NORMALIZE_RANGE, {200, 700}),
    settings_of(10, 0, HSVSCALE_NORMALIZE_RANGE, {500, 500}),
    settings_of(20, 0, HSVSCALE_NORMALIZE_NONE, {0, 0}, 30),
    settings_of(0, -5, HSVSCALE_NORMALIZE_IMAGE, {0, 0}, -200),
    settings_of(-30, 10, HSVSCALE_NORMALIZE_RANGE, {100, 900}, INT32_MIN),
    // The fine arithmetic: ranges in millionths.
    settings_of(0, 0, HSVSCALE_NORMALIZE_NONE, {0, 0}, 0, 1),
    settings_of(30, -20, HSVSCALE_NORMALIZE_NONE, {0, 0}, 75, 1),
    settings_of(-40, 5, HSVSCALE_NORMALIZE_IMAGE, {0, 0}, -200, 1),
    settings_of(15, 0, HSVSCALE_NORMALIZE_RANGE, {123456, 876543}, 0, 1),
};

// A sample depth and maxval; maxval 1 leaves two levels per sample.
struct depth_case {
    uint32_t bits, maxval; // 0: the field left 0, meaning the largest
};

// Maxvals below the top at both depths, including 1, odd values and 40001, so scaling is checked
// at values that are not one less than a power of two.
const depth_case depths[] = {{8, 0}, {8, 1}, {8, 7}, {8, 200}, {16, 0}, {16, 255}, {16, 1000}, {16, 4095}, {16, 40001}};

// One call adjusts a small image with adjust_pixel itself, a large one through
// a plan's tables; a plan always uses its tables. Both sizes, and a plan, here.
TEST(Library, EveryLayoutDepthAndSettingMatchesAdjustPixelInPlaceAndOut) {
    struct size_case {
        uint32_t width, height;
    };
    const size_case sizes[] = {{37, 4}, {2100, 4}}; // 148 pixels, and more than any direct call takes
    uint32_t seed = 1;
    // The loops cross 2 sizes, 8 layouts, 9 depths and 13 settings. The shape loop starts at 2 for
    // the wide size, so that size runs only the flipped, padded shape. The seed rises on each
    // pass, so each combination gets its own samples.
    for (const size_case &size : sizes)
        for (const layout_case &l : layouts)
            for (const depth_case &d : depths)
                for (const hsvscale_settings &s : settings_cases)
                    for (int shape = size.width > 100 ? 2 : 0; shape < 3; ++shape) {
                        // Packed, padded rows, and a flipped view of padded rows (the
                        // shapes through a plan are all checked at the small size).
                        const size_t gap = shape == 0 ? 0 : 5;
                        const bool flip = shape == 2;
                        const picture in = random_picture(l, d.bits, d.maxval, size.width, size.height, gap, flip, ++seed);
                        const picture expected = reference(l, in, s);
                        SCOPED_TRACE(std::string(l.name) + " bits " + std::to_string(d.bits) + " maxval " +
                                     std::to_string(d.maxval) + " normalize " + std::to_string(s.normalize) +
                                     " shape " + std::to_string(shape) + " width " + std::to_string(size.width));
                        // A separate output buffer of the same shape. It holds none of the input's
                        // bytes, so matching the expected copy shows that alpha was carried over
                        // and every colour sample was written.
                        picture out = blank(l, d.bits, d.maxval, size.width, size.height, gap, flip);
                        ASSERT_EQ(hsvscale_adjust(&in.image, &out.image, &s, nullptr), HSVSCALE_OK);
                        // The bytes between rows keep their fill, as in the reference.
                        EXPECT_TRUE(out.bytes == expected.bytes);
                        // The in-place run starts from the input's bytes and passes the same image
                        // as both input and output.
                        picture same = copy_of(in);
                        ASSERT_EQ(hsvscale_adjust(&same.image, &same.image, &s, nullptr), HSVSCALE_OK);
                        EXPECT_TRUE(same.bytes == expected.bytes) << "in place";
                        // Plans are checked at the small size only, where all three shapes run.
                        if (size.width > 100)
                            continue;
                        hsvscale_plan *plan = nullptr;
                        // A plan is made from bits, maxval and settings alone; layout, size and
                        // stride come with each image it adjusts.
                        ASSERT_EQ(hsvscale_plan_new(d.bits, d.maxval, &s, &plan), HSVSCALE_OK);
                        picture planned = blank(l, d.bits, d.maxval, size.width, size.height, gap, flip);
                        EXPECT_EQ(hsvscale_plan_adjust(plan, &in.image, &planned.image, nullptr), HSVSCALE_OK);
                        hsvscale_plan_free(plan);
                        EXPECT_TRUE(planned.bytes == expected.bytes) << "through a plan";
                    }
}

// At maxval 255 with no change requested, every byte, alpha included, comes out as it went in.
TEST(Library, ZeroSettingsLeaveMaxval255SamplesAsTheyAre) {
    const hsvscale_settings none = settings_of(0, 0);
    for (const layout_case &l : layouts) {
        const picture in = random_picture(l, 8, 255, 64, 3, 0, false, 7);
        picture out = blank(l, 8, 255, 64, 3, 0, false);
        ASSERT_EQ(hsvscale_adjust(&in.image, &out.image, &none, nullptr), HSVSCALE_OK) << l.name;
        EXPECT_EQ(out.bytes, in.bytes) << l.name;
    }
}

TEST(Library, ValueRangeIsTheLargestColourSampleInThousandthsRoundedUp) {
    uint32_t seed = 100;
    for (const layout_case &l : layouts)
        for (const depth_case &d : depths) {
            // A padded, flipped 9 x 3 picture, so the range is found by walking rows through a
            // negative stride.
            const picture pic = random_picture(l, d.bits, d.maxval, 9, 3, 3, true, ++seed);
            const value_range want = reference_range(l, pic.image, d.maxval != 0 ? d.maxval : (1u << d.bits) - 1);
            // Both ends start at 9999, which no range reaches, so a call that left them unset
            // would show.
            hsvscale_range got{9999, 9999};
            ASSERT_EQ(hsvscale_value_range(&pic.image, &got, nullptr), HSVSCALE_OK) << l.name << ' ' << d.maxval;
            EXPECT_EQ(got.min, static_cast<uint32_t>(want.min)) << l.name << ' ' << d.maxval;
            EXPECT_EQ(got.max, static_cast<uint32_t>(want.max)) << l.name << ' ' << d.maxval;
        }
}

// The fine arithmetic: every sample back at the default settings whatever
// the maxval, a 2,048-level ramp's every level kept at saturation +20
// (thousandths keep at most 1,001), ranges in millionths, and a fine other
// than 0 and 1 refused.
TEST(Library, FineKeepsEveryLevelAndTakesItsRangesInMillionths) {
    // Fine 1 with no change requested: at each maxval the 3000-pixel-wide output has to equal the
    // input byte for byte.
    const hsvscale_settings fine = settings_of(0, 0, HSVSCALE_NORMALIZE_NONE, {0, 0}, 0, 1);
    for (const layout_case &l : layouts)
        for (const depth_case d : {depth_case{16, 0}, depth_case{16, 1023}, depth_case{16, 4095}, depth_case{8, 0}}) {
            const picture in = random_picture(l, d.bits, d.maxval, 3000, 3, 0, false, 11);
            picture out = blank(l, d.bits, d.maxval, 3000, 3, 0, false);
            ASSERT_EQ(hsvscale_adjust(&in.image, &out.image, &fine, nullptr), HSVSCALE_OK);
            EXPECT_TRUE(out.bytes == in.bytes) << l.name << ' ' << d.maxval;
            // value_range_for takes the settings too, so with fine 1 its ends come in millionths,
            // as reference_range gives them with fine true.
            const value_range want = reference_range(l, in.image, d.maxval != 0 ? d.maxval : (1u << d.bits) - 1, true);
            hsvscale_range got{};
            ASSERT_EQ(hsvscale_value_range_for(&in.image, &fine, &got, nullptr), HSVSCALE_OK);
            EXPECT_EQ(got.min, static_cast<uint32_t>(want.min)) << l.name << ' ' << d.maxval;
            EXPECT_EQ(got.max, static_cast<uint32_t>(want.max)) << l.name << ' ' << d.maxval;
        }

    const layout_case &rgb = layouts[2];
    // Counts the distinct colours a 2,048-pixel, 16-bit ramp keeps after saturation +20 with fine
    // set to `unit`. Red is x * 32 (0..65504), green half of it and blue a quarter, so each input
    // pixel is a colour of its own.
    const auto levels_kept = [&rgb](uint32_t unit) {
        picture ramp = blank(rgb, 16, 0, 2048, 1, 0, false);
        for (uint32_t x = 0; x < 2048; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                put(ramp.image, 3, x, 0, c, (x * 32) >> c);
        const hsvscale_settings vivid = settings_of(20, 0, HSVSCALE_NORMALIZE_NONE, {0, 0}, 0, unit);
        EXPECT_EQ(hsvscale_adjust(&ramp.image, &ramp.image, &vivid, nullptr), HSVSCALE_OK);
        std::set<std::array<uint32_t, 3>> colours;
        for (uint32_t x = 0; x < 2048; ++x)
            colours.insert({get(ramp.image, 3, x, 0, 0), get(ramp.image, 3, x, 0, 1), get(ramp.image, 3, x, 0, 2)});
        return colours.size();
    };
    // 1,001 is the count of thousandths from 0 through 1000.
    EXPECT_EQ(levels_kept(1), 2048u);
    EXPECT_LE(levels_kept(0), 1001u);

    hsvscale_plan *plan = nullptr;
    // A fine plan for NORMALIZE_RANGE over the full range in millionths, 0..1,000,000.
    hsvscale_settings ranged = settings_of(0, 0, HSVSCALE_NORMALIZE_RANGE, {0, 1000000}, 0, 1);
    ASSERT_EQ(hsvscale_plan_new(16, 0, &ranged, &plan), HSVSCALE_OK);
    // 250000..999999 lies within the millionths scale; 1,000,001 is past its top and refused, as
    // 1001 is in thousandths.
    const hsvscale_range inside{250000, 999999}, beyond{0, 1000001};
    EXPECT_EQ(hsvscale_plan_set_range(plan, &inside), HSVSCALE_OK);
    EXPECT_EQ(hsvscale_plan_set_range(plan, &beyond), HSVSCALE_ESETTING);
    hsvscale_plan_free(plan);
    // Fine 0 reads 0..1,000,000 as thousandths, past 1000, and fine 2 is no unit at all, so both
    // are refused.
    for (const uint32_t refused_fine : {0u, 2u}) {
        ranged.fine = refused_fine; // a range in millionths is no range in thousandths
        // plan starts out non-null so that the refusal's nulling of it shows.
        plan = reinterpret_cast<hsvscale_plan *>(&ranged);
        EXPECT_EQ(hsvscale_plan_new(16, 0, &ranged, &plan), HSVSCALE_ESETTING) << refused_fine;
        EXPECT_EQ(plan, nullptr);
    }
}

// One range applied to an image it does not cover: value below it is black,
// above it full, whatever the saturation does.
TEST(Library, ARangeNotCoveringTheImageClampsValue) {
    const layout_case &rgb = layouts[2];
    // 8 bits at maxval 255 and 16 bits at maxval 60000. At 8 bits the first pixel's red, 255 / 10
    // = 25, comes to 99 thousandths by the rounding-up rule; at 60000 it is exactly 100.
    for (const depth_case d : {depth_case{8, 255}, depth_case{16, 60000}}) {
        picture pic = blank(rgb, d.bits, d.maxval, 3, 1, 0, false);
        const uint32_t samples[3][3] = {{d.maxval / 10, d.maxval / 20, 0}, // value 100: below
                                        {d.maxval / 2, d.maxval / 4, d.maxval / 8}, // 500: inside
                                        {d.maxval, d.maxval / 3, d.maxval / 5}};    // 1000: above
        for (uint32_t x = 0; x < 3; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                put(pic.image, 3, x, 0, c, samples[x][c]);
        // The range 300..700 takes in only the middle pixel's value.
        const hsvscale_settings s = settings_of(20, 0, HSVSCALE_NORMALIZE_RANGE, {300, 700});
        const picture expected = reference(rgb, pic, s);
        ASSERT_EQ(hsvscale_adjust(&pic.image, &pic.image, &s, nullptr), HSVSCALE_OK);
        EXPECT_EQ(pic.bytes, expected.bytes);
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(get(pic.image, 3, 0, 0, c), 0u) << "below the range is black";
        // Only red, the largest sample of pixel 2, is checked against full value.
        EXPECT_EQ(get(pic.image, 3, 2, 0, 0), d.maxval) << "above the range is full value";
    }
}

// A valid call, changed one way; what it must give.
struct refusal_case {
    const char *what;
    // Applied to a valid 4 x 3 RGB call's input, output and settings to make the one change the
    // case names.
    void (*change)(hsvscale_image &in, hsvscale_image &out, hsvscale_settings &s);
    // The status expected from hsvscale_adjust, and from the plan route whether plan_new or
    // plan_adjust gives it.
    int status;
};

// memcpy stores the int's bits into the layout field whatever type that field is declared with, so
// -1 lands as all bits set. 8 is a code the library has no layout for (hsvscale_layout_channels(8)
// gives 0).
void set_layout(hsvscale_image &im, int code) {
    std::memcpy(&im.layout, &code, sizeof code); // a value no enumerator has, as C code may store
}

// The pixels as bytes, for cases that plant a sample or aim the output into the input's buffer.
uint8_t *bytes_of(const hsvscale_image &im) {
    return static_cast<uint8_t *>(im.pixels);
}

// The images are 4 x 3 RGB, 8 bits, rows packed at the start of buffers of
// 72 bytes (input) and 48 (output); samples 0..200.
const refusal_case refusals[] = {
    {"null input pixels", [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.pixels = nullptr; },
     HSVSCALE_ENULL},
    {"null output pixels", [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.pixels = nullptr; },
     HSVSCALE_ENULL},
    {"an image's size field 0 (not initialised)",
     [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.size = 0; }, HSVSCALE_ESTRUCT},
    {"settings' size field 0", [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) { s.size = 0; },
     HSVSCALE_ESTRUCT},
    {"width 0", [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { in.width = out.width = 0; },
     HSVSCALE_ESIZE},
    {"height 0", [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { in.height = out.height = 0; },
     HSVSCALE_ESIZE},
    {"width 2^24 + 1",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // One past HSVSCALE_MAX_DIMENSION; the buffers are far smaller than that size, and the
         // bytes have to come back untouched, so the size check comes before any sample is read.
         in.width = out.width = HSVSCALE_MAX_DIMENSION + 1;
     },
     HSVSCALE_ESIZE},
    {"height 2^24 + 1",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         in.height = out.height = HSVSCALE_MAX_DIMENSION + 1;
     },
     HSVSCALE_ESIZE},
    {"layout 8", [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { set_layout(in, 8); },
     HSVSCALE_ELAYOUT},
    {"layout -1", [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { set_layout(out, -1); },
     HSVSCALE_ELAYOUT},
    {"bits 12", [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { in.bits = out.bits = 12; },
     HSVSCALE_ELAYOUT},
    {"bits 0", [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.bits = 0; }, HSVSCALE_ELAYOUT},
    {"byte order 2",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { in.byte_order = out.byte_order = 2; },
     HSVSCALE_ELAYOUT},
    {"maxval 256 at 8 bits",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { in.maxval = out.maxval = 256; },
     HSVSCALE_EMAXVAL},
    {"maxval 65536 at 16 bits",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         in.bits = out.bits = 16;
         in.width = out.width = 2; // 2 x 3 pixels of 16 bits fill the same 12-byte rows
         in.maxval = out.maxval = 65536;
     },
     HSVSCALE_EMAXVAL},
    {"stride a byte short of a row",
     [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.stride = 4 * 3 - 1; }, HSVSCALE_ESTRIDE},
    {"negative stride a byte short",
     [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.stride = -(4 * 3 - 1); },
     HSVSCALE_ESTRIDE},
    {"stride beyond the address space",
     [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.stride = PTRDIFF_MAX; }, HSVSCALE_ESTRIDE},
    {"most negative stride",
     [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.stride = PTRDIFF_MIN; }, HSVSCALE_ESTRIDE},
    {"one row: a stride shorter than the row is not looked at",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // With a single row no step is taken between rows, so stride values that would be refused
         // for three rows pass here.
         in.height = out.height = 1;
         in.stride = 1;
         out.stride = -5;
     },
     HSVSCALE_OK},
    {"one row: the most negative stride is not looked at",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // PTRDIFF_MIN and PTRDIFF_MAX, refused for three rows above, are accepted for one row.
         in.height = out.height = 1;
         in.stride = PTRDIFF_MIN;
         out.stride = PTRDIFF_MAX;
     },
     HSVSCALE_OK},
    {"normalize 3", [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) { s.normalize = 3; },
     HSVSCALE_ESETTING},
    {"normalize -1", [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) { s.normalize = UINT32_MAX; },
     HSVSCALE_ESETTING},
    {"range min above max",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) {
         // min above max is refused only where the range is read, that is, with NORMALIZE_RANGE.
         s.normalize = HSVSCALE_NORMALIZE_RANGE;
         s.range = {501, 500};
     },
     HSVSCALE_ESETTING},
    {"range above 1000",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) {
         // 1001 is one thousandth past full value.
         s.normalize = HSVSCALE_NORMALIZE_RANGE;
         s.range = {0, 1001};
     },
     HSVSCALE_ESETTING},
    {"range 1000..1000 is a flat range",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) {
         // A flat range at the very top is accepted.
         s.normalize = HSVSCALE_NORMALIZE_RANGE;
         s.range = {1000, 1000};
     },
     HSVSCALE_OK},
    {"a bad range is not looked at without NORMALIZE_RANGE",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) { s.range = {900, 5}; }, HSVSCALE_OK},
    {"changes far beyond 32 bits' percent saturate",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) {
         // The largest and smallest changes an int32 holds still make a valid call.
         s.saturation = INT32_MAX;
         s.value = INT32_MIN;
     },
     HSVSCALE_OK},
    {"a path this build lacks",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) { s.path = "mmx"; }, HSVSCALE_ENOPATH},
    {"the portable path by name",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) { s.path = "portable"; }, HSVSCALE_OK},
    {"output one column narrower",
     [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.width = 3; }, HSVSCALE_EMISMATCH},
    {"output one row shorter", [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.height = 2; },
     HSVSCALE_EMISMATCH},
    {"output in another layout",
     [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.layout = HSVSCALE_BGR; },
     HSVSCALE_EMISMATCH},
    {"output of another maxval",
     [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.maxval = 254; }, HSVSCALE_EMISMATCH},
    {"output in the other byte order",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // At 16 bits two pixels fill the same 12-byte rows. Only the output is big-endian, so
         // byte order has to match just as layout and maxval do.
         in.bits = out.bits = 16;
         in.width = out.width = 2;
         in.maxval = out.maxval = 200;
         out.byte_order = HSVSCALE_BIG_ENDIAN;
     },
     HSVSCALE_EMISMATCH},
    {"output maxval 0 is 255", [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.maxval = 0; },
     HSVSCALE_OK},
    {"output overlapping the input by a pixel",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { out.pixels = bytes_of(in) + 3; },
     HSVSCALE_EOVERLAP},
    {"output on the input with another stride",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // Same start but stride 13: output rows at 0, 13 and 26 share bytes with input rows at 0,
         // 12 and 24 without being the same rows, so this is refused. In place needs both the same
         // pixels and the same stride.
         out.pixels = in.pixels;
         out.stride = 13;
     },
     HSVSCALE_EOVERLAP},
    {"output rows between the input's",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         in.stride = out.stride = 2 * 12; // input rows at 0, 24, 48; output rows at 12, 36, 60
         out.pixels = bytes_of(in) + 12;
     },
     HSVSCALE_EOVERLAP},
    {"output below a flipped input's first row, on its last",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // Input rows at 48, 24 and 0; output rows at 0, 12 and 24, under the
         // input's first row but on its others.
         out.pixels = in.pixels;
         // The input now starts at its buffer's last row block, byte 48, and steps back; the
         // output keeps the buffer's start with packed rows.
         in.pixels = bytes_of(in) + 48;
         in.stride = -24;
     },
     HSVSCALE_EOVERLAP},
    {"a flipped output between packed input rows' extent and its own",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // Output rows at 60, 48 and 36 (negative stride); input rows at 0,
         // 12 and 24: apart, so allowed.
         out.pixels = bytes_of(in) + 60;
         // Output rows 12 bytes apart, going down from byte 60, take bytes 36..71, all after the
         // input's 0..35.
         out.stride = -12;
     },
     HSVSCALE_OK},
    {"in place: output the same pixels and stride",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // The same pointer and the same stride, both given as 12 rather than 0, count as in place
         // and are accepted.
         out.pixels = in.pixels;
         in.stride = out.stride = 12;
     },
     HSVSCALE_OK},
    {"a colour sample above maxval",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // Byte 2 * 12 + 3 + 1 is row 2, pixel 1, place 1 (green); 201 is one past the maxval of
         // 200, while the fill rule keeps every other byte at or below 200.
         in.maxval = out.maxval = 200;
         bytes_of(in)[2 * 12 + 3 + 1] = 201;
     },
     HSVSCALE_ESAMPLE},
    {"a sample above maxval, normalizing over the image",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &s) {
         // Byte 11 is row 0, pixel 3, place 2 (blue), set to 255 over maxval 200; normalizing over
         // the image does not change the status.
         in.maxval = out.maxval = 200;
         bytes_of(in)[11] = 255;
         s.normalize = HSVSCALE_NORMALIZE_IMAGE;
     },
     HSVSCALE_ESAMPLE},
    {"alpha above maxval is copied, not looked at",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         // As RGBA, byte 3 is pixel 0's alpha; 255 over maxval 200 there is accepted.
         in.layout = out.layout = HSVSCALE_RGBA;
         in.width = out.width = 3; // 3 RGBA pixels fill a 12-byte row
         in.maxval = out.maxval = 200;
         bytes_of(in)[3] = 255;
     },
     HSVSCALE_OK},
};

// The statuses for which both buffers have to be unchanged, byte for byte: all but OK, which
// writes the output, and ESAMPLE, which may leave the output partly written.
bool refused_for_arguments(int status) {
    return status != HSVSCALE_OK && status != HSVSCALE_ESAMPLE;
}

TEST(Library, RefusesEachBadArgumentWithItsStatusTouchingNothing) {
    for (const refusal_case &c : refusals) {
        // The output may lie in the input's buffer; the input's samples are 0..200.
        std::vector<uint8_t> in_bytes(72), out_bytes(48, 0x5A);
        // Byte i is i * 37 mod 201, in 0..200, so a maxval of 200 in the cases holds every sample
        // but the planted ones.
        for (size_t i = 0; i < in_bytes.size(); ++i)
            in_bytes[i] = static_cast<uint8_t>(i * 37 % 201);
        hsvscale_image in = image_of(in_bytes.data(), 4, 3, 0, HSVSCALE_RGB, 8, 255);
        hsvscale_image out = image_of(out_bytes.data(), 4, 3, 0, HSVSCALE_RGB, 8, 255);
        hsvscale_settings s = settings_of(10, -10);
        // A change may plant bytes in the input, so the snapshot below is taken after it.
        c.change(in, out, s);
        const std::vector<uint8_t> in_before = in_bytes, out_before = out_bytes;
        // The report has to carry the same status the call returns.
        hsvscale_report report;
        hsvscale_report_init(&report);
        EXPECT_EQ(hsvscale_adjust(&in, &out, &s, &report), c.status) << c.what;
        EXPECT_EQ(report.status, c.status) << c.what;
        if (refused_for_arguments(c.status)) {
            EXPECT_EQ(in_bytes, in_before) << c.what;
            EXPECT_EQ(out_bytes, out_before) << c.what;
        }
        // The same through a plan, where the settings and maxval are the plan's to refuse.
        char sentinel = 0;
        hsvscale_plan *plan = reinterpret_cast<hsvscale_plan *>(&sentinel); // a refused plan_new nulls it
        // plan_new sees only bits, maxval and settings, so it refuses the bits, maxval, settings
        // and path cases itself, with the case's status. The image cases get through to
        // plan_adjust.
        const int made = hsvscale_plan_new(in.bits, in.maxval, &s, &plan);
        if (made != HSVSCALE_OK) {
            EXPECT_EQ(made, c.status) << c.what;
            EXPECT_EQ(plan, nullptr) << c.what;
            continue;
        }
        // The direct call may have written the output, or the input when in place, so both go back
        // to the snapshot before the plan runs.
        in_bytes = in_before;
        out_bytes = out_before;
        EXPECT_EQ(hsvscale_plan_adjust(plan, &in, &out, nullptr), c.status) << c.what << ", through a plan";
        if (refused_for_arguments(c.status)) {
            EXPECT_EQ(in_bytes, in_before) << c.what << ", through a plan";
            EXPECT_EQ(out_bytes, out_before) << c.what << ", through a plan";
        }
        hsvscale_plan_free(plan);
    }
}

TEST(Library, RefusesNullsAndImagesOfAnotherKindThanThePlans) {
    uint8_t pixel[3] = {1, 2, 3};
    // One RGB pixel, samples 1, 2 and 3, at maxval 0, i.e. 255.
    hsvscale_image image = image_of(pixel, 1, 1, 0, HSVSCALE_RGB, 8, 0);
    const hsvscale_settings s = settings_of(0, 0);
    hsvscale_range range{};
    EXPECT_EQ(hsvscale_adjust(nullptr, &image, &s, nullptr), HSVSCALE_ENULL);
    EXPECT_EQ(hsvscale_adjust(&image, nullptr, &s, nullptr), HSVSCALE_ENULL);
    EXPECT_EQ(hsvscale_adjust(&image, &image, nullptr, nullptr), HSVSCALE_ENULL);
    EXPECT_EQ(hsvscale_value_range(nullptr, &range, nullptr), HSVSCALE_ENULL);
    EXPECT_EQ(hsvscale_value_range(&image, nullptr, nullptr), HSVSCALE_ENULL);
    // At maxval 2 the sample 3 is out of range.
    image.maxval = 2;
    EXPECT_EQ(hsvscale_value_range(&image, &range, nullptr), HSVSCALE_ESAMPLE);
    image.maxval = 0;

    hsvscale_plan *plan = nullptr;
    EXPECT_EQ(hsvscale_plan_new(8, 0, &s, nullptr), HSVSCALE_ENULL);
    EXPECT_EQ(hsvscale_plan_new(8, 0, nullptr, &plan), HSVSCALE_ENULL);
    EXPECT_EQ(hsvscale_plan_new(12, 0, &s, &plan), HSVSCALE_ELAYOUT);
    EXPECT_EQ(hsvscale_plan_new(8, 256, &s, &plan), HSVSCALE_EMAXVAL);
    EXPECT_EQ(hsvscale_plan_adjust(nullptr, &image, &image, nullptr), HSVSCALE_ENULL);
    EXPECT_EQ(hsvscale_plan_path(nullptr), nullptr);
    // A plan for maxval 254: the image's maxval 0 means 255, a mismatch, until the image is set to
    // 254.
    ASSERT_EQ(hsvscale_plan_new(8, 254, &s, &plan), HSVSCALE_OK);
    EXPECT_EQ(hsvscale_plan_adjust(plan, &image, &image, nullptr), HSVSCALE_EMISMATCH) << "maxval 255, the plan's 254";
    image.maxval = 254;
    EXPECT_EQ(hsvscale_plan_adjust(plan, &image, &image, nullptr), HSVSCALE_OK);
    uint16_t wide[3] = {1, 2, 3};
    // The same maxval at 16 bits is refused, since the plan's depth is 8.
    const hsvscale_image deep = image_of(wide, 1, 1, 0, HSVSCALE_RGB, 16, 254);
    EXPECT_EQ(hsvscale_plan_adjust(plan, &deep, &deep, nullptr), HSVSCALE_EMISMATCH) << "16 bits, the plan's 8";
    hsvscale_plan_free(plan);
    // Freeing null is accepted.
    hsvscale_plan_free(nullptr);
}

// A refused sample is named by row, column, place in the pixel and value,
// whichever call meets it: one call small (straight through the arithmetic)
// or large (through tables), a plan, the value range; in either byte order.
TEST(Library, ReportsWhereTheRefusedSampleIs) {
    // BGRA: blue at place 0, green at 1, red at 2, alpha at 3.
    const layout_case &bgra = layouts[5];
    struct where_case {
        uint32_t bits, byte_order, width;
    };
    // Widths 7 and 3000 take the small and the large route; the 16-bit cases cover big-endian and
    // host order.
    for (const where_case w : {where_case{8, HSVSCALE_HOST_ORDER, 7}, where_case{8, HSVSCALE_HOST_ORDER, 3000},
                               where_case{16, HSVSCALE_BIG_ENDIAN, 7}, where_case{16, HSVSCALE_BIG_ENDIAN, 3000},
                               where_case{16, HSVSCALE_HOST_ORDER, 3000}}) {
        const uint32_t maxval = w.bits == 8 ? 200 : 40000;
        // Padded by 3 bytes and flipped, so row 2 is not the buffer's third row block.
        picture pic = random_picture(bgra, w.bits, maxval, w.width, 4, 3, true, 9, w.byte_order);
        // In row 2, column width - 2: green (place 1) and red (place 2) above
        // maxval; green comes first in memory. Alpha above maxval before it
        // is not looked at.
        put(pic.image, 4, 0, 1, 3, (1u << w.bits) - 1);
        put(pic.image, 4, w.width - 2, 2, 1, maxval + 1);
        put(pic.image, 4, w.width - 2, 2, 2, maxval + 7);
        // Each call has to stop at the same sample: status in both the return and the report, row
        // 2, column width - 2, place 1, and the sample's decoded value, so a big-endian sample is
        // reported as a number, not as raw bytes.
        const auto check = [&](const char *call, int status, const hsvscale_report &r) {
            SCOPED_TRACE(std::string(call) + " bits " + std::to_string(w.bits) + " width " + std::to_string(w.width));
            EXPECT_EQ(status, HSVSCALE_ESAMPLE);
            EXPECT_EQ(r.status, HSVSCALE_ESAMPLE);
            EXPECT_EQ(r.row, 2u);
            EXPECT_EQ(r.column, w.width - 2);
            EXPECT_EQ(r.channel, 1u);
            EXPECT_EQ(r.sample, maxval + 1);
        };
        hsvscale_report report;
        hsvscale_report_init(&report);
        // A packed, upright output of the same kind; stride is not among what input and output
        // have to share.
        picture out = blank(bgra, w.bits, maxval, w.width, 4, 0, false, w.byte_order);
        // Plain and image-normalizing settings, so the refusal has to be reported from both.
        const hsvscale_settings plain = settings_of(20, 0), stretched = settings_of(20, 0, HSVSCALE_NORMALIZE_IMAGE);
        check("adjust", hsvscale_adjust(&pic.image, &out.image, &plain, &report), report);
        hsvscale_report_init(&report);
        check("adjust, normalizing", hsvscale_adjust(&pic.image, &out.image, &stretched, &report), report);
        hsvscale_report_init(&report);
        hsvscale_range range{};
        check("value range", hsvscale_value_range(&pic.image, &range, &report), report);
        hsvscale_plan *plan = nullptr;
        ASSERT_EQ(hsvscale_plan_new(w.bits, maxval, &plain, &plan), HSVSCALE_OK);
        hsvscale_report_init(&report);
        // In place through a plan; the refusal is all that is checked.
        check("plan", hsvscale_plan_adjust(plan, &pic.image, &pic.image, &report), report);
        hsvscale_plan_free(plan);
    }
}

// 16-bit samples big-endian, as files hold them, give the host-order
// result with each sample's bytes swapped.
TEST(Library, BigEndianSamplesGiveTheHostOrderResultByteSwapped) {
    // GRAYA, BGR and ARGB at 16 bits, three maxvals each, with every settings case.
    for (const layout_case &l : {layouts[1], layouts[3], layouts[6]})
        for (const uint32_t maxval : {1000u, 4095u, 65535u})
            for (const hsvscale_settings &s : settings_cases) {
                // A gap of 2 keeps every row start even, so swapping byte pairs from the buffer's
                // start swaps each sample, and the gap pairs, both fill bytes, swap to themselves.
                // The seed also varies with normalize.
                const picture host = random_picture(l, 16, maxval, 2500, 3, 2, true, maxval + s.normalize);
                picture big = copy_of(host);
                big.image.byte_order = HSVSCALE_BIG_ENDIAN;
                for (size_t i = 0; i + 1 < big.bytes.size(); i += 2)
                    std::swap(big.bytes[i], big.bytes[i + 1]);
                const picture expected = reference(l, host, s);
                SCOPED_TRACE(std::string(l.name) + " maxval " + std::to_string(maxval));
                // With height 1, 2500 pixels go straight through the arithmetic; the full height
                // goes through the tables. The two byte orders have to agree on each route.
                for (const bool small : {false, true}) {
                    picture h = copy_of(host), b = copy_of(big);
                    if (small)
                        h.image.height = b.image.height = 1; // straight through the arithmetic
                    ASSERT_EQ(hsvscale_adjust(&h.image, &h.image, &s, nullptr), HSVSCALE_OK);
                    ASSERT_EQ(hsvscale_adjust(&b.image, &b.image, &s, nullptr), HSVSCALE_OK);
                    for (size_t i = 0; i + 1 < b.bytes.size(); i += 2)
                        std::swap(b.bytes[i], b.bytes[i + 1]);
                    EXPECT_EQ(b.bytes, h.bytes) << (small ? "small" : "large");
                    // The reference covers all rows, so only the full-height run is checked
                    // against it.
                    if (!small) {
                        EXPECT_EQ(h.bytes, expected.bytes);
                    }
                }
            }
}

// A path is chosen by name or by the environment, and a name that cannot
// be honoured is a status, never a quiet fallback.
TEST(Library, ChoosesThePathByNameOrEnvironmentAndRefusesOthers) {
    // Room for 32 names; the count returned is how many paths the build has.
    const char *names[32];
    const size_t count = hsvscale_path_names(names, 32);
    ASSERT_GE(count, 1u);
    ASSERT_LE(count, 32u);
    // portable comes last; further down, names[0] is the path chosen when none is named.
    EXPECT_STREQ(names[count - 1], "portable");
    // A null array of size 0 still returns the count.
    EXPECT_EQ(hsvscale_path_names(nullptr, 0), count);
    const picture in = random_picture(layouts[2], 8, 0, 3000, 2, 0, false, 5);
    const hsvscale_settings base = settings_of(40, -10);
    const picture expected = reference(layouts[2], in, base);
    // Each listed path has to pass its check, be honoured by name and give the reference's bytes.
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(hsvscale_path_check(names[i]), HSVSCALE_OK) << names[i];
        hsvscale_settings s = base;
        s.path = names[i];
        hsvscale_plan *plan = nullptr;
        ASSERT_EQ(hsvscale_plan_new(8, 0, &s, &plan), HSVSCALE_OK) << names[i];
        EXPECT_STREQ(hsvscale_plan_path(plan), names[i]);
        picture out = blank(layouts[2], 8, 0, 3000, 2, 0, false);
        EXPECT_EQ(hsvscale_plan_adjust(plan, &in.image, &out.image, nullptr), HSVSCALE_OK);
        EXPECT_EQ(out.bytes, expected.bytes) << names[i];
        hsvscale_plan_free(plan);
    }
    // Every processor lacks some path of another kind of processor.
    int unavailable = 0;
    // Other processors' path names: each one not listed here has to be refused as unavailable by
    // path_check, by plan_new and by a direct adjust alike.
    for (const char *other : {"avx512", "avx2", "sse4", "sve2", "sve", "neon"}) {
        if (std::find_if(names, names + count, [&](const char *n) { return std::strcmp(n, other) == 0; }) !=
            names + count)
            continue;
        ++unavailable;
        EXPECT_EQ(hsvscale_path_check(other), HSVSCALE_EUNAVAILABLE) << other;
        hsvscale_settings s = base;
        s.path = other;
        hsvscale_plan *plan = nullptr;
        EXPECT_EQ(hsvscale_plan_new(8, 0, &s, &plan), HSVSCALE_EUNAVAILABLE) << other;
        picture out = blank(layouts[2], 8, 0, 3000, 2, 0, false);
        EXPECT_EQ(hsvscale_adjust(&in.image, &out.image, &s, nullptr), HSVSCALE_EUNAVAILABLE) << other;
    }
    EXPECT_GT(unavailable, 0);
    // A plan says how it runs, snprintf-style.
    {
        hsvscale_settings s = base;
        s.path = "portable";
        hsvscale_plan *told = nullptr;
        ASSERT_EQ(hsvscale_plan_new(8, 0, &s, &told), HSVSCALE_OK);
        char line[256];
        // describe returns the full length, as snprintf does, whatever fits into the buffer.
        const size_t length = hsvscale_plan_describe(told, line, sizeof line);
        EXPECT_EQ(length, std::strlen(line));
        // The description begins with the path name and says the path was forced by name.
        EXPECT_EQ(std::string(line).rfind("portable", 0), 0u) << line;
        EXPECT_NE(std::string(line).find("forced"), std::string::npos) << line;
        EXPECT_EQ(hsvscale_plan_describe(told, nullptr, 0), length);
        char short_line[5];
        // A 5-byte buffer takes four characters and the terminator, yet the full length is
        // returned.
        EXPECT_EQ(hsvscale_plan_describe(told, short_line, sizeof short_line), length);
        EXPECT_STREQ(short_line, "port");
        hsvscale_plan_free(told);
        // For a null plan the length is 0 and the line is emptied.
        EXPECT_EQ(hsvscale_plan_describe(nullptr, line, sizeof line), 0u);
        EXPECT_STREQ(line, "");
    }
    EXPECT_EQ(hsvscale_path_check("mmx"), HSVSCALE_ENOPATH);
    // Null and empty names both mean the default choice and pass while the environment names no
    // path.
    EXPECT_EQ(hsvscale_path_check(nullptr), HSVSCALE_OK);
    EXPECT_EQ(hsvscale_path_check(""), HSVSCALE_OK);

    // HSVSCALE_SIMD stands in for a path not named; a named one wins over it.
    hsvscale_plan *plan = nullptr;
    // setenv's last argument 1 overwrites any value already set.
    ASSERT_EQ(setenv("HSVSCALE_SIMD", "portable", 1), 0);
    ASSERT_EQ(hsvscale_plan_new(8, 0, &base, &plan), HSVSCALE_OK);
    EXPECT_STREQ(hsvscale_plan_path(plan), "portable");
    hsvscale_plan_free(plan);
    hsvscale_settings named = base;
    // A path named in the settings beats the environment.
    named.path = names[0];
    ASSERT_EQ(hsvscale_plan_new(8, 0, &named, &plan), HSVSCALE_OK);
    EXPECT_STREQ(hsvscale_plan_path(plan), names[0]);
    hsvscale_plan_free(plan);
    // An unknown name in the environment is refused like one in the settings, and path_check of
    // null reports it too.
    ASSERT_EQ(setenv("HSVSCALE_SIMD", "mmx", 1), 0);
    EXPECT_EQ(hsvscale_plan_new(8, 0, &base, &plan), HSVSCALE_ENOPATH);
    EXPECT_EQ(hsvscale_path_check(nullptr), HSVSCALE_ENOPATH);
    // Unset, so that the later tests choose paths without it.
    ASSERT_EQ(unsetenv("HSVSCALE_SIMD"), 0);
    ASSERT_EQ(hsvscale_plan_new(8, 0, &base, &plan), HSVSCALE_OK);
    EXPECT_STREQ(hsvscale_plan_path(plan), names[0]) << "the best, without the environment";
    hsvscale_plan_free(plan);
}

// A caller built against 2.0 passes settings without hue: the library reads
// them as far as their size says, and what lies beyond is not a turn.
TEST(Library, SettingsOfAnEarlierSizeAreReadNoFurther) {
    const layout_case &rgb = layouts[2];
    const picture in = random_picture(rgb, 8, 0, 3000, 1, 0, false, 77);
    // Settings with hue 90, compared below against the same settings read only up to hue's offset.
    hsvscale_settings full = settings_of(25, -5);
    full.hue = 90;
    hsvscale_settings older = full;
    // A size ending where hue starts, so hue lies past what the library reads.
    older.size = offsetof(hsvscale_settings, hue);
    picture turned = copy_of(in), unturned = copy_of(in);
    ASSERT_EQ(hsvscale_adjust(&in.image, &turned.image, &full, nullptr), HSVSCALE_OK);
    ASSERT_EQ(hsvscale_adjust(&in.image, &unturned.image, &older, nullptr), HSVSCALE_OK);
    // The shorter settings have to act as hue 0.
    full.hue = 0;
    EXPECT_EQ(unturned.bytes, reference(rgb, in, full).bytes);
    // The full settings do turn the pixels, so the comparison above tells the two apart.
    EXPECT_NE(turned.bytes, unturned.bytes);
    // A size four bytes shorter still is refused outright.
    older.size = offsetof(hsvscale_settings, hue) - 4;
    EXPECT_EQ(hsvscale_adjust(&in.image, &unturned.image, &older, nullptr), HSVSCALE_ESTRUCT);

    // Initialised at the older size, nothing past it is written.
    std::vector<uint8_t> room(sizeof(hsvscale_settings) + 16, 0xEE);
    const size_t old_size = offsetof(hsvscale_settings, hue);
    hsvscale_settings_init_sized(reinterpret_cast<hsvscale_settings *>(room.data()), old_size);
    EXPECT_TRUE(std::all_of(room.begin() + static_cast<ptrdiff_t>(old_size), room.end(),
                            [](uint8_t b) { return b == 0xEE; }));
    // Copying the full struct out carries marker bytes into hue and the fields after it, which the
    // library is not to read, since size says old_size.
    hsvscale_settings read_back;
    std::memcpy(&read_back, room.data(), sizeof read_back);
    EXPECT_EQ(read_back.size, old_size);
    EXPECT_EQ(read_back.saturation, 0);
    // Default saturation and value at 8 bits and maxval 0 leave the pixels as they are, as in
    // ZeroSettingsLeaveMaxval255SamplesAsTheyAre.
    EXPECT_EQ(hsvscale_adjust(&in.image, &unturned.image, &read_back, nullptr), HSVSCALE_OK);
    EXPECT_EQ(unturned.bytes, in.bytes) << "the defaults, whatever lies past them";
}

// What a struct of a given size and tail is taken as: sizes ending inside a
// field are refused, and a newer caller's larger struct is taken when all
// it adds is zero (see the header's rule).
struct sized_case {
    const char *what;
    // The value written into the struct's size field.
    uint32_t size;
    size_t nonzero_at; // a byte set past hue, or 0 for none
    // The status expected from both hsvscale_adjust and hsvscale_plan_new.
    int status;
    int32_t turned;    // degrees the pixels are turned by when taken
};

TEST(Library, StructsAreReadToAFieldBoundaryAndALargerOneOnlyWithAZeroTail) {
    const layout_case &rgb = layouts[2];
    const picture in = random_picture(rgb, 8, 0, 40, 2, 0, false, 5);
    // The size ending where hue starts, and the size ending just after hue's four bytes; ours can
    // be larger still because of later fields or padding.
    const uint32_t v2_0 = offsetof(hsvscale_settings, hue), known = v2_0 + sizeof(int32_t);
    const uint32_t ours = sizeof(hsvscale_settings);
    // The three sizes ending inside hue are refused. Sizes at or past hue's end are taken when
    // every byte past ours is zero. A nonzero byte at `known` is still taken.
    const sized_case cases[] = {
        {"2.0's settings", v2_0, 0, HSVSCALE_OK, 0},
        {"a byte into hue", v2_0 + 1, 0, HSVSCALE_ESTRUCT, 0},
        {"two bytes into hue", v2_0 + 2, 0, HSVSCALE_ESTRUCT, 0},
        {"three bytes into hue", v2_0 + 3, 0, HSVSCALE_ESTRUCT, 0},
        {"ending with hue", known, 0, HSVSCALE_OK, 257},
        {"this library's own", ours, 0, HSVSCALE_OK, 257},
        {"a newer header's, zero past hue", ours + 16, 0, HSVSCALE_OK, 257},
        {"a newer header's, a byte set past ours", ours + 16, ours + 9, HSVSCALE_ESTRUCT, 0},
        {"a newer header's, a byte set just past ours", ours + 16, ours, HSVSCALE_ESTRUCT, 0},
        {"ours, with its padding (if any) not zero", ours, known, HSVSCALE_OK, 257},
    };
    for (const sized_case &c : cases) {
        // Zeroed room 64 bytes past our struct, enough for a size of ours + 16.
        std::vector<uint8_t> room(sizeof(hsvscale_settings) + 64, 0);
        auto *given = reinterpret_cast<hsvscale_settings *>(room.data());
        // Initialised at our size or larger, so every field written below lies inside what init
        // set up; size is then overwritten with the case's.
        hsvscale_settings_init_sized(given, c.size < ours ? ours : c.size);
        given->saturation = 20;
        // Hue 257, so the output shows whether hue was read: 257 degrees when it is, 0 for the
        // size ending before hue.
        given->hue = 257;
        given->size = c.size;
        if (c.nonzero_at != 0)
            room[c.nonzero_at] = 1;
        picture out = copy_of(in);
        EXPECT_EQ(hsvscale_adjust(&in.image, &out.image, given, nullptr), c.status) << c.what;
        if (c.status == HSVSCALE_OK) {
            const hsvscale_settings meant = settings_of(20, 0, HSVSCALE_NORMALIZE_NONE, {0, 0}, c.turned);
            EXPECT_EQ(out.bytes, reference(rgb, in, meant).bytes) << c.what;
        }
        hsvscale_plan *plan = nullptr;
        // plan_new reads settings by the same rule; a refused one leaves plan null, which
        // plan_free accepts.
        EXPECT_EQ(hsvscale_plan_new(8, 0, given, &plan), c.status) << c.what;
        hsvscale_plan_free(plan);
    }

    // Images and reports from a newer header: taken with a zero tail.
    std::vector<uint8_t> image_room(sizeof(hsvscale_image) + 16, 0);
    auto *image = reinterpret_cast<hsvscale_image *>(image_room.data());
    hsvscale_image_init_sized(image, image_room.size());
    // The test's image is copied over the start of the room, then size is set to the whole room.
    std::memcpy(image, &in.image, sizeof in.image);
    image->size = static_cast<uint32_t>(image_room.size());
    std::vector<uint8_t> report_room(sizeof(hsvscale_report) + 8, 0);
    auto *report = reinterpret_cast<hsvscale_report *>(report_room.data());
    hsvscale_report_init_sized(report, report_room.size());
    hsvscale_range range{};
    // -1, so a report left unwritten would show.
    report->status = -1;
    EXPECT_EQ(hsvscale_value_range(image, &range, report), HSVSCALE_OK);
    EXPECT_EQ(report->status, HSVSCALE_OK) << "a larger report is filled";
    // One nonzero byte at the very end of the tail gets the image refused, and the larger report
    // still carries the status.
    image_room.back() = 1;
    EXPECT_EQ(hsvscale_value_range(image, &range, report), HSVSCALE_ESTRUCT);
    EXPECT_EQ(report->status, HSVSCALE_ESTRUCT);
}

TEST(Library, DescribesEachLayoutsSamples) {
    for (const layout_case &l : layouts) {
        EXPECT_EQ(hsvscale_layout_channels(l.layout), l.channels) << l.name;
        EXPECT_STREQ(hsvscale_layout_name(l.layout), l.name);
        uint32_t named = 99;
        ASSERT_EQ(hsvscale_layout_named(l.name, &named), HSVSCALE_OK) << l.name;
        EXPECT_EQ(named, static_cast<uint32_t>(l.layout));
        // place gives a sample's position in the pixel, or -1 where the layout has no such sample:
        // grey layouts have no red and colour layouts have no grey.
        const int grey = hsvscale_layout_place(l.layout, HSVSCALE_SAMPLE_GREY);
        const int red = hsvscale_layout_place(l.layout, HSVSCALE_SAMPLE_RED);
        EXPECT_EQ(grey, l.grey ? 0 : -1) << l.name;
        if (!l.grey) {
            EXPECT_EQ(red, static_cast<int>(l.r)) << l.name;
            EXPECT_EQ(hsvscale_layout_place(l.layout, HSVSCALE_SAMPLE_GREEN), static_cast<int>(l.g)) << l.name;
            EXPECT_EQ(hsvscale_layout_place(l.layout, HSVSCALE_SAMPLE_BLUE), static_cast<int>(l.b)) << l.name;
        } else {
            EXPECT_EQ(red, -1) << l.name;
        }
        // Alpha is the one place colour or grey leaves, where the layout has it.
        const int alpha = hsvscale_layout_place(l.layout, HSVSCALE_SAMPLE_ALPHA);
        // Two- and four-sample layouts carry alpha.
        const bool has_alpha = l.channels == 2 || l.channels == 4;
        EXPECT_EQ(alpha >= 0, has_alpha) << l.name;
        if (has_alpha && l.grey) {
            EXPECT_NE(alpha, grey) << l.name;
        }
        if (has_alpha && !l.grey) {
            EXPECT_TRUE(alpha != static_cast<int>(l.r) && alpha != static_cast<int>(l.g) &&
                        alpha != static_cast<int>(l.b))
                << l.name;
        }
    }
    uint32_t named = 99;
    // Names match as written, so lower case is refused, and a refusal leaves named at 99.
    EXPECT_EQ(hsvscale_layout_named("rgb", &named), HSVSCALE_ELAYOUT);
    EXPECT_EQ(hsvscale_layout_named(nullptr, &named), HSVSCALE_ENULL);
    EXPECT_EQ(named, 99u);
    // 8 is no layout: no channels, no name and no places; 9 is no sample kind.
    EXPECT_EQ(hsvscale_layout_channels(8), 0u);
    EXPECT_EQ(hsvscale_layout_name(8), nullptr);
    EXPECT_EQ(hsvscale_layout_place(8, HSVSCALE_SAMPLE_RED), -1);
    EXPECT_EQ(hsvscale_layout_place(HSVSCALE_RGB, 9), -1);
}

// A NORMALIZE_IMAGE plan remakes its tables when the range changes at
// either end: video frames mostly share min 0 and differ in max.
TEST(Library, APlanNormalizingOverEachImageFollowsItsMaxAsWellAsItsMin) {
    const layout_case &rgb = layouts[2];
    // NORMALIZE_IMAGE with saturation +10, through one plan over six frames.
    const hsvscale_settings s = settings_of(10, 0, HSVSCALE_NORMALIZE_IMAGE);
    hsvscale_plan *plan = nullptr;
    ASSERT_EQ(hsvscale_plan_new(8, 0, &s, &plan), HSVSCALE_OK);
    // Frames of 3000 pixels (past the small-image limit): black, then a ramp
    // up to a top sample that changes from frame to frame.
    for (const uint32_t top : {255u, 128u, 128u, 200u, 255u, 60u}) {
        picture in = blank(rgb, 8, 0, 3000, 1, 0, false);
        for (uint32_t x = 0; x < 3000; ++x) {
            // A ramp from black up to top in red, with green and blue at a half and a third of it,
            // so each frame's range runs from 0 to top's thousandths. 128 twice checks a range
            // that stays; 255 after 200 checks one that comes back.
            const uint32_t v = x * top / 2999;
            put(in.image, 3, x, 0, 0, v);
            put(in.image, 3, x, 0, 1, v / 2);
            put(in.image, 3, x, 0, 2, v / 3);
        }
        picture planned = copy_of(in);
        // In place, against a reference made from the untouched input.
        ASSERT_EQ(hsvscale_plan_adjust(plan, &planned.image, &planned.image, nullptr), HSVSCALE_OK);
        EXPECT_EQ(planned.bytes, reference(rgb, in, s).bytes) << "top " << top;
    }
    hsvscale_plan_free(plan);
}

// Frames of changing ranges, sizes and layouts through one plan each equal
// one call per frame.
TEST(Library, APlanOverFramesGivesWhatEachFrameAloneGives) {
    for (const hsvscale_settings &s : settings_cases)
        for (const depth_case &d : {depth_case{8, 0}, depth_case{16, 1023}}) {
            hsvscale_plan *plan = nullptr;
            // One plan for each pair of settings and depth, across six frames.
            ASSERT_EQ(hsvscale_plan_new(d.bits, d.maxval, &s, &plan), HSVSCALE_OK);
            // Seeds repeat, so ranges come back after changing.
            const uint32_t seeds[] = {1, 2, 2, 1, 3, 1};
            for (size_t f = 0; f < std::size(seeds); ++f) {
                // (f * 3) mod 8 walks GRAY, BGR, ARGB, GRAYA, RGBA and ABGR over the six frames.
                const layout_case &l = layouts[(f * 3) % std::size(layouts)];
                // Width 20 + seed, so the frame size changes. A 1-byte gap on odd frames puts
                // 16-bit rows at odd addresses, and frame 3 is flipped.
                const picture in = random_picture(l, d.bits, d.maxval, 20 + seeds[f], 3, f % 2, f == 3, seeds[f]);
                picture alone = blank(l, d.bits, d.maxval, 20 + seeds[f], 3, f % 2, f == 3);
                picture planned = copy_of(alone);
                // Each frame goes alone through a direct call and through the shared plan, each
                // into its own buffer; both have to match the reference.
                ASSERT_EQ(hsvscale_adjust(&in.image, &alone.image, &s, nullptr), HSVSCALE_OK);
                ASSERT_EQ(hsvscale_plan_adjust(plan, &in.image, &planned.image, nullptr), HSVSCALE_OK);
                EXPECT_EQ(alone.bytes, reference(l, in, s).bytes) << "frame " << f << " normalize " << s.normalize;
                EXPECT_EQ(planned.bytes, alone.bytes) << "frame " << f << " normalize " << s.normalize;
            }
            hsvscale_plan_free(plan);
        }
}

TEST(Library, TwoThreadsOverTheirOwnPlansGiveIdenticalBytes) {
    // BGRA, 300 x 200, normalizing over the image, so each plan finds the range on each call.
    const layout_case &l = layouts[5];
    const picture in = random_picture(l, 8, 0, 300, 200, 0, false, 42);
    const hsvscale_settings s = settings_of(35, -15, HSVSCALE_NORMALIZE_IMAGE);
    picture once = blank(l, 8, 0, 300, 200, 0, false);
    // One direct call gives the bytes both threads have to produce.
    ASSERT_EQ(hsvscale_adjust(&in.image, &once.image, &s, nullptr), HSVSCALE_OK);
    picture outs[2] = {blank(l, 8, 0, 300, 200, 0, false), blank(l, 8, 0, 300, 200, 0, false)};
    // Each thread writes only its own status and its own output; the input and the settings are
    // only read.
    int statuses[2] = {-1, -1};
    const auto work = [&](int t) {
        hsvscale_plan *plan = nullptr;
        statuses[t] = hsvscale_plan_new(8, 0, &s, &plan);
        // Four rounds each, stopping at the first failure; the plan is freed either way.
        for (int round = 0; round < 4 && statuses[t] == HSVSCALE_OK; ++round)
            statuses[t] = hsvscale_plan_adjust(plan, &in.image, &outs[t].image, nullptr);
        hsvscale_plan_free(plan);
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(statuses[0], HSVSCALE_OK);
    EXPECT_EQ(statuses[1], HSVSCALE_OK);
    EXPECT_EQ(outs[0].bytes, once.bytes);
    EXPECT_EQ(outs[1].bytes, once.bytes);
}

TEST(Library, DescribesSettingsAsItReadsThem) {
    hsvscale_settings s = settings_of(30, -10, HSVSCALE_NORMALIZE_RANGE, {100, 900}, 45);
    s.path = "portable";
    // The form settings_describe uses: signed changes, normalize as its number, the range, the
    // path, hue, threads and fine.
    const std::string meant =
        "saturation +30, value -10, normalize 2, range 100..900, path portable, hue 45, threads 0, fine 0";
    char text[128];
    // Returns the full length, as snprintf does, and it does so with a null buffer of size 0 too.
    EXPECT_EQ(hsvscale_settings_describe(&s, text, sizeof text), meant.size());
    EXPECT_EQ(text, meant);
    EXPECT_EQ(hsvscale_settings_describe(&s, nullptr, 0), meant.size());
    char short_text[11];
    // Eleven bytes hold the ten letters of "saturation" and the terminator.
    EXPECT_EQ(hsvscale_settings_describe(&s, short_text, sizeof short_text), meant.size());
    EXPECT_STREQ(short_text, "saturation");
    // 2.0's settings: hue is not read.
    s.size = offsetof(hsvscale_settings, hue);
    s.path = nullptr;
    hsvscale_settings_describe(&s, text, sizeof text);
    EXPECT_STREQ(text, "saturation +30, value -10, normalize 2, range 100..900, path default, hue 0, threads 0, fine 0");
    // A size of 3 is refused: the length is 0 and the text is emptied.
    s.size = 3;
    EXPECT_EQ(hsvscale_settings_describe(&s, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(hsvscale_settings_describe(nullptr, text, sizeof text), 0u);
}

// A plan stretching over a range takes another, and gives what a plan made
// for that range gives.
TEST(Library, APlanTakesANewRangeAndGivesWhatANewPlanWould) {
    const layout_case &rgb = layouts[2];
    // 16 bits at maxval 4095, 500 x 2 pixels.
    const picture in = random_picture(rgb, 16, 4095, 500, 2, 0, false, 12);
    hsvscale_settings s = settings_of(20, 5, HSVSCALE_NORMALIZE_RANGE, {100, 900});
    hsvscale_plan *plan = nullptr;
    ASSERT_EQ(hsvscale_plan_new(16, 4095, &s, &plan), HSVSCALE_OK);
    // Ranges changed, repeated, flat and back to the plan's first, each checked against a
    // reference for that range.
    for (const hsvscale_range range : {hsvscale_range{0, 500}, hsvscale_range{0, 500}, hsvscale_range{300, 300},
                                       hsvscale_range{100, 900}}) {
        ASSERT_EQ(hsvscale_plan_set_range(plan, &range), HSVSCALE_OK);
        // The reference reads the range from the settings, so they follow the plan's.
        s.range = range;
        picture out = copy_of(in);
        ASSERT_EQ(hsvscale_plan_adjust(plan, &in.image, &out.image, nullptr), HSVSCALE_OK);
        EXPECT_EQ(out.bytes, reference(rgb, in, s).bytes) << range.min << ".." << range.max;
    }
    // Refused ranges: min above max, and max past 1000.
    const hsvscale_range bad[] = {{501, 500}, {0, 1001}};
    for (const hsvscale_range &range : bad)
        EXPECT_EQ(hsvscale_plan_set_range(plan, &range), HSVSCALE_ESETTING);
    EXPECT_EQ(hsvscale_plan_set_range(plan, nullptr), HSVSCALE_ENULL);
    EXPECT_EQ(hsvscale_plan_set_range(nullptr, &bad[0]), HSVSCALE_ENULL);
    hsvscale_plan_free(plan);
    // Plans not made for NORMALIZE_RANGE refuse a range.
    for (const uint32_t normalize : {HSVSCALE_NORMALIZE_NONE, HSVSCALE_NORMALIZE_IMAGE}) {
        s.normalize = normalize;
        ASSERT_EQ(hsvscale_plan_new(16, 4095, &s, &plan), HSVSCALE_OK);
        const hsvscale_range range{0, 500};
        EXPECT_EQ(hsvscale_plan_set_range(plan, &range), HSVSCALE_ESETTING) << "normalize " << normalize;
        hsvscale_plan_free(plan);
    }
}

// A set of plans finds the one made for the same bits, maxval and settings
// as a whole, gives a ranged one a new range rather than making another,
// and makes room by letting the least recently used go.
TEST(Library, ASetOfPlansFindsThePlanForTheSameSettingsAndKeepsTheRecentOnes) {
    hsvscale_plans *plans = nullptr;
    // One past HSVSCALE_MAX_KEPT_PLANS is refused, and plans is null after the refusal.
    EXPECT_EQ(hsvscale_plans_new(HSVSCALE_MAX_KEPT_PLANS + 1, &plans), HSVSCALE_ESETTING);
    EXPECT_EQ(plans, nullptr);
    EXPECT_EQ(hsvscale_plans_new(0, nullptr), HSVSCALE_ENULL);
    // A set keeping three plans.
    ASSERT_EQ(hsvscale_plans_new(3, &plans), HSVSCALE_OK);
    // Each get has to succeed; the lambda returns the plan the set hands out.
    const auto get = [&](uint32_t bits, uint32_t maxval, const hsvscale_settings &s) {
        hsvscale_plan *plan = nullptr;
        EXPECT_EQ(hsvscale_plans_get(plans, bits, maxval, &s, &plan), HSVSCALE_OK);
        return plan;
    };
    const hsvscale_settings base = settings_of(30, -10);
    hsvscale_plan *const p8 = get(8, 0, base);
    EXPECT_EQ(get(8, 255, base), p8) << "maxval 0 is 255";
    hsvscale_plan *const p16 = get(16, 4095, base);
    EXPECT_NE(p16, p8);
    EXPECT_EQ(get(8, 0, settings_of(30, -10)), p8) << "equal settings, another struct";
    EXPECT_EQ(hsvscale_plan_path(get(8, 0, base)), hsvscale_plan_path(p8));

    // A ranged plan takes each frame's range: one plan, results as made for it.
    const layout_case &rgb = layouts[2];
    const picture in = random_picture(rgb, 8, 0, 400, 3, 0, false, 21);
    // Settings that differ from base in normalize and range get a plan of their own.
    hsvscale_settings ranged = settings_of(30, -10, HSVSCALE_NORMALIZE_RANGE, {0, 1000});
    hsvscale_plan *const first = get(8, 0, ranged);
    EXPECT_NE(first, p8);
    // Changing only the range returns the same plan, now given the new range, and its output
    // matches a reference made for that range.
    for (const hsvscale_range range : {hsvscale_range{200, 800}, hsvscale_range{0, 400}}) {
        ranged.range = range;
        hsvscale_plan *const plan = get(8, 0, ranged);
        EXPECT_EQ(plan, first);
        picture out = copy_of(in);
        ASSERT_EQ(hsvscale_plan_adjust(plan, &in.image, &out.image, nullptr), HSVSCALE_OK);
        EXPECT_EQ(out.bytes, reference(rgb, in, ranged).bytes);
    }
    // Every setting is part of the key: each change gets a plan of its own,
    // and with three kept the oldest go.
    hsvscale_settings turned = base, stronger = base, portable = base;
    turned.hue = 30;
    stronger.saturation = 31;
    portable.path = "portable";
    hsvscale_plan *const t = get(8, 0, turned);
    EXPECT_NE(t, p8);
    EXPECT_NE(get(8, 0, stronger), t);
    hsvscale_plan *const named = get(8, 0, portable);
    EXPECT_STREQ(hsvscale_plan_path(named), "portable");
    EXPECT_EQ(get(8, 0, turned), t) << "among the last three";
    // Starts non-null so the refusal's nulling shows; 12 bits is no depth.
    hsvscale_plan *refused = p8;
    EXPECT_EQ(hsvscale_plans_get(plans, 12, 0, &base, &refused), HSVSCALE_ELAYOUT);
    EXPECT_EQ(refused, nullptr);
    // 9..8, min above max, is refused for a ranged key.
    ranged.range = {9, 8};
    EXPECT_EQ(hsvscale_plans_get(plans, 8, 0, &ranged, &refused), HSVSCALE_ESETTING);
    EXPECT_EQ(hsvscale_plans_get(nullptr, 8, 0, &base, &refused), HSVSCALE_ENULL);
    hsvscale_plans_free(plans);
    hsvscale_plans_free(nullptr);
}

// What a timer's signal handler, in the test's own thread, sees of an
// output mid-call: it must only ever hold the results it was filled with.
struct output_watch {
    // The buffer the library writes, and the bytes it has to hold at every moment; both are
    // `bytes` long.
    const uint8_t *output, *results;
    size_t bytes;
    // Written by the handler, hence volatile sig_atomic_t: looks counts the handler's runs, and
    // other_seen is set once it finds the output differing from the results.
    volatile sig_atomic_t looks, other_seen;
};
// Global, since a signal handler receives only the signal number.
output_watch watch;

// Runs on the test's own thread, interrupting the library call wherever it is. Since the output
// starts as the final results, any moment at which it holds input samples or partial values makes
// memcmp differ.
void look_at_output(int) {
    if (std::memcmp(watch.output, watch.results, watch.bytes) != 0)
        watch.other_seen = 1;
    watch.looks = watch.looks + 1;
}

// The output is not the caller's scratch: another reader of it (a thread
// writing the same results, or one showing it) never meets an input sample
// there. Small images (adjust_pixel itself), large ones and plans.
TEST(Library, AnOutputOnlyEverHoldsResults) {
    struct output_case {
        const char *what;
        uint32_t layout_index, bits, width, height;
        bool plan;
    };
    // Small RGBA and ABGR images at 8 and 16 bits, one 200,000-pixel RGBA row, and BGR at 16 bits
    // through a plan.
    const output_case cases[] = {
        {"a small image", 4, 8, 40, 40, false},
        {"a small 16-bit image", 7, 16, 60, 20, false},
        {"a large image", 4, 8, 200000, 1, false},
        {"a plan, 16 bits", 3, 16, 100000, 2, true},
    };
    struct sigaction handler {}, before {};
    handler.sa_handler = look_at_output;
    sigemptyset(&handler.sa_mask);
    // The previous SIGALRM action is saved and put back at the end.
    ASSERT_EQ(sigaction(SIGALRM, &handler, &before), 0);
    for (const output_case &c : cases) {
        const layout_case &l = layouts[c.layout_index];
        // Saturation, value and a 90-degree turn, so the results differ from the input, as checked
        // below.
        const hsvscale_settings s = settings_of(40, -30, HSVSCALE_NORMALIZE_NONE, {0, 0}, 90);
        const picture in = random_picture(l, c.bits, 0, c.width, c.height, 0, false, 9);
        const picture results = reference(l, in, s);
        // If the results matched the input, an output holding input samples would not show.
        ASSERT_NE(results.bytes, in.bytes);
        // The output starts as the results, so each call writes the same values over themselves.
        picture out = copy_of(results);
        hsvscale_plan *plan = nullptr;
        if (c.plan) {
            ASSERT_EQ(hsvscale_plan_new(c.bits, 0, &s, &plan), HSVSCALE_OK);
        }
        watch = {out.bytes.data(), results.bytes.data(), out.bytes.size(), 0, 0};
        // SIGALRM every 200 microseconds, the first after 200.
        itimerval every{{0, 200}, {0, 200}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
        int status = HSVSCALE_OK;
        // Calls repeat until the handler has looked 200 times, 20,000 calls have run, or one call
        // fails.
        for (int call = 0; call < 20000 && watch.looks < 200 && status == HSVSCALE_OK; ++call)
            status = plan != nullptr ? hsvscale_plan_adjust(plan, &in.image, &out.image, nullptr)
                                     : hsvscale_adjust(&in.image, &out.image, &s, nullptr);
        // The timer stops before the plan is freed and before out goes out of scope, so the
        // handler does not read memory that is gone.
        itimerval stop{};
        setitimer(ITIMER_REAL, &stop, nullptr);
        hsvscale_plan_free(plan);
        EXPECT_EQ(status, HSVSCALE_OK) << c.what;
        EXPECT_GT(watch.looks, 0) << c.what;
        EXPECT_EQ(watch.other_seen, 0) << c.what << ": the output held something else mid-call";
        EXPECT_EQ(out.bytes, results.bytes) << c.what;
    }
    sigaction(SIGALRM, &before, nullptr);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds supply calloc themselves, so the replacement below is left out and the test
// that uses it is skipped.
#define HSVSCALE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HSVSCALE_TEST_SANITIZED 1
#endif
#endif

#ifndef HSVSCALE_TEST_SANITIZED
// The library's allocations go through the C library's calloc, which this
// test can make fail from a size up (its plan's tables are about 900 KiB).
size_t refused_calloc_from = SIZE_MAX;
#endif

} // namespace

#ifndef HSVSCALE_TEST_SANITIZED
// glibc's own calloc, which the replacement forwards to.
extern "C" void *__libc_calloc(size_t count, size_t size);
// Defining calloc here replaces the C library's for the whole process, the shared library
// included.
extern "C" void *calloc(size_t count, size_t size) noexcept {
    // Comparing count with the threshold divided by size avoids the product count * size, which
    // can overflow. With the threshold at 512 KiB and size 1, any request of 524,288 bytes or more
    // fails; at SIZE_MAX the bound is past any count a real request holds.
    if (size != 0 && count >= refused_calloc_from / size)
        return nullptr;
    return __libc_calloc(count, size);
}
#endif

namespace {

// A normalizing plan whose new range finds memory short keeps the tables it
// had: its description says what it still holds, and it goes on once memory
// is there.
TEST(Library, APlanShortOfMemoryForANewRangeStillDescribesItsTables) {
#ifdef HSVSCALE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers own calloc";
#else
    const layout_case &rgb = layouts[2];
    // Normalizing over each image, so a new range makes the plan remake its tables.
    const hsvscale_settings s = settings_of(10, 0, HSVSCALE_NORMALIZE_IMAGE);
    hsvscale_plan *plan = nullptr;
    ASSERT_EQ(hsvscale_plan_new(8, 0, &s, &plan), HSVSCALE_OK);
    picture first = random_picture(rgb, 8, 0, 3000, 1, 0, false, 3);
    // Red 255 in pixel 0 puts the first frame's top value at 1000.
    put(first.image, 3, 0, 0, 0, 255);
    picture second = random_picture(rgb, 8, 0, 3000, 1, 0, false, 4);
    for (uint8_t &sample : second.bytes)
        sample /= 2; // another range
    ASSERT_EQ(hsvscale_plan_adjust(plan, &first.image, &first.image, nullptr), HSVSCALE_OK);
    char before[512], after[512];
    // The description after the tables were made for the first frame's range.
    hsvscale_plan_describe(plan, before, sizeof before);
    // From 512 KiB up calloc fails, which is below the size of the tables the new range needs.
    refused_calloc_from = 512 * 1024;
    picture out = copy_of(second);
    const int status = hsvscale_plan_adjust(plan, &second.image, &out.image, nullptr);
    // Reset before the checks, so gtest's own allocations are not refused.
    refused_calloc_from = SIZE_MAX;
    EXPECT_EQ(status, HSVSCALE_ENOMEM);
    hsvscale_plan_describe(plan, after, sizeof after);
    // The refusal keeps the old tables, so the description is unchanged.
    EXPECT_STREQ(after, before);
    // With memory back, the same plan takes the new range and gives the reference's bytes.
    ASSERT_EQ(hsvscale_plan_adjust(plan, &second.image, &out.image, nullptr), HSVSCALE_OK);
    EXPECT_EQ(out.bytes, reference(rgb, second, s).bytes);
    hsvscale_plan_free(plan);
#endif
}

TEST(Library, NamesItsVersionAndEachStatusInOneLine) {
    // The version string is major.minor.patch, from the header's three numbers.
    EXPECT_STREQ(hsvscale_version(), (std::to_string(HSVSCALE_VERSION_MAJOR) + "." +
                                      std::to_string(HSVSCALE_VERSION_MINOR) + "." +
                                      std::to_string(HSVSCALE_VERSION_PATCH)).c_str());
    std::vector<std::string> texts;
    // Statuses run contiguously from HSVSCALE_OK to HSVSCALE_EUNAVAILABLE, and each has its own
    // non-empty, one-line text.
    for (int status = HSVSCALE_OK; status <= HSVSCALE_EUNAVAILABLE; ++status) {
        const std::string text = hsvscale_strerror(status);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_NE(text, "unknown status");
        // Each text is compared with every earlier one, so no two statuses share a text.
        for (const std::string &other : texts)
            EXPECT_NE(text, other);
        texts.push_back(text);
    }
    // Values outside that run, below it and above it, share the fallback text.
    for (int status : {-1, HSVSCALE_EUNAVAILABLE + 1, INT32_MAX})
        EXPECT_STREQ(hsvscale_strerror(status), "unknown status");
}

} // namespace
