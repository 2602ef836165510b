// The public C library against adjust_pixel, the plain per-pixel function:
// every layout at both bit depths and several maxvals, rows padded or
// flipped, in place and into another buffer, with each kind of normalize;
// every refusal with its status; plans over frames; plans on two threads.
// It links the shared library, whose copy of colour/ is hidden from the one
// linked here for the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "colour/hsv.h"
#include "hsvscale.h"

using namespace hsvscale::colour;

namespace {

// Where a layout's samples are: grey's in `r`.
struct layout_case {
    hsvscale_layout layout;
    const char *name;
    uint32_t channels, r, g, b;
    bool grey;
};

const layout_case layouts[] = {
    {HSVSCALE_GRAY, "GRAY", 1, 0, 0, 0, true},   {HSVSCALE_GRAYA, "GRAYA", 2, 0, 0, 0, true},
    {HSVSCALE_RGB, "RGB", 3, 0, 1, 2, false},    {HSVSCALE_BGR, "BGR", 3, 2, 1, 0, false},
    {HSVSCALE_RGBA, "RGBA", 4, 0, 1, 2, false},  {HSVSCALE_BGRA, "BGRA", 4, 2, 1, 0, false},
    {HSVSCALE_ARGB, "ARGB", 4, 1, 2, 3, false},  {HSVSCALE_ABGR, "ABGR", 4, 3, 2, 1, false},
};

// A buffer of rows `gap` bytes apart beyond a row's samples, filled with
// the given bytes between rows so that a write there shows.
struct picture {
    std::vector<uint8_t> bytes;
    hsvscale_image image;
};

size_t sample_bytes(uint32_t bits) {
    return bits / 8;
}

size_t row_bytes(const hsvscale_image &im, uint32_t channels) {
    return size_t{im.width} * channels * sample_bytes(im.bits);
}

uint8_t *sample_at(const hsvscale_image &im, uint32_t channels, uint32_t x, uint32_t y, uint32_t c) {
    const ptrdiff_t stride = im.stride != 0 ? im.stride : static_cast<ptrdiff_t>(row_bytes(im, channels));
    return static_cast<uint8_t *>(im.pixels) + static_cast<ptrdiff_t>(y) * stride +
           (size_t{x} * channels + c) * sample_bytes(im.bits);
}

uint32_t get(const hsvscale_image &im, uint32_t channels, uint32_t x, uint32_t y, uint32_t c) {
    const uint8_t *p = sample_at(im, channels, x, y, c);
    if (im.bits == 8)
        return *p;
    uint16_t word;
    std::memcpy(&word, p, 2);
    return word;
}

void put(const hsvscale_image &im, uint32_t channels, uint32_t x, uint32_t y, uint32_t c, uint32_t s) {
    uint8_t *p = sample_at(im, channels, x, y, c);
    if (im.bits == 8) {
        *p = static_cast<uint8_t>(s);
        return;
    }
    const auto word = static_cast<uint16_t>(s);
    std::memcpy(p, &word, 2);
}

// Rows `gap` bytes apart beyond their samples; flipped: the last row first
// in memory, with a negative stride.
picture blank(const layout_case &l, uint32_t bits, uint32_t maxval, uint32_t width, uint32_t height, size_t gap,
              bool flipped) {
    picture pic;
    const size_t row = size_t{width} * l.channels * bits / 8;
    const size_t step = row + gap;
    pic.bytes.assign(step * height, 0xA5);
    uint8_t *first = pic.bytes.data() + (flipped ? step * (height - 1) : 0);
    const ptrdiff_t stride = gap == 0 && !flipped ? 0 : flipped ? -static_cast<ptrdiff_t>(step)
                                                               : static_cast<ptrdiff_t>(step);
    pic.image = {first, width, height, stride, l.layout, bits, maxval};
    return pic;
}

// Samples 0..maxval; alpha anything its bits hold (it is never looked at).
picture random_picture(const layout_case &l, uint32_t bits, uint32_t maxval, uint32_t width, uint32_t height,
                       size_t gap, bool flipped, uint32_t seed) {
    picture pic = blank(l, bits, maxval, width, height, gap, flipped);
    std::mt19937 random(seed);
    const uint32_t top = maxval != 0 ? maxval : (1u << bits) - 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < l.channels; ++c) {
                const bool colour = l.grey ? c == 0 : c == l.r || c == l.g || c == l.b;
                put(pic.image, l.channels, x, y, c,
                    static_cast<uint32_t>(random() % ((colour ? top : (1u << bits) - 1) + 1)));
            }
    return pic;
}

picture copy_of(const picture &from) {
    picture pic = from;
    const ptrdiff_t offset = static_cast<uint8_t *>(from.image.pixels) - from.bytes.data();
    pic.image.pixels = pic.bytes.data() + offset;
    return pic;
}

int32_t percent(int32_t change) {
    return std::max(0, 100 + change);
}

// The image's value range from the documented rule: thousandths of each
// pixel's largest colour sample, rounded up.
value_range reference_range(const layout_case &l, const hsvscale_image &im, uint32_t maxval) {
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
    const auto up = [maxval](uint32_t s) { return static_cast<int32_t>((1000 * s + maxval - 1) / maxval); };
    return {up(lowest), up(highest)};
}

// adjust_pixel over every pixel of `in` into a copy of it.
picture reference(const layout_case &l, const picture &in, const hsvscale_settings &s) {
    picture out = copy_of(in);
    const hsvscale_image &im = out.image;
    const uint32_t maxval = im.maxval != 0 ? im.maxval : (1u << im.bits) - 1;
    value_range range{static_cast<int32_t>(s.range.min), static_cast<int32_t>(s.range.max)};
    if (s.normalize == HSVSCALE_NORMALIZE_IMAGE)
        range = reference_range(l, im, maxval);
    const value_range *ranged = s.normalize != HSVSCALE_NORMALIZE_NONE ? &range : nullptr;
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
            uint32_t r = get(im, l.channels, x, y, l.r), g = get(im, l.channels, x, y, l.g),
                     b = get(im, l.channels, x, y, l.b);
            if (l.grey)
                g = b = r;
            adjust_pixel(r, g, b, maxval, percent(s.saturation), percent(s.value), ranged);
            put(im, l.channels, x, y, l.r, r);
            if (!l.grey) {
                put(im, l.channels, x, y, l.g, g);
                put(im, l.channels, x, y, l.b, b);
            }
        }
    return out;
}

const hsvscale_settings settings_cases[] = {
    {0, 0, HSVSCALE_NORMALIZE_NONE, {0, 0}},
    {30, -20, HSVSCALE_NORMALIZE_NONE, {0, 0}},
    {-100, 15, HSVSCALE_NORMALIZE_NONE, {0, 0}},
    {250, -60, HSVSCALE_NORMALIZE_IMAGE, {0, 0}},
    {-40, 10, HSVSCALE_NORMALIZE_RANGE, {200, 700}},
    {10, 0, HSVSCALE_NORMALIZE_RANGE, {500, 500}},
};

struct depth_case {
    uint32_t bits, maxval; // 0: the field left 0, meaning the largest
};

const depth_case depths[] = {{8, 0}, {8, 1}, {8, 7}, {8, 200}, {16, 0}, {16, 255}, {16, 1000}, {16, 4095}, {16, 40001}};

// One call adjusts a small image with adjust_pixel itself, a large one through
// a plan's tables; a plan always uses its tables. Both sizes, and a plan, here.
TEST(Library, EveryLayoutDepthAndSettingMatchesAdjustPixelInPlaceAndOut) {
    struct size_case {
        uint32_t width, height;
    };
    const size_case sizes[] = {{37, 4}, {2100, 4}}; // 148 pixels, and more than any direct call takes
    uint32_t seed = 1;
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
                        picture out = blank(l, d.bits, d.maxval, size.width, size.height, gap, flip);
                        ASSERT_EQ(hsvscale_adjust(&in.image, &out.image, &s), HSVSCALE_OK);
                        // The bytes between rows keep their fill, as in the reference.
                        EXPECT_TRUE(out.bytes == expected.bytes);
                        picture same = copy_of(in);
                        ASSERT_EQ(hsvscale_adjust(&same.image, &same.image, &s), HSVSCALE_OK);
                        EXPECT_TRUE(same.bytes == expected.bytes) << "in place";
                        if (size.width > 100)
                            continue;
                        hsvscale_plan *plan = nullptr;
                        ASSERT_EQ(hsvscale_plan_new(d.bits, d.maxval, &s, &plan), HSVSCALE_OK);
                        picture planned = blank(l, d.bits, d.maxval, size.width, size.height, gap, flip);
                        EXPECT_EQ(hsvscale_plan_adjust(plan, &in.image, &planned.image), HSVSCALE_OK);
                        hsvscale_plan_free(plan);
                        EXPECT_TRUE(planned.bytes == expected.bytes) << "through a plan";
                    }
}

TEST(Library, ZeroSettingsLeaveMaxval255SamplesAsTheyAre) {
    const hsvscale_settings none{0, 0, HSVSCALE_NORMALIZE_NONE, {0, 0}};
    for (const layout_case &l : layouts) {
        const picture in = random_picture(l, 8, 255, 64, 3, 0, false, 7);
        picture out = blank(l, 8, 255, 64, 3, 0, false);
        ASSERT_EQ(hsvscale_adjust(&in.image, &out.image, &none), HSVSCALE_OK) << l.name;
        EXPECT_EQ(out.bytes, in.bytes) << l.name;
    }
}

TEST(Library, ValueRangeIsTheLargestColourSampleInThousandthsRoundedUp) {
    uint32_t seed = 100;
    for (const layout_case &l : layouts)
        for (const depth_case &d : depths) {
            const picture pic = random_picture(l, d.bits, d.maxval, 9, 3, 3, true, ++seed);
            const value_range want = reference_range(l, pic.image, d.maxval != 0 ? d.maxval : (1u << d.bits) - 1);
            hsvscale_range got{9999, 9999};
            ASSERT_EQ(hsvscale_value_range(&pic.image, &got), HSVSCALE_OK) << l.name << ' ' << d.maxval;
            EXPECT_EQ(got.min, static_cast<uint32_t>(want.min)) << l.name << ' ' << d.maxval;
            EXPECT_EQ(got.max, static_cast<uint32_t>(want.max)) << l.name << ' ' << d.maxval;
        }
}

// One range applied to an image it does not cover: value below it is black,
// above it full, whatever the saturation does.
TEST(Library, ARangeNotCoveringTheImageClampsValue) {
    const layout_case &rgb = layouts[2];
    for (const depth_case d : {depth_case{8, 255}, depth_case{16, 60000}}) {
        picture pic = blank(rgb, d.bits, d.maxval, 3, 1, 0, false);
        const uint32_t samples[3][3] = {{d.maxval / 10, d.maxval / 20, 0}, // value 100: below
                                        {d.maxval / 2, d.maxval / 4, d.maxval / 8}, // 500: inside
                                        {d.maxval, d.maxval / 3, d.maxval / 5}};    // 1000: above
        for (uint32_t x = 0; x < 3; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                put(pic.image, 3, x, 0, c, samples[x][c]);
        const hsvscale_settings s{20, 0, HSVSCALE_NORMALIZE_RANGE, {300, 700}};
        const picture expected = reference(rgb, pic, s);
        ASSERT_EQ(hsvscale_adjust(&pic.image, &pic.image, &s), HSVSCALE_OK);
        EXPECT_EQ(pic.bytes, expected.bytes);
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(get(pic.image, 3, 0, 0, c), 0u) << "below the range is black";
        EXPECT_EQ(get(pic.image, 3, 2, 0, 0), d.maxval) << "above the range is full value";
    }
}

// A valid call, changed one way; what it must give.
struct refusal_case {
    const char *what;
    void (*change)(hsvscale_image &in, hsvscale_image &out, hsvscale_settings &s);
    int status;
};

void set_layout(hsvscale_image &im, int code) {
    std::memcpy(&im.layout, &code, sizeof code); // a value no enumerator has, as C code may store
}

const refusal_case refusals[] = {
    {"null input pixels", [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.pixels = nullptr; },
     HSVSCALE_EINVAL},
    {"null output pixels", [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.pixels = nullptr; },
     HSVSCALE_EINVAL},
    {"width 0", [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { in.width = out.width = 0; },
     HSVSCALE_EINVAL},
    {"height 0", [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { in.height = out.height = 0; },
     HSVSCALE_EINVAL},
    {"width 2^24 + 1",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         in.width = out.width = HSVSCALE_MAX_DIMENSION + 1;
     },
     HSVSCALE_EINVAL},
    {"height 2^24 + 1",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         in.height = out.height = HSVSCALE_MAX_DIMENSION + 1;
     },
     HSVSCALE_EINVAL},
    {"layout 8", [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { set_layout(in, 8); },
     HSVSCALE_ELAYOUT},
    {"layout -1", [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { set_layout(out, -1); },
     HSVSCALE_ELAYOUT},
    {"bits 12", [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { in.bits = out.bits = 12; },
     HSVSCALE_ELAYOUT},
    {"bits 0", [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.bits = 0; }, HSVSCALE_ELAYOUT},
    {"maxval 256 at 8 bits",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) { in.maxval = out.maxval = 256; },
     HSVSCALE_EINVAL},
    {"maxval 65536 at 16 bits",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         in.bits = out.bits = 16;
         in.maxval = out.maxval = 65536;
     },
     HSVSCALE_EINVAL},
    {"stride a byte short of a row",
     [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.stride = 4 * 3 - 1; }, HSVSCALE_EINVAL},
    {"negative stride a byte short",
     [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.stride = -(4 * 3 - 1); },
     HSVSCALE_EINVAL},
    {"stride beyond the address space",
     [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.stride = PTRDIFF_MAX; }, HSVSCALE_EINVAL},
    {"most negative stride",
     [](hsvscale_image &in, hsvscale_image &, hsvscale_settings &) { in.stride = PTRDIFF_MIN; }, HSVSCALE_EINVAL},
    {"normalize 3", [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) { s.normalize = 3; },
     HSVSCALE_EINVAL},
    {"normalize -1", [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) { s.normalize = -1; },
     HSVSCALE_EINVAL},
    {"range min above max",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) {
         s.normalize = HSVSCALE_NORMALIZE_RANGE;
         s.range = {501, 500};
     },
     HSVSCALE_EINVAL},
    {"range above 1000",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) {
         s.normalize = HSVSCALE_NORMALIZE_RANGE;
         s.range = {0, 1001};
     },
     HSVSCALE_EINVAL},
    {"range 1000..1000 is a flat range",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) {
         s.normalize = HSVSCALE_NORMALIZE_RANGE;
         s.range = {1000, 1000};
     },
     HSVSCALE_OK},
    {"a bad range is not looked at without NORMALIZE_RANGE",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) { s.range = {900, 5}; }, HSVSCALE_OK},
    {"changes far beyond 32 bits' percent saturate",
     [](hsvscale_image &, hsvscale_image &, hsvscale_settings &s) {
         s.saturation = INT32_MAX;
         s.value = INT32_MIN;
     },
     HSVSCALE_OK},
    {"output one column narrower",
     [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.width = 3; }, HSVSCALE_ELAYOUT},
    {"output one row shorter", [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.height = 2; },
     HSVSCALE_ELAYOUT},
    {"output in another layout",
     [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.layout = HSVSCALE_BGR; },
     HSVSCALE_ELAYOUT},
    {"output of another maxval",
     [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.maxval = 254; }, HSVSCALE_ELAYOUT},
    {"output maxval 0 is 255", [](hsvscale_image &, hsvscale_image &out, hsvscale_settings &) { out.maxval = 0; },
     HSVSCALE_OK},
    {"output overlapping the input by a pixel",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         out.pixels = static_cast<uint8_t *>(in.pixels) + 3;
     },
     HSVSCALE_EINVAL},
    {"output on the input with another stride",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         out.pixels = in.pixels;
         out.stride = 13;
     },
     HSVSCALE_EINVAL},
    {"output rows between the input's",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         in.height = out.height = 1 + 1; // rows 0 and 2 of the buffer, and rows 1 and 3
         in.stride = out.stride = 2 * 12;
         out.pixels = static_cast<uint8_t *>(in.pixels) + 12;
     },
     HSVSCALE_EINVAL},
    {"in place: output the same pixels and stride",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         out.pixels = in.pixels;
         in.stride = out.stride = 12;
     },
     HSVSCALE_OK},
    {"a colour sample above maxval",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         in.maxval = out.maxval = 200;
         static_cast<uint8_t *>(in.pixels)[2 * 12 + 3 + 1] = 201;
     },
     HSVSCALE_ESAMPLE},
    {"a sample above maxval, normalizing over the image",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &s) {
         in.maxval = out.maxval = 200;
         static_cast<uint8_t *>(in.pixels)[11] = 255;
         s.normalize = HSVSCALE_NORMALIZE_IMAGE;
     },
     HSVSCALE_ESAMPLE},
    {"alpha above maxval is copied, not looked at",
     [](hsvscale_image &in, hsvscale_image &out, hsvscale_settings &) {
         in.layout = out.layout = HSVSCALE_RGBA;
         in.width = out.width = 3; // 3 RGBA pixels fill a 12-byte row
         in.maxval = out.maxval = 200;
         static_cast<uint8_t *>(in.pixels)[3] = 255;
     },
     HSVSCALE_OK},
};

TEST(Library, RefusesEachBadArgumentWithItsStatusTouchingNothing) {
    for (const refusal_case &c : refusals) {
        // Room for four 4 x 3 RGB rows each; samples 0..200.
        std::vector<uint8_t> in_bytes(48), out_bytes(48, 0x5A);
        for (size_t i = 0; i < in_bytes.size(); ++i)
            in_bytes[i] = static_cast<uint8_t>(i * 37 % 201);
        hsvscale_image in{in_bytes.data(), 4, 3, 0, HSVSCALE_RGB, 8, 255};
        hsvscale_image out{out_bytes.data(), 4, 3, 0, HSVSCALE_RGB, 8, 255};
        hsvscale_settings s{10, -10, HSVSCALE_NORMALIZE_NONE, {0, 0}};
        c.change(in, out, s);
        const std::vector<uint8_t> in_before = in_bytes, out_before = out_bytes;
        EXPECT_EQ(hsvscale_adjust(&in, &out, &s), c.status) << c.what;
        if (c.status == HSVSCALE_EINVAL || c.status == HSVSCALE_ELAYOUT) {
            EXPECT_EQ(in_bytes, in_before) << c.what;
            EXPECT_EQ(out_bytes, out_before) << c.what;
        }
        // The same through a plan, where the settings and maxval are the plan's to refuse.
        char sentinel = 0;
        hsvscale_plan *plan = reinterpret_cast<hsvscale_plan *>(&sentinel); // a refused plan_new nulls it
        const int made = hsvscale_plan_new(in.bits, in.maxval, &s, &plan);
        if (made != HSVSCALE_OK) {
            EXPECT_EQ(made, c.status) << c.what;
            EXPECT_EQ(plan, nullptr) << c.what;
            continue;
        }
        in_bytes = in_before;
        out_bytes = out_before;
        EXPECT_EQ(hsvscale_plan_adjust(plan, &in, &out), c.status) << c.what << ", through a plan";
        hsvscale_plan_free(plan);
    }
}

TEST(Library, RefusesNullsAndImagesOfAnotherKindThanThePlans) {
    uint8_t pixel[3] = {1, 2, 3};
    hsvscale_image image{pixel, 1, 1, 0, HSVSCALE_RGB, 8, 0};
    const hsvscale_settings s{0, 0, HSVSCALE_NORMALIZE_NONE, {0, 0}};
    hsvscale_range range{};
    EXPECT_EQ(hsvscale_adjust(nullptr, &image, &s), HSVSCALE_EINVAL);
    EXPECT_EQ(hsvscale_adjust(&image, nullptr, &s), HSVSCALE_EINVAL);
    EXPECT_EQ(hsvscale_adjust(&image, &image, nullptr), HSVSCALE_EINVAL);
    EXPECT_EQ(hsvscale_value_range(nullptr, &range), HSVSCALE_EINVAL);
    EXPECT_EQ(hsvscale_value_range(&image, nullptr), HSVSCALE_EINVAL);
    image.maxval = 2;
    EXPECT_EQ(hsvscale_value_range(&image, &range), HSVSCALE_ESAMPLE);
    image.maxval = 0;

    hsvscale_plan *plan = nullptr;
    EXPECT_EQ(hsvscale_plan_new(8, 0, &s, nullptr), HSVSCALE_EINVAL);
    EXPECT_EQ(hsvscale_plan_new(8, 0, nullptr, &plan), HSVSCALE_EINVAL);
    EXPECT_EQ(hsvscale_plan_adjust(nullptr, &image, &image), HSVSCALE_EINVAL);
    ASSERT_EQ(hsvscale_plan_new(8, 254, &s, &plan), HSVSCALE_OK);
    EXPECT_EQ(hsvscale_plan_adjust(plan, &image, &image), HSVSCALE_ELAYOUT) << "maxval 255, the plan's 254";
    image.maxval = 254;
    EXPECT_EQ(hsvscale_plan_adjust(plan, &image, &image), HSVSCALE_OK);
    uint16_t wide[3] = {1, 2, 3};
    const hsvscale_image deep{wide, 1, 1, 0, HSVSCALE_RGB, 16, 254};
    EXPECT_EQ(hsvscale_plan_adjust(plan, &deep, &deep), HSVSCALE_ELAYOUT) << "16 bits, the plan's 8";
    hsvscale_plan_free(plan);
    hsvscale_plan_free(nullptr);
}

// Frames of changing ranges, sizes and layouts through one plan each equal
// one call per frame.
TEST(Library, APlanOverFramesGivesWhatEachFrameAloneGives) {
    for (const hsvscale_settings &s : settings_cases)
        for (const depth_case &d : {depth_case{8, 0}, depth_case{16, 1023}}) {
            hsvscale_plan *plan = nullptr;
            ASSERT_EQ(hsvscale_plan_new(d.bits, d.maxval, &s, &plan), HSVSCALE_OK);
            // Seeds repeat, so ranges come back after changing.
            const uint32_t seeds[] = {1, 2, 2, 1, 3, 1};
            for (size_t f = 0; f < std::size(seeds); ++f) {
                const layout_case &l = layouts[(f * 3) % std::size(layouts)];
                const picture in = random_picture(l, d.bits, d.maxval, 20 + seeds[f], 3, f % 2, f == 3, seeds[f]);
                picture alone = blank(l, d.bits, d.maxval, 20 + seeds[f], 3, f % 2, f == 3);
                picture planned = copy_of(alone);
                ASSERT_EQ(hsvscale_adjust(&in.image, &alone.image, &s), HSVSCALE_OK);
                ASSERT_EQ(hsvscale_plan_adjust(plan, &in.image, &planned.image), HSVSCALE_OK);
                EXPECT_EQ(alone.bytes, reference(l, in, s).bytes) << "frame " << f << " normalize " << s.normalize;
                EXPECT_EQ(planned.bytes, alone.bytes) << "frame " << f << " normalize " << s.normalize;
            }
            hsvscale_plan_free(plan);
        }
}

TEST(Library, TwoThreadsOverTheirOwnPlansGiveIdenticalBytes) {
    const layout_case &l = layouts[5];
    const picture in = random_picture(l, 8, 0, 300, 200, 0, false, 42);
    const hsvscale_settings s{35, -15, HSVSCALE_NORMALIZE_IMAGE, {0, 0}};
    picture once = blank(l, 8, 0, 300, 200, 0, false);
    ASSERT_EQ(hsvscale_adjust(&in.image, &once.image, &s), HSVSCALE_OK);
    picture outs[2] = {blank(l, 8, 0, 300, 200, 0, false), blank(l, 8, 0, 300, 200, 0, false)};
    int statuses[2] = {-1, -1};
    const auto work = [&](int t) {
        hsvscale_plan *plan = nullptr;
        statuses[t] = hsvscale_plan_new(8, 0, &s, &plan);
        for (int round = 0; round < 4 && statuses[t] == HSVSCALE_OK; ++round)
            statuses[t] = hsvscale_plan_adjust(plan, &in.image, &outs[t].image);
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

TEST(Library, NamesItsVersionAndEachStatusInOneLine) {
    EXPECT_STREQ(hsvscale_version(), (std::to_string(HSVSCALE_VERSION_MAJOR) + "." +
                                      std::to_string(HSVSCALE_VERSION_MINOR) + "." +
                                      std::to_string(HSVSCALE_VERSION_PATCH)).c_str());
    std::vector<std::string> texts;
    for (int status : {HSVSCALE_OK, HSVSCALE_EINVAL, HSVSCALE_ELAYOUT, HSVSCALE_ESAMPLE, HSVSCALE_ENOMEM}) {
        const std::string text = hsvscale_strerror(status);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_NE(text, "unknown status");
        for (const std::string &other : texts)
            EXPECT_NE(text, other);
        texts.push_back(text);
    }
    for (int status : {-1, 5, INT32_MAX})
        EXPECT_STREQ(hsvscale_strerror(status), "unknown status");
}

} // namespace
