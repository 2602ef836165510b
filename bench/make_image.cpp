// Writes the benchmark's images as raw PPM on standard output:
//   make_image photo WIDTH HEIGHT     smooth regions and repeated colours, like a photograph
//   make_image distinct               4096 x 4096, every pixel a colour of its own
//   make_image photo16 WIDTH HEIGHT   the photograph at 16 bits
//   make_image frames WIDTH HEIGHT N  N photograph frames one after another, the
//                                     scene panning, as a video frame pipe carries them
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imagelib/ppm.h"

namespace {

uint32_t noise(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

// Sky, hills and a sun: broad gradients with a little grain, the way a scene's
// colours cluster. deep is 1 for 8 bits, 257 for 16.
pixel scene(int x, int y, int w, int h, uint32_t &state, pixval deep) {
    int r, g, b;
    const int horizon = h / 2 + (h / 8) * ((x * 7 / w) % 3 - 1) / 2;
    const int dx = x - w * 3 / 4, dy = y - h / 4;
    if (static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy < static_cast<int64_t>(h / 12) * (h / 12)) {
        r = 250, g = 230, b = 170 + (y * 40 / h); // sun
    } else if (y < horizon) {
        r = 60 + y * 120 / h, g = 110 + y * 90 / h, b = 200 + y * 40 / h; // sky
    } else {
        const int band = ((x / 64 + y / 48) % 4);
        r = 40 + band * 18 + (y - horizon) * 60 / h; // fields
        g = 90 + band * 25 - (y - horizon) * 40 / h;
        b = 30 + band * 6;
    }
    auto clamp = [&](int v) {
        v += static_cast<int>(noise(state) % 5) - 2; // grain, per sample
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        return static_cast<pixval>(v) * deep + (deep > 1 ? noise(state) % deep : 0);
    };
    return {clamp(r), clamp(g), clamp(b)};
}

} // namespace

int main(int argc, char *argv[]) {
    ppm_init(&argc, argv);
    if (argc < 2)
        pm_error("usage: make_image photo|photo16 WIDTH HEIGHT | distinct");
    const bool distinct = std::strcmp(argv[1], "distinct") == 0;
    const bool deep = std::strcmp(argv[1], "photo16") == 0;
    const bool frames = std::strcmp(argv[1], "frames") == 0;
    const int w = distinct ? 4096 : argc > 2 ? std::atoi(argv[2]) : 4096;
    const int h = distinct ? 4096 : argc > 3 ? std::atoi(argv[3]) : 4096;
    const int count = frames && argc > 4 ? std::atoi(argv[4]) : 1;
    const pixval maxval = deep ? 65535 : 255;
    std::vector<pixel> row(static_cast<size_t>(w));
    uint32_t state = 12345;
    for (int frame = 0; frame < count; ++frame) {
        ppm_writeppminit(stdout, w, h, maxval, 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (distinct) {
                    // An odd multiplier permutes the 2^24 colours: all distinct, no order to exploit.
                    const uint32_t c = (static_cast<uint32_t>(y * w + x) * 2654435761u) & 0xffffffu;
                    row[static_cast<size_t>(x)] = {c >> 16, (c >> 8) & 0xff, c & 0xff};
                } else {
                    row[static_cast<size_t>(x)] = scene((x + 4 * frame) % w, y, w, h, state, deep ? 257 : 1);
                }
            }
            ppm_writeppmrow(stdout, row.data(), w, maxval, 0);
        }
    }
    pm_flush(stdout);
    return 0;
}
