// The public C interface: every argument is checked before any memory is
// read, then rows go through the plan's row call (small images straight
// through adjust_pixel, cheaper than a plan's tables), so results are the
// program's. Nothing here throws (memory comes from malloc), prints or keeps
// state beyond the caller's plan.
#include "hsvscale.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "colour/adjust_plan.h"
#include "colour/kernels/samples.h"
#include "lib/pages.h"
#include "lib/pool.h"
#include "lib/settings.h"
#include "lib/threads.h"

using namespace hsvscale::colour;
using hsvscale::lib::checked_settings;
using hsvscale::lib::plan_threads;

namespace {

// Names the caller's environment may give a path by, as the program honours it.
constexpr const char path_variable[] = "HSVSCALE_SIMD";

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

// ---- The structs' sizes: what each version's callers pass ----
//
// A caller's struct is read as far as its size field says, and fields past
// it keep the defaults of its init function. A size up to this library's
// own must end where a released version's struct or one of its fields ends:
// anything else would read part of a field. A larger struct (a newer
// header) is taken when every byte past this library's size is zero, since
// a zero in a new field means the behaviour before it; else it is refused
// rather than half understood. Padding is never read: a struct copied by
// value need not keep it, and a newer field never goes there.
struct struct_sizes {
    bool (*known)(uint32_t size); // a released version's size, or the end of one of its fields
    uint32_t fields_end;          // the end of this library's last field
    uint32_t own;                 // this library's sizeof
};

constexpr uint32_t image_fields_end = offsetof(hsvscale_image, stride) + sizeof(ptrdiff_t);
constexpr uint32_t report_fields_end = offsetof(hsvscale_report, sample) + sizeof(uint32_t);

constexpr struct_sizes image_layout{[](uint32_t size) { return size == sizeof(hsvscale_image); }, image_fields_end,
                                    sizeof(hsvscale_image)};
// The settings' versions come from their table (lib/settings.h).
constexpr struct_sizes settings_layout{hsvscale::lib::settings_size_known, hsvscale::lib::settings_fields_end,
                                       sizeof(hsvscale_settings)};
constexpr struct_sizes report_layout{[](uint32_t size) { return size == sizeof(hsvscale_report); },
                                     report_fields_end, sizeof(hsvscale_report)};

bool size_accepted(const void *given, uint32_t size, const struct_sizes &sizes) {
    if (sizes.known(size))
        return true;
    if (size <= sizes.own)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(given);
    for (uint32_t i = sizes.own; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// The caller's struct of `size` bytes (its own sizeof) set to the defaults
// this library knows, zero beyond them; a size that cannot hold the size
// field itself is left alone.
template <typename T> void init_sized(T *given, size_t size, T defaults) {
    if (given == nullptr || size < sizeof given->size || size > UINT32_MAX)
        return;
    defaults.size = static_cast<uint32_t>(size);
    std::memset(static_cast<void *>(given), 0, size);
    std::memcpy(static_cast<void *>(given), &defaults, size < sizeof(T) ? size : sizeof(T));
}

// The caller's struct over `out`, which holds the defaults: false for a size
// refused above.
template <typename T> bool read_sized(const T *given, const struct_sizes &sizes, T *out) {
    const uint32_t size = given->size;
    if (!size_accepted(given, size, sizes))
        return false;
    std::memcpy(static_cast<void *>(out), given, size < sizes.fields_end ? size : sizes.fields_end);
    out->size = sizeof(T);
    return true;
}

// ---- Layouts ----

struct layout_places {
    uint8_t channels;
    int8_t red, green, blue, alpha, grey;
    const char *name;
};

// Indexed by hsvscale_layout; -1 where a layout has no such sample.
constexpr layout_places layouts[] = {
    {1, -1, -1, -1, -1, 0, "GRAY"}, {2, -1, -1, -1, 1, 0, "GRAYA"}, {3, 0, 1, 2, -1, -1, "RGB"},
    {3, 2, 1, 0, -1, -1, "BGR"},    {4, 0, 1, 2, 3, -1, "RGBA"},    {4, 2, 1, 0, 3, -1, "BGRA"},
    {4, 1, 2, 3, 0, -1, "ARGB"},    {4, 3, 2, 1, 0, -1, "ABGR"},
};
constexpr uint32_t layout_count = sizeof layouts / sizeof layouts[0];

const layout_places *layout_entry(uint32_t layout) {
    return layout < layout_count ? &layouts[layout] : nullptr;
}

constexpr bool host_is_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The row call's description of an image's samples; false for an unknown
// layout, bits or byte order.
bool samples_of(uint32_t layout, uint32_t bits, uint32_t byte_order, adjust_layout *samples) {
    const layout_places *p = layout_entry(layout);
    if (p == nullptr || (bits != 8 && bits != 16) ||
        (byte_order != HSVSCALE_HOST_ORDER && byte_order != HSVSCALE_BIG_ENDIAN))
        return false;
    // Grey layouts have no colour places: the row call takes their first sample as grey.
    const bool colour = p->channels >= 3;
    *samples = {p->channels,
                static_cast<uint8_t>(colour ? p->red : 0),
                static_cast<uint8_t>(colour ? p->green : 0),
                static_cast<uint8_t>(colour ? p->blue : 0),
                static_cast<uint8_t>(bits / 8),
                byte_order == HSVSCALE_BIG_ENDIAN || host_is_big_endian};
    return true;
}

// The maxval a field stands for (0: the largest of the bits), or 0 when it
// is above that.
uint32_t maxval_of(uint32_t maxval, uint32_t bits) {
    const uint32_t full = (uint32_t{1} << bits) - 1;
    return maxval == 0 ? full : maxval <= full ? maxval : 0;
}

// ---- Checked arguments ----

// An image whose every field has been checked: its rows lie in [low, high).
struct checked_image {
    uint8_t *first;   // first sample of the first row
    ptrdiff_t stride; // bytes from one row to the next, never 0
    uint32_t width, height, bits, maxval, layout, byte_order;
    adjust_layout samples;
    uintptr_t low, high;
};

int check_image(const hsvscale_image *given, checked_image *out) {
    if (given == nullptr)
        return HSVSCALE_ENULL;
    // Every field is 2.0's and so the caller's: no defaults to lay under
    // them (read once a row by the program, so kept cheap).
    static_assert(image_fields_end == sizeof(hsvscale_image),
                  "a field added to images since 2.0 needs its default laid under the caller's fields");
    hsvscale_image image;
    if (!read_sized(given, image_layout, &image))
        return HSVSCALE_ESTRUCT;
    if (image.pixels == nullptr)
        return HSVSCALE_ENULL;
    adjust_layout samples{};
    if (!samples_of(image.layout, image.bits, image.byte_order, &samples))
        return HSVSCALE_ELAYOUT;
    const uint32_t width = image.width, height = image.height;
    if (width < 1 || width > HSVSCALE_MAX_DIMENSION || height < 1 || height > HSVSCALE_MAX_DIMENSION)
        return HSVSCALE_ESIZE;
    const uint32_t maxval = maxval_of(image.maxval, image.bits);
    if (maxval == 0)
        return HSVSCALE_EMAXVAL;
    // At most 2^24 pixels of 8 bytes: no overflow.
    const size_t row_bytes = size_t{width} * adjust_pixel_bytes(samples);
    // One row's stride is never used, so any is taken (views of one row
    // often carry a meaningless one).
    ptrdiff_t stride = image.stride;
    if (stride == 0 || height == 1)
        stride = static_cast<ptrdiff_t>(row_bytes);
    const size_t step = stride < 0 ? size_t{0} - static_cast<size_t>(stride) : static_cast<size_t>(stride);
    if (step < row_bytes)
        return HSVSCALE_ESTRIDE;
    // The rows' extent must be addressable: no product or sum below wraps.
    const size_t rows_after = height - size_t{1};
    constexpr auto address_limit = static_cast<size_t>(PTRDIFF_MAX);
    if (rows_after > 0 && step > (address_limit - row_bytes) / rows_after)
        return HSVSCALE_ESTRIDE;
    const size_t extent = step * rows_after;
    const auto base = reinterpret_cast<uintptr_t>(image.pixels);
    uintptr_t low = base, high = 0;
    if (stride > 0) {
        if (base > UINTPTR_MAX - extent - row_bytes)
            return HSVSCALE_ESTRIDE;
        high = base + extent + row_bytes;
    } else {
        if (base < extent || base > UINTPTR_MAX - row_bytes)
            return HSVSCALE_ESTRIDE;
        low = base - extent;
        high = base + row_bytes;
    }
    *out = {static_cast<uint8_t *>(image.pixels),
            stride,
            width,
            height,
            image.bits,
            maxval,
            image.layout,
            image.byte_order,
            samples,
            low,
            high};
    return HSVSCALE_OK;
}

// A path name, or the environment's, or the best (not forced: the plan may
// measure its ways).
int path_of(const char *name, adjust_path *path, bool *forced) {
    if (name == nullptr || *name == '\0')
        name = std::getenv(path_variable);
    if (forced != nullptr)
        *forced = name != nullptr && *name != '\0';
    if (name == nullptr || *name == '\0') {
        *path = adjust_path_best();
        return HSVSCALE_OK;
    }
    const adjust_path_choice choice = adjust_path_named(name);
    if (!choice.known)
        return HSVSCALE_ENOPATH;
    if (!choice.available)
        return HSVSCALE_EUNAVAILABLE;
    *path = choice.path;
    return HSVSCALE_OK;
}

// The caller's settings as this library reads them, defaults under them.
int read_settings(const hsvscale_settings *given, hsvscale_settings *out) {
    if (given == nullptr)
        return HSVSCALE_ENULL;
    *out = hsvscale::lib::settings_defaults();
    return read_sized(given, settings_layout, out) ? HSVSCALE_OK : HSVSCALE_ESTRUCT;
}

int check_settings(const hsvscale_settings *given, checked_settings *out) {
    hsvscale_settings settings;
    const int status = read_settings(given, &settings);
    return status != HSVSCALE_OK ? status : hsvscale::lib::check_fields(settings, path_of, out);
}

uint8_t *row_at(const checked_image &image, uint32_t y) {
    return image.first + static_cast<ptrdiff_t>(y) * image.stride;
}

bool same_kind(const checked_image &a, const checked_image &b) {
    return a.width == b.width && a.height == b.height && a.layout == b.layout && a.bits == b.bits &&
           a.maxval == b.maxval && a.byte_order == b.byte_order;
}

// Output and input are one image (in place), or their rows' spans are apart.
int check_pair(const checked_image &in, const checked_image &out) {
    if (!same_kind(in, out))
        return HSVSCALE_EMISMATCH;
    const bool in_place = in.first == out.first && in.stride == out.stride;
    if (!in_place && in.low < out.high && out.low < in.high)
        return HSVSCALE_EOVERLAP;
    return HSVSCALE_OK;
}

int check_images(const hsvscale_image *input, const hsvscale_image *output, checked_image *in,
                 checked_image *out) {
    int status = check_image(input, in);
    if (status == HSVSCALE_OK && output == input)
        *out = *in; // in place: one description, checked once
    else if (status == HSVSCALE_OK)
        status = check_image(output, out);
    if (status == HSVSCALE_OK)
        status = check_pair(*in, *out);
    return status;
}

// ---- Reports ----

// Where a refused sample lies: the first colour or grey sample above maxval
// in the pixel the row call stopped at.
struct refused_sample {
    uint32_t row, column, channel, sample;
};

refused_sample refusal_at(const checked_image &image, uint32_t y, uint32_t x) {
    const adjust_layout &l = image.samples;
    const uint8_t *pixel = row_at(image, y) + size_t{x} * adjust_pixel_bytes(l);
    const uint8_t colour_places[] = {l.red, l.green, l.blue};
    const uint8_t grey_place[] = {0};
    const bool grey = l.channels < 3;
    const uint8_t *places = grey ? grey_place : colour_places;
    const size_t count = grey ? 1 : 3;
    // The lowest place in memory first, as a reader meets them.
    refused_sample found{y, x, 0, 0};
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t s =
            with_samples(l, [&](auto io) { return decltype(io)::load(pixel + size_t{places[i]} * l.bytes); });
        if (s > image.maxval && (!any || places[i] < found.channel)) {
            found.channel = places[i];
            found.sample = s;
            any = true;
        }
    }
    return found;
}

// Fills the caller's report; one whose size this library does not know is
// left alone. (Once a row in the program, so no more than the stores.)
void fill_report(hsvscale_report *report, int status, const refused_sample *refused) {
    // A newer caller's report is filled as far as this library knows it;
    // its later fields keep the zeros of its init.
    static_assert(report_fields_end == sizeof(hsvscale_report),
                  "a field added to reports since 2.0 must be written only within the caller's size");
    if (report == nullptr || report->size < sizeof(hsvscale_report))
        return;
    report->status = status;
    const refused_sample none{0, 0, 0, 0};
    const refused_sample &place = refused != nullptr ? *refused : none;
    report->row = place.row;
    report->column = place.column;
    report->channel = place.channel;
    report->sample = place.sample;
}

int finish(hsvscale_report *report, int status, const refused_sample *refused = nullptr) {
    fill_report(report, status, refused);
    return status;
}

// Whether the image holds a colour or grey sample above maxval, and where
// the first is.
bool find_refusal(const checked_image &image, refused_sample *refused) {
    for (uint32_t y = 0; y < image.height; ++y) {
        const size_t x = adjust_first_above(image.samples, row_at(image, y), image.width, image.maxval);
        if (x < image.width) {
            *refused = refusal_at(image, y, static_cast<uint32_t>(x));
            return true;
        }
    }
    return false;
}

// The image's value range, in millionths when fine; a colour or grey sample
// above maxval is refused.
int range_of(const checked_image &image, bool fine, value_range *range, refused_sample *refused) {
    uint32_t lowest = image.maxval, highest = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        adjust_largest_sample_extremes(image.samples, row_at(image, y), image.width, &lowest, &highest);
    if (highest > image.maxval) {
        // Only on failure: the extremes do not say where.
        find_refusal(image, refused);
        return HSVSCALE_ESAMPLE;
    }
    // The conversion never decreases: the extremes' values are the range.
    *range = fine ? value_range{static_cast<int32_t>(to_unit<millionths_unit>(lowest, image.maxval)),
                                static_cast<int32_t>(to_unit<millionths_unit>(highest, image.maxval))}
                  : adjust_range_of(lowest, highest, image.maxval);
    return HSVSCALE_OK;
}

} // namespace

// A plan: settings checked once, and the row call's plan for the range it
// was made with (for NORMALIZE_IMAGE, the last image's; null before the first).
struct hsvscale_plan {
    uint32_t bits, maxval;
    checked_settings settings;
    adjust_plan *rows; // the caller's thread's
    value_range planned;
    plan_threads threads; // the others', with their own row plans
    // Colour pixels adjusted, and whether the row plan's memo is made (see
    // lib/pages.h): counted until it is.
    uint64_t colour_pixels;
    bool memo_made;
};

namespace {

// Plans a set keeps when the caller leaves the number to it: enough for a
// stream that alternates a few maxvals (8-bit frames among 16-bit ones).
constexpr uint32_t default_kept_plans = 4;

struct kept_slot {
    hsvscale_plan *plan; // null: a free slot
    uint64_t last_used;  // the set's count of uses, when this one last served
};

} // namespace

struct hsvscale_plans {
    uint32_t room;
    uint64_t uses;
    kept_slot slots[HSVSCALE_MAX_KEPT_PLANS];
};

namespace {

#if defined(CLOCK_MONOTONIC) && !defined(__wasi__)
// Nanoseconds of a steady clock, for the plan to time its kernels with.
uint64_t steady_nanoseconds(void *) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
constexpr adjust_clock steady_clock{steady_nanoseconds, nullptr};
#else
// WebAssembly has no clock without an import: plans there keep their first way.
constexpr adjust_clock steady_clock{nullptr, nullptr};
#endif

// The checked hue (a turn in thousandths of a degree) in the unit of the
// settings' arithmetic.
int32_t hue_rotation_in_unit(const checked_settings &settings) {
    return settings.fine ? hue_rotation_of_degrees<millionths_unit>(settings.hue / thousandths_unit::full)
                         : settings.hue;
}

int make_rows(hsvscale_plan &plan, const value_range *range) {
    adjust_refusal why = adjust_refusal::none;
    const adjust_parameters parameters{plan.maxval, plan.settings.saturation, plan.settings.value, range,
                                       hue_rotation_in_unit(plan.settings), plan.settings.fine};
    // A named path runs as named; otherwise the plan measures its ways on
    // its own rows once it has met enough of them, and tables made again for
    // a new range keep the way the old ones settled on.
    adjust_plan *made = plan.rows != nullptr  ? adjust_plan_make_like(parameters, *plan.rows, &why)
                        : plan.settings.path.forced ? adjust_plan_make(parameters, plan.settings.path.path, &why)
                        : plan.threads.wanted > 1
                            ? adjust_plan_make(parameters, hsvscale::lib::threads_clock(plan.threads), &why)
                            : adjust_plan_make(parameters, steady_clock, &why);
    // Without new tables the plan keeps the ones it has, and what it says
    // of them: a later image of the same range tries again.
    if (made == nullptr)
        return why == adjust_refusal::no_memory ? HSVSCALE_ENOMEM : HSVSCALE_EUNAVAILABLE; // all else was checked
    adjust_plan_free(plan.rows);
    plan.rows = made;
    plan.memo_made = false;
    // The other threads' row plans are made again like the new one.
    hsvscale::lib::threads_forget_rows(plan.threads);
    plan.planned = range != nullptr ? *range : value_range{};
    return HSVSCALE_OK;
}

// For settings that do not look at the image: the one row plan they need.
int make_fixed_rows(hsvscale_plan &plan) {
    if (plan.settings.normalize == HSVSCALE_NORMALIZE_IMAGE)
        return HSVSCALE_OK;
    const bool ranged = plan.settings.normalize == HSVSCALE_NORMALIZE_RANGE;
    return make_rows(plan, ranged ? &plan.settings.range : nullptr);
}

int adjust_checked(hsvscale_plan &plan, const checked_image &in, const checked_image &out,
                   hsvscale_report *report) {
    if (plan.settings.normalize == HSVSCALE_NORMALIZE_IMAGE) {
        value_range range{};
        refused_sample refused{};
        const int status = range_of(in, plan.settings.fine, &range, &refused);
        if (status != HSVSCALE_OK)
            return finish(report, status, &refused);
        // Frames of a video mostly share a range: their tables are kept.
        if (plan.rows == nullptr || range.min != plan.planned.min || range.max != plan.planned.max) {
            const int made = make_rows(plan, &range);
            if (made != HSVSCALE_OK)
                return finish(report, made);
        }
    }
    if (!plan.memo_made && in.samples.channels >= 3) {
        plan.colour_pixels += uint64_t{in.width} * in.height;
        if (plan.colour_pixels >= hsvscale::lib::memo_pages_after_pixels) {
            hsvscale::lib::make_memo_pages(*plan.rows);
            plan.memo_made = true;
        }
    }
    if (plan.threads.wanted > 1) {
        const hsvscale::lib::image_rows rows{in.first, out.first, in.stride, out.stride, in.width, in.height,
                                             in.samples};
        const value_range *range = plan.settings.normalize != HSVSCALE_NORMALIZE_NONE ? &plan.planned : nullptr;
        const adjust_parameters parameters{plan.maxval, plan.settings.saturation, plan.settings.value, range,
                                           hue_rotation_in_unit(plan.settings), plan.settings.fine};
        hsvscale::lib::refused_pixel at{};
        if (hsvscale::lib::threads_adjust(plan.threads, *plan.rows, parameters, plan.settings.path.forced, rows,
                                          &at))
            return finish(report, HSVSCALE_OK);
        // The row call wrote nothing of the refused pixel's part: the input still holds it.
        const refused_sample refused = refusal_at(in, at.row, at.column);
        return finish(report, HSVSCALE_ESAMPLE, &refused);
    }
    for (uint32_t y = 0; y < in.height; ++y) {
        const size_t done = adjust_plan_row(plan.rows, in.samples, row_at(in, y), row_at(out, y), in.width);
        if (done < in.width) {
            // The row call wrote nothing of this row: the input still holds it.
            const refused_sample refused = refusal_at(in, y, static_cast<uint32_t>(done));
            return finish(report, HSVSCALE_ESAMPLE, &refused);
        }
    }
    return finish(report, HSVSCALE_OK);
}

// Up to this many pixels, one call is faster through adjust_pixel itself
// than through a plan, whose tables take about as long to make as
// adjust_pixel over this many pixels (docs/performance.md).
uint64_t direct_pixel_limit(uint32_t bits) {
    return bits == 8 ? 2048 : 8192;
}

// adjust_pixel over every pixel of `in` into `out`. Each output pixel is
// made whole in a local copy (alpha as it is) and stored once, so memory
// that is not the input's only ever holds results.
template <typename Unit, typename IO>
void adjust_direct_rows(const checked_settings &settings, const value_range *stretch, const checked_image &in,
                        const checked_image &out) {
    const adjust_layout &l = in.samples;
    const colour_places at = places_of(l);
    const bool grey = l.channels < 3;
    const int32_t rotation = hue_rotation_in_unit(settings);
    for (uint32_t y = 0; y < in.height; ++y) {
        const uint8_t *from = row_at(in, y);
        uint8_t *to = row_at(out, y);
        for (uint32_t x = 0; x < in.width; ++x, from += at.stride, to += at.stride) {
            uint8_t pixel[4 * sizeof(uint16_t)];
            std::memcpy(pixel, from, at.stride);
            uint32_t r = IO::load(pixel + at.r), g = IO::load(pixel + at.g), b = IO::load(pixel + at.b);
            adjust_pixel<Unit>(r, g, b, in.maxval, settings.saturation, settings.value, stretch, rotation);
            IO::store(pixel + at.r, r);
            if (!grey) {
                IO::store(pixel + at.g, g);
                IO::store(pixel + at.b, b);
            }
            std::memcpy(to, pixel, at.stride);
        }
    }
}

// A small image straight through adjust_pixel, checked whole first so that
// a refused one is left as it was.
int adjust_direct(const checked_settings &settings, const checked_image &in, const checked_image &out,
                  hsvscale_report *report) {
    value_range range = settings.range;
    refused_sample refused{};
    if (settings.normalize == HSVSCALE_NORMALIZE_IMAGE) {
        const int status = range_of(in, settings.fine, &range, &refused);
        if (status != HSVSCALE_OK)
            return finish(report, status, &refused);
    } else if (find_refusal(in, &refused)) {
        return finish(report, HSVSCALE_ESAMPLE, &refused);
    }
    const value_range *stretch = settings.normalize != HSVSCALE_NORMALIZE_NONE ? &range : nullptr;
    with_samples(in.samples, [&](auto io) {
        if (settings.fine)
            adjust_direct_rows<millionths_unit, decltype(io)>(settings, stretch, in, out);
        else
            adjust_direct_rows<thousandths_unit, decltype(io)>(settings, stretch, in, out);
    });
    return finish(report, HSVSCALE_OK);
}

// Bits, maxval and settings of a plan, checked.
int check_plan_arguments(uint32_t bits, uint32_t maxval, const hsvscale_settings *settings, uint32_t *checked_maxval,
                         checked_settings *checked) {
    adjust_layout samples{};
    if (!samples_of(HSVSCALE_GRAY, bits, HSVSCALE_HOST_ORDER, &samples))
        return HSVSCALE_ELAYOUT;
    *checked_maxval = maxval_of(maxval, bits);
    if (*checked_maxval == 0)
        return HSVSCALE_EMAXVAL;
    return check_settings(settings, checked);
}

int new_plan(uint32_t bits, uint32_t maxval, const checked_settings &settings, hsvscale_plan **plan) {
    // malloc, not new: the static library then needs no C++ run-time library.
    auto *made = static_cast<hsvscale_plan *>(std::malloc(sizeof(hsvscale_plan)));
    if (made == nullptr)
        return HSVSCALE_ENOMEM;
    *made = {bits, maxval, settings, nullptr, {}, hsvscale::lib::threads_for(settings.threads, steady_clock), 0, false};
    const int rows = make_fixed_rows(*made);
    if (rows != HSVSCALE_OK) {
        hsvscale_plan_free(made);
        return rows;
    }
    *plan = made;
    return HSVSCALE_OK;
}

bool range_valid(const hsvscale_range &range, bool fine) {
    using hsvscale::lib::stretch_range;
    return stretch_range::valid(range, stretch_range::in_unit(hsvscale::lib::range_bounds, fine));
}

// A NORMALIZE_RANGE plan's new range: the tables again, the way kept.
int set_range(hsvscale_plan &plan, value_range range) {
    if (range.min == plan.settings.range.min && range.max == plan.settings.range.max)
        return HSVSCALE_OK;
    const int made = make_rows(plan, &range);
    if (made == HSVSCALE_OK)
        plan.settings.range = range;
    return made;
}

// The set's plan for bits, maxval and settings: one kept for the same
// settings, one kept for others but the range given the range, or a new one
// in place of the least recently used.
int kept_plan(hsvscale_plans &plans, uint32_t bits, uint32_t maxval, const checked_settings &settings,
              hsvscale_plan **plan) {
    const uint64_t now = ++plans.uses;
    kept_slot *found = nullptr;
    const bool ranged = settings.normalize == HSVSCALE_NORMALIZE_RANGE;
    for (int but_range = 0; but_range <= (ranged ? 1 : 0) && found == nullptr; ++but_range)
        for (uint32_t i = 0; i < plans.room && found == nullptr; ++i) {
            hsvscale_plan *p = plans.slots[i].plan;
            if (p != nullptr && p->bits == bits && p->maxval == maxval &&
                hsvscale::lib::same_settings(p->settings, settings, but_range != 0))
                found = &plans.slots[i];
        }
    if (found != nullptr) {
        const int status = ranged ? set_range(*found->plan, settings.range) : HSVSCALE_OK;
        if (status != HSVSCALE_OK)
            return status;
        found->last_used = now;
        *plan = found->plan;
        return HSVSCALE_OK;
    }
    kept_slot *oldest = &plans.slots[0];
    for (uint32_t i = 1; i < plans.room; ++i)
        if (plans.slots[i].last_used < oldest->last_used) // a free slot, never used, comes first
            oldest = &plans.slots[i];
    hsvscale_plan *made = nullptr;
    const int status = new_plan(bits, maxval, settings, &made);
    if (status != HSVSCALE_OK)
        return status;
    hsvscale_plan_free(oldest->plan);
    *oldest = {made, now};
    *plan = made;
    return HSVSCALE_OK;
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
    case HSVSCALE_ENULL:
        return "a null pointer where an argument or an image's pixels were needed";
    case HSVSCALE_ESTRUCT:
        return "a struct whose size ends inside a field, or that sets a field this library lacks (call its init function)";
    case HSVSCALE_ESIZE:
        return "a width or height outside 1 to 16777216";
    case HSVSCALE_ESTRIDE:
        return "a stride shorter than a row, or rows beyond the address space";
    case HSVSCALE_EMAXVAL:
        return "a maxval outside 1 to the largest sample of the bits";
    case HSVSCALE_ELAYOUT:
        return "an unknown layout, bits or byte order";
    case HSVSCALE_EMISMATCH:
        return "images that differ in size, layout, bits, maxval or byte order, or from the plan's bits and maxval";
    case HSVSCALE_EOVERLAP:
        return "output and input overlap without being the same pixels";
    case HSVSCALE_ESETTING:
        return "an unknown normalize, or a range outside 0 <= min <= max <= 1000";
    case HSVSCALE_ESAMPLE:
        return "a sample is above maxval";
    case HSVSCALE_ENOMEM:
        return "out of memory";
    case HSVSCALE_ENOPATH:
        return "no vector path of that name, on any processor";
    case HSVSCALE_EUNAVAILABLE:
        return "a vector path this processor cannot run";
    default:
        return "unknown status";
    }
}

void hsvscale_image_init_sized(hsvscale_image *image, size_t size) {
    hsvscale_image defaults{};
    defaults.layout = HSVSCALE_RGB;
    defaults.bits = 8;
    defaults.byte_order = HSVSCALE_HOST_ORDER;
    init_sized(image, size, defaults);
}

void hsvscale_settings_init_sized(hsvscale_settings *settings, size_t size) {
    init_sized(settings, size, hsvscale::lib::settings_defaults());
}

void hsvscale_report_init_sized(hsvscale_report *report, size_t size) {
    init_sized(report, size, hsvscale_report{});
}

uint32_t hsvscale_layout_channels(uint32_t layout) {
    const layout_places *p = layout_entry(layout);
    return p != nullptr ? p->channels : 0;
}

int hsvscale_layout_place(uint32_t layout, uint32_t sample) {
    const layout_places *p = layout_entry(layout);
    if (p == nullptr)
        return -1;
    switch (sample) {
    case HSVSCALE_SAMPLE_RED:
        return p->red;
    case HSVSCALE_SAMPLE_GREEN:
        return p->green;
    case HSVSCALE_SAMPLE_BLUE:
        return p->blue;
    case HSVSCALE_SAMPLE_ALPHA:
        return p->alpha;
    case HSVSCALE_SAMPLE_GREY:
        return p->grey;
    default:
        return -1;
    }
}

const char *hsvscale_layout_name(uint32_t layout) {
    const layout_places *p = layout_entry(layout);
    return p != nullptr ? p->name : nullptr;
}

int hsvscale_layout_named(const char *name, uint32_t *layout) {
    if (name == nullptr || layout == nullptr)
        return HSVSCALE_ENULL;
    for (uint32_t i = 0; i < layout_count; ++i)
        if (std::strcmp(name, layouts[i].name) == 0) {
            *layout = i;
            return HSVSCALE_OK;
        }
    return HSVSCALE_ELAYOUT;
}

size_t hsvscale_path_names(const char **names, size_t room) {
    return adjust_path_names(room > 0 ? names : nullptr, names != nullptr ? room : 0);
}

size_t hsvscale_threads_of(size_t threads) {
    if (threads == HSVSCALE_THREADS_ALL)
        return hsvscale::lib::processors_available();
    return threads <= 1 ? 1 : threads <= HSVSCALE_THREADS_MOST ? threads : 0;
}

int hsvscale_path_check(const char *name) {
    adjust_path path{};
    bool forced = false;
    return path_of(name, &path, &forced);
}

int hsvscale_value_range(const hsvscale_image *image, hsvscale_range *range, hsvscale_report *report) {
    hsvscale_settings defaults;
    hsvscale_settings_init(&defaults);
    return hsvscale_value_range_for(image, &defaults, range, report);
}

int hsvscale_value_range_for(const hsvscale_image *image, const hsvscale_settings *settings, hsvscale_range *range,
                             hsvscale_report *report) {
    checked_image checked{};
    checked_settings unit{};
    int status = check_image(image, &checked);
    if (status == HSVSCALE_OK)
        status = check_settings(settings, &unit);
    if (status == HSVSCALE_OK && range == nullptr)
        status = HSVSCALE_ENULL;
    if (status != HSVSCALE_OK)
        return finish(report, status);
    value_range found{};
    refused_sample refused{};
    const int ranged = range_of(checked, unit.fine, &found, &refused);
    if (ranged != HSVSCALE_OK)
        return finish(report, ranged, &refused);
    *range = {static_cast<uint32_t>(found.min), static_cast<uint32_t>(found.max)};
    return finish(report, HSVSCALE_OK);
}

int hsvscale_adjust(const hsvscale_image *input, const hsvscale_image *output, const hsvscale_settings *settings,
                    hsvscale_report *report) {
    checked_image in{}, out{};
    int status = check_images(input, output, &in, &out);
    hsvscale_plan plan{in.bits, in.maxval, {}, nullptr, {}, {}, 0, false};
    if (status == HSVSCALE_OK)
        status = check_settings(settings, &plan.settings);
    if (status != HSVSCALE_OK)
        return finish(report, status);
    if (uint64_t{in.width} * in.height <= direct_pixel_limit(in.bits))
        return adjust_direct(plan.settings, in, out, report);
    // Threads started for this call end with it.
    plan.threads = hsvscale::lib::threads_for(plan.settings.threads, steady_clock);
    status = make_fixed_rows(plan);
    if (status == HSVSCALE_OK)
        status = adjust_checked(plan, in, out, report);
    else
        finish(report, status);
    hsvscale::lib::threads_free(plan.threads);
    adjust_plan_free(plan.rows);
    return status;
}

int hsvscale_plan_new(uint32_t bits, uint32_t maxval, const hsvscale_settings *settings, hsvscale_plan **plan) {
    if (plan == nullptr)
        return HSVSCALE_ENULL;
    *plan = nullptr;
    uint32_t checked_maxval = 0;
    checked_settings checked{};
    const int status = check_plan_arguments(bits, maxval, settings, &checked_maxval, &checked);
    return status != HSVSCALE_OK ? status : new_plan(bits, checked_maxval, checked, plan);
}

int hsvscale_plan_set_range(hsvscale_plan *plan, const hsvscale_range *range) {
    if (plan == nullptr || range == nullptr)
        return HSVSCALE_ENULL;
    if (plan->settings.normalize != HSVSCALE_NORMALIZE_RANGE || !range_valid(*range, plan->settings.fine))
        return HSVSCALE_ESETTING;
    return set_range(*plan, {static_cast<int32_t>(range->min), static_cast<int32_t>(range->max)});
}

int hsvscale_plans_new(uint32_t room, hsvscale_plans **plans) {
    if (plans == nullptr)
        return HSVSCALE_ENULL;
    *plans = nullptr;
    if (room == 0)
        room = default_kept_plans;
    if (room > HSVSCALE_MAX_KEPT_PLANS)
        return HSVSCALE_ESETTING;
    auto *made = static_cast<hsvscale_plans *>(std::calloc(1, sizeof(hsvscale_plans)));
    if (made == nullptr)
        return HSVSCALE_ENOMEM;
    made->room = room;
    *plans = made;
    return HSVSCALE_OK;
}

int hsvscale_plans_get(hsvscale_plans *plans, uint32_t bits, uint32_t maxval, const hsvscale_settings *settings,
                       hsvscale_plan **plan) {
    if (plans == nullptr || plan == nullptr)
        return HSVSCALE_ENULL;
    *plan = nullptr;
    uint32_t checked_maxval = 0;
    checked_settings checked{};
    const int status = check_plan_arguments(bits, maxval, settings, &checked_maxval, &checked);
    if (status != HSVSCALE_OK)
        return status;
    return kept_plan(*plans, bits, checked_maxval, checked, plan);
}

void hsvscale_plans_free(hsvscale_plans *plans) {
    if (plans == nullptr)
        return;
    for (kept_slot &k : plans->slots)
        hsvscale_plan_free(k.plan);
    std::free(plans);
}

size_t hsvscale_settings_describe(const hsvscale_settings *settings, char *text, size_t room) {
    if (text == nullptr)
        room = 0;
    hsvscale_settings read{};
    if (read_settings(settings, &read) != HSVSCALE_OK) {
        if (room > 0)
            *text = '\0';
        return 0;
    }
    return hsvscale::lib::describe_settings(read, text, room);
}

int hsvscale_plan_adjust(hsvscale_plan *plan, const hsvscale_image *input, const hsvscale_image *output,
                         hsvscale_report *report) {
    if (plan == nullptr)
        return finish(report, HSVSCALE_ENULL);
    checked_image in{}, out{};
    const int status = check_images(input, output, &in, &out);
    if (status != HSVSCALE_OK)
        return finish(report, status);
    if (in.bits != plan->bits || in.maxval != plan->maxval)
        return finish(report, HSVSCALE_EMISMATCH);
    return adjust_checked(*plan, in, out, report);
}

const char *hsvscale_plan_path(const hsvscale_plan *plan) {
    return plan != nullptr ? adjust_path_name(plan->settings.path.path) : nullptr;
}

size_t hsvscale_plan_describe(const hsvscale_plan *plan, char *text, size_t room) {
    if (text == nullptr)
        room = 0;
    if (plan == nullptr) {
        if (room > 0)
            *text = '\0';
        return 0;
    }
    if (plan->rows != nullptr)
        return adjust_plan_describe(plan->rows, text, room);
    // A plan normalizing over each image has no tables before its first.
    constexpr const char waiting[] = "no image adjusted yet";
    if (room > 0) {
        const size_t copied = room - 1 < sizeof waiting - 1 ? room - 1 : sizeof waiting - 1;
        std::memcpy(text, waiting, copied);
        text[copied] = '\0';
    }
    return sizeof waiting - 1;
}

void hsvscale_plan_free(hsvscale_plan *plan) {
    if (plan == nullptr)
        return;
    hsvscale::lib::threads_free(plan->threads);
    adjust_plan_free(plan->rows);
    std::free(plan);
}

} // extern "C"
