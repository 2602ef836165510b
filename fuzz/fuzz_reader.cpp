// Fuzz target: arbitrary bytes through the filter as it runs, in two ways.
// First the header and row readers, the row call on a vector path over rows
// laid out in a form picked from the input, and the row writer, with every
// adjusted pixel checked against adjust_pixel.
// Then the whole run over every image of the input, options aside: the value-
// range pre-pass with its copy of a pipe or its second reading of a file, flat
// ranges, PAM alpha, junk after an image. Settings and paths come from the
// input, so that runs vary them. The library's fatal reports jump back here,
// so a rejected input is a clean return.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/hsvscale.h"
#include "colour/adjust_plan.h"
#include "imagelib/ppm.h"
#include "tests/raw_samples.h"

using namespace hsvscale::imagelib;
using namespace hsvscale::cli;

using namespace hsvscale::colour;

namespace {

std::jmp_buf recover;

[[noreturn]] void back_to_harness() {
    std::longjmp(recover, 1);
}

FILE *sink() {
    static FILE *null_output = std::fopen("/dev/null", "wb");
    return null_output;
}

// The input as a stream: in memory (no descriptor, so the filter treats it as
// a pipe and copies each image aside for -normalize), or as a regular file
// (read again from each image's offset). fmemopen refuses an empty buffer; an
// empty input is a one-byte buffer read past its only byte.
FILE *input_stream(const uint8_t *data, size_t size, bool as_file) {
    static const uint8_t nothing = 0;
    if (as_file) {
        FILE *file = std::tmpfile();
        if (file != nullptr && (std::fwrite(data, 1, size, file) != size || std::fseek(file, 0, SEEK_SET) != 0)) {
            std::fclose(file);
            return nullptr;
        }
        return file;
    }
    FILE *memory = size > 0 ? fmemopen(const_cast<uint8_t *>(data), size, "rb")
                            : fmemopen(const_cast<uint8_t *>(&nothing), 1, "rb");
    if (memory != nullptr && size == 0)
        std::fgetc(memory);
    return memory;
}

// One of the vector paths this processor has, picked by `pick`.
adjust_path some_path(size_t pick) {
    const char *names[16];
    const size_t paths = std::min(adjust_path_names(names, 16), size_t{16});
    const adjust_path_choice path = adjust_path_named(names[pick % paths]);
    if (!path.available)
        std::abort(); // a listed path must be runnable
    return path.path;
}

// Row forms the fuzzer picks from: colour orders with and without alpha,
// grey with and without, bytes or words in either order (bytes only where
// maxval allows).
const adjust_layout row_layouts[] = {
    {3, 0, 1, 2, 1, false}, {4, 2, 1, 0, 1, false}, {4, 1, 2, 3, 1, false}, {3, 2, 1, 0, 1, false},
    {1, 0, 0, 0, 1, false}, {2, 0, 0, 0, 1, false}, {3, 0, 1, 2, 2, true},  {4, 3, 2, 1, 2, false},
    {2, 0, 0, 0, 2, true},  {3, 2, 1, 0, 2, false},
};

// The first image read row by row, each row laid out in a form the input
// picks and adjusted through the row call, every pixel against adjust_pixel
// (a grey form takes the row's red samples as its greys) and every other
// sample checked untouched.
void check_rows(const uint8_t *data, size_t size) {
    FILE *volatile input = input_stream(data, size, false);
    if (input == nullptr)
        return;
    pixel *volatile row = nullptr;
    adjust_plan *volatile plan = nullptr;
    if (setjmp(recover) == 0) {
        int cols = 0, rows = 0, format = 0;
        pixval maxval = 0;
        ppm_readppminit(input, &cols, &rows, &maxval, &format);
        row = static_cast<pixel *>(pm_allocrow(cols, sizeof(pixel)));
        if (row != nullptr) {
            const int32_t saturation = static_cast<int32_t>(size % 300);
            const int32_t value = static_cast<int32_t>(size * 7 % 250);
            const value_range range{static_cast<int32_t>(size % 400), static_cast<int32_t>(400 + size % 600)};
            const value_range *used = size % 3 == 0 ? &range : nullptr;
            const int32_t hue = size % 5 == 0 ? 0 : hue_rotation_of_degrees(static_cast<int32_t>(size * 13 % 720) - 360);
            plan = adjust_plan_make({maxval, saturation, value, used, hue}, some_path(size / 3));
            if (plan == nullptr)
                std::abort();
            const size_t layouts = sizeof row_layouts / sizeof row_layouts[0];
            size_t pick = size / 7 % layouts;
            while (maxval > 255 && row_layouts[pick].bytes == 1)
                pick = (pick + 1) % layouts;
            const adjust_layout &layout = row_layouts[pick];
            const bool grey = layout.channels < 3, in_place = size % 2 == 0;
            const size_t pixel_bytes = adjust_pixel_bytes(layout), bytes = layout.bytes;
            for (int y = 0; y < rows; ++y) {
                ppm_readppmrow(input, row, cols, maxval, format);
                // Static: nothing with a destructor may live where a fatal report jumps over.
                static std::vector<uint8_t> raw, out;
                raw.assign(static_cast<size_t>(cols) * pixel_bytes, 0);
                for (size_t x = 0; x < static_cast<size_t>(cols); ++x) {
                    uint8_t *p = &raw[x * pixel_bytes];
                    for (size_t c = 0; c < layout.channels; ++c)
                        put_sample(p + c * bytes, layout, static_cast<uint32_t>(x + c) & maxval);
                    put_sample(p + layout.red * bytes, layout, row[x].r);
                    if (!grey) {
                        put_sample(p + layout.green * bytes, layout, row[x].g);
                        put_sample(p + layout.blue * bytes, layout, row[x].b);
                    }
                }
                out.assign(raw.size(), 0);
                uint8_t *target = in_place ? raw.data() : out.data();
                static std::vector<uint8_t> before;
                before = raw;
                if (adjust_plan_row(plan, layout, raw.data(), target, static_cast<size_t>(cols)) !=
                    static_cast<size_t>(cols))
                    std::abort(); // the reader passed a sample above maxval
                for (size_t x = 0; x < static_cast<size_t>(cols); ++x) {
                    pixel p = grey ? pixel{row[x].r, row[x].r, row[x].r} : row[x];
                    adjust_pixel(p.r, p.g, p.b, maxval, saturation, value, used, hue);
                    const uint8_t *q = target + x * pixel_bytes;
                    if (get_sample(q + layout.red * bytes, layout) != p.r ||
                        (!grey && (get_sample(q + layout.green * bytes, layout) != p.g ||
                                   get_sample(q + layout.blue * bytes, layout) != p.b)))
                        std::abort(); // the fast path disagrees with the arithmetic
                    for (uint8_t c = 0; c < layout.channels; ++c)
                        if (c != layout.red && (grey || (c != layout.green && c != layout.blue)) &&
                            std::memcmp(q + c * bytes, &before[x * pixel_bytes + c * bytes], bytes) != 0)
                            std::abort(); // a sample other than colour changed
                }
                ppm_writeppmrow(sink(), row, cols, maxval, 0);
            }
        }
    }
    adjust_plan_free(plan);
    pm_freerow(row);
    std::fclose(input);
}

// The whole run over every image, as the program makes it.
void whole_run(const uint8_t *data, size_t size) {
    FILE *volatile input = input_stream(data, size, size % 4 == 1);
    if (input == nullptr)
        return;
    // Static: what the run keeps must be freed after a fatal report too.
    static run_state state;
    state = run_state{};
    state.path = adjust_path_name(some_path(size / 5));
    const adjust_settings settings{static_cast<int32_t>(size * 3 % 400), static_cast<int32_t>(size * 11 % 300),
                                   size % 2 == 0, nullptr, static_cast<int32_t>(size % 1000) - 500};
    if (setjmp(recover) == 0)
        adjust_stream(input, sink(), settings, state);
    release_run(state);
    pm_close(input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A new run: the library counts images from the first again. -quiet keeps
    // the range reports off standard error.
    static char name[] = "hsvscale";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    ppm_init(&argc, argv);
    pm_libraryoption("-quiet");

    pm_setfatalhook(back_to_harness);
    check_rows(data, size);
    whole_run(data, size);
    pm_setfatalhook(nullptr);
    return 0;
}
