// The strength-reduced form of the arithmetic in hsv.cpp. Each step below is the
// step of rgb_to_hsv, adjust_pixel or hsv_to_rgb with the same truncations; only
// how a quotient is obtained changes.
#include "colour/adjust_plan.h"

#include <algorithm>

namespace {

// ceil(2^32 / d) for d in 1..1000. For every n < 2^32 / 1000 (all numerators
// here are at most 1000 * 1000), (n * reciprocal[d]) >> 32 == n / d: the
// rounding error n * (d * M - 2^32) / (d * 2^32) stays below 1 / d.
struct reciprocal_table {
    std::array<uint64_t, 1001> of{};
    constexpr reciprocal_table() {
        for (uint64_t d = 1; d <= 1000; ++d)
            of[d] = ((uint64_t{1} << 32) + d - 1) / d;
    }
};
constexpr reciprocal_table reciprocal;

inline uint32_t divide(uint32_t n, uint32_t d) {
    return static_cast<uint32_t>((n * reciprocal.of[d]) >> 32);
}

// The sector table of hsv_to_rgb: which of V, t, p, q each of R, G, B takes.
enum { pick_v, pick_t, pick_p, pick_q };
constexpr uint8_t sector_picks[6][3] = {
    {pick_v, pick_t, pick_p}, {pick_q, pick_v, pick_p}, {pick_p, pick_v, pick_t},
    {pick_p, pick_q, pick_v}, {pick_t, pick_p, pick_v}, {pick_v, pick_p, pick_q},
};

constexpr uint64_t empty_entry = ~uint64_t{0};

} // namespace

void plan_adjustment(adjust_plan &plan, uint32_t maxval, int32_t saturation, int32_t value,
                     const value_range *range) {
    plan.maxval = maxval;
    for (uint32_t s = 0; s < plan.to_t.size(); ++s)
        plan.to_t[s] = static_cast<uint16_t>(to_thousandths(std::min(s, maxval), maxval));
    for (uint32_t t = 0; t <= 1000; ++t) {
        plan.from_t[t] = static_cast<uint16_t>(from_thousandths(t, maxval));
        const auto c = static_cast<int32_t>(t);
        plan.saturation_t[t] = static_cast<uint16_t>(scale_component(saturation, c));
        plan.value_t[t] = static_cast<uint16_t>(scale_component(value, range ? stretch_value(c, *range) : c));
    }
    plan.memo.fill(empty_entry);
    plan.use_memo = true;
    plan.rest_rows = 0;
    plan.row_lookups = plan.row_misses = 0;
}

void plan_next_row(adjust_plan &plan) {
    if (plan.use_memo) {
        // More than three misses in four: the colours hardly repeat.
        if (plan.row_misses * 4 > plan.row_lookups * 3) {
            plan.use_memo = false;
            plan.rest_rows = adjust_memo_rest_rows;
        }
    } else if (--plan.rest_rows <= 0) {
        plan.use_memo = true;
    }
    plan.row_lookups = plan.row_misses = 0;
}

uint32_t adjust_thousandths(const adjust_plan &plan, uint32_t r, uint32_t g, uint32_t b) {
    // rgb_to_hsv
    const uint32_t v = std::max({r, g, b});
    const uint32_t m = std::min({r, g, b});
    if (v == m) { // S is 0: grey, and it stays grey
        const uint32_t vv = plan.value_t[v];
        return packed_thousandths(vv, vv, vv);
    }
    const uint32_t d = v - m;
    const uint32_t s = divide(d * 1000, v);
    const auto r2 = static_cast<int32_t>(divide((v - r) * 1000, d));
    const auto g2 = static_cast<int32_t>(divide((v - g) * 1000, d));
    const auto b2 = static_cast<int32_t>(divide((v - b) * 1000, d));
    // The later test wins on a tie, as in rgb_to_hsv.
    int32_t h = b == v ? 4000 + g2 - r2 : g == v ? 2000 + r2 - b2 : b2 - g2;
    // hsv_to_rgb divides H * 60 (plus 360000 when negative) by 60 again: the
    // sector position is H itself, plus 6000 when negative.
    const auto h6 = static_cast<uint32_t>(h < 0 ? h + 6000 : h);

    // adjust_pixel steps 3 to 5, from the tables
    const uint32_t ss = plan.saturation_t[s];
    const uint32_t vv = plan.value_t[v];
    if (ss == 0)
        return packed_thousandths(vv, vv, vv);

    // hsv_to_rgb; every quantity is non-negative, so unsigned division by the
    // constant 1000 truncates exactly as the signed one does.
    const uint32_t sector = h6 / 1000;
    const uint32_t f = h6 - sector * 1000;
    const uint32_t component[4] = {
        vv,
        (1000 - (1000 - f) * ss / 1000) * vv / 1000, // t
        (1000 - ss) * vv / 1000,                     // p
        (1000 - ss * f / 1000) * vv / 1000,          // q
    };
    const uint8_t *pick = sector_picks[sector];
    return packed_thousandths(component[pick[0]], component[pick[1]], component[pick[2]]);
}
