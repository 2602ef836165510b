// Which kernels a plan runs: the paths of this build and which of them this
// processor has, each path's usual way, and the choice among every way by
// timing them on the plan's own rows.
#include <algorithm>

#include <hwy/detect_targets.h>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "colour/adjust_plan.h"
#include "colour/kernels/kernels.h"

namespace hsvscale::colour {

// The processor's targets, asked directly rather than through the vector
// library's run-time part: that library calibrates a timer when it is loaded,
// milliseconds that would dominate a small image. Each target needs every
// extension its code is compiled with (the library's list for it).
int64_t adjust_supported_targets() {
    int64_t targets = 0;
#if HWY_ARCH_X86
    __builtin_cpu_init();
    const bool sse4 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                      __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
                      __builtin_cpu_supports("aes");
    // F16C is on the library's list too, but every processor with AVX2 has it,
    // and these kernels convert no half floats (not every compiler can ask).
    const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
    const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    targets |= (sse4 ? HWY_SSE4 : 0) | (avx2 ? HWY_AVX2 : 0) | (avx3 ? HWY_AVX3 : 0);
#elif HWY_ARCH_ARM_A64
    // NEON is part of the architecture; the kernel tells of SVE. (Only here:
    // 32-bit ARM's NEON divides approximately, and quotient needs IEEE.)
    const unsigned long caps = getauxval(AT_HWCAP), caps2 = getauxval(AT_HWCAP2);
    targets |= HWY_NEON | ((caps & HWCAP_SVE) != 0 ? HWY_SVE : 0) | ((caps2 & HWCAP2_SVE2) != 0 ? HWY_SVE2 : 0);
#elif HWY_ARCH_WASM && defined(__wasm_simd128__)
    // A module is compiled for SIMD128 or not: an engine that instantiated
    // this one runs it.
    targets |= HWY_WASM;
#endif
    return targets;
}


namespace {

const char *const portable_name = "portable";

// Paths are numbered as adjust_vector_paths, then the portable one.
int portable_index() {
    return static_cast<int>(adjust_vector_path_count);
}

bool available(int index) {
    return index == portable_index() ||
           (adjust_supported_targets() & adjust_vector_paths[static_cast<size_t>(index)].target) != 0;
}

bool same_name(const char *a, const char *b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

adjust_kernels kernels_of(int index, bool computed_stages) {
    if (index == portable_index())
        return {adjust_lookup_portable, adjust_batch_portable, adjust_direct_portable, nullptr, nullptr};
    return adjust_vector_paths[static_cast<size_t>(index)].kernels(computed_stages);
}

} // namespace

// A path's usual way: where gathers are emulated (SSE4, NEON, SIMD128) the
// stages are computed, and keys wider than bytes looked up with plain loads;
// 8-bit keys shuffled into place are still faster through the vector lookup
// on SSE4 and NEON, not on SIMD128 (see the path table).
adjust_candidate adjust_usual_candidate(int index, adjust_keys keys) {
    if (index == portable_index())
        return {index, true, false};
    const adjust_vector_path &path = adjust_vector_paths[static_cast<size_t>(index)];
    const bool plain_loads = !path.real_gathers && (keys != adjust_keys::bytes || !path.vector_byte_lookup);
    return {index, plain_loads, !path.real_gathers};
}

void adjust_plan_take(adjust_plan &plan, const adjust_candidate &candidate) {
    plan.kernels = kernels_of(candidate.path, candidate.computed_stages);
    plan.chosen = candidate;
}

bool adjust_path_runs(int index) {
    return index >= 0 && index <= portable_index() && available(index);
}

const char *adjust_path_name(adjust_path path) {
    return path.index == portable_index() ? portable_name : adjust_vector_paths[static_cast<size_t>(path.index)].name;
}

adjust_path adjust_path_best() {
    int index = 0;
    while (!available(index))
        ++index;
    return {index};
}

// Every path name of every build, so that a name meant for another kind of
// processor is told apart from a misspelt one.
namespace {
const char *const every_path_name[] = {"avx512", "avx2", "sse4", "sve2", "sve", "neon", "wasm_simd", "portable"};
} // namespace

adjust_path_choice adjust_path_named(const char *name) {
    for (int index = 0; index <= portable_index(); ++index) {
        if (same_name(name, adjust_path_name({index})))
            return {true, available(index), {index}};
    }
    for (const char *other : every_path_name)
        if (same_name(name, other))
            return {true, false, {0}};
    return {false, false, {0}};
}

size_t adjust_path_names(const char **names, size_t room) {
    size_t count = 0;
    for (int index = 0; index <= portable_index(); ++index) {
        if (available(index)) {
            if (count < room)
                names[count] = adjust_path_name({index});
            ++count;
        }
    }
    return count;
}

void adjust_measure_start(adjust_plan &plan, const adjust_clock &clock) {
    adjust_measure &m = plan.measure;
    m = adjust_measure{};
    m.clock = clock;
    m.state = clock.now != nullptr ? adjust_measuring::waiting : adjust_measuring::no_clock;
    m.after = adjust_measure_after;
    m.trial_pixels = adjust_trial_pixels;
    const adjust_candidate first = plan.chosen;
    m.ways[m.count++] = first;
    for (int index = 0; index <= portable_index(); ++index) {
        if (!available(index))
            continue;
        const int kinds = index == portable_index() ? 1 : 4;
        for (int kind = 0; kind < kinds && m.count < adjust_most_candidates; ++kind) {
            const adjust_candidate way = index == portable_index()
                                             ? adjust_usual_candidate(index, plan.tables.keys)
                                             : adjust_candidate{index, (kind & 1) != 0, (kind & 2) != 0};
            if (way.path != first.path || way.scalar_lookup != first.scalar_lookup ||
                way.computed_stages != first.computed_stages)
                m.ways[m.count++] = way;
        }
    }
}

void adjust_measure_row(adjust_plan &plan, uint64_t pixels, uint64_t took) {
    adjust_measure &m = plan.measure;
    if (m.state == adjust_measuring::waiting) {
        m.seen += pixels;
        if (m.seen >= m.after) {
            m.state = adjust_measuring::timing;
            adjust_plan_take(plan, m.ways[0]);
        }
        return;
    }
    if (m.state != adjust_measuring::timing)
        return;
    m.trial_time += took;
    m.trial_done += pixels;
    if (m.trial_done < m.trial_pixels)
        return;
    // A clock may tick more coarsely than a trial lasts: never 0.
    const uint64_t per_pixel = std::max<uint64_t>(1, m.trial_time * 1000 / m.trial_done);
    m.least[m.at] = m.least[m.at] == 0 ? per_pixel : std::min(m.least[m.at], per_pixel);
    m.trial_time = m.trial_done = 0;
    if (++m.at == m.count) {
        m.at = 0;
        ++m.round;
    }
    if (m.round < adjust_trial_rounds) {
        adjust_plan_take(plan, m.ways[m.at]);
        return;
    }
    size_t fastest = 0;
    for (size_t i = 1; i < m.count; ++i)
        if (m.least[i] < m.least[fastest])
            fastest = i;
    const bool within_noise = m.least[0] * 100 <= m.least[fastest] * (100 + adjust_noise_percent);
    m.chosen = within_noise ? 0 : fastest;
    m.state = adjust_measuring::done;
    adjust_plan_take(plan, m.ways[m.chosen]);
}

namespace {

// A line of text into a buffer of `room` bytes, always ended by a 0 there,
// counting the whole line's length.
struct line {
    char *text;
    size_t room, length;

    void add(const char *s) {
        for (; *s != '\0'; ++s, ++length)
            if (length + 1 < room)
                text[length] = *s;
    }
    void number(uint64_t n) {
        char digits[21];
        size_t count = 0;
        do
            digits[count++] = static_cast<char>('0' + n % 10);
        while ((n /= 10) != 0);
        char reversed[22];
        for (size_t i = 0; i < count; ++i)
            reversed[i] = digits[count - 1 - i];
        reversed[count] = '\0';
        add(reversed);
    }
    // Thousandths as a decimal with two places: 1234 is "1.23".
    void hundredths(uint64_t thousandths) {
        const uint64_t h = (thousandths + 5) / 10;
        number(h / 100);
        add(".");
        add(h % 100 < 10 ? "0" : "");
        number(h % 100);
    }
    void way(const adjust_candidate &c) {
        add(adjust_path_name({c.path}));
        if (c.path == portable_index())
            return;
        add(c.scalar_lookup ? " (plain-load lookups, " : " (vector lookups, ");
        add(c.computed_stages ? "computed stages)" : "gathered stages)");
    }
    void end() {
        if (room > 0)
            text[std::min(length, room - 1)] = '\0';
    }
};

} // namespace

adjust_plan *adjust_plan_make_like(const adjust_parameters &parameters, const adjust_plan &like,
                                   adjust_refusal *why) {
    const adjust_measure &was = like.measure;
    if (was.state == adjust_measuring::forced)
        return adjust_plan_make(parameters, adjust_path{like.chosen.path}, why);
    // Another maxval keys the memo otherwise and times otherwise: measured anew.
    if (like.tables.maxval != parameters.maxval)
        return adjust_plan_make(parameters, was.clock, why);
    adjust_plan *plan = adjust_plan_make(parameters, adjust_path{like.chosen.path}, why);
    if (plan != nullptr) {
        // The measuring goes on where it was: the pixels met, the trials
        // (the one under way included) and the choice once made.
        plan->measure = was;
        adjust_plan_take(*plan, like.chosen);
    }
    return plan;
}

size_t adjust_plan_describe(const adjust_plan *plan, char *text, size_t room) {
    const adjust_measure &m = plan->measure;
    line out{text, room, 0};
    out.way(plan->chosen);
    switch (m.state) {
    case adjust_measuring::forced:
        out.add(": forced");
        break;
    case adjust_measuring::no_clock:
        out.add(": the default, with no clock to measure by");
        break;
    case adjust_measuring::waiting:
        out.add(": the default, to be measured after ");
        out.number(m.after);
        out.add(" colour pixels (");
        out.number(m.seen);
        out.add(" so far)");
        break;
    case adjust_measuring::timing:
        out.add(": measuring ");
        out.number(m.count);
        out.add(" ways, round ");
        out.number(static_cast<uint64_t>(m.round) + 1);
        out.add(" of ");
        out.number(adjust_trial_rounds);
        break;
    case adjust_measuring::done: {
        size_t fastest = 0;
        for (size_t i = 1; i < m.count; ++i)
            if (m.least[i] < m.least[fastest])
                fastest = i;
        if (m.chosen == 0) {
            out.add(": the default, ");
            out.hundredths(m.least[0]);
            out.add(" ns/px; ");
            if (fastest == 0) {
                out.add("the fastest of ");
                out.number(m.count);
                out.add(" ways measured");
            } else {
                out.add("the fastest of ");
                out.number(m.count);
                out.add(" ways measured, ");
                out.way(m.ways[fastest]);
                out.add(" at ");
                out.hundredths(m.least[fastest]);
                out.add(", is within the noise");
            }
        } else {
            out.add(": the fastest of ");
            out.number(m.count);
            out.add(" ways measured, ");
            out.hundredths(m.least[m.chosen]);
            out.add(" ns/px against ");
            out.hundredths(m.least[0]);
            out.add(" for the default, ");
            out.way(m.ways[0]);
        }
        out.add(" (least of ");
        out.number(adjust_trial_rounds);
        out.add(" trials of ");
        out.number(m.trial_pixels);
        out.add(" pixels each)");
        break;
    }
    }
    out.end();
    return out.length;
}

} // namespace hsvscale::colour
