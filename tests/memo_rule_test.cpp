// The memo's rule for whether it pays, on rows like a smooth gradient's: each
// row brings colours no row before it had, but each comes in a run of equal
// pixels. A run costs one computed colour, so the memo stays in use there
// while the runs are long enough for the path, and a row of all-distinct new
// colours still sends it to rest. On every
// path, through the 32-bit samples and through rows in their own form (the
// path's lookup and plain loads), and always with adjust_pixel's results.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "colour/adjust_plan.h"
#include "colour/plan.h"
#include "tests/raw_samples.h"

using namespace hsvscale::colour;

namespace {

struct rgb {
    uint32_t r, g, b;
};

// Row y: `runs` runs of `length` equal pixels, each run a colour of its own
// that no other row has; the colours lie apart by more than a thousandth, so
// that keys made of thousandths differ as well.
std::vector<rgb> gradient_row(uint32_t y, size_t runs, size_t length, uint32_t maxval) {
    const uint32_t levels = std::min<uint32_t>(maxval + 1, 500);
    const auto level = [&](uint32_t i) { return i % levels * maxval / (levels - 1); };
    std::vector<rgb> row;
    for (size_t k = 0; k < runs; ++k) {
        const auto i = static_cast<uint32_t>(y * runs + k);
        row.insert(row.end(), length, rgb{level(i), level(i / levels), maxval / 3});
    }
    return row;
}

std::vector<rgb> reference(std::vector<rgb> row, uint32_t maxval, const adjust_parameters &p) {
    for (rgb &c : row)
        adjust_pixel(c.r, c.g, c.b, maxval, p.saturation, p.value, p.range, p.hue_rotation);
    return row;
}

enum class entry { samples, row_form, row_plain };

// The row adjusted by the plan through the entry; its pixels as they came out.
std::vector<rgb> adjusted(adjust_plan *plan, const std::vector<rgb> &row, entry way) {
    const uint32_t maxval = adjust_plan_maxval(plan);
    if (way == entry::samples) {
        std::vector<uint32_t> samples;
        for (const rgb &c : row)
            samples.insert(samples.end(), {c.r, c.g, c.b});
        adjust_plan_samples(plan, samples.data(), row.size());
        std::vector<rgb> out;
        for (size_t i = 0; i < row.size(); ++i)
            out.push_back({samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]});
        return out;
    }
    const adjust_layout layout{3, 0, 1, 2, static_cast<uint8_t>(maxval > 255 ? 2 : 1), true};
    const size_t bytes = adjust_pixel_bytes(layout);
    std::vector<uint8_t> raw(row.size() * bytes);
    for (size_t i = 0; i < row.size(); ++i) {
        put_sample(&raw[i * bytes], layout, row[i].r);
        put_sample(&raw[i * bytes + layout.bytes], layout, row[i].g);
        put_sample(&raw[i * bytes + 2 * layout.bytes], layout, row[i].b);
    }
    EXPECT_EQ(adjust_plan_row(plan, layout, raw.data(), raw.data(), row.size()), row.size());
    std::vector<rgb> out;
    for (size_t i = 0; i < row.size(); ++i)
        out.push_back({get_sample(&raw[i * bytes], layout), get_sample(&raw[i * bytes + layout.bytes], layout),
                       get_sample(&raw[i * bytes + 2 * layout.bytes], layout)});
    return out;
}

size_t differences(const std::vector<rgb> &a, const std::vector<rgb> &b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b;
    return n;
}

TEST(MemoRule, RunsOfEqualNewColoursKeepTheMemoAndDistinctOnesRestIt) {
    // Run lengths that cross the blocks and the vectors at every offset.
    // Where the memo rests soonest (8-bit keys with AVX2 and AVX-512, whose
    // direct kernel is cheap: after a row with more than one miss in four),
    // a run of three misses too often; elsewhere it keeps the memo.
    struct rows {
        size_t runs, length;
        bool memo_stays, memo_stays_where_soonest;
    };
    const rows cases[] = {{150, 5, true, true}, {300, 3, true, false}, {700, 1, false, false}};
    for (int index = 0; index < adjust_path_count(); ++index) {
        if (!adjust_path_runs(index))
            continue;
        const adjust_path path{index};
        for (const uint32_t maxval : {255u, 1000u, 65535u}) {
            const adjust_parameters p{maxval, 130, 90, nullptr, 0};
            for (const entry way : {entry::samples, entry::row_form, entry::row_plain}) {
                for (const rows &c : cases) {
                    adjust_plan *plan = adjust_plan_make(p, path);
                    ASSERT_NE(plan, nullptr);
                    if (way == entry::row_plain)
                        adjust_plan_take(*plan, {index, true, plan->chosen.computed_stages});
                    const std::string what = std::string(adjust_path_name(path)) + ", maxval " +
                                             std::to_string(maxval) + ", entry " +
                                             std::to_string(static_cast<int>(way)) + ", runs of " +
                                             std::to_string(c.length);
                    const std::string name = adjust_path_name(path);
                    const bool soonest = maxval <= 255 && (name == "avx2" || name == "avx512");
                    const bool stays = soonest ? c.memo_stays_where_soonest : c.memo_stays;
                    for (uint32_t y = 0; y < 6; ++y) {
                        const std::vector<rgb> row = gradient_row(y, c.runs, c.length, maxval);
                        EXPECT_EQ(differences(adjusted(plan, row, way), reference(row, maxval, p)), 0u)
                            << what << ", row " << y;
                        EXPECT_EQ(plan->use_memo, stays) << what << ", after row " << y;
                    }
                    adjust_plan_free(plan);
                }
            }
        }
    }
}

} // namespace
