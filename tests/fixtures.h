// Small helpers for building images in tests.
#ifndef HSVSCALE_TESTS_FIXTURES_H
#define HSVSCALE_TESTS_FIXTURES_H

#include <cstdio>
#include <string>
#include <vector>

#include "imagelib/ppm.h"

// A readable stream holding exactly `bytes`.
inline FILE *stream_of(const std::string &bytes) {
    FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// A raw P6 image of maxval 255 from rows of (r, g, b) bytes.
inline std::string p6(int cols, int rows, const std::vector<unsigned char> &samples, int maxval = 255) {
    std::string image = "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n" +
                        std::to_string(maxval) + "\n";
    image.append(samples.begin(), samples.end());
    return image;
}

struct decoded_image {
    int cols = 0, rows = 0;
    pixval maxval = 0;
    std::vector<pixel> pixels;
};

// Reads a whole image through the library as the filter does.
inline decoded_image read_image(const std::string &bytes) {
    FILE *f = stream_of(bytes);
    decoded_image image;
    int format = 0;
    ppm_readppminit(f, &image.cols, &image.rows, &image.maxval, &format);
    std::vector<pixel> row(static_cast<size_t>(image.cols));
    for (int y = 0; y < image.rows; ++y) {
        ppm_readppmrow(f, row.data(), image.cols, image.maxval, format);
        image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    }
    std::fclose(f);
    return image;
}

inline bool operator==(const pixel &a, const pixel &b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

#endif
