// Fuzz target: arbitrary bytes through the filter as it runs, in two ways.
// First the header and row readers, the planned adjustment on a vector path
// and the row writer, with every adjusted pixel checked against adjust_pixel.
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
#include <vector>

#include "cli/hsvscale.h"
#include "colour/adjust_plan.h"
#include "imagelib/ppm.h"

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

// The first image read row by row, each adjusted pixel against adjust_pixel.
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
            plan = adjust_plan_make(maxval, saturation, value, used, some_path(size / 3));
            if (plan == nullptr)
                std::abort();
            for (int y = 0; y < rows; ++y) {
                ppm_readppmrow(input, row, cols, maxval, format);
                // Static: nothing with a destructor may live where a fatal report jumps over.
                static std::vector<pixel> before;
                before.assign(row, row + cols);
                adjust_plan_samples(plan, &row[0].r, static_cast<size_t>(cols));
                for (int x = 0; x < cols; ++x) {
                    pixel p = before[static_cast<size_t>(x)];
                    adjust_pixel(p.r, p.g, p.b, maxval, saturation, value, used);
                    if (p.r != row[x].r || p.g != row[x].g || p.b != row[x].b)
                        std::abort(); // the fast path disagrees with the arithmetic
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
    state.path = some_path(size / 5);
    const adjust_settings settings{static_cast<int32_t>(size * 3 % 400), static_cast<int32_t>(size * 11 % 300),
                                   size % 2 == 0, nullptr};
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
