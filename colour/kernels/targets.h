// The vector paths: one row for each target of the vector library that the
// kernels are written for, and the per-target tables of each kernel family
// (lookup.cpp, direct.cpp, direct_fine.cpp). Adding a target is a row here and its line in
// the build's list of disabled targets. Not part of the contract.
#ifndef HSVSCALE_COLOUR_KERNELS_TARGETS_H
#define HSVSCALE_COLOUR_KERNELS_TARGETS_H

#include <cstddef>
#include <cstdint>

#include <hwy/highway.h>

#include "colour/kernels/kernels.h"

namespace hsvscale::colour {

struct adjust_target {
    const char *name; // the path's name, as HSVSCALE_SIMD and adjust_path_named take it
    int64_t bit;      // the vector library's bit for the target
    // The processor's extensions the target is compiled for, comma-separated
    // (the vector library's own list where it gives one): a processor runs
    // the path when it has each of them (see adjust_processor_has).
    const char *needs;
    bool real_gathers; // false where the vector library emulates gathers lane by lane
    // Whether the vector lookup of 8-bit keys beats plain loads where gathers
    // are emulated: its byte shuffles do with SSE4 and NEON, not SIMD128.
    bool vector_byte_lookup;
    // When the memo of 8-bit keys rests (see adjust_wide_memo_rest_quarters):
    // with AVX2 and AVX-512 the direct kernel costs about two hits, so a
    // row with more than one miss in four goes faster without the memo (a
    // camera's photograph of many colours on one thread: 42 ms against 47
    // with the limit at three in four, on AVX2 52 against 54; SSE4 and the
    // portable path were slower so, and the paths not measured keep three).
    uint8_t byte_memo_rest_quarters;
};

// Fastest first, every processor's: a name meant for another processor is
// told apart from a misspelt one. Only the targets compiled in this build
// (adjust_target_compiled) run. NEON is taken on 64-bit ARM alone ("asimd"):
// 32-bit ARM's NEON divides approximately, and quotient needs IEEE division.
// Internal linkage (not inline): an inline variable would be a unique global of the archive.
constexpr adjust_target adjust_targets[] = {
    {"avx512", HWY_AVX3, HWY_TARGET_STR_AVX3, true, true, 1},
    {"avx2", HWY_AVX2, HWY_TARGET_STR_AVX2, true, true, 1},
    {"sse4", HWY_SSE4, HWY_TARGET_STR_SSE4, false, true, 3},
    {"sve2", HWY_SVE2, "sve,sve2", true, true, 3},
    {"sve", HWY_SVE, "sve", true, true, 3},
    {"neon", HWY_NEON, "asimd", false, true, 3},
    {"wasm_simd", HWY_WASM, "simd128", false, false, 3},
};
inline constexpr size_t adjust_target_count = sizeof adjust_targets / sizeof adjust_targets[0];

// The row of the target with this bit; the compiler refuses a bit without one.
constexpr const adjust_target &adjust_target_of(int64_t bit) {
    size_t i = 0;
    while (adjust_targets[i].bit != bit)
        ++i;
    return adjust_targets[i];
}

// Where a target's kernels are in the families' tables, which are laid out
// as the vector library lays out its own dispatch tables
// (HWY_CHOOSE_TARGET_LIST); -1 for a target of another architecture.
inline int adjust_target_slot(int64_t bit) {
    const int64_t chosen = HWY_CHOSEN_TARGET_SHIFT(bit);
    return chosen == 0 ? -1 : __builtin_ctzll(static_cast<unsigned long long>(chosen)) - 1;
}
inline constexpr int adjust_target_slots = HWY_MAX_DYNAMIC_TARGETS;

// The kernel families, each compiled for every target of this build: null
// in the slot of a target not compiled.
struct adjust_lookup_code {
    size_t (*lookup)(adjust_tables &tables, uint32_t *samples, size_t count, uint32_t *memo_keys,
                     uint32_t *miss_at);
    size_t (*lookup_row)(adjust_tables &tables, const adjust_form &form, uint8_t *row, size_t count,
                         uint32_t *memo_keys, uint32_t *miss_at);
};
struct adjust_direct_code {
    void (*batch)(const adjust_tables &tables, const uint32_t *keys, uint32_t *out, size_t count);
    void (*direct)(const adjust_tables &tables, uint32_t *samples, size_t count);
    void (*direct_row)(const adjust_tables &tables, const adjust_form &form, uint8_t *row, size_t count);
};
namespace vector_kernels {
extern adjust_lookup_code (*const lookup_by_slot[adjust_target_slots])();
extern adjust_direct_code (*const direct_by_slot[adjust_target_slots])(bool computed_stages);
extern adjust_fine_code (*const fine_by_slot[adjust_target_slots])();
} // namespace vector_kernels

// Whether the target's kernels are in this build.
bool adjust_target_compiled(const adjust_target &target);

// Whether this processor has every extension of the comma-separated list
// (an empty list: yes). An extension it cannot ask about counts as absent.
bool adjust_processor_has(const char *needs);
// Whether the extension is one adjust_processor_has can ask about here.
bool adjust_processor_knows(const char *extension);

} // namespace hsvscale::colour

#endif
