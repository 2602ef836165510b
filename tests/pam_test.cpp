// PAM images: the reader's header rules and tuple types, the writer, and the
// built program end to end, with alpha compared byte for byte and colour
// against the per-pixel function; real clients (ffmpeg, ImageMagick) where
// they are installed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/wait.h>

#include "colour/hsv.h"
#include "fixtures.h"
#include "program_run.h"
#include "imagelib/ppm.h"

using namespace hsvscale::imagelib;

using namespace hsvscale::colour;

namespace {

using ::testing::ExitedWithCode;

// An image as tuples of samples, built and encoded by the test itself.
struct tuples {
    int cols = 0, rows = 0;
    pixval maxval = 255;
    int depth = 3;
    std::string type; // empty: no TUPLTYPE line
    std::vector<pixval> samples;

    bool alpha() const { return depth == 2 || depth == 4; }
};

// The samples alone, one byte each or two, most significant first.
std::string raster_of(const tuples &image) {
    std::string bytes;
    for (const pixval s : image.samples) {
        if (image.maxval > 255)
            bytes += static_cast<char>(s >> 8);
        bytes += static_cast<char>(s & 0xff);
    }
    return bytes;
}

std::string encode(const tuples &image) {
    std::string bytes = "P7\nWIDTH " + std::to_string(image.cols) + "\nHEIGHT " + std::to_string(image.rows) +
                        "\nDEPTH " + std::to_string(image.depth) + "\nMAXVAL " + std::to_string(image.maxval) + "\n";
    if (!image.type.empty())
        bytes += "TUPLTYPE " + image.type + "\n";
    return bytes + "ENDHDR\n" + raster_of(image);
}

tuples random_tuples(const std::string &type, int depth, pixval maxval, int cols, int rows, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<pixval> sample(0, maxval);
    tuples image{cols, rows, maxval, depth, type, {}};
    for (int i = 0; i < cols * rows * depth; ++i)
        image.samples.push_back(sample(gen));
    return image;
}

// The colour of every pixel, grey promoted.
std::vector<pixel> colours_of(const tuples &image) {
    std::vector<pixel> colours;
    const size_t depth = static_cast<size_t>(image.depth);
    for (size_t i = 0; i < image.samples.size(); i += depth) {
        const pixval *t = &image.samples[i];
        colours.push_back(depth < 3 ? pixel{t[0], t[0], t[0]} : pixel{t[0], t[1], t[2]});
    }
    return colours;
}

std::vector<pixval> alphas_of(const tuples &image) {
    std::vector<pixval> alphas;
    const size_t depth = static_cast<size_t>(image.depth);
    for (size_t i = 0; i < image.samples.size(); i += depth)
        alphas.push_back(image.alpha() ? image.samples[i + depth - 1] : image.maxval);
    return alphas;
}

// What the program must write for a PAM: RGB or RGB_ALPHA at the same maxval,
// each pixel's colour through adjust_pixel, its alpha as it was.
std::string expected_pam(const tuples &image, int32_t saturation, int32_t value, const value_range *range = nullptr) {
    tuples out{image.cols, image.rows, image.maxval, image.alpha() ? 4 : 3, image.alpha() ? "RGB_ALPHA" : "RGB", {}};
    const std::vector<pixval> alphas = alphas_of(image);
    std::vector<pixel> colours = colours_of(image);
    for (size_t i = 0; i < colours.size(); ++i) {
        pixel &p = colours[i];
        adjust_pixel(p.r, p.g, p.b, image.maxval, saturation, value, range);
        out.samples.insert(out.samples.end(), {p.r, p.g, p.b});
        if (image.alpha())
            out.samples.push_back(alphas[i]);
    }
    return encode(out);
}


// The library's image count starts afresh for each input.
void restart_library() {
    char name[] = "hsvscale";
    char *argv[] = {name, nullptr};
    int argc = 1;
    ppm_init(&argc, argv);
}

struct read_result {
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    std::vector<pixel> pixels;
    std::vector<pixval> alpha;
};

// Every image of bytes through the library, with alpha rows, or (with_alpha
// false) through the plain row reader.
std::vector<read_result> read_all(const std::string &bytes, bool with_alpha = true) {
    restart_library();
    FILE *f = stream_of(bytes);
    std::vector<read_result> images;
    do {
        read_result r;
        ppm_readppminit(f, &r.cols, &r.rows, &r.maxval, &r.format);
        std::vector<pixel> row(static_cast<size_t>(r.cols));
        std::vector<pixval> alpha(static_cast<size_t>(r.cols));
        for (int y = 0; y < r.rows; ++y) {
            if (with_alpha)
                ppm_readppmrowalpha(f, row.data(), alpha.data(), r.cols, r.maxval, r.format);
            else
                ppm_readppmrow(f, row.data(), r.cols, r.maxval, r.format);
            r.pixels.insert(r.pixels.end(), row.begin(), row.end());
            r.alpha.insert(r.alpha.end(), alpha.begin(), alpha.end());
        }
        images.push_back(r);
    } while (ppm_nextimage(f));
    std::fclose(f);
    return images;
}

TEST(PamReader, HeaderVariantsAndTupleTypes) {
    const std::string end = "ENDHDR\n";
    struct {
        const char *name;
        std::string bytes;
        pixval maxval;
        bool pam, alpha;
        std::vector<pixel> pixels;
        std::vector<pixval> alpha_samples;
    } cases[] = {
        // The raster starts right after ENDHDR's newline, even with bytes that look like whitespace.
        {"rgb_alpha", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n" + end + "\n \r\t\xc8\x32\x32\x80",
         255, true, true, {{10, 32, 13}, {200, 50, 50}}, {9, 128}},
        {"fields in any order, comments, blank lines, blanks and carriage returns around values",
         "P7\n# made by hand\n\nMAXVAL 1000 \r\n  TUPLTYPE GRAYSCALE_ALPHA\t\nHEIGHT 1\n#\nDEPTH 2\nWIDTH 2\n" + end +
             std::string("\x03\xe8\0\0\0\1\x03\xe7", 8),
         1000, true, true, {{1000, 1000, 1000}, {1, 1, 1}}, {0, 999}},
        {"no tuple type at depth 3 is rgb", "P7 WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\n" + end + std::string("\x01\x02\xff\xfe\0\7", 6),
         65535, true, false, {{258, 65534, 7}}, {65535}},
        {"no tuple type at depth 1 is grey", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 9\n" + end + "\x04\x09", 9, true,
         false, {{4, 4, 4}, {9, 9, 9}}, {9, 9}},
        {"a bitmap's 0 is black", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n" + end + std::string("\0\1", 2),
         1, true, false, {{0, 0, 0}, {1, 1, 1}}, {1, 1}},
        {"bitmap with alpha", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\n" + end + std::string("\1\0\0\1", 4), 1,
         true, true, {{1, 1, 1}, {0, 0, 0}}, {0, 1}},
        {"an empty tuple type line adds nothing", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE\nTUPLTYPE RGB\n" + end + "abc",
         255, true, false, {{'a', 'b', 'c'}}, {255}},
        {"a ppm has opaque alpha", p6(1, 1, {1, 2, 3}), 255, false, false, {{1, 2, 3}}, {255}},
        {"a pgm too", "P2 1 1 15 3", 15, false, false, {{3, 3, 3}}, {15}},
    };
    for (const auto &c : cases) {
        const read_result image = read_all(c.bytes).at(0);
        EXPECT_EQ(image.maxval, c.maxval) << c.name;
        EXPECT_EQ(ppm_formatispam(image.format), c.pam) << c.name;
        EXPECT_EQ(ppm_formathasalpha(image.format), c.alpha) << c.name;
        EXPECT_EQ(image.pixels.size(), c.pixels.size()) << c.name;
        for (size_t i = 0; i < c.pixels.size() && i < image.pixels.size(); ++i)
            EXPECT_TRUE(image.pixels[i] == c.pixels[i]) << c.name << ", pixel " << i;
        EXPECT_EQ(image.alpha, c.alpha_samples) << c.name;
        // The row reader without alpha gives the same colour.
        const read_result plain = read_all(c.bytes, false).at(0);
        EXPECT_TRUE(plain.pixels == image.pixels) << c.name;
    }
}

TEST(PamReader, RowsLongerThanOneReadChunk) {
    const tuples image = random_tuples("RGB_ALPHA", 4, 65535, 9000, 2, 7); // 72000 bytes a row
    const read_result got = read_all(encode(image)).at(0);
    EXPECT_TRUE(got.pixels == colours_of(image));
    EXPECT_EQ(got.alpha, alphas_of(image));
}

// A regular expression that matches text exactly as written.
std::string literally(const std::string &text) {
    std::string pattern;
    for (const char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Every malformed PAM ends the run with one line naming the field, value or
// tuple type, whether alpha is kept or dropped.
TEST(PamReaderDeathTest, MalformedHeadersAndRastersEndTheRun) {
    const std::string fields = "WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n";
    auto header = [](const std::string &lines) { return "P7\n" + lines + "ENDHDR\n"; };
    const std::string good = header(fields) + "abc";
    const std::string known = " (only RGB, RGB_ALPHA, GRAYSCALE, GRAYSCALE_ALPHA, BLACKANDWHITE, BLACKANDWHITE_ALPHA)";
    struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"P7", "premature end of input in the header, before ENDHDR"},
        {"P7\n" + fields, "premature end of input in the header, before ENDHDR"},
        {"P7\n" + fields + "#ENDHDR\n", "premature end of input in the header, before ENDHDR"},
        {"P7WIDTH 1\n", "not a PPM, PGM, PBM or PAM image: bad magic number"},
        {header("HEIGHT 1\nDEPTH 3\nMAXVAL 255\n"), "no WIDTH in the header"},
        {header("WIDTH 1\nHEIGHT 1\nDEPTH 3\n"), "no MAXVAL in the header"},
        {header("WIDTH 1\nHEIGHT 1\nMAXVAL 255\n"), "no DEPTH in the header"},
        {header(fields + "HEIGHT 1\n"), "HEIGHT given twice in the header"},
        {header("WIDTH 0\n"), "WIDTH 0 is out of range (1 to 16777216)"},
        {header("HEIGHT 16777217\n"), "HEIGHT 16777217 is out of range (1 to 16777216)"},
        {header("MAXVAL 123456789012345678901234567890\n"), "MAXVAL 12345678901234567890... is out of range (1 to 65535)"},
        {header("DEPTH 0\n"), "DEPTH 0 is out of range (1 to 65535)"},
        {header("WIDTH x\n"), "bad WIDTH in the header: not a number"},
        {header("WIDTH\n"), "bad WIDTH in the header: not a number"},
        {header("WIDTH 3x\n"), "bad WIDTH in the header: '3' followed by 'x'"},
        {header("WIDTH 3 # three\n"), "bad WIDTH in the header: '3' followed by '#'"},
        {header("WIDTH 3 4\n"), "bad WIDTH in the header: '3' followed by '4'"},
        {header("width 1\n"), "unknown keyword 'width' in the header"},
        {header("\x01" + std::string(40, 'A') + " 1\n"), "unknown keyword '?" + std::string(31, 'A') + "...' in the header"},
        {header("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\n"), "tuple type 'CMYK' is not supported" + known},
        // Lines join with a space; the result is shown as one tuple type.
        {header("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nTUPLTYPE  ALPHA \n"),
         "tuple type 'RGB ALPHA' is not supported" + known},
        {header(fields + "TUPLTYPE " + std::string(40, 'X') + "\n"),
         "tuple type '" + std::string(32, 'X') + "...' is not supported" + known},
        {header(fields + "TUPLTYPE GRAYSCALE_ALPHA\n"), "DEPTH 3 does not match tuple type GRAYSCALE_ALPHA (depth 2)"},
        {header("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n"),
         "DEPTH 4 needs a TUPLTYPE (only depths 1 and 3 are taken without one)"},
        {header("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\n"),
         "premature end of input in row 1 of 1"}, // grey of maxval 255, and no raster
        {"P7\n" + fields + "ENDHDR x\nabc", "bad ENDHDR line in the header: ENDHDR followed by 'x'"},
        // Samples, alpha included, against maxval.
        {header("WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1000\nTUPLTYPE GRAYSCALE_ALPHA\n") + std::string("\0\5\3\xe8\0\7\3\xe9", 8),
         "sample 1001 above maxval 1000 in row 1 of 1 (column 2)"},
        {header("WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\n") + "\1\2",
         "sample 2 above maxval 1 in row 1 of 1 (column 1)"},
        {header("WIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n") + "abcdabc",
         "premature end of input in row 2 of 2"},
        // Images after the first are named.
        {good + header("HEIGHT 1\nDEPTH 3\nMAXVAL 255\n"), "no WIDTH in the header of image 2"},
        {good + "\n" + header("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\n"),
         "tuple type 'CMYK' is not supported in image 2" + known},
        {p6(1, 1, {1, 2, 3}) + "P7\n" + fields, "premature end of input in the header of image 2, before ENDHDR"},
        {good + header("WIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n") + "abcd",
         "premature end of input in row 2 of 2 of image 2"},
    };
    for (const auto &c : cases) {
        for (const bool with_alpha : {true, false})
            EXPECT_EXIT(read_all(c.bytes, with_alpha), ExitedWithCode(pm_failure_status),
                        literally("hsvscale: " + c.message + "\n"))
                << c.bytes;
    }
}

// A header and one row from a stream that fails after bytes.
void read_one_row_failing_after(const std::string &bytes) {
    restart_library();
    FILE *f = failing_after(bytes);
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    ppm_readppminit(f, &cols, &rows, &maxval, &format);
    std::vector<pixel> row(static_cast<size_t>(cols));
    ppm_readppmrow(f, row.data(), cols, maxval, format);
}

// A read error never passes for the end of a field, a keyword or the header.
TEST(PamReaderDeathTest, ReadErrorsAreNotTheEndOfAField) {
    const std::string in_header = "hsvscale: read error in the header, before ENDHDR: Input/output error\n";
    const std::string fields = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n";
    struct {
        std::string bytes; // then the error
        std::string message;
    } cases[] = {
        {"P7\nMAXVAL 0", in_header}, // "05" would be a good maxval
        {"P7\nWID", in_header},
        {fields + "ENDHDR", in_header},
        {fields + "TUPLTYPE RG", in_header},
        {fields + "ENDHDR\n\1\2", "hsvscale: read error in row 1 of 1: Input/output error\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(read_one_row_failing_after(c.bytes), ExitedWithCode(pm_failure_status),
                    "^" + literally(c.message) + "$")
            << c.bytes;
    }
}

std::string written(void (*write)(FILE *)) {
    FILE *out = std::tmpfile();
    write(out);
    return contents(out);
}

TEST(PamWriter, HeaderAndTuplesWithAndWithoutAlpha) {
    const std::string got = written([](FILE *out) {
        const pixel row[] = {{1, 2, 3}, {258, 65535, 0}};
        const pixval alpha[] = {65535, 256};
        ppm_writepaminit(out, 2, 1, 65535, true);
        ppm_writepamrow(out, row, alpha, 2, 65535);
        ppm_writepaminit(out, 1, 1, 255, false);
        ppm_writepamrow(out, row, nullptr, 1, 255);
    });
    const std::string first = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                              std::string("\0\1\0\2\0\3\xff\xff\1\2\xff\xff\0\0\1\0", 16);
    const std::string second = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\1\2\3";
    EXPECT_EQ(got, first + second);
    // And the reader takes back what the writer gave.
    const std::vector<read_result> back = read_all(got);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0].pixels == (std::vector<pixel>{{1, 2, 3}, {258, 65535, 0}}));
    EXPECT_EQ(back[0].alpha, (std::vector<pixval>{65535, 256}));
    EXPECT_TRUE(ppm_formathasalpha(back[0].format));
    EXPECT_FALSE(ppm_formathasalpha(back[1].format));
}

// ---- The built program ----

class PamRun : public ProgramRun {};

// Every tuple type at every maxval it allows, under a few settings: colour as
// adjust_pixel gives it, alpha exactly as it came.
TEST_F(PamRun, EveryTupleTypeAndMaxvalAgainstThePerPixelFunction) {
    struct {
        const char *type;
        int depth;
        bool bitmap;
    } types[] = {{"RGB", 3, false},          {"RGB_ALPHA", 4, false},          {"GRAYSCALE", 1, false},
                 {"GRAYSCALE_ALPHA", 2, false}, {"BLACKANDWHITE", 1, true}, {"BLACKANDWHITE_ALPHA", 2, true},
                 {"", 3, false}};
    struct {
        const char *args;
        int32_t saturation, value;
        bool normalize;
    } settings[] = {{"", 100, 100, false}, {"-s 40 -v -25", 140, 75, false}, {"-s -100", 0, 100, false},
                    {"-n -s 20", 120, 100, true}};
    unsigned seed = 1;
    for (const auto &t : types) {
        for (const pixval maxval : {1u, 255u, 1000u, 65535u}) {
            if (t.bitmap && maxval != 1)
                continue;
            const tuples image = random_tuples(t.type, t.depth, maxval, 13, 4, seed++);
            const value_range range = range_of(colours_of(image), maxval);
            for (const auto &s : settings) {
                const std::string what = std::string(t.type) + " maxval " + std::to_string(maxval) + " " + s.args;
                const result r = run(s.args, encode(image));
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_EQ(r.err, s.normalize ? range_report(range) : "") << what;
                EXPECT_TRUE(r.out == expected_pam(image, s.saturation, s.value, s.normalize ? &range : nullptr)) << what;
            }
        }
    }
}

// The output of the program for a PPM, PGM or PBM image (always P6).
std::string expected_ppm(const std::string &input, int32_t saturation, int32_t value, const value_range *range) {
    decoded_image image = read_image(input);
    tuples out{image.cols, image.rows, image.maxval, 3, "", {}};
    for (pixel &p : image.pixels) {
        adjust_pixel(p.r, p.g, p.b, image.maxval, saturation, value, range);
        out.samples.insert(out.samples.end(), {p.r, p.g, p.b});
    }
    return "P6\n" + std::to_string(image.cols) + " " + std::to_string(image.rows) + "\n" +
           std::to_string(image.maxval) + "\n" + raster_of(out);
}

// A stream of PAM and PPM images: each comes out in its own kind, through a
// file, redirected standard input and a pipe, with and without -normalize
// (each image stretched over its own colour's range and reported before it).
TEST_F(PamRun, StreamMixingPamAndPpmImages) {
    const tuples rgba = random_tuples("RGB_ALPHA", 4, 255, 9, 5, 41);
    const tuples grey = random_tuples("GRAYSCALE", 1, 65535, 4, 3, 42);
    const tuples bitmap = random_tuples("BLACKANDWHITE_ALPHA", 2, 1, 5, 2, 43);
    const std::string ppm = p6(2, 2, {10, 20, 30, 200, 100, 50, 0, 0, 0, 255, 255, 255});
    const std::string pgm = "P2 2 1 15 3 15";
    const std::string stream = encode(rgba) + ppm + "\n" + encode(grey) + pgm + "\n\n" + encode(bitmap) + "\n";
    file("stream", stream);

    for (const bool normalize : {false, true}) {
        auto pam_part = [&](const tuples &t) {
            const value_range range = range_of(colours_of(t), t.maxval);
            return (normalize ? range_report(range) : "") + expected_pam(t, 130, 80, normalize ? &range : nullptr);
        };
        auto ppm_part = [&](const std::string &bytes) {
            const decoded_image d = read_image(bytes);
            const value_range range = range_of(d.pixels, d.maxval);
            return (normalize ? range_report(range) : "") + expected_ppm(bytes, 130, 80, normalize ? &range : nullptr);
        };
        const std::string expected = pam_part(rgba) + ppm_part(ppm) + pam_part(grey) + ppm_part(pgm) + pam_part(bitmap);
        const std::string args = normalize ? "-n -s 30 -v -20" : "-s 30 -v -20";
        // Standard error and output share one file: the reports' order shows.
        for (const std::string &command : {"\"$HSVSCALE\" " + args + " stream 2>&1", "\"$HSVSCALE\" " + args + " < stream 2>&1",
                                           "cat stream | \"$HSVSCALE\" " + args + " 2>&1"}) {
            const result r = sh(command);
            EXPECT_EQ(r.status, 0) << command;
            EXPECT_TRUE(r.out == expected) << command;
        }
    }
}

// A bad PAM in a stream: one line naming the image, and on standard output
// exactly the images before it (and the header and whole rows of a short one).
TEST_F(PamRun, BadPamEndsTheRunAfterTheGoodImages) {
    const tuples one = random_tuples("RGB_ALPHA", 4, 255, 3, 2, 51);
    const std::string done = expected_pam(one, 100, 100);
    const std::string short_header = "P7\nWIDTH 2\nHEIGHT 3\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    struct {
        std::string tail, err, out;
    } cases[] = {
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd",
         "hsvscale: tuple type 'CMYK' is not supported in image 2 (only RGB, RGB_ALPHA, GRAYSCALE, GRAYSCALE_ALPHA, "
         "BLACKANDWHITE, BLACKANDWHITE_ALPHA)\n",
         done},
        {short_header + "\1\2\3\4\5", "hsvscale: premature end of input in row 2 of 3 of image 2\n",
         done + "P7\nWIDTH 2\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\1\1\1\2\3\3\3\4"},
    };
    for (const auto &c : cases) {
        const result r = run("", encode(one) + c.tail);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out == c.out) << c.err;
    }
}

// RGBA frames, 8 and 16 bits, from raw bytes through ffmpeg's PAM encoder, the
// program and ffmpeg's PAM decoder back to raw bytes: every frame comes
// through, alpha byte for byte, colour as adjust_pixel gives it.
TEST_F(PamRun, FfmpegRgbaFramesRoundTripWithAlphaIntact) {
    if (const std::string missing = client_missing("ffmpeg"); !missing.empty())
        GTEST_SKIP() << missing;
    const int cols = 16, rows = 8, frames = 3;
    for (const int bytes_per_sample : {1, 2}) {
        const std::string pix_fmt = bytes_per_sample == 1 ? "rgba" : "rgba64be";
        const pixval maxval = bytes_per_sample == 1 ? 255 : 65535;
        std::mt19937 gen(61u + static_cast<unsigned>(bytes_per_sample));
        std::string raw;
        for (int i = 0; i < cols * rows * frames * 4 * bytes_per_sample; ++i)
            raw += static_cast<char>(gen() & 0xff);
        file("frames.raw", raw);
        const result r = sh("ffmpeg -v error -f rawvideo -pix_fmt " + pix_fmt + " -s 16x8 -i frames.raw -f image2pipe -c:v pam - "
                            "| \"$HSVSCALE\" -s 30 -v -10 "
                            "| ffmpeg -v error -f pam_pipe -i - -f rawvideo -pix_fmt " + pix_fmt + " -y out.raw");
        ASSERT_EQ(r.status, 0) << pix_fmt << ": " << r.err;
        const std::string out = slurp(path("out.raw"));
        ASSERT_EQ(out.size(), raw.size()) << pix_fmt;
        auto sample = [&](const std::string &bytes, size_t i) {
            const auto *u = reinterpret_cast<const unsigned char *>(bytes.data()) + i * static_cast<size_t>(bytes_per_sample);
            return bytes_per_sample == 1 ? pixval{u[0]} : pixval{u[0]} << 8 | u[1];
        };
        size_t wrong_alpha = 0, wrong_colour = 0;
        for (size_t p = 0; p < raw.size() / static_cast<size_t>(4 * bytes_per_sample); ++p) {
            pixval r0 = sample(raw, 4 * p), g0 = sample(raw, 4 * p + 1), b0 = sample(raw, 4 * p + 2);
            adjust_pixel(r0, g0, b0, maxval, 130, 90, nullptr);
            wrong_colour += r0 != sample(out, 4 * p) || g0 != sample(out, 4 * p + 1) || b0 != sample(out, 4 * p + 2);
            wrong_alpha += sample(raw, 4 * p + 3) != sample(out, 4 * p + 3);
        }
        EXPECT_EQ(wrong_alpha, 0u) << pix_fmt;
        EXPECT_EQ(wrong_colour, 0u) << pix_fmt;
    }
}

// The recipes page's transparent-PNG recipe, run exactly as written on a small PNG of
// varied colour and transparency: alpha survives exactly, colour is adjusted.
TEST_F(PamRun, TransparentPngRecipeKeepsAlpha) {
    if (const std::string missing = client_missing("convert"); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string recipe = "convert logo.png pam:- | hsvscale -s 30 | convert pam:- logo2.png";
    const std::string readme = slurp(SOURCE_DIR "/docs/recipes.md");
    const std::string marker = "<!-- recipe: transparent-png -->\n```sh\n";
    const size_t at = readme.find(marker);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(readme.substr(at + marker.size(), recipe.size() + 5), recipe + "\n```\n");

    tuples logo = random_tuples("RGB_ALPHA", 4, 255, 8, 8, 71);
    logo.samples[3] = 0; // fully transparent and fully opaque pixels too
    logo.samples[7] = 255;
    file("logo.pam", encode(logo));
    ASSERT_EQ(sh("convert logo.pam logo.png").status, 0);
    const result r = sh(recipe);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const result back = sh("convert logo2.png -depth 8 rgba:-");
    ASSERT_EQ(back.status, 0) << back.err;
    const std::string adjusted = expected_pam(logo, 130, 100);
    const std::string raster = adjusted.substr(adjusted.find("ENDHDR\n") + 7);
    EXPECT_TRUE(back.out == raster);
    // Alpha on its own, so that a failure says which part went wrong.
    size_t wrong_alpha = 0;
    for (size_t i = 3; i < raster.size() && i < back.out.size(); i += 4)
        wrong_alpha += raster[i] != back.out[i];
    EXPECT_EQ(wrong_alpha, 0u);
}

} // namespace
