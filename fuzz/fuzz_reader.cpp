// Fuzz target: arbitrary bytes through the header and row readers, the
// per-pixel adjustment and the row writer, as the filter uses them. The
// library's fatal reports jump back here, so a rejected input is a clean return.
#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include "colour/hsv.h"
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

    pm_setfatalhook(back_to_harness);
    if (setjmp(recover) == 0) {
        int cols = 0, rows = 0, format = 0;
        pixval maxval = 0;
        ppm_readppminit(input, &cols, &rows, &maxval, &format);
        row = static_cast<pixel *>(pm_allocrow(cols, sizeof(pixel)));
        if (row != nullptr) {
            const value_range range{100, 900};
            for (int y = 0; y < rows; ++y) {
                ppm_readppmrow(input, row, cols, maxval, format);
                for (int x = 0; x < cols; ++x)
                    adjust_pixel(row[x].r, row[x].g, row[x].b, maxval, 130, 90, y % 2 ? &range : nullptr);
                ppm_writeppmrow(sink(), row, cols, maxval, 0);
            }
        }
    }
    pm_setfatalhook(nullptr);
    pm_freerow(row);
    std::fclose(input);
    return 0;
}
