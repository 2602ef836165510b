// The choice of a plan's kernel by timing every kernel this processor has on
// the plan's own rows, and the carrying of that measuring to plans made
// for new ranges.
#include <algorithm>

#include "colour/plan.h"

namespace hsvscale::colour {

void adjust_measure_start(adjust_plan &plan, const adjust_clock &clock) {
    adjust_measure &m = plan.measure;
    m = adjust_measure{};
    m.clock = clock;
    m.state = clock.now != nullptr ? adjust_measuring::waiting : adjust_measuring::no_clock;
    m.after = adjust_measure_after;
    m.trial_pixels = adjust_trial_pixels;
    const adjust_kernel first = plan.chosen;
    m.kernels[m.count++] = first;
    const auto add = [&](const adjust_kernel &kernel) {
        if (m.count < adjust_most_kernels && !same_kernel(kernel, first))
            m.kernels[m.count++] = kernel;
    };
    for (int index = 0; index < adjust_path_count(); ++index) {
        if (!adjust_path_runs(index))
            continue;
        if (adjust_path_portable(index)) {
            add(adjust_usual_kernel(index, plan.tables.keys));
            continue;
        }
        // The fine arithmetic has no stages to gather: it times each lookup once.
        const bool usual_stages = adjust_usual_kernel(index, plan.tables.keys).computed_stages;
        for (const bool computed_stages : {false, true})
            for (const bool plain_lookup : {false, true})
                if (!plan.tables.fine || computed_stages == usual_stages)
                    add({index, plain_lookup, computed_stages});
    }
}

namespace {

// Trials without the memo time no lookup: of kernels that differ only in
// theirs, the one with its path's usual lookup (see memo_in_trials), which
// on the default's path is the default's own (a fine plan's may differ).
size_t with_usual_lookup(const adjust_measure &m, size_t fastest, adjust_keys keys) {
    const adjust_kernel &k = m.kernels[fastest];
    const bool plain = k.path == m.kernels[0].path ? m.kernels[0].plain_lookup
                                                    : adjust_usual_kernel(k.path, keys).plain_lookup;
    const adjust_kernel usual{k.path, plain, k.computed_stages};
    for (size_t i = 0; i < m.count; ++i)
        if (same_kernel(m.kernels[i], usual))
            return i;
    return fastest;
}

} // namespace

void adjust_measure_row(adjust_plan &plan, uint64_t pixels, uint64_t took) {
    adjust_measure &m = plan.measure;
    if (m.state == adjust_measuring::waiting) {
        m.seen += pixels;
        if (m.seen >= m.after) {
            m.state = adjust_measuring::timing;
            m.memo_in_trials = plan.use_memo;
            adjust_plan_take(plan, m.kernels[0]);
        }
        return;
    }
    if (m.state != adjust_measuring::timing)
        return;
    m.trial_time += took;
    m.trial_done += pixels;
    if (m.trial_done < m.trial_pixels)
        return;
    // A clock may tick more coarsely than a trial lasts: never 0.
    const uint64_t per_pixel = std::max<uint64_t>(1, m.trial_time * 1000 / m.trial_done);
    m.least[m.at] = m.least[m.at] == 0 ? per_pixel : std::min(m.least[m.at], per_pixel);
    m.trial_time = m.trial_done = 0;
    if (++m.at == m.count) {
        m.at = 0;
        ++m.round;
    }
    if (m.round < adjust_trial_rounds) {
        adjust_plan_take(plan, m.kernels[m.at]);
        return;
    }
    size_t fastest = 0;
    for (size_t i = 1; i < m.count; ++i)
        if (m.least[i] < m.least[fastest])
            fastest = i;
    m.fastest = m.memo_in_trials ? fastest : with_usual_lookup(m, fastest, plan.tables.keys);
    const bool within_noise = m.least[0] * 100 <= m.least[m.fastest] * (100 + adjust_noise_percent);
    m.chosen = within_noise ? 0 : m.fastest;
    m.state = adjust_measuring::done;
    adjust_plan_take(plan, m.kernels[m.chosen]);
}

adjust_plan *adjust_plan_make_like(const adjust_parameters &parameters, const adjust_plan &like,
                                   adjust_refusal *why) {
    const adjust_measure &was = like.measure;
    if (was.state == adjust_measuring::forced)
        return adjust_plan_make(parameters, adjust_path{like.chosen.path}, why);
    // Another maxval keys the memo otherwise and times otherwise: measured anew.
    if (like.tables.maxval != parameters.maxval)
        return adjust_plan_make(parameters, was.clock, why);
    adjust_plan *plan = adjust_plan_make(parameters, adjust_path{like.chosen.path}, why);
    if (plan != nullptr) {
        // The measuring goes on where it was: the pixels met, the trials
        // (the one under way included, with the memo held as it was) and the
        // choice once made.
        plan->measure = was;
        adjust_plan_take(*plan, like.chosen);
        if (was.state == adjust_measuring::timing)
            plan->use_memo = was.memo_in_trials;
    }
    return plan;
}

} // namespace hsvscale::colour
