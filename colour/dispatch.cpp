// Which kernel code a plan runs: the paths of this build (a row of
// kernels/targets.h each, and the portable one), which of them this
// processor runs, their names, and each path's usual kernel.
#include "colour/kernels/targets.h"
#include "colour/plan.h"

namespace hsvscale::colour {

namespace {

const char *const portable_name = "portable";

// Paths are numbered as the target rows, then the portable one.
constexpr int portable_index = static_cast<int>(adjust_target_count);

const adjust_target &target_of(int index) {
    return adjust_targets[static_cast<size_t>(index)];
}

bool available(int index) {
    return index == portable_index ||
           (adjust_target_compiled(target_of(index)) && adjust_processor_has(target_of(index).needs));
}

bool same_name(const char *a, const char *b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

adjust_kernel_code code_of(int index, bool computed_stages) {
    if (index == portable_index)
        return {adjust_lookup_portable, adjust_batch_portable, adjust_direct_portable, nullptr, nullptr, {}};
    const int slot = adjust_target_slot(target_of(index).bit);
    const adjust_lookup_code lookup = vector_kernels::lookup_by_slot[slot]();
    const adjust_direct_code direct = vector_kernels::direct_by_slot[slot](computed_stages);
    return {lookup.lookup, direct.batch, direct.direct, lookup.lookup_row, direct.direct_row,
            vector_kernels::fine_by_slot[slot]()};
}

} // namespace

bool adjust_target_compiled(const adjust_target &target) {
    const int slot = adjust_target_slot(target.bit);
    return slot >= 0 && vector_kernels::lookup_by_slot[slot] != nullptr &&
           vector_kernels::direct_by_slot[slot] != nullptr;
}

bool adjust_path_portable(int index) {
    return index == portable_index;
}

int adjust_path_count() {
    return portable_index + 1;
}

// The stages are computed: even where gathers are real, the direct
// arithmetic outruns the two (or, with the wide conversions, eight) gathers
// a vector. Where gathers are emulated (SSE4, NEON, SIMD128) keys wider than
// bytes are looked up with plain loads; 8-bit keys shuffled into place go
// through the vector lookup where the row says it pays.
adjust_kernel adjust_usual_kernel(int index, adjust_keys keys) {
    if (index == portable_index)
        return {index, true, false};
    const adjust_target &target = target_of(index);
    const bool plain_loads = !target.real_gathers && (keys != adjust_keys::bytes || !target.vector_byte_lookup);
    return {index, plain_loads, true};
}

void adjust_plan_take(adjust_plan &plan, const adjust_kernel &kernel) {
    plan.code = code_of(kernel.path, kernel.computed_stages);
    plan.chosen = kernel;
    plan.byte_memo_rest_quarters = kernel.path == portable_index ? adjust_byte_memo_rest_quarters
                                                                 : target_of(kernel.path).byte_memo_rest_quarters;
}

bool adjust_path_runs(int index) {
    return index >= 0 && index <= portable_index && available(index);
}

const char *adjust_path_name(adjust_path path) {
    return path.index == portable_index ? portable_name : target_of(path.index).name;
}

adjust_path adjust_path_best() {
    int index = 0;
    while (!available(index))
        ++index;
    return {index};
}

adjust_path_choice adjust_path_named(const char *name) {
    for (int index = 0; index <= portable_index; ++index) {
        if (same_name(name, adjust_path_name({index})))
            return {true, available(index), {index}};
    }
    return {false, false, {0}};
}

size_t adjust_path_names(const char **names, size_t room) {
    size_t count = 0;
    for (int index = 0; index <= portable_index; ++index) {
        if (available(index)) {
            if (count < room)
                names[count] = adjust_path_name({index});
            ++count;
        }
    }
    return count;
}

} // namespace hsvscale::colour
