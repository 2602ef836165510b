// Prints the vector paths this processor has, fastest first, one a line, and
// then "default NAME": the path a run takes when HSVSCALE_SIMD is not set.
#include <algorithm>
#include <cstdio>

#include "colour/adjust_plan.h"

using namespace hsvscale::colour;

int main() {
    constexpr size_t room = 16;
    const char *names[room];
    const size_t count = std::min(adjust_path_names(names, room), room);
    for (size_t i = 0; i < count; ++i)
        std::printf("%s\n", names[i]);
    std::printf("default %s\n", adjust_path_name(adjust_path_best()));
    return 0;
}
