// Fuzz target: arbitrary bytes through the header and row readers, the planned
// adjustment on every vector path and the row writer, as the filter uses them; every adjusted pixel
// is also checked against adjust_pixel. The library's fatal reports jump back
// here, so a rejected input is a clean return.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // fmemopen refuses an empty buffer; an empty input is read from a one-byte
    // buffer opened past its only byte.
    static const uint8_t nothing = 0;
    FILE *volatile input = size > 0 ? fmemopen(const_cast<uint8_t *>(data), size, "rb")
                                    : fmemopen(const_cast<uint8_t *>(&nothing), 1, "rb");
    if (input == nullptr)
        return 0;
    if (size == 0)
        std::fgetc(input);
    pixel *volatile row = nullptr;
    adjust_plan *volatile plan = nullptr;

    pm_setfatalhook(back_to_harness);
    if (setjmp(recover) == 0) {
        int cols = 0, rows = 0, format = 0;
        pixval maxval = 0;
        ppm_readppminit(input, &cols, &rows, &maxval, &format);
        row = static_cast<pixel *>(pm_allocrow(cols, sizeof(pixel)));
        if (row != nullptr) {
            // Settings from the input's length, so that runs vary them.
            const int32_t saturation = static_cast<int32_t>(size % 300);
            const int32_t value = static_cast<int32_t>(size * 7 % 250);
            const value_range range{static_cast<int32_t>(size % 400), static_cast<int32_t>(400 + size % 600)};
            const value_range *used = size % 3 == 0 ? &range : nullptr;
            // The vector path from the length too, so that every path this
            // processor has is run, not only its fastest.
            const char *names[16];
            const size_t paths = std::min(adjust_path_names(names, 16), size_t{16});
            const adjust_path_choice path = adjust_path_named(names[size / 3 % paths]);
            plan = adjust_plan_make(maxval, saturation, value, used, path.path);
            if (plan == nullptr || !path.available)
                std::abort();
            for (int y = 0; y < rows; ++y) {
                ppm_readppmrow(input, row, cols, maxval, format);
                // Static: nothing with a destructor may live where a fatal report jumps over.
                static std::vector<pixel> before;
                before.assign(row, row + cols);
                adjust_plan_row(plan, &row[0].r, static_cast<size_t>(cols));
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
    pm_setfatalhook(nullptr);
    adjust_plan_free(plan);
    pm_freerow(row);
    std::fclose(input);
    return 0;
}
