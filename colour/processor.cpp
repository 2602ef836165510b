// Which extensions this processor has, by the names the target rows use.
// Asked directly rather than through the vector library's run-time part:
// that library calibrates a timer when it is loaded, milliseconds that would
// dominate a small image.
#include <atomic>
#include <cstddef>

#include <hwy/detect_targets.h>

#if HWY_ARCH_X86
#include <cpuid.h>
#elif HWY_ARCH_ARM_A64
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "colour/kernels/targets.h"

namespace hsvscale::colour {

namespace {

struct extension {
    const char *name;
    bool present;
};

#if HWY_ARCH_X86
// F16C's CPUID bit, read once a process: each CPUID traps to the hypervisor
// on a virtual machine (a plan asks about dozens of extensions, which once
// took a tenth of a small image's run). 0 until read, then 1 without, 2 with;
// threads that read it at once find the same.
std::atomic<int> f16c_bit{0};

bool has_f16c() {
    int known = f16c_bit.load(std::memory_order_relaxed);
    if (known == 0) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        known = __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0 ? 2 : 1;
        f16c_bit.store(known, std::memory_order_relaxed);
    }
    return known == 2;
}
#endif

// Calls f with each extension this processor can be asked about.
template <typename F>
void each_extension(F f) {
#if HWY_ARCH_X86
    // Reads the processor once a process; later calls only look.
    __builtin_cpu_init();
    // The compilers' own checks, which also ask the system whether it saves
    // the vector registers; F16C is not among them on every compiler, so it
    // is read from its CPUID bit.
    const bool f16c = has_f16c();
    const extension list[] = {
        {"sse2", __builtin_cpu_supports("sse2") != 0},         {"ssse3", __builtin_cpu_supports("ssse3") != 0},
        {"sse4.1", __builtin_cpu_supports("sse4.1") != 0},     {"sse4.2", __builtin_cpu_supports("sse4.2") != 0},
        {"pclmul", __builtin_cpu_supports("pclmul") != 0},     {"aes", __builtin_cpu_supports("aes") != 0},
        {"avx", __builtin_cpu_supports("avx") != 0},           {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"bmi", __builtin_cpu_supports("bmi") != 0},           {"bmi2", __builtin_cpu_supports("bmi2") != 0},
        {"fma", __builtin_cpu_supports("fma") != 0},           {"f16c", f16c && __builtin_cpu_supports("avx") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},   {"avx512vl", __builtin_cpu_supports("avx512vl") != 0},
        {"avx512dq", __builtin_cpu_supports("avx512dq") != 0}, {"avx512bw", __builtin_cpu_supports("avx512bw") != 0},
    };
#elif HWY_ARCH_ARM_A64
    const unsigned long caps = getauxval(AT_HWCAP), caps2 = getauxval(AT_HWCAP2);
    const extension list[] = {
        {"asimd", (caps & HWCAP_ASIMD) != 0},
        {"sve", (caps & HWCAP_SVE) != 0},
        {"sve2", (caps2 & HWCAP2_SVE2) != 0},
    };
#elif HWY_ARCH_WASM && defined(__wasm_simd128__)
    // A module is compiled for SIMD128 or not: an engine that instantiated
    // this one runs it.
    const extension list[] = {{"simd128", true}};
#else
    const extension list[] = {{"", false}};
#endif
    for (const extension &e : list)
        f(e);
}

// Whether the first `length` characters of a are all of b.
bool same_name(const char *a, size_t length, const char *b) {
    size_t i = 0;
    for (; i < length && a[i] == b[i]; ++i) {
    }
    return i == length && b[i] == '\0';
}

// What is known of the extension named by a's first `length` characters.
extension ask(const char *a, size_t length) {
    extension found{nullptr, false};
    each_extension([&](const extension &e) {
        if (length > 0 && same_name(a, length, e.name))
            found = e;
    });
    return found;
}

} // namespace

bool adjust_processor_has(const char *needs) {
    for (const char *start = needs; *start != '\0';) {
        size_t length = 0;
        while (start[length] != '\0' && start[length] != ',')
            ++length;
        if (!ask(start, length).present)
            return false;
        start += length + (start[length] == ',' ? 1 : 0);
    }
    return true;
}

bool adjust_processor_knows(const char *extension_name) {
    size_t length = 0;
    while (extension_name[length] != '\0')
        ++length;
    return ask(extension_name, length).name != nullptr;
}

} // namespace hsvscale::colour
