// Micro-benchmarks of the per-pixel path: the reference adjust_pixel, and the
// planned form on every path this processor has, on rows of all-new colours
// (the memo rests) and on rows of repeated colours (the memo hits): over
// 32-bit samples (adjust_plan_samples), and over raw bytes as images hold them
// (adjust_plan_row). Items processed are pixels.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "colour/adjust_plan.h"
#include "colour/plan.h"

using namespace hsvscale::colour;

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
    adjust_plan *plan = adjust_plan_make({maxval, 120, 90, nullptr, 0}, path);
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

// Raw rows for adjust_plan_row, as an image file holds them.
struct row_case {
    const char *name;
    adjust_layout layout;
    uint32_t maxval;
};
const row_case row_cases[] = {
    {"rgb8", {3, 0, 1, 2, 1, false}, 255},
    {"rgba8", {4, 0, 1, 2, 1, false}, 255},
    {"rgb16be", {3, 0, 1, 2, 2, true}, 65535},
    {"grey8", {1, 0, 0, 0, 1, false}, 255},
};

// Photograph-like rows: smooth gradients that drift from row to row with a
// grain of +-2 levels, so colours repeat and neighbours are alike (a few
// thousand colours in all, at 8 bits). Distinct rows: every sample drawn
// anew, over more pixels than the memo has entries, so it rarely hits.
std::vector<uint8_t> raw_rows(const row_case &c, bool distinct, size_t pixels) {
    std::mt19937 gen(11);
    std::uniform_int_distribution<uint32_t> any(0, c.maxval), grain(0, 4);
    const uint32_t scale = c.maxval / 255;
    const size_t channels = c.layout.channels;
    std::vector<uint8_t> out(pixels * adjust_pixel_bytes(c.layout));
    for (size_t i = 0; i < pixels; ++i) {
        const size_t x = i % row_pixels, y = i / row_pixels;
        for (size_t ch = 0; ch < channels; ++ch) {
            uint32_t v;
            if (distinct) {
                v = any(gen);
            } else if (ch == 3) {
                v = c.maxval; // opaque
            } else {
                const uint32_t base = static_cast<uint32_t>((60 + 40 * ch + x * (50 + 20 * ch) / row_pixels + y) % 200);
                v = (base + grain(gen)) * scale;
            }
            uint8_t *at = out.data() + (i * channels + ch) * c.layout.bytes;
            if (c.layout.bytes == 1) {
                at[0] = static_cast<uint8_t>(v);
            } else {
                at[0] = static_cast<uint8_t>(v >> 8);
                at[1] = static_cast<uint8_t>(v);
            }
        }
    }
    return out;
}

// Rows through adjust_plan_row with the plan, which it frees, out of place
// (into another buffer) or in place (the row copied into the buffer first, as
// the filter adjusts a chunk it has read; the copy is part of the figure).
// With a width below row_pixels each row goes as that many narrower ones, so
// that the figures per pixel show what a row costs.
void run_rows_kept(benchmark::State &state, adjust_plan *plan, const row_case &c, bool distinct, bool in_place,
                   size_t width = row_pixels) {
    const size_t rows = distinct ? 256 : 16;
    const std::vector<uint8_t> source = raw_rows(c, distinct, row_pixels * rows);
    const size_t row_bytes = row_pixels * adjust_pixel_bytes(c.layout);
    std::vector<uint8_t> row(row_bytes);
    size_t at = 0;
    for (auto _ : state) {
        const uint8_t *in = source.data() + at * row_bytes;
        if (in_place) {
            std::memcpy(row.data(), in, row_bytes);
            in = row.data();
        }
        const size_t width_bytes = width * adjust_pixel_bytes(c.layout);
        for (size_t x = 0; x < row_pixels; x += width)
            if (adjust_plan_row(plan, c.layout, in + x / width * width_bytes, row.data() + x / width * width_bytes,
                                width) != width)
                state.SkipWithError("a sample above maxval");
        at = (at + 1) % rows;
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(row_pixels));
}

void run_rows(benchmark::State &state, adjust_plan *plan, const row_case &c, bool distinct, bool in_place) {
    run_rows_kept(state, plan, c, distinct, in_place);
    adjust_plan_free(plan);
}

uint64_t steady_now(void *) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The plan that measures its kernels, as the library makes it: after its
// first quarter of a million pixels it times every kernel and keeps the fastest.
// What it chose is printed on standard error.
void measured_row(benchmark::State &state, const row_case &c, bool distinct) {
    adjust_plan *plan = adjust_plan_make({c.maxval, 120, 90, nullptr, 0}, adjust_clock{steady_now, nullptr});
    char text[512];
    run_rows_kept(state, plan, c, distinct, false);
    adjust_plan_describe(plan, text, sizeof text);
    std::fprintf(stderr, "%s/%s: %s\n", c.name, distinct ? "distinct" : "photo", text);
    adjust_plan_free(plan);
}

void planned_row(benchmark::State &state, adjust_path path, const row_case &c, bool distinct, bool in_place) {
    run_rows(state, adjust_plan_make({c.maxval, 120, 90, nullptr, 0}, path), c, distinct, in_place);
}

// Each kernel of a path (either memo lookup, the direct stages computed or
// gathered), as the plan's measuring would time them.
void kernel_row(benchmark::State &state, adjust_path path, bool plain_lookup, bool computed_stages, const row_case &c,
             bool distinct) {
    adjust_plan *plan = adjust_plan_make({c.maxval, 120, 90, nullptr, 0}, path);
    adjust_plan_take(*plan, {path.index, plain_lookup, computed_stages});
    run_rows(state, plan, c, distinct, false);
}

// Narrow rows (the bench's 64-wide image), on a path or measured.
void narrow_row(benchmark::State &state, adjust_path path, bool measured, const row_case &c, size_t width) {
    adjust_plan *plan = measured ? adjust_plan_make({c.maxval, 120, 90, nullptr, 0}, adjust_clock{steady_now, nullptr})
                                 : adjust_plan_make({c.maxval, 120, 90, nullptr, 0}, path);
    run_rows_kept(state, plan, c, false, false, width);
    adjust_plan_free(plan);
}

// The cost of a hue rotation: -hue 30 -s 20 against -s 20 alone.
void hue_row(benchmark::State &state, adjust_path path, const row_case &c, bool distinct, int32_t degrees) {
    run_rows(state, adjust_plan_make({c.maxval, 120, 100, nullptr, hue_rotation_of_degrees(degrees)}, path), c,
             distinct, false);
}

// The fine arithmetic (millionths) on the same rows, on a path, with one of
// its kernels (above maxval 1000 plain loads take the whole-colour memo, the
// vector lookup the direct kernel alone), or measured.
adjust_plan *fine_plan(const row_case &c, adjust_path path) {
    return adjust_plan_make({c.maxval, 120, 90, nullptr, 0, true}, path);
}

void fine_row(benchmark::State &state, adjust_path path, const row_case &c, bool distinct) {
    run_rows(state, fine_plan(c, path), c, distinct, false);
}

void fine_kernel_row(benchmark::State &state, adjust_path path, bool plain_lookup, const row_case &c, bool distinct) {
    adjust_plan *plan = fine_plan(c, path);
    adjust_plan_take(*plan, {path.index, plain_lookup, plan->chosen.computed_stages});
    run_rows(state, plan, c, distinct, false);
}

void fine_measured_row(benchmark::State &state, const row_case &c, bool distinct) {
    adjust_plan *plan = adjust_plan_make({c.maxval, 120, 90, nullptr, 0, true}, adjust_clock{steady_now, nullptr});
    char text[512];
    run_rows_kept(state, plan, c, distinct, false);
    adjust_plan_describe(plan, text, sizeof text);
    std::fprintf(stderr, "fine %s/%s: %s\n", c.name, distinct ? "distinct" : "photo", text);
    adjust_plan_free(plan);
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
    for (size_t i = 0; i < count; ++i)
        for (const row_case &c : row_cases)
            for (const bool distinct : {false, true}) {
                const std::string name = "row/" + std::string(names[i]) + "/" + c.name + "/" +
                                         (distinct ? "distinct" : "photo");
                const adjust_path path = adjust_path_named(names[i]).path;
                benchmark::RegisterBenchmark(name.c_str(), planned_row, path, c, distinct, false);
                if (std::strcmp(c.name, "rgb8") == 0)
                    benchmark::RegisterBenchmark((name + "/in_place").c_str(), planned_row, path, c, distinct, true);
            }
    for (const row_case &c : row_cases)
        for (const bool distinct : {false, true})
            benchmark::RegisterBenchmark(
                ("row/measured/" + std::string(c.name) + "/" + (distinct ? "distinct" : "photo")).c_str(), measured_row,
                c, distinct);
    for (size_t i = 0; i < count; ++i)
        for (const row_case &c : {row_cases[0], row_cases[2]})
            for (const bool distinct : {false, true})
                for (const bool computed_stages : {false, true})
                    for (const bool plain_lookup : {false, true}) {
                        const std::string name = "kernel/" + std::string(names[i]) + "/" +
                                                 (plain_lookup ? "plain_loads" : "vector_lookup") + "/" +
                                                 (computed_stages ? "computed" : "gathered") + "/" + c.name + "/" +
                                                 (distinct ? "distinct" : "photo");
                        benchmark::RegisterBenchmark(name.c_str(), kernel_row, adjust_path_named(names[i]).path,
                                                     plain_lookup, computed_stages, c, distinct);
                    }
    for (size_t i = 0; i <= count; ++i)
        for (const row_case &c : {row_cases[0], row_cases[2]})
            for (const size_t width : {size_t{64}, row_pixels}) {
                const bool measured = i == count;
                const std::string name = "narrow/" + std::string(measured ? "measured" : names[i]) + "/" + c.name +
                                         "/photo/width:" + std::to_string(width);
                benchmark::RegisterBenchmark(name.c_str(), narrow_row,
                                             measured ? adjust_path{0} : adjust_path_named(names[i]).path, measured, c,
                                             width);
            }
    for (size_t i = 0; i < count; ++i)
        for (const bool distinct : {false, true})
            for (const int32_t degrees : {0, 30}) {
                const std::string name = "hue/" + std::string(names[i]) + "/rgb8/" + (distinct ? "distinct" : "photo") +
                                         "/s20/hue:" + std::to_string(degrees);
                benchmark::RegisterBenchmark(name.c_str(), hue_row, adjust_path_named(names[i]).path, row_cases[0],
                                             distinct, degrees);
            }
    for (size_t i = 0; i <= count; ++i)
        for (const row_case &c : {row_cases[0], row_cases[1], row_cases[2]})
            for (const bool distinct : {false, true}) {
                const std::string kind = std::string(c.name) + "/" + (distinct ? "distinct" : "photo");
                if (i == count) {
                    benchmark::RegisterBenchmark(("fine/row/measured/" + kind).c_str(), fine_measured_row, c, distinct);
                    continue;
                }
                const adjust_path path = adjust_path_named(names[i]).path;
                benchmark::RegisterBenchmark(("fine/row/" + std::string(names[i]) + "/" + kind).c_str(), fine_row, path,
                                             c, distinct);
                for (const bool plain_lookup : {false, true})
                    benchmark::RegisterBenchmark(("fine/kernel/" + std::string(names[i]) + "/" +
                                                  (plain_lookup ? "plain_loads/" : "vector_lookup/") + kind)
                                                     .c_str(),
                                                 fine_kernel_row, path, plain_lookup, c, distinct);
            }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
