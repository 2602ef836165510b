#include "cli/hsvscale.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <hsvscale.h>

namespace hsvscale::cli {

const char *const usage_text = "[-saturation <+-s>] [-value <+-v>] [-normalize] [<ppmfile>]";

const char *const usage_help =
    "  -saturation N  saturation becomes 100+N percent (-s 50: half as much again; -s -100: grey)\n"
    "  -value N       value (brightness) becomes 100+N percent, in the same way\n"
    "  -hue N         turn every colour's hue by N degrees (120: red becomes green)\n"
    "  -normalize     first stretch each image's value over its own range\n"
    "  -threads N     adjust on N threads (default: one per processor; 1: no others)\n"
    "  -fine          millionths: 16-bit and 10-bit images keep every level\n"
    "  -quiet         no informational messages\n"
    "  -version       print the version and exit\n"
    "Options may be shortened to two characters (-s, -v, -n, -t), -hue and -fine\n"
    "to three (-hu, -fi).\n"
    "Reads PPM, PGM, PBM or PAM images from <ppmfile> or standard input and writes\n"
    "them to standard output (a PAM as PAM, alpha untouched; the others as PPM).\n"
    "More: man hsvscale\n";

namespace {

// A vector path named by HSVSCALE_SIMD (for tests, CI and bug reports),
// which the library honours, is checked before any input is read: a name this
// processor cannot run ends the run, listing those it can.
void check_forced_path() {
    const char *name = std::getenv("HSVSCALE_SIMD");
    const int status = hsvscale_path_check(name);
    if (status == HSVSCALE_OK)
        return;
    constexpr size_t most_paths = 16;
    const char *names[most_paths];
    const size_t count = std::min(hsvscale_path_names(names, most_paths), most_paths);
    char available[most_paths * 16] = "";
    for (size_t i = 0; i < count; ++i)
        std::snprintf(available + std::strlen(available), sizeof available - std::strlen(available), "%s%s",
                      i > 0 ? ", " : "", names[i]);
    pm_error("HSVSCALE_SIMD=%s: %s (available: %s)", name,
             status == HSVSCALE_EUNAVAILABLE ? "not available on this processor" : "no such path", available);
}

// Keywords may be shortened down to this many characters, the '-' included;
// -hue to one more, so that -h stays a request for the usage, and -fine too,
// so that -f is left for another option.
constexpr int min_keyword_length = 2;
constexpr int min_hue_keyword_length = 3;
constexpr int min_fine_keyword_length = 3;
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

// One raw row as the library takes it: the samples as the file holds them
// (most significant byte first), red, green and blue first in a colour
// pixel, grey first in a grey one; alpha, if any, last and untouched.
hsvscale_image row_image(unsigned char *row, int cols, pixval maxval, const ppm_rawlayout &raw) {
    static constexpr uint32_t layout_of_channels[] = {HSVSCALE_GRAY, HSVSCALE_GRAY, HSVSCALE_GRAYA, HSVSCALE_RGB,
                                                      HSVSCALE_RGBA};
    hsvscale_image image;
    hsvscale_image_init(&image);
    image.pixels = row;
    image.width = static_cast<uint32_t>(cols);
    image.height = 1;
    image.layout = layout_of_channels[raw.channels];
    image.bits = raw.bytes == 1 ? 8 : 16;
    image.maxval = maxval;
    image.byte_order = HSVSCALE_BIG_ENDIAN;
    return image;
}

// One raw row of cols pixels, kept from one image to the next and replaced
// only by a larger one: memory is one raw row of the widest image so far.
// The header read has bounded cols and the layout, so the size is exact.
unsigned char *raw_row(run_state &state, int cols, const ppm_rawlayout &raw) {
    const size_t pixel_bytes = static_cast<size_t>(raw.channels) * static_cast<size_t>(raw.bytes);
    const size_t needed = static_cast<size_t>(cols) * pixel_bytes;
    if (needed > state.row_bytes) {
        pm_freerow(state.row);
        state.row_bytes = 0;
        state.row = static_cast<unsigned char *>(pm_allocrow(cols, pixel_bytes));
        if (state.row == nullptr)
            pm_error("Error allocating Pixel row");
        state.row_bytes = needed;
    }
    return state.row;
}

// What each thread of a pass keeps of its own (cli/bands.h's workers).
struct pass_worker {
    hsvscale_plan *plan;  // the main pass's
    hsvscale_range range; // the pre-pass's, so far
    int status;           // of the call that stopped
    hsvscale_report report;
    uint32_t column;      // of a refused sample, in its row
};

// One reading of an image in bands (cli/bands.h): what its steps need, and
// where the adjustment or scan stopped.
struct image_pass {
    FILE *input, *output;
    image_header header;
    ppm_rawlayout raw;
    bool pam, alpha;       // the output's kind
    size_t row_bytes;      // of a raw row
    hsvscale_image rows;   // one raw row; a band is as many as it holds
    hsvscale_settings unit; // the pre-pass's unit (fine or not)
    band_sizes sizes;
    pass_worker workers[2]; // band_caller's and band_helper's
};

// The pass of an image with this header, its row made or grown (the plan is
// the caller's to add).
image_pass pass_of(const image_header &header, FILE *input, FILE *output, run_state &state) {
    image_pass pass{};
    pass.input = input;
    pass.output = output;
    pass.header = header;
    pass.raw = ppm_rawlayoutof(header.format, header.maxval);
    pass.pam = ppm_formatispam(header.format);
    pass.alpha = ppm_formathasalpha(header.format);
    pass.row_bytes = static_cast<size_t>(header.cols) * static_cast<size_t>(pass.raw.channels) *
                     static_cast<size_t>(pass.raw.bytes);
    pass.rows = row_image(raw_row(state, header.cols, pass.raw), header.cols, header.maxval, pass.raw);
    pass.sizes = band_sizes_for(header.rows, pass.row_bytes, state.threads);
    pass.sizes.give_way = state.pipes > 0;
    for (pass_worker &worker : pass.workers)
        hsvscale_report_init(&worker.report);
    return pass;
}

// Whether the pass goes past its serial rows, onto the pipeline's thread.
bool pipelined(const image_pass &pass) {
    return pass.sizes.serial_rows < pass.header.rows;
}

// Rows laid one after another are one run of pixels, adjusted alike: a
// narrow image's rows go to the library joined into rows of about this many
// pixels, so that it makes a call of a band's rows rather than one a row.
// No longer: a plan times its ways a call at a time, over trials of about
// that many, and a trial of a longer row would run a slow way for longer.
constexpr uint32_t joined_row_pixels = 4096;

// Image rows a joined row holds.
int rows_joined(const image_pass &pass) {
    const auto cols = static_cast<uint32_t>(pass.header.cols);
    return static_cast<int>(cols < joined_row_pixels ? joined_row_pixels / cols : 1);
}

// `count` rows from `rows` as rows of `joined` image rows each (count a
// multiple of joined).
hsvscale_image band_image(const image_pass &pass, unsigned char *rows, int count, int joined) {
    hsvscale_image image = pass.rows;
    image.pixels = rows;
    image.width *= static_cast<uint32_t>(joined);
    image.height = static_cast<uint32_t>(count / joined);
    image.stride = static_cast<ptrdiff_t>(pass.row_bytes) * joined;
    return image;
}

// Runs call(image) over `count` rows from `rows`, joined: the rows making
// whole joined rows in one call, the rest in another. Gives the rows taken
// before the call that stopped (its status and the refused sample's
// column are the worker's), or count.
template <typename Call>
int each_joined(image_pass &pass, band_worker who, unsigned char *rows, int count, Call call) {
    pass_worker &worker = pass.workers[who];
    const int joined = rows_joined(pass);
    const int parts[2] = {count / joined * joined, count % joined};
    int done = 0;
    for (int k = 0; k < 2; ++k) {
        if (parts[k] == 0)
            continue;
        const int part_joined = k == 0 ? joined : parts[k];
        const hsvscale_image image = band_image(pass, rows + static_cast<size_t>(done) * pass.row_bytes, parts[k],
                                                part_joined);
        worker.status = call(image, worker);
        if (worker.status != HSVSCALE_OK) {
            if (worker.status != HSVSCALE_ESAMPLE)
                return done;
            // The report's column counts from the joined row's first pixel.
            const auto cols = static_cast<uint32_t>(pass.header.cols);
            worker.column = worker.report.column % cols;
            return done + static_cast<int>(worker.report.row) * part_joined +
                   static_cast<int>(worker.report.column / cols);
        }
        done += parts[k];
    }
    return done;
}

void read_pass_rows(void *context, unsigned char *rows, int, int count, int *done) {
    const auto &pass = *static_cast<const image_pass *>(context);
    ppm_readrawrows(pass.input, rows, pass.header.cols, count, pass.header.maxval, pass.header.format, done);
}

int adjust_pass_rows(void *context, band_worker who, unsigned char *rows, int, int count) {
    auto &pass = *static_cast<image_pass *>(context);
    // The reader checks every sample against maxval, so the plan never
    // meets one above it; alpha is never touched.
    return each_joined(pass, who, rows, count, [](const hsvscale_image &image, pass_worker &worker) {
        return hsvscale_plan_adjust(worker.plan, &image, &image, &worker.report);
    });
}

void write_pass_rows(void *context, const unsigned char *rows, int, int count) {
    const auto &pass = *static_cast<const image_pass *>(context);
    ppm_writerawrows(pass.output, rows, pass.header.cols, count, pass.header.maxval, pass.raw.channels, pass.pam,
                     pass.alpha);
}

void refuse_pass_row(void *context, band_worker who, int y) {
    const auto &pass = *static_cast<const image_pass *>(context);
    const pass_worker &worker = pass.workers[who];
    if (worker.status == HSVSCALE_ESAMPLE)
        pm_error("sample above maxval %u in row %d of %d (column %u)", pass.header.maxval, y + 1, pass.header.rows,
                 worker.column + 1);
    pm_error("cannot adjust row %d of %d: %s", y + 1, pass.header.rows, hsvscale_strerror(worker.status));
}

int scan_pass_rows(void *context, band_worker who, unsigned char *rows, int, int count) {
    auto &pass = *static_cast<image_pass *>(context);
    return each_joined(pass, who, rows, count, [&pass](const hsvscale_image &image, pass_worker &worker) {
        hsvscale_range found{};
        // The reader has checked every sample against maxval.
        const int status = hsvscale_value_range_for(&image, &pass.unit, &found, &worker.report);
        if (status == HSVSCALE_OK) {
            worker.range.min = std::min(worker.range.min, found.min);
            worker.range.max = std::max(worker.range.max, found.max);
        }
        return status;
    });
}

void refuse_scan_row(void *context, band_worker who, int y) {
    const auto &pass = *static_cast<const image_pass *>(context);
    pm_error("value range of row %d of %d: %s", y + 1, pass.header.rows, hsvscale_strerror(pass.workers[who].status));
}

// A fault reported on the pipeline's thread ends the run here, on the
// thread that started it.
void end_reported_run(void *) {
    pm_endreported();
}

// The fatal hook set before the run's (a harness's), called after it.
void (*outer_fatal_hook)() = nullptr;

void finish_bands() {
    band_fault_finish();
    if (outer_fatal_hook != nullptr)
        outer_fatal_hook();
}

// Every row of the pass, in bands: on the calling thread alone on one
// thread, as the program always has; on more, unless it is small, with the
// pipeline's thread.
void run_pass(image_pass &pass, const band_steps &steps, run_state &state) {
    band_run(state.bands, steps, pass.header.rows, pass.row_bytes, pass.sizes,
             static_cast<unsigned char *>(pass.rows.pixels));
}

// The plan from `set` (made if null) for these settings on `threads` threads.
hsvscale_plan *plan_from(hsvscale_plans *&set, const run_state &state, pixval maxval,
                         const adjust_settings &settings, const hsvscale_range *range, size_t threads) {
    if (set == nullptr && hsvscale_plans_new(0, &set) != HSVSCALE_OK)
        pm_error("Error allocating the adjustment tables");
    // The library takes changes, as the command line gives them.
    hsvscale_settings wanted;
    hsvscale_settings_init(&wanted);
    wanted.saturation = static_cast<int32_t>(int64_t{settings.saturation} - unchanged_percent);
    wanted.value = static_cast<int32_t>(int64_t{settings.value} - unchanged_percent);
    wanted.hue = settings.hue;
    wanted.fine = settings.fine ? 1 : 0;
    wanted.path = state.path;
    wanted.threads = threads;
    if (range != nullptr) {
        wanted.normalize = HSVSCALE_NORMALIZE_RANGE;
        wanted.range = *range;
    }
    hsvscale_plan *plan = nullptr;
    const int status = hsvscale_plans_get(set, maxval > 255 ? 16 : 8, maxval, &wanted, &plan);
    if (status == HSVSCALE_ENOMEM)
        pm_error("Error allocating the adjustment tables");
    if (status != HSVSCALE_OK)
        pm_error("cannot plan the adjustment: %s", hsvscale_strerror(status));
    return plan;
}

} // namespace

int32_t integer_argument(const char *text) {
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
    return saturate32(negative ? -magnitude : magnitude);
}

int32_t percent_argument(const char *text) {
    return saturate32(int64_t{integer_argument(text)} + unchanged_percent);
}

adjust_settings parse_options(int *argcP, char *argv[]) {
    ppm_init(argcP, argv);
    pm_sethelp(usage_help);
    adjust_settings settings{100, 100, false, nullptr, 0, HSVSCALE_THREADS_ALL};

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
        } else if (pm_keymatch(argv[n], "-hue", min_hue_keyword_length)) {
            if (++n == *argcP)
                pm_usage(usage_text);
            settings.hue = integer_argument(argv[n]);
        } else if (pm_keymatch(argv[n], "-threads", min_keyword_length)) {
            if (++n == *argcP)
                pm_usage(usage_text);
            // Below one is one; above the library's most, the most.
            const int32_t threads = integer_argument(argv[n]);
            settings.threads = threads < 1 ? 1 : std::min(static_cast<size_t>(threads), HSVSCALE_THREADS_MOST);
        } else if (pm_keymatch(argv[n], "-normalize", min_keyword_length)) {
            settings.normalize = true;
        } else if (pm_keymatch(argv[n], "-fine", min_fine_keyword_length)) {
            settings.fine = true;
        } else if (!pm_libraryoption(argv[n])) { // -quiet, -version: only where options stand
            pm_usage(usage_text);
        }
        ++n;
    }
    // Clamped only after the loop, so a later option can still raise a value.
    if (settings.value < 0)
        settings.value = 0;
    if (settings.saturation < 0)
        settings.saturation = 0;

    // Arguments after the input name are not looked at; an option put there by
    // mistake would otherwise go unnoticed, so they are named.
    settings.input_name = n < *argcP ? argv[n] : nullptr;
    if (n + 1 < *argcP) {
        std::string ignored;
        for (int i = n + 1; i < *argcP; ++i)
            ignored += " " + pm_shownname(argv[i]);
        pm_message("ignoring what follows the input name '%s':%s (options go before it)",
                   pm_shownname(argv[n]).c_str(), ignored.c_str());
    }
    return settings;
}

hsvscale_range scan_value_range(FILE *input, image_header *seen, run_state &state, bool fine) {
    image_pass pass = pass_of(read_header(input), input, nullptr, state);
    hsvscale_settings_init(&pass.unit);
    pass.unit.fine = fine ? 1 : 0;
    // The value range of the image is the lowest and highest of its rows'.
    for (pass_worker &worker : pass.workers)
        worker.range = {UINT32_MAX, 0};
    const band_steps steps{&pass, read_pass_rows, scan_pass_rows, nullptr, refuse_scan_row, end_reported_run};
    run_pass(pass, steps, state);
    *seen = pass.header;
    const hsvscale_range &a = pass.workers[band_caller].range, &b = pass.workers[band_helper].range;
    return {std::min(a.min, b.min), std::max(a.max, b.max)};
}

hsvscale_plan *plan_for(run_state &state, pixval maxval, const adjust_settings &settings,
                        const hsvscale_range *range, size_t threads) {
    plan_in_use &used = state.in_use;
    const bool same = used.plan != nullptr && used.maxval == maxval && used.ranged == (range != nullptr) &&
                      (range == nullptr || (used.range.min == range->min && used.range.max == range->max));
    // Said before the set may give the plan a new range or let it go.
    if (!same)
        explain_plans(state);
    hsvscale_plan *plan = plan_from(state.plans, state, maxval, settings, range, threads);
    used = {plan, maxval, range != nullptr, range != nullptr ? *range : hsvscale_range{}};
    return plan;
}

namespace {

bool explaining() {
    const char *wanted = std::getenv("HSVSCALE_EXPLAIN");
    return wanted != nullptr && *wanted != '\0';
}

} // namespace

void explain_plans(const run_state &state) {
    const plan_in_use &used = state.in_use;
    if (used.plan == nullptr || !explaining())
        return;
    char line[512], range[32] = "";
    hsvscale_plan_describe(used.plan, line, sizeof line);
    if (used.ranged)
        std::snprintf(range, sizeof range, ", range %u..%u", used.range.min, used.range.max);
    pm_message("plan for maxval %u%s: %s", used.maxval, range, line);
}

void release_run(run_state &state) {
    hsvscale_plans_free(state.plans);
    hsvscale_plans_free(state.helper_plans);
    band_release(state.bands);
    if (state.threads > 0)
        pm_setfatalhook(outer_fatal_hook);
    pm_freerow(state.row);
    state = run_state{};
}

void main_pass(FILE *input, FILE *output, const adjust_settings &settings, const hsvscale_range *range,
               const image_header *expected, run_state &state) {
    const image_header header = read_header(input);
    if (expected != nullptr &&
        (header.cols != expected->cols || header.rows != expected->rows ||
         header.maxval != expected->maxval || header.format != expected->format))
        pm_error("the input changed between its two readings");

    // Each image in its own kind: a PAM stays a PAM (keeping its alpha), any
    // other becomes a raw PPM.
    const bool pam = ppm_formatispam(header.format);
    const bool alpha = ppm_formathasalpha(header.format);
    if (pam)
        ppm_writepaminit(output, header.cols, header.rows, header.maxval, alpha);
    else
        ppm_writeppminit(output, header.cols, header.rows, header.maxval, 0);
    image_pass pass = pass_of(header, input, output, state);
    // Planned for this image's maxval and range. The two threads take bands
    // in turn, so each adjusts on half the run's threads (a small image, on
    // the calling thread alone, starts no others).
    const unsigned caller_threads = pipelined(pass) ? state.threads / 2 : 1;
    pass.workers[band_caller].plan = plan_for(state, header.maxval, settings, range, caller_threads);
    if (pipelined(pass))
        pass.workers[band_helper].plan =
            plan_from(state.helper_plans, state, header.maxval, settings, range, state.threads - caller_threads);
    const band_steps steps{&pass, read_pass_rows, adjust_pass_rows, write_pass_rows, refuse_pass_row,
                           end_reported_run};
    run_pass(pass, steps, state);
}

namespace {

// The run's threads: as asked, or by default one per processor, less one
// for each stream that is a pipe. The process at a pipe's other end needs a
// processor as much as this one does: on two, `cat | hsvscale | cat` took
// as long on one thread as on two (1080p frames, 286 ms both), and two cost
// a sixth more processor time in all, which the other ends then lacked.
unsigned threads_for(const adjust_settings &settings, unsigned pipes) {
    const auto asked = static_cast<unsigned>(std::max<size_t>(hsvscale_threads_of(settings.threads), 1));
    if (settings.threads != HSVSCALE_THREADS_ALL)
        return asked;
    return asked > pipes ? asked - pipes : 1;
}

// With HSVSCALE_EXPLAIN, the run's threads and whence: the count is seen
// nowhere else, and the default depends on the streams.
void explain_threads(const adjust_settings &settings, const run_state &state) {
    if (!explaining())
        return;
    if (settings.threads != HSVSCALE_THREADS_ALL)
        pm_message("threads: %u, as asked", state.threads);
    else
        pm_message("threads: %u, of %zu processors less %u for pipes", state.threads,
                   hsvscale_threads_of(HSVSCALE_THREADS_ALL), state.pipes);
}

} // namespace

void adjust_stream(FILE *input, FILE *output, const adjust_settings &settings, run_state &state) {
    state.pipes = static_cast<unsigned>(pm_ispipe(input) + pm_ispipe(output));
    state.threads = threads_for(settings, state.pipes);
    explain_threads(settings, state);
    // A fault in reading or writing ends the run there, but first the rows
    // read before it, which a row at a time would have written, are.
    outer_fatal_hook = pm_setfatalhook(finish_bands);
    // Every image of the input, each with its own header (video frames, for one).
    do {
        hsvscale_range range{};
        image_header first{};
        FILE *source = input;
        if (settings.normalize) {
            // Each image is read twice: from its own offset again, or from a
            // copy of it alone when the input is a pipe.
            pm_markimage(input);
            range = scan_value_range(input, &first, state, settings.fine);
            source = pm_rereadimage(input);
            // Only now: a copy that failed has reported nothing.
            pm_message("Min is %4d\tMax = %4d", static_cast<int>(range.min), static_cast<int>(range.max));
        }
        main_pass(source, output, settings, settings.normalize ? &range : nullptr,
                  settings.normalize ? &first : nullptr, state);
        // Each image reaches its consumer whole while the next is still on its
        // way; a full disk or a closed pipe ends the run here, never with 0.
        pm_flush(output);
    } while (ppm_nextimage(input));
}

int hsvscale_main(int argc, char *argv[]) {
    const adjust_settings settings = parse_options(&argc, argv);
    // Nobody types an image: with nothing piped in, say how to use the program.
    if (settings.input_name == nullptr && pm_isterminal(stdin))
        pm_usage(usage_text);
    FILE *output = pm_imageoutput();
    check_forced_path(); // a bad HSVSCALE_SIMD fails before any input is read
    FILE *input = settings.input_name == nullptr ? stdin : pm_openr(settings.input_name);
    pm_refuseinputasoutput(input, settings.input_name, output); // `hsvscale f >> f`: before any byte moves
    run_state state{};
    adjust_stream(input, output, settings, state);
    explain_plans(state);
    release_run(state);
    pm_close(input);
    return 0;
}

} // namespace hsvscale::cli
