// Micro-benchmarks of the per-pixel path: the reference adjust_pixel, and the
// planned form on every path this processor has, on rows of all-new colours
// (the memo rests) and on rows of repeated colours (the memo hits). Items
// processed are pixels.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>
#include <string>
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

// Rows drawn from a palette of `colours`, through the plan on one path; the
// copy of each row into place is part of the figure.
void planned(benchmark::State &state, adjust_path path, uint32_t colours, uint32_t maxval) {
    adjust_plan *plan = adjust_plan_make(maxval, 120, 90, nullptr, path);
    const std::vector<rgb> source = pixels(row_pixels * 16, maxval, colours);
    std::vector<rgb> row(row_pixels);
    size_t at = 0;
    for (auto _ : state) {
        std::copy(source.begin() + static_cast<long>(at), source.begin() + static_cast<long>(at + row_pixels), row.begin());
        at = (at + row_pixels) % source.size();
        adjust_plan_samples(plan, &row[0].r, row.size());
        benchmark::DoNotOptimize(row.data());
    }
    adjust_plan_free(plan);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(row_pixels));
}

} // namespace

int main(int argc, char **argv) {
    const char *names[16];
    const size_t count = std::min(adjust_path_names(names, 16), size_t{16});
    const struct {
        uint32_t colours, maxval;
    } cases[] = {{1000, 255}, {10000, 255}, {65536, 255}, {1u << 24, 255}, {10000, 65535}};
    for (size_t i = 0; i < count; ++i)
        for (const auto &c : cases)
            benchmark::RegisterBenchmark(("planned/" + std::string(names[i]) + "/colours:" + std::to_string(c.colours) +
                                          "/maxval:" + std::to_string(c.maxval))
                                             .c_str(),
                                         planned, adjust_path_named(names[i]).path, c.colours, c.maxval);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
