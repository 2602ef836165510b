// The public C interface: every argument is checked before any memory is
// read, then rows go through the plan's row call (small images straight
// through adjust_pixel, cheaper than a plan's tables), so results are the
// program's. Nothing here throws (memory comes from malloc), prints or keeps state
// beyond the caller's plan.
#include "hsvscale.h"

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <type_traits>

#include "colour/adjust_plan.h"

using namespace hsvscale::colour;

namespace {

// A percentage given as a change is a change from this, as on the command line.
constexpr int64_t unchanged_percent = 100;
constexpr uint32_t value_full = static_cast<uint32_t>(thousandths_full);

// The version string made of the header's numbers, which must be the build's.
#define HSVSCALE_TEXT(x) #x
#define HSVSCALE_VERSION_TEXT(a, b, c) HSVSCALE_TEXT(a) "." HSVSCALE_TEXT(b) "." HSVSCALE_TEXT(c)
constexpr const char version_text[] =
    HSVSCALE_VERSION_TEXT(HSVSCALE_VERSION_MAJOR, HSVSCALE_VERSION_MINOR, HSVSCALE_VERSION_PATCH);

#ifdef HSVSCALE_PROJECT_VERSION
constexpr bool same_text(const char *a, const char *b) {
    return *a == *b && (*a == '\0' || same_text(a + 1, b + 1));
}
static_assert(same_text(version_text, HSVSCALE_PROJECT_VERSION), "hsvscale.h's version is not the project's");
#endif

// An image whose every field has been checked: its rows lie in [low, high).
struct checked_image {
    uint8_t *first;   // first sample of the first row
    ptrdiff_t stride; // bytes from one row to the next, never 0
    uint32_t width, height, bits, maxval;
    int layout;
    adjust_layout samples;
    uintptr_t low, high;
};

// The settings as the plan takes them: percentages, not changes.
struct checked_settings {
    int32_t saturation, value;
    int normalize;
    value_range range;
};

// The layout field as the integer the caller stored: read without assuming
// it is one of the enumerators.
int layout_code(const hsvscale_image &image) {
    std::underlying_type_t<hsvscale_layout> code;
    static_assert(sizeof code == sizeof image.layout, "layout field size");
    std::memcpy(&code, &image.layout, sizeof code);
    return static_cast<int>(code);
}

// The row call's description of a layout's samples; false for an unknown
// layout or bits.
bool samples_of(int layout, uint32_t bits, adjust_layout *samples) {
    struct place {
        int layout;
        uint8_t channels, red, green, blue;
    };
    // Grey layouts have no colour places: their first sample is grey.
    static const place places[] = {
        {HSVSCALE_GRAY, 1, 0, 0, 0}, {HSVSCALE_GRAYA, 2, 0, 0, 0}, {HSVSCALE_RGB, 3, 0, 1, 2},
        {HSVSCALE_BGR, 3, 2, 1, 0},  {HSVSCALE_RGBA, 4, 0, 1, 2},  {HSVSCALE_BGRA, 4, 2, 1, 0},
        {HSVSCALE_ARGB, 4, 1, 2, 3}, {HSVSCALE_ABGR, 4, 3, 2, 1},
    };
    if (bits != 8 && bits != 16)
        return false;
    for (const place &p : places)
        if (p.layout == layout) {
            // 16-bit samples in the host's order.
            *samples = {p.channels, p.red, p.green, p.blue, static_cast<uint8_t>(bits / 8),
                        __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__};
            return true;
        }
    return false;
}

// The maxval a field stands for (0: the largest of the bits), or 0 when it
// is above that.
uint32_t maxval_of(uint32_t maxval, uint32_t bits) {
    const uint32_t full = (uint32_t{1} << bits) - 1;
    return maxval == 0 ? full : maxval <= full ? maxval : 0;
}

int check_image(const hsvscale_image *image, checked_image *out) {
    if (image == nullptr || image->pixels == nullptr)
        return HSVSCALE_EINVAL;
    const int layout = layout_code(*image);
    adjust_layout samples{};
    if (!samples_of(layout, image->bits, &samples))
        return HSVSCALE_ELAYOUT;
    const uint32_t width = image->width, height = image->height;
    if (width < 1 || width > HSVSCALE_MAX_DIMENSION || height < 1 || height > HSVSCALE_MAX_DIMENSION)
        return HSVSCALE_EINVAL;
    const uint32_t maxval = maxval_of(image->maxval, image->bits);
    if (maxval == 0)
        return HSVSCALE_EINVAL;
    // At most 2^24 pixels of 8 bytes: no overflow.
    const size_t row_bytes = size_t{width} * adjust_pixel_bytes(samples);
    // One row's stride is never used, so any is taken (views of one row
    // often carry a meaningless one).
    ptrdiff_t stride = image->stride;
    if (stride == 0 || height == 1)
        stride = static_cast<ptrdiff_t>(row_bytes);
    const size_t step = stride < 0 ? size_t{0} - static_cast<size_t>(stride) : static_cast<size_t>(stride);
    if (step < row_bytes)
        return HSVSCALE_EINVAL;
    // The rows' extent must be addressable: no product or sum below wraps.
    const size_t rows_after = height - size_t{1};
    constexpr auto address_limit = static_cast<size_t>(PTRDIFF_MAX);
    if (rows_after > 0 && step > (address_limit - row_bytes) / rows_after)
        return HSVSCALE_EINVAL;
    const size_t extent = step * rows_after;
    const auto base = reinterpret_cast<uintptr_t>(image->pixels);
    uintptr_t low = base, high = 0;
    if (stride > 0) {
        if (base > UINTPTR_MAX - extent - row_bytes)
            return HSVSCALE_EINVAL;
        high = base + extent + row_bytes;
    } else {
        if (base < extent || base > UINTPTR_MAX - row_bytes)
            return HSVSCALE_EINVAL;
        low = base - extent;
        high = base + row_bytes;
    }
    *out = {static_cast<uint8_t *>(image->pixels), stride, width, height, image->bits, maxval, layout, samples,
            low, high};
    return HSVSCALE_OK;
}

int32_t percent_of(int32_t change) {
    const int64_t percent = int64_t{change} + unchanged_percent;
    return percent < 0 ? 0 : percent > INT32_MAX ? INT32_MAX : static_cast<int32_t>(percent);
}

int check_settings(const hsvscale_settings *settings, checked_settings *out) {
    if (settings == nullptr)
        return HSVSCALE_EINVAL;
    const int normalize = settings->normalize;
    if (normalize != HSVSCALE_NORMALIZE_NONE && normalize != HSVSCALE_NORMALIZE_IMAGE &&
        normalize != HSVSCALE_NORMALIZE_RANGE)
        return HSVSCALE_EINVAL;
    const hsvscale_range range = settings->range;
    if (normalize == HSVSCALE_NORMALIZE_RANGE && (range.min > range.max || range.max > value_full))
        return HSVSCALE_EINVAL;
    value_range given{};
    if (normalize == HSVSCALE_NORMALIZE_RANGE)
        given = {static_cast<int32_t>(range.min), static_cast<int32_t>(range.max)};
    *out = {percent_of(settings->saturation), percent_of(settings->value), normalize, given};
    return HSVSCALE_OK;
}

uint8_t *row_at(const checked_image &image, uint32_t y) {
    return image.first + static_cast<ptrdiff_t>(y) * image.stride;
}

bool same_kind(const checked_image &a, const checked_image &b) {
    return a.width == b.width && a.height == b.height && a.layout == b.layout && a.bits == b.bits &&
           a.maxval == b.maxval;
}

// Output and input are one image (in place), or their rows' spans are apart.
int check_pair(const checked_image &in, const checked_image &out) {
    if (!same_kind(in, out))
        return HSVSCALE_ELAYOUT;
    const bool in_place = in.first == out.first && in.stride == out.stride;
    if (!in_place && in.low < out.high && out.low < in.high)
        return HSVSCALE_EINVAL;
    return HSVSCALE_OK;
}

// The image's value range; a colour or grey sample above maxval is refused.
int range_of(const checked_image &image, value_range *range) {
    uint32_t lowest = image.maxval, highest = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        adjust_largest_sample_extremes(image.samples, row_at(image, y), image.width, &lowest, &highest);
    if (highest > image.maxval)
        return HSVSCALE_ESAMPLE;
    *range = adjust_range_of(lowest, highest, image.maxval);
    return HSVSCALE_OK;
}

} // namespace

// A plan: settings checked once, and the row call's plan for the range it
// was made with (for NORMALIZE_IMAGE, the last image's; null before the first).
struct hsvscale_plan {
    uint32_t bits, maxval;
    checked_settings settings;
    adjust_plan *rows;
    value_range planned;
};

namespace {

int make_rows(hsvscale_plan &plan, const value_range *range) {
    adjust_plan_free(plan.rows);
    adjust_refusal why = adjust_refusal::none;
    plan.rows = adjust_plan_make(plan.maxval, plan.settings.saturation, plan.settings.value, range,
                                 adjust_path_best(), &why);
    if (plan.rows != nullptr) {
        plan.planned = range != nullptr ? *range : value_range{};
        return HSVSCALE_OK;
    }
    // Everything else was checked already.
    return why == adjust_refusal::no_memory ? HSVSCALE_ENOMEM : HSVSCALE_EINVAL;
}

// For settings that do not look at the image: the one row plan they need.
int make_fixed_rows(hsvscale_plan &plan) {
    if (plan.settings.normalize == HSVSCALE_NORMALIZE_IMAGE)
        return HSVSCALE_OK;
    const bool ranged = plan.settings.normalize == HSVSCALE_NORMALIZE_RANGE;
    return make_rows(plan, ranged ? &plan.settings.range : nullptr);
}

int adjust_checked(hsvscale_plan &plan, const checked_image &in, const checked_image &out) {
    if (plan.settings.normalize == HSVSCALE_NORMALIZE_IMAGE) {
        value_range range{};
        const int status = range_of(in, &range);
        if (status != HSVSCALE_OK)
            return status;
        // Frames of a video mostly share a range: their tables are kept.
        if (plan.rows == nullptr || range.min != plan.planned.min || range.max != plan.planned.max) {
            const int made = make_rows(plan, &range);
            if (made != HSVSCALE_OK)
                return made;
        }
    }
    for (uint32_t y = 0; y < in.height; ++y)
        if (adjust_plan_row(plan.rows, in.samples, row_at(in, y), row_at(out, y), in.width) < in.width)
            return HSVSCALE_ESAMPLE;
    return HSVSCALE_OK;
}

// Up to this many pixels, one call is faster through adjust_pixel itself
// than through a plan, whose tables take about as long to make as adjust_pixel
// over 2000 pixels at 8 bits and 12000 at 16 (measured here).
uint64_t direct_pixel_limit(uint32_t bits) {
    return bits == 8 ? 2048 : 8192;
}

uint32_t load(const uint8_t *p, size_t bytes) {
    if (bytes == 1)
        return *p;
    uint16_t word;
    std::memcpy(&word, p, 2);
    return word;
}

void store(uint8_t *p, size_t bytes, uint32_t s) {
    if (bytes == 1) {
        *p = static_cast<uint8_t>(s);
        return;
    }
    const auto word = static_cast<uint16_t>(s);
    std::memcpy(p, &word, 2);
}

// adjust_pixel over every pixel, in place on `out` once the input's rows are there.
int adjust_direct(const checked_settings &settings, const checked_image &in, const checked_image &out) {
    value_range range = settings.range;
    if (settings.normalize == HSVSCALE_NORMALIZE_IMAGE) {
        const int status = range_of(in, &range);
        if (status != HSVSCALE_OK)
            return status;
    }
    const value_range *stretch = settings.normalize != HSVSCALE_NORMALIZE_NONE ? &range : nullptr;
    const adjust_layout &l = in.samples;
    const size_t bytes = l.bytes, pixel = adjust_pixel_bytes(l), row = size_t{in.width} * pixel;
    const size_t r_at = l.red * bytes, g_at = l.green * bytes, b_at = l.blue * bytes;
    const bool grey = l.channels < 3;
    for (uint32_t y = 0; y < in.height; ++y)
        if (adjust_first_above(l, row_at(in, y), in.width, in.maxval) < in.width)
            return HSVSCALE_ESAMPLE;
    for (uint32_t y = 0; y < in.height; ++y) {
        uint8_t *p = row_at(out, y);
        if (out.first != in.first)
            std::memcpy(p, row_at(in, y), row);
        for (uint8_t *end = p + row; p != end; p += pixel) {
            uint32_t r = load(p + r_at, bytes), g = load(p + g_at, bytes), b = load(p + b_at, bytes);
            adjust_pixel(r, g, b, in.maxval, settings.saturation, settings.value, stretch);
            store(p + r_at, bytes, r);
            if (!grey) {
                store(p + g_at, bytes, g);
                store(p + b_at, bytes, b);
            }
        }
    }
    return HSVSCALE_OK;
}

int check_images(const hsvscale_image *input, const hsvscale_image *output, checked_image *in,
                 checked_image *out) {
    int status = check_image(input, in);
    if (status == HSVSCALE_OK)
        status = check_image(output, out);
    if (status == HSVSCALE_OK)
        status = check_pair(*in, *out);
    return status;
}

} // namespace

extern "C" {

const char *hsvscale_version(void) {
    return version_text;
}

const char *hsvscale_strerror(int status) {
    switch (status) {
    case HSVSCALE_OK:
        return "success";
    case HSVSCALE_EINVAL:
        return "invalid argument: a null pointer, a size, stride, maxval or setting out of range, or overlapping "
               "images";
    case HSVSCALE_ELAYOUT:
        return "unknown layout or bits, or images that differ in size, layout, bits or maxval";
    case HSVSCALE_ESAMPLE:
        return "a sample is above maxval";
    case HSVSCALE_ENOMEM:
        return "out of memory";
    default:
        return "unknown status";
    }
}

int hsvscale_value_range(const hsvscale_image *image, hsvscale_range *range) {
    checked_image checked{};
    const int status = check_image(image, &checked);
    if (status != HSVSCALE_OK)
        return status;
    if (range == nullptr)
        return HSVSCALE_EINVAL;
    value_range found{};
    const int ranged = range_of(checked, &found);
    if (ranged == HSVSCALE_OK)
        *range = {static_cast<uint32_t>(found.min), static_cast<uint32_t>(found.max)};
    return ranged;
}

int hsvscale_adjust(const hsvscale_image *input, const hsvscale_image *output, const hsvscale_settings *settings) {
    checked_image in{}, out{};
    int status = check_images(input, output, &in, &out);
    hsvscale_plan plan{in.bits, in.maxval, {}, nullptr, {}};
    if (status == HSVSCALE_OK)
        status = check_settings(settings, &plan.settings);
    if (status == HSVSCALE_OK && uint64_t{in.width} * in.height <= direct_pixel_limit(in.bits))
        return adjust_direct(plan.settings, in, out);
    if (status == HSVSCALE_OK)
        status = make_fixed_rows(plan);
    if (status == HSVSCALE_OK)
        status = adjust_checked(plan, in, out);
    adjust_plan_free(plan.rows);
    return status;
}

int hsvscale_plan_new(uint32_t bits, uint32_t maxval, const hsvscale_settings *settings, hsvscale_plan **plan) {
    if (plan == nullptr)
        return HSVSCALE_EINVAL;
    *plan = nullptr;
    adjust_layout samples{};
    if (!samples_of(HSVSCALE_GRAY, bits, &samples))
        return HSVSCALE_ELAYOUT;
    const uint32_t checked_maxval = maxval_of(maxval, bits);
    if (checked_maxval == 0)
        return HSVSCALE_EINVAL;
    checked_settings checked{};
    const int status = check_settings(settings, &checked);
    if (status != HSVSCALE_OK)
        return status;
    // malloc, not new: the static library then needs no C++ run-time library.
    auto *made = static_cast<hsvscale_plan *>(std::malloc(sizeof(hsvscale_plan)));
    if (made == nullptr)
        return HSVSCALE_ENOMEM;
    *made = {bits, checked_maxval, checked, nullptr, {}};
    const int rows = make_fixed_rows(*made);
    if (rows != HSVSCALE_OK) {
        hsvscale_plan_free(made);
        return rows;
    }
    *plan = made;
    return HSVSCALE_OK;
}

int hsvscale_plan_adjust(hsvscale_plan *plan, const hsvscale_image *input, const hsvscale_image *output) {
    if (plan == nullptr)
        return HSVSCALE_EINVAL;
    checked_image in{}, out{};
    const int status = check_images(input, output, &in, &out);
    if (status != HSVSCALE_OK)
        return status;
    if (in.bits != plan->bits || in.maxval != plan->maxval)
        return HSVSCALE_ELAYOUT;
    return adjust_checked(*plan, in, out);
}

void hsvscale_plan_free(hsvscale_plan *plan) {
    if (plan == nullptr)
        return;
    adjust_plan_free(plan->rows);
    std::free(plan);
}

} // extern "C"
