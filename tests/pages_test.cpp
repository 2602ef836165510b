// A row plan's memo made at once: every whole page of the memory the plan
// names for it is then resident, and the memo still empty (all zero), for
// each kind of key.
#include <gtest/gtest.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "colour/adjust_plan.h"
#include "lib/pages.h"

using namespace hsvscale::colour;

namespace {

// Whether this kernel makes pages on request (Linux 5.14 on).
bool kernel_makes_pages() {
#ifdef MADV_POPULATE_WRITE
    const long page = sysconf(_SC_PAGESIZE);
    void *probe = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    const bool made = madvise(probe, static_cast<size_t>(page), MADV_POPULATE_WRITE) == 0;
    munmap(probe, static_cast<size_t>(page));
    return made;
#else
    return false;
#endif
}

// Pages of the span's whole pages that are resident, and how many there are.
std::pair<size_t, size_t> resident_pages(const adjust_span &span) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(span.start);
    const uintptr_t first = (start + page - 1) / page * page, end = (start + span.bytes) / page * page;
    const size_t pages = (end - first) / page;
    std::vector<unsigned char> in(pages);
    if (pages == 0 || mincore(reinterpret_cast<void *>(first), end - first, in.data()) != 0)
        return {0, pages};
    size_t resident = 0;
    for (unsigned char p : in)
        resident += p & 1u;
    return {resident, pages};
}

struct plan_deleter {
    void operator()(adjust_plan *p) const { adjust_plan_free(p); }
};

TEST(MemoPages, MadeResidentAndStillEmptyForEveryKindOfKey) {
    if (!kernel_makes_pages())
        GTEST_SKIP() << "this kernel does not make pages on request";
    struct kind {
        uint32_t maxval;
        bool fine;
        size_t spans; // the memo's entries, and for a fine plan keyed by the whole colour their keys
    };
    for (const kind &k : {kind{255, false, 1}, kind{1000, false, 1}, kind{65535, false, 1}, kind{255, true, 1}}) {
        SCOPED_TRACE(testing::Message() << "maxval " << k.maxval << (k.fine ? " fine" : ""));
        std::unique_ptr<adjust_plan, plan_deleter> plan(
            adjust_plan_make({k.maxval, 120, 90, nullptr, 0, k.fine}, adjust_path_best()));
        ASSERT_NE(plan, nullptr);
        adjust_span spans[2];
        const size_t count = adjust_plan_memo_spans(plan.get(), spans);
        ASSERT_EQ(count, k.spans);
        hsvscale::lib::make_memo_pages(*plan);
        for (size_t i = 0; i < count; ++i) {
            const auto [resident, pages] = resident_pages(spans[i]);
            EXPECT_GT(pages, 0u);
            EXPECT_EQ(resident, pages);
            const auto *bytes = static_cast<const unsigned char *>(spans[i].start);
            size_t nonzero = 0;
            for (size_t b = 0; b < spans[i].bytes; ++b)
                nonzero += bytes[b] != 0;
            EXPECT_EQ(nonzero, 0u) << "an empty memo is all zero";
        }
    }
}

} // namespace
