// Samples as a row laid out for adjust_plan_row holds them, written and read
// byte by byte, independently of the library's own code: for the tests and
// the fuzz target that lay rows out in every form.
#ifndef HSVSCALE_TESTS_RAW_SAMPLES_H
#define HSVSCALE_TESTS_RAW_SAMPLES_H

#include <cstdint>

#include "colour/adjust_plan.h"

inline void put_sample(uint8_t *p, const hsvscale::colour::adjust_layout &layout, uint32_t s) {
    if (layout.bytes == 1) {
        p[0] = static_cast<uint8_t>(s);
    } else if (layout.big_endian) {
        p[0] = static_cast<uint8_t>(s >> 8);
        p[1] = static_cast<uint8_t>(s);
    } else {
        p[0] = static_cast<uint8_t>(s);
        p[1] = static_cast<uint8_t>(s >> 8);
    }
}

inline uint32_t get_sample(const uint8_t *p, const hsvscale::colour::adjust_layout &layout) {
    if (layout.bytes == 1)
        return p[0];
    return layout.big_endian ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0];
}

#endif
