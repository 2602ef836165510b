// The one line adjust_plan_describe gives for bug reports: the kernel a plan
// runs and why.
#include <algorithm>

#include "colour/plan.h"

namespace hsvscale::colour {

namespace {

// A line of text into a buffer of `room` bytes, always ended by a 0 there,
// counting the whole line's length.
struct line {
    char *text;
    size_t room, length;

    // Copies only while a byte is left for the terminator, but counts every character, so `length`
    // ends as the whole line's length even when the buffer is too small.
    void add(const char *s) {
        for (; *s != '\0'; ++s, ++length)
            if (length + 1 < room)
                text[length] = *s;
    }
    // Digits come out least significant first and are then reversed; 21 places hold the 20 digits
    // of the largest uint64_t, and the do-while makes zero print as "0".
    void number(uint64_t n) {
        char digits[21];
        size_t count = 0;
        do
            digits[count++] = static_cast<char>('0' + n % 10);
        while ((n /= 10) != 0);
        char reversed[22];
        for (size_t i = 0; i < count; ++i)
            reversed[i] = digits[count - 1 - i];
        reversed[count] = '\0';
        add(reversed);
    }
    // Thousandths as a decimal with two places: 1234 is "1.23".
    void hundredths(uint64_t thousandths) {
        // Rounds to the nearest hundredth: 1234 + 5 is 1239, and dividing by 10 gives 123, so h /
        // 100 prints "1" and h % 100 prints "23".
        const uint64_t h = (thousandths + 5) / 10;
        number(h / 100);
        add(".");
        // Pads a single-digit remainder, so 1005 (h = 101) prints "1.01", not "1.1".
        add(h % 100 < 10 ? "0" : "");
        number(h % 100);
    }
    void kernel(const adjust_kernel &c) {
        add(adjust_path_name({c.path}));
        // The portable path has no lookup or stage variants, so only its name is given.
        if (adjust_path_portable(c.path))
            return;
        add(c.plain_lookup ? " (plain-load lookups, " : " (vector lookups, ");
        add(c.computed_stages ? "computed stages)" : "gathered stages)");
    }
    void end() {
        // With no room nothing is written; otherwise the terminator goes after the text, or on the
        // last byte when the text was cut short.
        if (room > 0)
            text[std::min(length, room - 1)] = '\0';
    }
};

} // namespace

// Writes into text only up to room - 1 characters. The returned length may exceed room, which
// tells the caller the line was truncated. plan must not be null.
size_t adjust_plan_describe(const adjust_plan *plan, char *text, size_t room) {
    const adjust_measure &m = plan->measure;
    line out{text, room, 0};
    out.kernel(plan->chosen);
    switch (m.state) {
    case adjust_measuring::forced:
        out.add(": forced");
        break;
    case adjust_measuring::no_clock:
        out.add(": the default, with no clock to measure by");
        break;
    case adjust_measuring::waiting:
        out.add(": the default, to be measured after ");
        out.number(m.after);
        out.add(" colour pixels (");
        out.number(m.seen);
        out.add(" so far)");
        break;
    case adjust_measuring::timing:
        out.add(": measuring ");
        out.number(m.count);
        out.add(" kernels, round ");
        // The round is counted from zero in the plan and shown counting from one.
        out.number(static_cast<uint64_t>(m.round) + 1);
        out.add(" of ");
        out.number(adjust_trial_rounds);
        break;
    case adjust_measuring::done: {
        const size_t fastest = m.fastest;
        // Kernel 0 is the default, and m.least holds each measured kernel's least time, in
        // thousandths of a nanosecond per pixel.
        if (m.chosen == 0) {
            out.add(": the default, ");
            out.hundredths(m.least[0]);
            out.add(" ns/px; ");
            // When the fastest kernel is not the default, the default was kept because the
            // difference fell within the noise.
            if (fastest == 0) {
                out.add("the fastest of ");
                out.number(m.count);
                out.add(" kernels measured");
            } else {
                out.add("the fastest of ");
                out.number(m.count);
                out.add(" kernels measured, ");
                out.kernel(m.kernels[fastest]);
                out.add(" at ");
                out.hundredths(m.least[fastest]);
                out.add(", is within the noise");
            }
        } else {
            out.add(": the fastest of ");
            out.number(m.count);
            out.add(" kernels measured, ");
            out.hundredths(m.least[m.chosen]);
            out.add(" ns/px against ");
            out.hundredths(m.least[0]);
            out.add(" for the default, ");
            out.kernel(m.kernels[0]);
        }
        out.add(" (least of ");
        out.number(adjust_trial_rounds);
        out.add(" trials of ");
        out.number(m.trial_pixels);
        out.add(" pixels each");
        // Without the memo in the trials, the timings leave lookups out, and the line says so.
        if (!m.memo_in_trials)
            out.add(", the memo resting: lookups untimed");
        out.add(")");
        break;
    }
    }
    out.end();
    return out.length;
}

} // namespace hsvscale::colour
