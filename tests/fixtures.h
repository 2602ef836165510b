// Small helpers for building images in tests.
#ifndef HSVSCALE_TESTS_FIXTURES_H
#define HSVSCALE_TESTS_FIXTURES_H

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colour/hsv.h"
#include "imagelib/ppm.h"

using namespace hsvscale::imagelib;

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

// Reads the next image of a stream through the library as the filter does.
inline decoded_image read_next(FILE *f) {
    decoded_image image;
    int format = 0;
    ppm_readppminit(f, &image.cols, &image.rows, &image.maxval, &format);
    std::vector<pixel> row(static_cast<size_t>(image.cols));
    for (int y = 0; y < image.rows; ++y) {
        ppm_readppmrow(f, row.data(), image.cols, image.maxval, format);
        image.pixels.insert(image.pixels.end(), row.begin(), row.end());
    }
    return image;
}

inline decoded_image read_image(const std::string &bytes) {
    FILE *f = stream_of(bytes);
    decoded_image image = read_next(f);
    std::fclose(f);
    return image;
}

// Every image of a stream.
inline std::vector<decoded_image> read_images(const std::string &bytes) {
    FILE *f = stream_of(bytes);
    std::vector<decoded_image> images;
    do
        images.push_back(read_next(f));
    while (ppm_nextimage(f));
    std::fclose(f);
    return images;
}

// An image of any format from its samples: rows of cols pixels of the
// format's samples a pixel (1 for P1, P2, P4 and P5, 3 for P3 and P6, the
// tuple type's depth for P7), each 0..maxval; a bitmap's 1 is white, as the
// readers give it. `tuple_type` is a PAM's (empty: none, for depth 1 or 3).
inline std::string image_from_samples(const std::string &magic, const std::string &tuple_type, int cols, int rows,
                                      pixval maxval, int channels, const std::vector<pixval> &samples) {
    const char kind = magic[1];
    std::string image = magic + "\n";
    if (kind == '7') {
        image += "WIDTH " + std::to_string(cols) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " +
                 std::to_string(channels) + "\nMAXVAL " + std::to_string(maxval) + "\n" +
                 (tuple_type.empty() ? "" : "TUPLTYPE " + tuple_type + "\n") + "ENDHDR\n";
    } else {
        image += std::to_string(cols) + " " + std::to_string(rows) + "\n" +
                 (kind == '1' || kind == '4' ? "" : std::to_string(maxval) + "\n");
    }
    const size_t per_row = static_cast<size_t>(cols) * static_cast<size_t>(channels);
    for (int y = 0; y < rows; ++y) {
        const pixval *row = samples.data() + per_row * static_cast<size_t>(y);
        if (kind == '1') {
            for (size_t i = 0; i < per_row; ++i)
                image += row[i] == 1 ? '0' : '1';
            image += '\n';
        } else if (kind == '2' || kind == '3') {
            for (size_t i = 0; i < per_row; ++i)
                image += std::to_string(row[i]) + (i % 12 == 11 ? "\n" : " ");
            image += '\n';
        } else if (kind == '4') {
            std::string bits((per_row + 7) / 8, '\0');
            for (size_t i = 0; i < per_row; ++i)
                if (row[i] == 0) // black
                    bits[i / 8] = static_cast<char>(bits[i / 8] | 0x80 >> (i % 8));
            image += bits;
        } else {
            for (size_t i = 0; i < per_row; ++i) {
                if (maxval > 255)
                    image += static_cast<char>(row[i] >> 8);
                image += static_cast<char>(row[i] & 0xff);
            }
        }
    }
    return image;
}

// Samples as raw rows hold them: one byte each up to maxval 255, else two,
// most significant first.
inline std::string raw_samples(const std::vector<pixval> &samples, pixval maxval) {
    std::string bytes;
    for (const pixval s : samples) {
        if (maxval > 255)
            bytes += static_cast<char>(s >> 8);
        bytes += static_cast<char>(s & 0xff);
    }
    return bytes;
}

// The next image of a stream read as raw rows, all rows one after another.
struct raw_image {
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    std::string bytes;
};

inline raw_image read_raw_next(FILE *f) {
    raw_image image;
    ppm_readppminit(f, &image.cols, &image.rows, &image.maxval, &image.format);
    const ppm_rawlayout layout = ppm_rawlayoutof(image.format, image.maxval);
    std::vector<unsigned char> row(static_cast<size_t>(image.cols) * static_cast<size_t>(layout.channels) *
                                   static_cast<size_t>(layout.bytes));
    for (int y = 0; y < image.rows; ++y) {
        ppm_readrawrow(f, row.data(), image.cols, image.maxval, image.format);
        image.bytes.append(row.begin(), row.end());
    }
    return image;
}

inline raw_image read_raw_image(const std::string &bytes) {
    FILE *f = stream_of(bytes);
    raw_image image = read_raw_next(f);
    std::fclose(f);
    return image;
}

// What was written to a temporary file `out`, which is closed.
inline std::string contents(FILE *out) {
    pm_flush(out);
    std::rewind(out);
    std::string bytes;
    for (int c; (c = std::getc(out)) != EOF;)
        bytes += static_cast<char>(c);
    std::fclose(out);
    return bytes;
}

// Beside pixel, where argument-dependent lookup finds it.
namespace hsvscale::imagelib {
inline bool operator==(const pixel &a, const pixel &b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
} // namespace hsvscale::imagelib

// A stream that gives `bytes` and then fails with EIO, as a disk or a network
// file system can: a read error must never pass for the end of the input.
struct failing_source {
    std::string bytes;
    size_t at;
};

inline ssize_t read_then_fail(void *cookie, char *buffer, size_t size) {
    auto *source = static_cast<failing_source *>(cookie);
    if (source->at == source->bytes.size()) {
        errno = EIO;
        return -1;
    }
    const size_t n = std::min(size, source->bytes.size() - source->at);
    std::memcpy(buffer, source->bytes.data() + source->at, n);
    source->at += n;
    return static_cast<ssize_t>(n);
}

inline FILE *failing_after(const std::string &bytes) {
    static failing_source source;
    source = {bytes, 0};
    cookie_io_functions_t io{};
    io.read = read_then_fail;
    return fopencookie(&source, "r", io);
}

// The value range over the colours, computed independently of the program's
// pre-pass, and the report the program gives for it.
inline hsvscale::colour::value_range range_of(const std::vector<pixel> &colours, pixval maxval) {
    hsvscale::colour::value_range range{1000, 0};
    for (const pixel &p : colours) {
        using namespace hsvscale::colour;
        const int32_t v = rgb_to_hsv(static_cast<int32_t>(to_thousandths(p.r, maxval)),
                                     static_cast<int32_t>(to_thousandths(p.g, maxval)),
                                     static_cast<int32_t>(to_thousandths(p.b, maxval)))
                              .v;
        range.min = std::min(range.min, v);
        range.max = std::max(range.max, v);
    }
    return range;
}

inline std::string range_report(const hsvscale::colour::value_range &range) {
    char report[64];
    std::snprintf(report, sizeof report, "hsvscale: Min is %4d\tMax = %4d\n", range.min, range.max);
    return report;
}

#endif