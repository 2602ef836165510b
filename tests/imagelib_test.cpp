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

} // namespace
