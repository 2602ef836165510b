// The image library: every format it reads, the header and raster faults it
// reports, option matching, row buffers and the stream helpers.
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures.h"
#include "imagelib/ppm.h"
#include "imagelib/raster.h"

using namespace hsvscale::imagelib;

namespace {

using ::testing::ExitedWithCode;

const std::vector<pixel> two_pixels = {{255, 0, 0}, {0, 0, 0}};

TEST(Reader, EveryFormatGivesColourRows) {
    struct {
        const char *name;
        std::string bytes;
        pixval maxval;
        std::vector<pixel> expected;
    } cases[] = {
        {"raw ppm", p6(2, 1, {255, 0, 0, 0, 0, 0}), 255, two_pixels},
        {"raw ppm, 16 bits big-endian", p6(1, 1, {0x01, 0x02, 0xff, 0xfe, 0, 7}, 65535), 65535,
         {{258, 65534, 7}}},
        {"plain ppm", "P3\n2 1\n255\n255 0 0\n0 0 0\n", 255, two_pixels},
        {"raw pgm", std::string("P5 2 1 200\n") + '\x05' + '\xc8', 200, {{5, 5, 5}, {200, 200, 200}}},
        {"raw pgm, 16 bits", std::string("P5 1 1 1000\n") + '\x03' + '\xe8', 1000, {{1000, 1000, 1000}}},
        {"plain pgm", "P2 2 1 15 3 15", 15, {{3, 3, 3}, {15, 15, 15}}},
        // 1 is black; the padding bits of a raw bitmap row are ignored.
        {"raw pbm", std::string("P4\n3 1\n") + '\x5f', 1, {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}}},
        {"plain pbm, bits without spaces", "P1\n3 1\n101\n", 1, {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}}},
        {"comments anywhere in the header", "P3 # kind\n#\n2 # w\r1\n# maxval next\n255\n255 0 0 0 0 0", 255,
         two_pixels},
        // Plain formats: a comment may follow the last header field directly.
        {"comment right after a plain maxval", "P2\n1 1\n255#c\n7\n", 255, {{7, 7, 7}}},
        {"comment right after a plain bitmap's height", "P1\n2 1#c\n01", 1, {{1, 1, 1}, {0, 0, 0}}},
        {"comment ended by a carriage return", "P6\n# made by hand\r2 1\n255\n" + std::string("\xff\0\0\0\0\0", 6),
         255, two_pixels},
    };
    for (const auto &c : cases) {
        const decoded_image image = read_image(c.bytes);
        EXPECT_EQ(image.maxval, c.maxval) << c.name;
        EXPECT_EQ(image.pixels.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size() && i < image.pixels.size(); ++i)
            EXPECT_TRUE(image.pixels[i] == c.expected[i]) << c.name << ", pixel " << i;
    }
}

// Every malformed input ends the run with one line that says what is wrong.
TEST(ReaderDeathTest, MalformedInputsEndTheRun) {
    const std::string short_raster = p6(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    struct {
        std::string bytes;
        const char *message; // a regular expression for standard error
    } cases[] = {
        {"", "hsvscale: premature end of input before the header: the input is empty\n"},
        {"P8\n1 1\n255\n", "not a PPM, PGM, PBM or PAM image: bad magic number"},
        {"GIF89a", "not a PPM, PGM, PBM or PAM image: bad magic number \\(this looks like a GIF file"},
        {"\x89PNG\r\n", "bad magic number \\(this looks like a PNG file: convert it to PPM, or to PAM to keep transparency, first; man hsvscale"},
        {"\xff\xd8\xff\xe0", "bad magic number \\(this looks like a JPEG file"},
        // In a raw format the raster starts right after the maxval's one whitespace byte.
        {"P6\n1 1\n255#x\n\1\2\3", "bad maxval in the header: '255' followed by '#'"},
        {"P6", "premature end of input in the header, before the width"},
        {"P6\n1 1\n", "premature end of input in the header, before the maxval"},
        {"P6\n-1 1\n255\n", "bad width in the header: not a number"},
        {"P6\n1x 1\n255\n", "bad width in the header: '1' followed by 'x'"},
        {"P6\n0 1\n255\n", "width 0 is out of range \\(1 to 16777216\\)"},
        {"P6\n2000000000 1\n255\n", "width 2000000000 is out of range"},
        {"P6\n1 16777217\n255\n", "height 16777217 is out of range"},
        {"P6\n1 123456789012345678901234567890\n255\n", "height 12345678901234567890\\.\\.\\. is out of range"},
        {"P6\n1 1\n0\n", "maxval 0 is out of range \\(1 to 65535\\)"},
        {"P6\n1 1\n65536\n", "maxval 65536 is out of range"},
        {"P6\n1 1\n255\n", "premature end of input in row 1 of 1"},
        {short_raster, "premature end of input in row 2 of 2"},
        {p6(1, 1, {100, 101, 0}, 100), "sample 101 above maxval 100 in row 1 of 1 \\(column 1\\)"},
        {p6(1, 1, {0, 0, 0x03, 0xe9, 0, 0}, 1000), "sample 1001 above maxval 1000 in row 1 of 1"},
        {"P3 2 1 255 1 2 3 4 256 6", "sample 256 above maxval 255 in row 1 of 1 \\(column 2\\)"},
        {"P3 1 1 255 1 2 123456789012345678901234", "sample 12345678901234567890\\.\\.\\. above maxval 255"},
        {"P3 1 1 255 1 x 3", "bad sample in row 1 of 1: 'x' is not a digit"},
        {"P3 1 1 255 1 \x01 3", "bad sample in row 1 of 1: 0x01 is not a digit\n"}, // shown as text
        {"P3 1 2 255 1 2 3\n", "premature end of input in row 2 of 2"},
        {"P1 2 1 12", "bad bit in row 1 of 1: '2' is neither 0 nor 1"},
        {"P4 9 1 \xff", "premature end of input in row 1 of 1"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(read_image(c.bytes), ExitedWithCode(pm_failure_status), c.message) << c.bytes;
}

// Reads a whole image, then looks for another, as the filter does.
void read_stream(FILE *f) {
    do
        read_next(f);
    while (ppm_nextimage(f));
}

TEST(ReaderDeathTest, ReadErrorsAnywhereEndTheRunWithTheirReason) {
    struct {
        std::string bytes; // then the error
        const char *message;
    } cases[] = {
        {"", "^hsvscale: read error before the header: Input/output error\n$"},
        {"P6\n1 1\n25", "^hsvscale: read error in the header, in the maxval: Input/output error\n$"},
        {"P6\n12", "^hsvscale: read error in the header, in the width: Input/output error\n$"},
        {"P3\n1 1\n255\n1 2 25", "^hsvscale: read error in row 1 of 1: Input/output error\n$"},
        {"P2 1 1 9 # comment", "^hsvscale: read error in row 1 of 1: Input/output error\n$"},
        {"P1\n2 1\n0", "^hsvscale: read error in row 1 of 1: Input/output error\n$"},
        {"P6\n1 1\n255\n\1\2", "^hsvscale: read error in row 1 of 1: Input/output error\n$"},
        {"P2 1 1 9 4 \n", "^hsvscale: read error after image 1: Input/output error\n$"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(read_stream(failing_after(c.bytes)), ExitedWithCode(pm_failure_status), c.message) << c.bytes;
}

TEST(Writer, RawHeaderAndSamples) {
    FILE *out = std::tmpfile();
    const pixel row[] = {{1, 2, 3}, {258, 65535, 0}};
    ppm_writeppminit(out, 2, 1, 65535, 0);
    ppm_writeppmrow(out, row, 2, 65535, 0);
    ppm_writeppminit(out, 1, 1, 255, 0);
    ppm_writeppmrow(out, row, 1, 255, 0);
    const std::string got = contents(out);
    const std::string expected = std::string("P6\n2 1\n65535\n") + std::string("\0\1\0\2\0\3\1\2\xff\xff\0\0", 12) +
                                 "P6\n1 1\n255\n\1\2\3";
    EXPECT_EQ(got, expected);
}

TEST(Writer, PlainVariantKeepsLinesShortAndReadsBack) {
    FILE *out = std::tmpfile();
    std::vector<pixel> row;
    for (pixval i = 0; i < 30; ++i)
        row.push_back({i * 1000, 65535 - i, 7});
    ppm_writeppminit(out, 30, 1, 65535, 1);
    ppm_writeppmrow(out, row.data(), 30, 65535, 1);
    const std::string text = contents(out);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        EXPECT_LE(nl - start, 70u);
    const decoded_image back = read_image(text);
    ASSERT_EQ(back.pixels.size(), row.size());
    for (size_t i = 0; i < row.size(); ++i)
        EXPECT_TRUE(back.pixels[i] == row[i]) << i;
}

TEST(Keymatch, LeadingPartsOfAtLeastTwoCharacters) {
    struct {
        const char *arg;
        const char *keyword;
        bool matches;
    } cases[] = {
        {"-s", "-saturation", true},       {"-sat", "-saturation", true},
        {"-saturation", "-saturation", true}, {"-", "-saturation", false},
        {"-saturationx", "-saturation", false}, {"-sx", "-saturation", false},
        {"-S", "-saturation", false},      {"--help", "-saturation", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pm_keymatch(c.arg, c.keyword, 2) != 0, c.matches) << c.arg << " for " << c.keyword;
}

TEST(Allocrow, RefusesSizesThatCannotBeComputed) {
    EXPECT_EQ(pm_allocrow(0, sizeof(pixel)), nullptr);
    EXPECT_EQ(pm_allocrow(-1, sizeof(pixel)), nullptr);
    EXPECT_EQ(pm_allocrow(INT_MAX, SIZE_MAX / 2), nullptr);
    void *row = pm_allocrow(3, sizeof(pixel));
    EXPECT_NE(row, nullptr);
    pm_freerow(row);
}

// Each image of a stream read twice: the second reading gets exactly that
// image's bytes, and the stream goes on after it with the next image. A pipe
// (more than it holds, written from a child) is copied one image at a time; a
// file positioned past its start is set back to each image's own offset.
TEST(Reread, EachImageOfAPipeOrFileAgainAndNoFurther) {
    std::vector<unsigned char> raster(3 * 150 * 150);
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = static_cast<unsigned char>(i * 7);
    // The plain image's last sample is followed by a byte the reader puts back:
    // that byte is not the image's.
    const std::vector<std::string> images = {p6(150, 150, raster), "P3 1 1 255 1 2 3", "P2 1 1 9\n4"};
    const std::string stream = images[0] + "\n" + images[1] + "\n\n" + images[2] + " \n";

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (fork() == 0) {
        close(ends[0]);
        const ssize_t written = write(ends[1], stream.data(), stream.size());
        _exit(written == static_cast<ssize_t>(stream.size()) ? 0 : 1);
    }
    close(ends[1]);
    FILE *from_pipe = fdopen(ends[0], "rb");
    FILE *from_file = stream_of("skip" + stream);
    char skip[4];
    ASSERT_EQ(std::fread(skip, 1, 4, from_file), 4u);

    for (FILE *input : {from_pipe, from_file}) {
        for (size_t i = 0; i < images.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(ppm_nextimage(input)) << i;
            }
            pm_markimage(input);
            read_next(input); // the first reading
            FILE *again = pm_rereadimage(input);
            EXPECT_EQ(again == input, input == from_file) << i;
            std::string bytes;
            for (size_t k = 0; k < images[i].size(); ++k) {
                const int got = std::getc(again);
                if (got == EOF)
                    break;
                bytes += static_cast<char>(got);
            }
            EXPECT_EQ(bytes, images[i]) << i;
            if (again != input) { // the copy holds that image alone
                EXPECT_EQ(std::getc(again), EOF) << i;
            }
        }
        EXPECT_FALSE(ppm_nextimage(input));
        std::fclose(input);
    }
}

// Raw rows are read in pieces of a fixed size; a row longer than one piece
// must come out whole and in place, for every raw format and sample width
// (each moves a different number of bytes a pixel). Two rows each, so that
// the second starts where the first's last piece ended.
TEST(Reader, RawRowsLongerThanOneReadChunkInEveryRawFormat) {
    const struct {
        const char *magic;
        int cols;
        pixval maxval; // 1 for the bitmap
    } cases[] = {
        {"P6", 40000, 255},   // 120000 bytes a row
        {"P6", 30000, 65535}, // 180000
        {"P5", 140000, 255},
        {"P5", 70000, 65535}, // 140000
        {"P4", 600000, 1},    // 75000
    };
    for (const auto &c : cases) {
        const bool bitmap = c.maxval == 1, grey = c.magic[1] == '5';
        const int samples_per_pixel = grey || bitmap ? 1 : 3;
        const auto expected_sample = [&](int y, int x, int k) {
            return static_cast<pixval>((static_cast<uint32_t>(y * 7919 + x * 13 + k * 101)) % (c.maxval + 1));
        };
        std::string image = std::string(c.magic) + "\n" + std::to_string(c.cols) + " 2\n" +
                            (bitmap ? "" : std::to_string(c.maxval) + "\n");
        for (int y = 0; y < 2; ++y) {
            std::string bits((static_cast<size_t>(c.cols) + 7) / 8, '\0');
            for (int x = 0; x < c.cols; ++x) {
                for (int k = 0; k < samples_per_pixel; ++k) {
                    const pixval v = expected_sample(y, x, k);
                    if (bitmap) // 1 is black
                        bits[static_cast<size_t>(x / 8)] |= static_cast<char>(v == 0 ? 0x80 >> (x % 8) : 0);
                    else if (c.maxval > 255)
                        image += {static_cast<char>(v >> 8), static_cast<char>(v & 255)};
                    else
                        image += static_cast<char>(v);
                }
            }
            if (bitmap)
                image += bits;
        }
        const decoded_image decoded = read_image(image);
        ASSERT_EQ(decoded.pixels.size(), 2u * static_cast<size_t>(c.cols)) << c.magic << ' ' << c.maxval;
        size_t wrong = 0;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < c.cols; ++x) {
                const pixel &p = decoded.pixels[static_cast<size_t>(y * c.cols + x)];
                const pixel want = samples_per_pixel == 3
                                       ? pixel{expected_sample(y, x, 0), expected_sample(y, x, 1), expected_sample(y, x, 2)}
                                       : pixel{expected_sample(y, x, 0), expected_sample(y, x, 0), expected_sample(y, x, 0)};
                if (!(p == want) && wrong++ == 0)
                    ADD_FAILURE() << c.magic << " maxval " << c.maxval << ": row " << y << " column " << x << " is "
                                  << p.r << ' ' << p.g << ' ' << p.b << ", not " << want.r << ' ' << want.g << ' '
                                  << want.b;
            }
        }
        EXPECT_EQ(wrong, 0u) << c.magic << " maxval " << c.maxval;
    }
}

// ---- Raw rows ----

// One of each kind of raster: format, tuple type, samples a pixel, maxval.
struct raster_kind {
    const char *magic;
    const char *tuple_type;
    int channels;
    pixval maxval;
};

const raster_kind every_raster_kind[] = {
    {"P1", "", 1, 1},
    {"P2", "", 1, 255},
    {"P2", "", 1, 65535},
    {"P3", "", 3, 255},
    {"P3", "", 3, 1000},
    {"P4", "", 1, 1},
    {"P5", "", 1, 255},
    {"P5", "", 1, 7},
    {"P5", "", 1, 65535},
    {"P6", "", 3, 255},
    {"P6", "", 3, 100},
    {"P6", "", 3, 65535},
    {"P7", "RGB", 3, 255},
    {"P7", "", 3, 300},
    {"P7", "RGB_ALPHA", 4, 255},
    {"P7", "RGB_ALPHA", 4, 65535},
    {"P7", "GRAYSCALE", 1, 1000},
    {"P7", "", 1, 255},
    {"P7", "GRAYSCALE_ALPHA", 2, 255},
    {"P7", "GRAYSCALE_ALPHA", 2, 65535},
    {"P7", "BLACKANDWHITE", 1, 1},
    {"P7", "BLACKANDWHITE", 1, 255},
    {"P7", "BLACKANDWHITE_ALPHA", 2, 1},
    {"P7", "BLACKANDWHITE_ALPHA", 2, 255},
};

// Samples 0..maxval, the extremes among them.
std::vector<pixval> some_samples(size_t count, pixval maxval, uint32_t seed) {
    std::vector<pixval> samples(count);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = i % 7 == 0 ? maxval : i % 11 == 0 ? 0 : (state >> 8) % (maxval + 1);
    }
    return samples;
}

// Read as raw rows, every kind of raster gives its samples as a raw raster
// holds them, and read as colour rows the same samples promoted: grey to
// colour, alpha into its own row (opaque where there is none). Narrow images,
// and rows wider than the colour readers' buffer (read in pieces) and of a
// width that leaves a bitmap's last byte part padding.
TEST(RawRows, EveryKindOfRasterReadsAsItsSamplesAndAsTheColourRows) {
    const struct {
        int cols, rows;
    } sizes[] = {{5, 3}, {70001, 2}};
    uint32_t seed = 1;
    for (const raster_kind &kind : every_raster_kind) {
        for (const auto &size : sizes) {
            const std::string name = std::string(kind.magic) + " " + kind.tuple_type + " maxval " +
                                     std::to_string(kind.maxval) + " width " + std::to_string(size.cols);
            const size_t pixels = static_cast<size_t>(size.cols) * static_cast<size_t>(size.rows);
            const std::vector<pixval> samples =
                some_samples(pixels * static_cast<size_t>(kind.channels), kind.maxval, seed++);
            const std::string image = image_from_samples(kind.magic, kind.tuple_type, size.cols, size.rows,
                                                         kind.maxval, kind.channels, samples);

            const raw_image raw = read_raw_image(image);
            const ppm_rawlayout layout = ppm_rawlayoutof(raw.format, raw.maxval);
            EXPECT_EQ(layout.channels, kind.channels) << name;
            EXPECT_EQ(layout.bytes, kind.maxval > 255 ? 2 : 1) << name;
            EXPECT_EQ(raw.maxval, kind.maxval) << name;
            EXPECT_TRUE(raw.bytes == raw_samples(samples, kind.maxval)) << name;

            FILE *f = stream_of(image);
            int cols = 0, rows = 0, format = 0;
            pixval maxval = 0;
            ppm_readppminit(f, &cols, &rows, &maxval, &format);
            std::vector<pixel> row(static_cast<size_t>(cols));
            std::vector<pixval> alpha(static_cast<size_t>(cols));
            size_t wrong = 0;
            for (int y = 0; y < rows; ++y) {
                ppm_readppmrowalpha(f, row.data(), alpha.data(), cols, maxval, format);
                for (size_t x = 0; x < row.size(); ++x) {
                    const pixval *s = samples.data() +
                                      (static_cast<size_t>(y) * row.size() + x) * static_cast<size_t>(kind.channels);
                    const bool grey = kind.channels < 3, has_alpha = kind.channels % 2 == 0;
                    const pixel want = grey ? pixel{s[0], s[0], s[0]} : pixel{s[0], s[1], s[2]};
                    const pixval want_alpha = has_alpha ? s[kind.channels - 1] : kind.maxval;
                    if ((!(row[x] == want) || alpha[x] != want_alpha) && wrong++ == 0)
                        ADD_FAILURE() << name << ": row " << y << " column " << x;
                }
            }
            EXPECT_EQ(wrong, 0u) << name;
            std::fclose(f);
        }
    }
}

// Rows read or written many to a call are the rows of one to a call, for
// every kind of raster (a raw one in one read, the others row by row), in
// calls of a row, of several and of what is left, each counting its rows.
TEST(RawRows, ManyToACallAreTheRowsOneToACall) {
    const int cols = 7, rows = 10;
    const int counts[] = {1, 4, 5}; // 1, 4 and 5 rows: every row read once
    uint32_t seed = 200;
    for (const raster_kind &kind : every_raster_kind) {
        const std::string name = std::string(kind.magic) + " " + kind.tuple_type + " maxval " +
                                 std::to_string(kind.maxval);
        const std::vector<pixval> samples = some_samples(size_t{cols} * rows * static_cast<size_t>(kind.channels),
                                                         kind.maxval, seed++);
        const std::string image =
            image_from_samples(kind.magic, kind.tuple_type, cols, rows, kind.maxval, kind.channels, samples);
        const raw_image one_a_call = read_raw_image(image);

        FILE *f = stream_of(image);
        int c = 0, r = 0, format = 0;
        pixval maxval = 0;
        ppm_readppminit(f, &c, &r, &maxval, &format);
        const size_t row_bytes = one_a_call.bytes.size() / rows;
        std::string many(one_a_call.bytes.size(), '\0');
        int y = 0;
        for (const int count : counts) {
            int done = -1;
            unsigned char *at = reinterpret_cast<unsigned char *>(&many[static_cast<size_t>(y) * row_bytes]);
            ppm_readrawrows(f, at, cols, count, maxval, format, &done);
            EXPECT_EQ(done, count) << name;
            y += count;
        }
        std::fclose(f);
        EXPECT_TRUE(many == one_a_call.bytes) << name;

        const ppm_rawlayout layout = ppm_rawlayoutof(format, maxval);
        for (const bool pam : {false, true}) {
            FILE *row_out = std::tmpfile(), *rows_out = std::tmpfile();
            for (int k = 0; k < rows; ++k)
                ppm_writerawrow(row_out,
                                reinterpret_cast<const unsigned char *>(&many[static_cast<size_t>(k) * row_bytes]),
                                cols, maxval, layout.channels, pam, true);
            ppm_writerawrows(rows_out, reinterpret_cast<const unsigned char *>(many.data()), cols, rows, maxval,
                             layout.channels, pam, true);
            EXPECT_TRUE(contents(rows_out) == contents(row_out)) << name << (pam ? ", PAM" : ", PPM");
        }
    }
}

// Reads every row of an image in one call; the fatal report says how many
// were counted.
int rows_counted = -1;
void read_all_counting(const std::string &bytes) {
    FILE *f = stream_of(bytes);
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    ppm_readppminit(f, &cols, &rows, &maxval, &format);
    std::vector<unsigned char> out(size_t{1} << 16);
    pm_setfatalhook([] { std::fprintf(stderr, "%d rows read\n", rows_counted); });
    ppm_readrawrows(f, out.data(), cols, rows, maxval, format, &rows_counted);
}

// A fault met in a call of many rows is reported as a row at a time reports
// it, once every row before it is counted: the fatal report may look.
TEST(RawRowsDeathTest, AFaultAmongManyRowsCountsTheRowsBeforeIt) {
    struct {
        std::string bytes;
        const char *message;
    } cases[] = {
        {p6(2, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 99, 17, 18, 19, 20, 21, 22, 23, 24}, 50),
         "^hsvscale: sample 99 above maxval 50 in row 3 of 4 \\(column 2\\)\n2 rows read\n$"},
        {std::string("P6 2 4 255\n") + std::string(6 * 3 + 2, 'x'), "^hsvscale: premature end of input in row 4 of 4\n3 rows read\n$"},
        {"P3 1 3 9 1 2 3 4 5 6 7 8", "^hsvscale: premature end of input in row 3 of 3\n2 rows read\n$"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(read_all_counting(c.bytes), ExitedWithCode(pm_failure_status), c.message) << c.bytes;
}

// The expected bytes of a raw row written as the program writes it: raw PPM
// (grey expanded, alpha dropped), or PAM RGB / RGB_ALPHA (alpha kept, opaque
// where the input had none).
std::string expected_written(const std::vector<pixval> &samples, int channels, pixval maxval, bool pam, bool alpha) {
    const size_t pixels = samples.size() / static_cast<size_t>(channels);
    std::vector<pixval> out;
    for (size_t i = 0; i < pixels; ++i) {
        const pixval *s = samples.data() + i * static_cast<size_t>(channels);
        for (int k = 0; k < 3; ++k)
            out.push_back(channels < 3 ? s[0] : s[k]);
        if (pam && alpha)
            out.push_back(channels % 2 == 0 ? s[channels - 1] : maxval);
    }
    return raw_samples(out, maxval);
}

// Every raw layout written raw gives the bytes written from colour rows by
// ppm_writeppmrow and ppm_writepamrow, and those the format defines; rows
// wider than the writers' buffer too.
TEST(RawRows, WrittenAsTheColourWritersWriteThem) {
    const struct {
        bool pam, alpha;
    } outputs[] = {{false, false}, {true, false}, {true, true}};
    uint32_t seed = 100;
    for (const int channels : {1, 2, 3, 4}) {
        for (const pixval maxval : {pixval{1}, pixval{255}, pixval{1000}, pixval{65535}}) {
            for (const int cols : {3, 30001}) {
                const std::vector<pixval> samples =
                    some_samples(static_cast<size_t>(cols) * static_cast<size_t>(channels), maxval, seed++);
                const std::string raw = raw_samples(samples, maxval);
                std::vector<pixel> colour(static_cast<size_t>(cols));
                std::vector<pixval> alpha(static_cast<size_t>(cols), maxval);
                for (size_t i = 0; i < colour.size(); ++i) {
                    const pixval *s = samples.data() + i * static_cast<size_t>(channels);
                    colour[i] = channels < 3 ? pixel{s[0], s[0], s[0]} : pixel{s[0], s[1], s[2]};
                    if (channels % 2 == 0)
                        alpha[i] = s[channels - 1];
                }
                for (const auto &o : outputs) {
                    const std::string name = std::to_string(channels) + " channels, maxval " +
                                             std::to_string(maxval) + ", width " + std::to_string(cols) +
                                             (o.pam ? o.alpha ? ", PAM with alpha" : ", PAM" : ", PPM");
                    FILE *raw_out = std::tmpfile();
                    ppm_writerawrow(raw_out, reinterpret_cast<const unsigned char *>(raw.data()), cols, maxval,
                                    channels, o.pam, o.alpha);
                    const std::string written = contents(raw_out);
                    FILE *colour_out = std::tmpfile();
                    if (o.pam)
                        ppm_writepamrow(colour_out, colour.data(), o.alpha ? alpha.data() : nullptr, cols, maxval);
                    else
                        ppm_writeppmrow(colour_out, colour.data(), cols, maxval, 0);
                    EXPECT_TRUE(written == contents(colour_out)) << name;
                    EXPECT_TRUE(written == expected_written(samples, channels, maxval, o.pam, o.alpha)) << name;
                }
            }
        }
    }
}

// Faults of a raster end the run alike whichever reader meets them: the
// first sample above maxval in the order the samples lie (not the largest of
// its pixel), with its column, in a raw raster of any width as in a plain one.
TEST(RawRowsDeathTest, FaultsEndTheRunAsInColourRows) {
    const std::string pam_rgba = "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 200\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::string wide(2 * 40000, '\0'); // the bad sample lies in the colour readers' second piece
    wide[2 * 39000 + 1] = static_cast<char>(0xe9);
    wide[2 * 39000] = 3;
    struct {
        std::string bytes;
        const char *message;
    } cases[] = {
        {std::string("P6 2 1 100\n\x01\x02\x03\x96\xfa\x00", 17), "^hsvscale: sample 150 above maxval 100 in row 1 of 1 \\(column 2\\)\n$"},
        {p6(1, 1, {1, 150, 250}, 100), "^hsvscale: sample 150 above maxval 100 in row 1 of 1 \\(column 1\\)\n$"},
        {"P5 40000 1 1000\n" + wide, "^hsvscale: sample 1001 above maxval 1000 in row 1 of 1 \\(column 39001\\)\n$"},
        // Alpha is checked, first in its pixel's place.
        {pam_rgba + std::string("\1\1\1\1\0\0\0\xff\xfa\0\0\0", 12),
         "^hsvscale: sample 255 above maxval 200 in row 1 of 1 \\(column 2\\)\n$"},
        {"P3 2 1 100 1 2 3 4 150 250", "^hsvscale: sample 150 above maxval 100 in row 1 of 1 \\(column 2\\)\n$"},
        {"P6 2 1 255\n\1\2\3\4\5", "^hsvscale: premature end of input in row 1 of 1\n$"},
        {"P4 9 2\n\xff\xff\xff", "^hsvscale: premature end of input in row 2 of 2\n$"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(read_raw_image(c.bytes), ExitedWithCode(pm_failure_status), c.message) << c.bytes;
        EXPECT_EXIT(read_image(c.bytes), ExitedWithCode(pm_failure_status), c.message) << c.bytes;
    }
}

// The checker searches a block only once it knows a sample there is too
// large: the first such sample, wherever it lies among the blocks, with
// larger ones after it.
TEST(Raster, FirstSampleAboveMaxvalInTheOrderTheyLie) {
    for (const int bytes : {1, 2}) {
        const pixval maxval = bytes == 1 ? 200 : 1000;
        for (const size_t at : {size_t{0}, size_t{255}, size_t{256}, size_t{511}, size_t{999}, size_t{1000}}) {
            std::vector<pixval> samples(1000, maxval);
            if (at < samples.size())
                samples[at] = maxval + 1;
            for (size_t later = at + 1; later < samples.size(); later += 97)
                samples[later] = maxval + 50;
            const std::string raw = raw_samples(samples, bytes == 1 ? 255 : 65535);
            EXPECT_EQ(raster_first_above(reinterpret_cast<const unsigned char *>(raw.data()), samples.size(), bytes,
                                         maxval),
                      at)
                << bytes << " bytes";
        }
    }
}

} // namespace
