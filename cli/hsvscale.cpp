#include "cli/hsvscale.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "colour/adjust_plan.h"

const char *const usage_text = "[-saturation <+-s>] [-value <+-v>] [-normalize] [<ppmfile>]";

namespace {

// The adjustment's vector path: the processor's fastest, or the one named by
// HSVSCALE_SIMD (for tests, CI and bug reports); a name this processor cannot
// run ends the run, listing those it can.
adjust_path chosen_path() {
    const char *name = std::getenv("HSVSCALE_SIMD");
    if (name == nullptr || *name == '\0')
        return adjust_path_best();
    const adjust_path_choice choice = adjust_path_named(name);
    if (choice.available)
        return choice.path;
    constexpr size_t most_paths = 16;
    const char *names[most_paths];
    const size_t count = std::min(adjust_path_names(names, most_paths), most_paths);
    char available[most_paths * 16] = "";
    for (size_t i = 0; i < count; ++i)
        std::snprintf(available + std::strlen(available), sizeof available - std::strlen(available), "%s%s",
                      i > 0 ? ", " : "", names[i]);
    pm_error("HSVSCALE_SIMD=%s: %s (available: %s)", name,
             choice.known ? "not available on this processor" : "no such path", available);
}

static_assert(sizeof(pixel) == 3 * sizeof(uint32_t) && offsetof(pixel, g) == sizeof(uint32_t) &&
                  offsetof(pixel, b) == 2 * sizeof(uint32_t),
              "rows are adjusted as interleaved 32-bit samples");

// Keywords may be shortened down to this many characters, the '-' included.
constexpr int min_keyword_length = 2;
// A percentage given on the command line is a change from this.
constexpr int64_t unchanged_percent = 100;

int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

image_header read_header(FILE *input) {
    image_header header{};
    ppm_readppminit(input, &header.cols, &header.rows, &header.maxval, &header.format);
    return header;
}

pixel *allocate_row(int cols) {
    auto *row = static_cast<pixel *>(pm_allocrow(cols, sizeof(pixel)));
    if (row == nullptr)
        pm_error("Error allocating Pixel row");
    return row;
}

} // namespace

int32_t percent_argument(const char *text) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // Accumulate just past the 32-bit range; beyond that the result is fixed.
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min<int64_t>(magnitude * 10 + (*p - '0'), int64_t{INT32_MAX} + 1);
    const int32_t given = saturate32(negative ? -magnitude : magnitude);
    return saturate32(int64_t{given} + unchanged_percent);
}

adjust_settings parse_options(int *argcP, char *argv[]) {
    ppm_init(argcP, argv);
    adjust_settings settings{100, 100, false, nullptr};

    // *argcP is read afresh at every test: the library may have taken arguments out.
    int n = 1;
    while (n < *argcP && argv[n][0] == '-' && argv[n][1] != '\0') {
        if (pm_keymatch(argv[n], "-saturation", min_keyword_length)) {
            if (++n == *argcP)
                pm_usage(usage_text);
            settings.saturation = percent_argument(argv[n]);
        } else if (pm_keymatch(argv[n], "-value", min_keyword_length)) {
            if (++n == *argcP)
                pm_usage(usage_text);
            settings.value = percent_argument(argv[n]);
        } else if (pm_keymatch(argv[n], "-normalize", min_keyword_length)) {
            settings.normalize = true;
        } else {
            pm_usage(usage_text);
        }
        ++n;
    }
    // Clamped only after the loop, so a later option can still raise a value.
    if (settings.value < 0)
        settings.value = 0;
    if (settings.saturation < 0)
        settings.saturation = 0;

    // Arguments after the input name are not looked at.
    settings.input_name = n < *argcP ? argv[n] : nullptr;
    return settings;
}

value_range scan_value_range(FILE *input, image_header *seen) {
    const image_header header = read_header(input);
    pixel *row = allocate_row(header.cols);
    // A pixel's value is the largest of its samples in thousandths, and the
    // conversion never decreases, so it is the conversion of its largest sample:
    // the pass tracks samples and converts the two extremes once.
    pixval lowest = header.maxval, highest = 0;
    for (int y = 0; y < header.rows; ++y) {
        ppm_readppmrow(input, row, header.cols, header.maxval, header.format);
        for (int x = 0; x < header.cols; ++x) {
            const pixval largest = std::max({row[x].r, row[x].g, row[x].b});
            lowest = std::min(lowest, largest);
            highest = std::max(highest, largest);
        }
    }
    pm_freerow(row);
    const value_range range{static_cast<int32_t>(to_thousandths(lowest, header.maxval)),
                            static_cast<int32_t>(to_thousandths(highest, header.maxval))};
    pm_message("Min is %4d\tMax = %4d", range.min, range.max);
    std::rewind(input);
    *seen = header;
    return range;
}

void main_pass(FILE *input, FILE *output, const adjust_settings &settings,
               const value_range *range, const image_header *expected) {
    const adjust_path path = chosen_path();
    const image_header header = read_header(input);
    if (expected != nullptr &&
        (header.cols != expected->cols || header.rows != expected->rows ||
         header.maxval != expected->maxval || header.format != expected->format))
        pm_error("the input changed between its two readings");

    ppm_writeppminit(output, header.cols, header.rows, header.maxval, 0);
    pixel *row = allocate_row(header.cols);
    // The fast form of adjust_pixel, planned once for this image and settings.
    adjust_plan *plan = adjust_plan_make(header.maxval, settings.saturation, settings.value, range, path);
    if (plan == nullptr)
        pm_error("Error allocating the adjustment tables");
    for (int y = 0; y < header.rows; ++y) {
        ppm_readppmrow(input, row, header.cols, header.maxval, header.format);
        adjust_plan_row(plan, &row[0].r, static_cast<size_t>(header.cols));
        ppm_writeppmrow(output, row, header.cols, header.maxval, 0);
    }
    adjust_plan_free(plan);
    pm_freerow(row);
}

int hsvscale_main(int argc, char *argv[]) {
    const adjust_settings settings = parse_options(&argc, argv);
    FILE *input = settings.input_name == nullptr ? stdin : pm_openr(settings.input_name);

    value_range range{};
    image_header first{};
    if (settings.normalize) {
        // A pipe cannot be read twice: the library copies it aside first.
        input = pm_rewindable(input);
        range = scan_value_range(input, &first);
    }
    main_pass(input, stdout, settings, settings.normalize ? &range : nullptr,
              settings.normalize ? &first : nullptr);
    pm_close(input);
    // Without this a full disk or a closed pipe would still end with status 0.
    pm_flush(stdout);
    return 0;
}
