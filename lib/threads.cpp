#include "lib/threads.h"

#include <cstdlib>

#include "lib/pages.h"

namespace hsvscale::lib {

using namespace hsvscale::colour;

namespace {

// While its own row plan is still measuring, a call adjusts this many pixels
// alone between looks at whether it has settled: about a trial of every way
// there is, so that a look may find one with no reading of the clock.
constexpr uint64_t settle_look_pixels = uint64_t{1} << 17;

const uint8_t *in_row(const image_rows &image, uint32_t y) {
    return image.in + static_cast<ptrdiff_t>(y) * image.in_stride;
}

uint8_t *out_row(const image_rows &image, uint32_t y) {
    return image.out + static_cast<ptrdiff_t>(y) * image.out_stride;
}

// Rows first .. end - 1 through one row plan, on this thread.
bool rows_alone(adjust_plan &rows, const image_rows &image, uint32_t first, uint32_t end, refused_pixel *refused) {
    for (uint32_t y = first; y < end; ++y) {
        const size_t done = adjust_plan_row(&rows, image.layout, in_row(image, y), out_row(image, y), image.width);
        if (done < image.width) {
            *refused = {y, static_cast<uint32_t>(done)};
            return false;
        }
    }
    return true;
}

uint64_t counted_reading(void *context) {
    auto &threads = *static_cast<plan_threads *>(context);
    ++threads.readings;
    return threads.steady.now(threads.steady.context);
}

// A pool, and a row plan for each of its threads (its memo made at once for
// a colour call); false when there is no thread to share with. A row plan
// that cannot be made leaves a smaller pool.
bool ready_to_share(plan_threads &threads, const adjust_plan &own, const adjust_parameters &parameters,
                    bool colour) {
    if (threads.workers == nullptr)
        threads.workers = pool_make(threads.wanted);
    if (threads.rows == nullptr)
        threads.rows = static_cast<adjust_plan **>(std::calloc(threads.wanted, sizeof(adjust_plan *)));
    if (threads.workers == nullptr || threads.rows == nullptr)
        return false;
    const unsigned running = pool_threads(threads.workers);
    if (threads.made < 1)
        threads.made = 1;
    while (threads.made < running) {
        adjust_plan *made = adjust_plan_make_like(parameters, own);
        if (made == nullptr)
            break;
        // Made only to share a large call: a colour one fills its memo.
        if (colour)
            make_memo_pages(*made);
        threads.rows[threads.made++] = made;
    }
    if (threads.made < running) {
        pool_free(threads.workers);
        threads.workers = pool_make(threads.made);
    }
    return threads.workers != nullptr && pool_threads(threads.workers) > 1;
}

// One call's pixels from first_row on, shared out in `pieces` pieces.
struct sharing {
    plan_threads *threads;
    adjust_plan *own;
    const image_rows *image;
    uint32_t first_row;
    uint64_t pixels;
    size_t pieces;
};

uint64_t piece_start(const sharing &s, size_t index) {
    // Below 2^48 pixels times at most 2^10 pieces: no overflow.
    return s.pixels * index / s.pieces;
}

// Calls part(y, x, count) for each run of a piece's pixels within one row,
// in order, until it gives false; gives false then.
template <typename Part> bool each_part(const sharing &s, size_t index, Part part) {
    const uint32_t width = s.image->width;
    const uint64_t end = piece_start(s, index + 1);
    for (uint64_t at = piece_start(s, index); at < end;) {
        const auto y = static_cast<uint32_t>(s.first_row + at / width);
        const auto x = static_cast<size_t>(at % width);
        const size_t count = static_cast<size_t>(end - at < width - x ? end - at : width - x);
        if (!part(y, x, count))
            return false;
        at += count;
    }
    return true;
}

// A piece's pixels through the thread's row plan; the failure is the
// piece's index plus one.
int adjust_piece(void *context, size_t index, unsigned thread) {
    const auto &s = *static_cast<const sharing *>(context);
    adjust_plan &rows = thread == 0 ? *s.own : *s.threads->rows[thread];
    const image_rows &image = *s.image;
    const size_t pixel_bytes = adjust_pixel_bytes(image.layout);
    const bool done = each_part(s, index, [&](uint32_t y, size_t x, size_t count) {
        const size_t offset = x * pixel_bytes;
        return adjust_plan_row(&rows, image.layout, in_row(image, y) + offset, out_row(image, y) + offset, count) ==
               count;
    });
    return done ? 0 : static_cast<int>(index) + 1;
}

// The first refused pixel of a piece known to hold one: the row call left
// its part of the row as it was read.
refused_pixel refusal_in(const sharing &s, size_t index, uint32_t maxval) {
    const image_rows &image = *s.image;
    const size_t pixel_bytes = adjust_pixel_bytes(image.layout);
    refused_pixel found{s.first_row, 0};
    each_part(s, index, [&](uint32_t y, size_t x, size_t count) {
        const size_t bad = adjust_first_above(image.layout, in_row(image, y) + x * pixel_bytes, count, maxval);
        if (bad < count)
            found = {y, static_cast<uint32_t>(x + bad)};
        return bad == count;
    });
    return found;
}

} // namespace

plan_threads threads_for(unsigned wanted, const adjust_clock &steady) {
    plan_threads threads{};
    threads.wanted = wanted < 1 ? 1 : wanted > pool_most_threads ? pool_most_threads : wanted;
    threads.steady = steady;
    return threads;
}

adjust_clock threads_clock(plan_threads &threads) {
    return threads.steady.now != nullptr ? adjust_clock{counted_reading, &threads} : threads.steady;
}

bool threads_adjust(plan_threads &threads, adjust_plan &own, const adjust_parameters &parameters, bool named,
                    const image_rows &image, refused_pixel *refused) {
    const uint64_t pixels = uint64_t{image.width} * image.height;
    if (threads.wanted < 2 || pixels < 2 * threads_piece_pixels)
        return rows_alone(own, image, 0, image.height, refused);
    const bool colour = image.layout.channels >= 3;
    if (named || threads.steady.now == nullptr)
        threads.settled = true;
    uint32_t y = 0;
    if (colour && !threads.settled) {
        // Row plans made for grey rows before the own one settled would
        // measure on their own.
        threads_forget_rows(threads);
        const uint64_t rows_a_look = (settle_look_pixels + image.width - 1) / image.width;
        while (!threads.settled && y < image.height) {
            const uint32_t end = image.height - y > rows_a_look ? y + static_cast<uint32_t>(rows_a_look) : image.height;
            const uint64_t before = threads.readings;
            if (!rows_alone(own, image, y, end, refused))
                return false;
            y = end;
            // Timed once, and then no more.
            threads.settled = threads.readings > 0 && threads.readings == before;
        }
    }
    const uint64_t left = uint64_t{image.height - y} * image.width;
    if (left < 2 * threads_piece_pixels || !ready_to_share(threads, own, parameters, colour))
        return rows_alone(own, image, y, image.height, refused);
    const uint64_t most = uint64_t{pool_threads(threads.workers)} * threads_pieces_each;
    const uint64_t by_size = left / threads_piece_pixels;
    sharing s{&threads, &own, &image, y, left, static_cast<size_t>(by_size < most ? by_size : most)};
    const int failed = pool_run(threads.workers, s.pieces, adjust_piece, &s);
    if (failed == 0)
        return true;
    *refused = refusal_in(s, static_cast<size_t>(failed - 1), parameters.maxval);
    return false;
}

void threads_forget_rows(plan_threads &threads) {
    for (unsigned t = 1; t < threads.made; ++t) {
        adjust_plan_free(threads.rows[t]);
        threads.rows[t] = nullptr;
    }
    threads.made = threads.made > 0 ? 1 : 0;
}

void threads_free(plan_threads &threads) {
    threads_forget_rows(threads);
    std::free(threads.rows);
    pool_free(threads.workers);
    threads = threads_for(threads.wanted, threads.steady);
}

} // namespace hsvscale::lib
