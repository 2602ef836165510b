// Counts the distinct colours of an image, or of all the images of a stream,
// on standard input; prints the count. Colours are told apart by their
// samples, whatever each image's maxval.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imagelib/ppm.h"

using namespace hsvscale::imagelib;

int main(int argc, char *argv[]) {
    ppm_init(&argc, argv);
    // Up to 8 bits a sample a bit map of all 2^24 colours (2 MiB) marks them;
    // deeper colours are gathered, sorted and counted.
    std::vector<uint64_t> shallow(size_t{1} << 24 >> 6), deep;
    std::vector<pixel> row;
    do {
        int cols = 0, rows = 0, format = 0;
        pixval maxval = 0;
        ppm_readppminit(stdin, &cols, &rows, &maxval, &format);
        row.resize(static_cast<size_t>(cols));
        for (int y = 0; y < rows; ++y) {
            ppm_readppmrow(stdin, row.data(), cols, maxval, format);
            for (const pixel &p : row) {
                if (maxval <= 255) {
                    const uint32_t c = p.r << 16 | p.g << 8 | p.b;
                    shallow[c >> 6] |= uint64_t{1} << (c & 63);
                } else {
                    deep.push_back(uint64_t{p.r} << 32 | uint64_t{p.g} << 16 | p.b);
                }
            }
        }
    } while (ppm_nextimage(stdin));
    size_t count = 0;
    for (uint64_t word : shallow)
        count += static_cast<size_t>(__builtin_popcountll(word));
    if (!deep.empty()) {
        std::sort(deep.begin(), deep.end());
        const size_t deep_count = static_cast<size_t>(std::unique(deep.begin(), deep.end()) - deep.begin());
        // An 8-bit colour and the same samples at a deeper maxval count once.
        for (size_t i = 0; i < deep_count; ++i) {
            const uint64_t c = deep[i];
            const uint64_t r = c >> 32, g = c >> 16 & 0xffff, b = c & 0xffff;
            const bool marked = r <= 255 && g <= 255 && b <= 255 &&
                                (shallow[(r << 16 | g << 8 | b) >> 6] >> ((r << 16 | g << 8 | b) & 63) & 1) != 0;
            count += marked ? 0 : 1;
        }
    }
    std::printf("%zu\n", count);
    return 0;
}
