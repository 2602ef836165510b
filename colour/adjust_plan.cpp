// The strength-reduced form of the arithmetic in hsv.cpp. Each step below is the
// step of rgb_to_hsv, adjust_pixel or hsv_to_rgb with the same truncations; only
// how a quotient is obtained changes.
#include "colour/adjust_plan.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HSVSCALE_HAVE_AVX2_PATH 1
#endif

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

// The sector table of hsv_to_rgb: which of V, t or q (the even sectors use t,
// the odd ones q) and p each of R, G, B takes.
enum { pick_v, pick_tq, pick_p };
constexpr uint8_t sector_picks[6][3] = {
    {pick_v, pick_tq, pick_p}, {pick_tq, pick_v, pick_p}, {pick_p, pick_v, pick_tq},
    {pick_p, pick_tq, pick_v}, {pick_tq, pick_p, pick_v}, {pick_v, pick_p, pick_tq},
};

// No tag has bit 63. The samples are 0: lookups write an entry's samples
// before they know whether it matched, and they must be valid even then.
constexpr uint64_t empty_entry = uint64_t{1} << 63;

#ifdef HSVSCALE_HAVE_AVX2_PATH
// The same computation as adjust_thousandths, eight colours at a time in 32-bit
// lanes. Quotients: mulhi(n, ceil(2^32 / d)) is n / d for every n * d < 2^32,
// which holds for all numerators here (at most 1000 * 1000) and d <= 1000; d = 1
// has no 32-bit reciprocal and is selected apart. Grey colours need no branch:
// their saturation is 0, so p and t or q both come out as V.
struct reciprocal32_table {
    std::array<uint32_t, 1001> of{};
    constexpr reciprocal32_table() {
        for (uint64_t d = 2; d <= 1000; ++d)
            of[d] = static_cast<uint32_t>(((uint64_t{1} << 32) + d - 1) / d);
    }
};
constexpr reciprocal32_table reciprocal32;

__attribute__((target("avx2"))) inline __m256i mulhi_u32(__m256i a, __m256i b) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a, b), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// The reciprocals of d, gathered once for every quotient by the same d.
struct divisor8 {
    __m256i reciprocal, is_one;
};

__attribute__((target("avx2"))) inline divisor8 divisor_of(__m256i d) {
    return {_mm256_i32gather_epi32(reinterpret_cast<const int *>(reciprocal32.of.data()), d, 4),
            _mm256_cmpeq_epi32(d, _mm256_set1_epi32(1))};
}

// n / d (d = 0 gives 0 and only arises where the result is unused).
__attribute__((target("avx2"))) inline __m256i divide8(__m256i n, const divisor8 &d) {
    return _mm256_blendv_epi8(mulhi_u32(n, d.reciprocal), n, d.is_one);
}

__attribute__((target("avx2"))) inline __m256i by1000(__m256i n) {
    return mulhi_u32(n, _mm256_set1_epi32(static_cast<int>(reciprocal32.of[1000])));
}

__attribute__((target("avx2"))) inline __m256i either(__m256i mask, __m256i yes, __m256i no) {
    return _mm256_blendv_epi8(no, yes, mask);
}

// Lanes whose sector is a or c.
__attribute__((target("avx2"))) inline __m256i in_sectors(__m256i sector, int a, int c) {
    return _mm256_or_si256(_mm256_cmpeq_epi32(sector, _mm256_set1_epi32(a)),
                           _mm256_cmpeq_epi32(sector, _mm256_set1_epi32(c)));
}

__attribute__((target("avx2"))) void adjust_batch_avx2(const adjust_plan &plan, const uint32_t *keys,
                                                        uint32_t *out, size_t count) {
    const __m256i ten_bits = _mm256_set1_epi32(1023);
    const __m256i thousand = _mm256_set1_epi32(1000);
    const auto *saturation_t = reinterpret_cast<const int *>(plan.saturation_t.data());
    const auto *value_t = reinterpret_cast<const int *>(plan.value_t.data());
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(keys + i));
        const __m256i r = _mm256_srli_epi32(key, 20);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(key, 10), ten_bits);
        const __m256i b = _mm256_and_si256(key, ten_bits);

        const __m256i v = _mm256_max_epu32(_mm256_max_epu32(r, g), b);
        const __m256i m = _mm256_min_epu32(_mm256_min_epu32(r, g), b);
        const __m256i d = _mm256_sub_epi32(v, m);
        const __m256i s = divide8(_mm256_mullo_epi32(d, thousand), divisor_of(v));
        const divisor8 by_d = divisor_of(d);
        const __m256i r2 = divide8(_mm256_mullo_epi32(_mm256_sub_epi32(v, r), thousand), by_d);
        const __m256i g2 = divide8(_mm256_mullo_epi32(_mm256_sub_epi32(v, g), thousand), by_d);
        const __m256i b2 = divide8(_mm256_mullo_epi32(_mm256_sub_epi32(v, b), thousand), by_d);
        __m256i h = _mm256_sub_epi32(b2, g2);
        h = either(_mm256_cmpeq_epi32(g, v), _mm256_add_epi32(_mm256_set1_epi32(2000), _mm256_sub_epi32(r2, b2)), h);
        h = either(_mm256_cmpeq_epi32(b, v), _mm256_add_epi32(_mm256_set1_epi32(4000), _mm256_sub_epi32(g2, r2)), h);
        const __m256i h6 = _mm256_add_epi32(h, _mm256_and_si256(_mm256_srai_epi32(h, 31), _mm256_set1_epi32(6000)));

        const __m256i ss = _mm256_i32gather_epi32(saturation_t, s, 4);
        const __m256i vv = _mm256_i32gather_epi32(value_t, v, 4);

        const __m256i sector = by1000(h6);
        const __m256i f = _mm256_sub_epi32(h6, _mm256_mullo_epi32(sector, thousand));
        const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(sector, _mm256_set1_epi32(1)), _mm256_set1_epi32(1));
        const __m256i x = either(odd, f, _mm256_sub_epi32(thousand, f));
        const __m256i tq = by1000(_mm256_mullo_epi32(_mm256_sub_epi32(thousand, by1000(_mm256_mullo_epi32(ss, x))), vv));
        const __m256i p = by1000(_mm256_mullo_epi32(_mm256_sub_epi32(thousand, ss), vv));

        // The sector table, as masks.
        const __m256i red = either(in_sectors(sector, 0, 5), vv, either(in_sectors(sector, 1, 4), tq, p));
        const __m256i green = either(in_sectors(sector, 1, 2), vv, either(in_sectors(sector, 0, 3), tq, p));
        const __m256i blue = either(in_sectors(sector, 3, 4), vv, either(in_sectors(sector, 2, 5), tq, p));
        const __m256i packed = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(red, 20), _mm256_slli_epi32(green, 10)), blue);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), packed);
    }
    for (; i < count; ++i)
        out[i] = adjust_thousandths(plan, keys[i] >> 20, (keys[i] >> 10) & 1023, keys[i] & 1023);
}
// For each set of lanes (a bit each), the lanes in order, four bits apiece.
struct compress_table {
    std::array<uint32_t, 256> of{};
    constexpr compress_table() {
        for (uint32_t mask = 0; mask < 256; ++mask) {
            uint32_t packed = 0, n = 0;
            for (uint32_t lane = 0; lane < 8; ++lane)
                if (mask >> lane & 1)
                    packed |= lane << (4 * n++);
            of[mask] = packed;
        }
    }
};
constexpr compress_table compress_lanes;

// Eight pixels of three samples, as three vectors, into one vector per sample
// and back. Sample c of pixel k is element 3k + c of the 24: each blend picks,
// lane by lane, the one vector holding a wanted element, and a permutation puts
// the eight in pixel order. The permutations for red and blue are their own
// inverses; green's inverse is spelled out.
struct planes8 {
    __m256i r, g, b;
};

__attribute__((target("avx2"))) inline planes8 split_pixels(const void *at) {
    const auto *p = static_cast<const __m256i *>(at);
    const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1), v2 = _mm256_loadu_si256(p + 2);
    const __m256i r = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x92), v2, 0x24);
    const __m256i g = _mm256_blend_epi32(_mm256_blend_epi32(v2, v0, 0x92), v1, 0x24);
    const __m256i b = _mm256_blend_epi32(_mm256_blend_epi32(v1, v2, 0x92), v0, 0x24);
    return {_mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)),
            _mm256_permutevar8x32_epi32(g, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)),
            _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7))};
}

__attribute__((target("avx2"))) inline void join_pixels(void *at, const planes8 &s) {
    const __m256i r = _mm256_permutevar8x32_epi32(s.r, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256i g = _mm256_permutevar8x32_epi32(s.g, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
    const __m256i b = _mm256_permutevar8x32_epi32(s.b, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    auto *p = static_cast<__m256i *>(at);
    _mm256_storeu_si256(p, _mm256_blend_epi32(_mm256_blend_epi32(r, g, 0x92), b, 0x24));
    _mm256_storeu_si256(p + 1, _mm256_blend_epi32(_mm256_blend_epi32(b, r, 0x92), g, 0x24));
    _mm256_storeu_si256(p + 2, _mm256_blend_epi32(_mm256_blend_epi32(g, b, 0x92), r, 0x24));
}

__attribute__((target("avx2"))) inline __m256i pack8(__m256i r, __m256i g, __m256i b) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 20), _mm256_slli_epi32(g, 10)), b);
}

#endif

} // namespace

#ifdef HSVSCALE_HAVE_AVX2_PATH
__attribute__((target("avx2"))) size_t adjust_memo_lookup_avx2(adjust_plan &plan, void *pixels, size_t count,
                                                                uint32_t *memo_keys, uint32_t *miss_at,
                                                                size_t first_at) {
    const bool sample_keys = plan.maxval <= 1000;
    const __m256i sixteen_bits = _mm256_set1_epi32(0xffff);
    const auto *to_t = reinterpret_cast<const int *>(plan.to_t.data());
    const auto *memo = reinterpret_cast<const long long *>(plan.memo.data());
    auto *at = static_cast<char *>(pixels);
    size_t misses = 0;
    for (size_t i = 0; i < count; i += 8, at += 8 * 3 * sizeof(uint32_t)) {
        planes8 px = split_pixels(at);
        const __m256i key = sample_keys
            ? pack8(px.r, px.g, px.b)
            : pack8(_mm256_and_si256(_mm256_i32gather_epi32(to_t, px.r, 2), sixteen_bits),
                    _mm256_and_si256(_mm256_i32gather_epi32(to_t, px.g, 2), sixteen_bits),
                    _mm256_and_si256(_mm256_i32gather_epi32(to_t, px.b, 2), sixteen_bits));
        const __m256i mixed = _mm256_and_si256(_mm256_mullo_epi32(key, _mm256_set1_epi32(static_cast<int>(adjust_memo_multiplier))),
                                               _mm256_set1_epi32((1 << adjust_key_bits) - 1));
        const __m256i slot = _mm256_srli_epi32(mixed, adjust_tag_bits);
        const __m256i tag = _mm256_and_si256(mixed, _mm256_set1_epi32((1 << adjust_tag_bits) - 1));
        const __m256 low4 = _mm256_castsi256_ps(_mm256_i32gather_epi64(memo, _mm256_castsi256_si128(slot), 8));
        const __m256 high4 = _mm256_castsi256_ps(_mm256_i32gather_epi64(memo, _mm256_extracti128_si256(slot, 1), 8));
        // Entries' low and high halves, in pixel order.
        const __m256i low = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low4, high4, 0x88)), 0xD8);
        const __m256i high = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low4, high4, 0xDD)), 0xD8);
        const unsigned missed =
            ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_srli_epi32(high, 16), tag)))) & 0xffu;
        join_pixels(at, {_mm256_and_si256(high, sixteen_bits), _mm256_srli_epi32(low, 16), _mm256_and_si256(low, sixteen_bits)});

        // Misses are packed to the front of the lanes and stored whole, with
        // no branch on how many there are.
        const __m256i pick = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(compress_lanes.of[missed])),
                              _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
            _mm256_set1_epi32(7));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(memo_keys + misses), _mm256_permutevar8x32_epi32(key, pick));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(miss_at + misses),
                            _mm256_add_epi32(pick, _mm256_set1_epi32(static_cast<int>(first_at + i))));
        misses += static_cast<size_t>(__builtin_popcount(missed));
    }
    return misses;
}

// GCC 12's own AVX-512 headers trip this warning (their "undefined" vectors).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Sixteen pixels of three samples are 48 elements in three vectors. Sample c of
// pixel k is element 3k + c: two permutations of two sources each gather a
// sample's sixteen elements (those below 32 from the first two vectors, the
// rest from the third), and two more put them back.
struct lane_indices {
    alignas(64) int32_t split_first[3][16]{}, split_second[3][16]{};
    alignas(64) int32_t join_first[3][16]{}, join_second[3][16]{};
    constexpr lane_indices() {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 16; ++k) {
                const int at = 3 * k + c;
                split_first[c][k] = at < 32 ? at : 0;
                split_second[c][k] = at < 32 ? k : 16 + at - 32;
            }
        }
        for (int j = 0; j < 3; ++j) { // output vector j holds elements 16j .. 16j + 15
            for (int lane = 0; lane < 16; ++lane) {
                const int at = 16 * j + lane, c = at % 3, k = at / 3;
                join_first[j][lane] = c == 0 ? k : c == 1 ? 16 + k : 0; // red or green
                join_second[j][lane] = c == 2 ? 16 + k : lane;         // then blue
            }
        }
    }
};
constexpr lane_indices lanes;

__attribute__((target("avx512f"))) inline __m512i index16(const int32_t *at) {
    return _mm512_load_si512(at);
}

} // namespace

__attribute__((target("avx512f"))) size_t adjust_memo_lookup_avx512(adjust_plan &plan, void *pixels, size_t count,
                                                                     uint32_t *memo_keys, uint32_t *miss_at,
                                                                     size_t first_at) {
    const bool sample_keys = plan.maxval <= 1000;
    const __m512i sixteen_bits = _mm512_set1_epi32(0xffff);
    const __m512i lane_number = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const auto *to_t = plan.to_t.data();
    const auto *memo = plan.memo.data();
    auto *at = static_cast<char *>(pixels);
    size_t misses = 0;
    for (size_t i = 0; i < count; i += 16, at += 16 * 3 * sizeof(uint32_t)) {
        const __m512i v0 = _mm512_loadu_si512(at), v1 = _mm512_loadu_si512(at + 64), v2 = _mm512_loadu_si512(at + 128);
        __m512i sample[3];
        for (int c = 0; c < 3; ++c)
            sample[c] = _mm512_permutex2var_epi32(_mm512_permutex2var_epi32(v0, index16(lanes.split_first[c]), v1),
                                                  index16(lanes.split_second[c]), v2);
        __m512i key;
        if (sample_keys) {
            key = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(sample[0], 20), _mm512_slli_epi32(sample[1], 10)), sample[2]);
        } else {
            __m512i t[3];
            for (int c = 0; c < 3; ++c)
                t[c] = _mm512_and_si512(_mm512_i32gather_epi32(sample[c], to_t, 2), sixteen_bits);
            key = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(t[0], 20), _mm512_slli_epi32(t[1], 10)), t[2]);
        }
        const __m512i mixed = _mm512_and_si512(_mm512_mullo_epi32(key, _mm512_set1_epi32(static_cast<int>(adjust_memo_multiplier))),
                                               _mm512_set1_epi32((1 << adjust_key_bits) - 1));
        const __m512i slot = _mm512_srli_epi32(mixed, adjust_tag_bits);
        const __m512i tag = _mm512_and_si512(mixed, _mm512_set1_epi32((1 << adjust_tag_bits) - 1));
        const __m512i low8 = _mm512_i32gather_epi64(_mm512_castsi512_si256(slot), memo, 8);
        const __m512i high8 = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(slot, 1), memo, 8);
        const __m512i low = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(low8)),
                                               _mm512_cvtepi64_epi32(high8), 1);
        const __m512i high = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(_mm512_srli_epi64(low8, 32))),
                                                _mm512_cvtepi64_epi32(_mm512_srli_epi64(high8, 32)), 1);
        const __mmask16 missed = static_cast<__mmask16>(~_mm512_cmpeq_epi32_mask(_mm512_srli_epi32(high, 16), tag));

        const __m512i out[3] = {_mm512_and_si512(high, sixteen_bits), _mm512_srli_epi32(low, 16),
                                _mm512_and_si512(low, sixteen_bits)};
        for (int j = 0; j < 3; ++j)
            _mm512_storeu_si512(at + 64 * j,
                                _mm512_permutex2var_epi32(_mm512_permutex2var_epi32(out[0], index16(lanes.join_first[j]), out[1]),
                                                          index16(lanes.join_second[j]), out[2]));

        _mm512_mask_compressstoreu_epi32(memo_keys + misses, missed, key);
        _mm512_mask_compressstoreu_epi32(miss_at + misses, missed,
                                         _mm512_add_epi32(lane_number, _mm512_set1_epi32(static_cast<int>(first_at + i))));
        misses += static_cast<size_t>(__builtin_popcount(missed));
    }
    return misses;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
size_t adjust_memo_lookup_avx2(adjust_plan &, void *, size_t, uint32_t *, uint32_t *, size_t) {
    return 0;
}
size_t adjust_memo_lookup_avx512(adjust_plan &, void *, size_t, uint32_t *, uint32_t *, size_t) {
    return 0;
}
#endif

void plan_adjustment(adjust_plan &plan, uint32_t maxval, int32_t saturation, int32_t value,
                     const value_range *range) {
    plan.maxval = maxval;
    // Only samples up to maxval ever arrive (the reader checks), so only they
    // are converted; the rest of the table reads as full scale.
    for (uint32_t s = 0; s <= maxval; ++s)
        plan.to_t[s] = static_cast<uint16_t>(to_thousandths(s, maxval));
    std::fill(plan.to_t.begin() + maxval + 1, plan.to_t.end(), uint16_t{1000});
    for (uint32_t t = 0; t <= 1000; ++t) {
        plan.from_t[t] = static_cast<uint16_t>(from_thousandths(t, maxval));
        const auto c = static_cast<int32_t>(t);
        plan.saturation_t[t] = static_cast<uint16_t>(scale_component(saturation, c));
        plan.value_t[t] = static_cast<uint16_t>(scale_component(value, range ? stretch_value(c, *range) : c));
    }
    plan.memo.fill(empty_entry);
    plan.use_memo = true;
#ifdef HSVSCALE_HAVE_AVX2_PATH
    plan.use_avx2 = __builtin_cpu_supports("avx2");
    plan.use_avx512 = plan.use_avx2 && __builtin_cpu_supports("avx512f");
#else
    plan.use_avx2 = plan.use_avx512 = false;
#endif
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
    // Written as selects, not branches: which sample is largest is what a
    // photograph's colours make unpredictable.
    const uint32_t v = std::max(std::max(r, g), b);
    const uint32_t m = std::min(std::min(r, g), b);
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
    int32_t h = b2 - g2;
    h = g == v ? 2000 + r2 - b2 : h;
    h = b == v ? 4000 + g2 - r2 : h;
    // hsv_to_rgb divides H * 60 (plus 360000 when negative) by 60 again: the
    // sector position is H itself, plus 6000 when negative.
    const auto h6 = static_cast<uint32_t>(h + (h < 0 ? 6000 : 0));

    // adjust_pixel steps 3 to 5, from the tables
    const uint32_t ss = plan.saturation_t[s];
    const uint32_t vv = plan.value_t[v];
    if (ss == 0)
        return packed_thousandths(vv, vv, vv);

    // hsv_to_rgb; every quantity is non-negative, so unsigned division by the
    // constant 1000 truncates exactly as the signed one does. Each sector uses
    // one of t and q, and t is q's formula with 1000 - f for f: one is computed.
    const uint32_t sector = h6 / 1000;
    const uint32_t f = h6 - sector * 1000;
    const uint32_t x = sector & 1 ? f : 1000 - f;
    const uint32_t component[3] = {
        vv,
        (1000 - ss * x / 1000) * vv / 1000, // t in even sectors, q in odd ones
        (1000 - ss) * vv / 1000,            // p
    };
    const uint8_t *pick = sector_picks[sector];
    return packed_thousandths(component[pick[0]], component[pick[1]], component[pick[2]]);
}

void adjust_batch(const adjust_plan &plan, const uint32_t *keys, uint32_t *out, size_t count) {
#ifdef HSVSCALE_HAVE_AVX2_PATH
    if (plan.use_avx2) {
        adjust_batch_avx2(plan, keys, out, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i)
        out[i] = adjust_thousandths(plan, keys[i] >> 20, (keys[i] >> 10) & 1023, keys[i] & 1023);
}
