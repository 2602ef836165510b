// The threads a plan adjusts on: a pool that runs a number of tasks with the
// calling thread taking part and returns once every one has ended. A pool
// belongs to whoever made it (a plan); nothing here is shared between pools.
// Built where there are no threads (WebAssembly), a pool has none of its own
// and every task runs on the caller, in order.
#ifndef HSVSCALE_LIB_POOL_H
#define HSVSCALE_LIB_POOL_H

#include <cstddef>

#include "hsvscale.h"

namespace hsvscale::lib {

// Most threads a pool runs on, the caller's included: the most a setting
// may ask for.
constexpr unsigned pool_most_threads = static_cast<unsigned>(HSVSCALE_THREADS_MOST);

// The processors this process may run on (its affinity mask), 1 ..
// pool_most_threads; where that cannot be asked, the processors online.
unsigned processors_available();

struct pool;

// A pool for runs on up to `threads` threads (1 .. pool_most_threads; more
// are taken as the most), the caller's one of them, so threads - 1 of its
// own. Null when memory is short. A thread the system will not start is
// left out: the pool then runs on fewer.
pool *pool_make(unsigned threads);

// Ends the pool's threads and frees it; null is ignored. Not during a run.
void pool_free(pool *p);

// Threads a run uses, the caller's included: 1 for a null pool.
unsigned pool_threads(const pool *p);

// One task of a run: `index` from 0, on `thread` (0 is the caller's, then
// 1 .. pool_threads - 1), which no two tasks hold at once: state kept per
// thread needs no lock. Gives 0, or a failure.
typedef int (*pool_task)(void *context, size_t index, unsigned thread);

// Runs task for each index 0 .. count - 1 once, on the pool's threads and
// the caller's (a null pool: on the caller's alone, in order), and returns
// when all have ended. A failure keeps tasks of a higher index from
// starting, not those of a lower one. Gives the failure of the lowest
// index that failed, or 0. Runs of one pool may not overlap.
int pool_run(pool *p, size_t count, pool_task task, void *context);

} // namespace hsvscale::lib

#endif
