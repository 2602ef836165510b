// Micro-benchmarks of the per-pixel path: the reference adjust_pixel, the
// strength-reduced form without the memo (every colour new) and the planned
// form on rows of repeated colours. Items processed are pixels.
#include <benchmark/benchmark.h>
#include <memory>
#include <random>
#include <vector>

#include "colour/adjust_plan.h"

namespace {

struct rgb {
    uint32_t r, g, b;
};

std::vector<rgb> pixels(size_t count, uint32_t maxval, uint32_t distinct) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<uint32_t> sample(0, maxval);
    std::vector<rgb> palette(distinct);
    for (rgb &p : palette)
        p = {sample(gen), sample(gen), sample(gen)};
    std::uniform_int_distribution<size_t> pick(0, distinct - 1);
    std::vector<rgb> out(count);
    for (rgb &p : out)
        p = palette[pick(gen)];
    return out;
}

constexpr size_t row_pixels = 4096;

void reference(benchmark::State &state) {
    const std::vector<rgb> source = pixels(row_pixels, 255, row_pixels);
    std::vector<rgb> row;
    for (auto _ : state) {
        row = source;
        for (rgb &p : row)
            adjust_pixel(p.r, p.g, p.b, 255, 120, 90, nullptr);
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(row_pixels));
}
BENCHMARK(reference);

void strength_reduced(benchmark::State &state) {
    auto plan = std::make_unique<adjust_plan>();
    plan_adjustment(*plan, 255, 120, 90, nullptr);
    const std::vector<rgb> source = pixels(row_pixels, 1000, row_pixels);
    uint32_t sink = 0;
    for (auto _ : state) {
        for (const rgb &p : source)
            sink += adjust_thousandths(*plan, p.r, p.g, p.b);
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(row_pixels));
}
BENCHMARK(strength_reduced);

// Colours not in the memo, a row at a time, on the processor's batch path.
void batch(benchmark::State &state) {
    auto plan = std::make_unique<adjust_plan>();
    plan_adjustment(*plan, 255, 120, 90, nullptr);
    plan->use_avx2 = plan->use_avx2 && state.range(0) != 0;
    const std::vector<rgb> source = pixels(row_pixels, 1000, row_pixels);
    std::vector<uint32_t> keys, out(row_pixels);
    for (const rgb &p : source)
        keys.push_back(packed_thousandths(p.r, p.g, p.b));
    for (auto _ : state) {
        adjust_batch(*plan, keys.data(), out.data(), keys.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(row_pixels));
}
BENCHMARK(batch)->ArgName("avx2")->Arg(0)->Arg(1);

// Rows drawn from a palette of the given size, through the memo.
void planned(benchmark::State &state) {
    auto plan = std::make_unique<adjust_plan>();
    const auto maxval = static_cast<uint32_t>(state.range(1));
    plan_adjustment(*plan, maxval, 120, 90, nullptr);
    const std::vector<rgb> source = pixels(row_pixels * 16, maxval, static_cast<uint32_t>(state.range(0)));
    std::vector<rgb> row(row_pixels);
    size_t at = 0;
    for (auto _ : state) {
        std::copy(source.begin() + static_cast<long>(at), source.begin() + static_cast<long>(at + row_pixels), row.begin());
        at = (at + row_pixels) % source.size();
        adjust_row(*plan, row.data(), row.size());
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(row_pixels));
}
BENCHMARK(planned)->ArgNames({"colours", "maxval"})->Args({1000, 255})->Args({10000, 255})->Args({100000, 255})->Args({65536, 255})->Args({10000, 65535});

} // namespace

BENCHMARK_MAIN();
