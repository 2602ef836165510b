#include "lib/pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace hsvscale::lib {

// A page made by a fault took 9.5 us on a virtual machine here (two faults
// where a lookup reads it before a miss writes it), against 0.6 us a page
// made together: the program's two row plans on a 16-bit photograph took
// 255 faults fewer, about 2.4 ms of processor time. The kernel makes the
// pages writable and zeroed, as calloc's untouched pages are; before Linux
// 5.14 it refuses, and nothing changes.
void make_memo_pages(colour::adjust_plan &rows) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    colour::adjust_span spans[2];
    const size_t count = colour::adjust_plan_memo_spans(&rows, spans);
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return;
    const auto page_bytes = static_cast<uintptr_t>(page);
    for (size_t i = 0; i < count; ++i) {
        // Whole pages inside the span only: the rest is other memory.
        const auto start = reinterpret_cast<uintptr_t>(spans[i].start);
        const uintptr_t first = (start + page_bytes - 1) / page_bytes * page_bytes;
        const uintptr_t end = (start + spans[i].bytes) / page_bytes * page_bytes;
        if (end > first)
            madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
    }
#else
    (void)rows;
#endif
}

} // namespace hsvscale::lib
