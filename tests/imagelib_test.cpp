// The image library: every format it reads, the header and raster faults it
// reports, option matching, row buffers and the stream helpers.
#include <climits>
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
        {"P7\n1 1\n255\n", "not a PPM, PGM or PBM image: bad magic number"},
        {"GIF89a", "not a PPM, PGM or PBM image: bad magic number"},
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
        {"P6\n1 1\n255#x\n\1\2\3", "bad maxval in the header: '255' followed by '#'"},
        {"P6\n1 1\n255", "premature end of input in row 1 of 1"},
        {short_raster, "premature end of input in row 2 of 2"},
        {p6(1, 1, {100, 101, 0}, 100), "sample 101 above maxval 100 in row 1 of 1 \\(column 1\\)"},
        {p6(1, 1, {0, 0, 0x03, 0xe9, 0, 0}, 1000), "sample 1001 above maxval 1000 in row 1 of 1"},
        {"P3 1 1 255 1 2 256", "sample above maxval 255 in row 1 of 1"},
        {"P3 1 1 255 1 2 99999999999999999999", "sample above maxval 255 in row 1 of 1"},
        {"P3 1 1 255 1 x 3", "bad sample in row 1 of 1: 'x' is not a digit"},
        {"P3 1 1 255 1 \x01 3", "bad sample in row 1 of 1: 0x01 is not a digit\n"}, // shown as text
        {"P3 1 2 255 1 2 3", "premature end of input in row 2 of 2"},
        {"P1 2 1 12", "bad bit in row 1 of 1: '2' is neither 0 nor 1"},
        {"P4 9 1 \xff", "premature end of input in row 1 of 1"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(read_image(c.bytes), ExitedWithCode(pm_failure_status), c.message) << c.bytes;
}

TEST(Writer, RawHeaderAndSamples) {
    FILE *out = std::tmpfile();
    const pixel row[] = {{1, 2, 3}, {258, 65535, 0}};
    ppm_writeppminit(out, 2, 1, 65535, 0);
    ppm_writeppmrow(out, row, 2, 65535, 0);
    ppm_writeppminit(out, 1, 1, 255, 0);
    ppm_writeppmrow(out, row, 1, 255, 0);
    pm_flush(out);
    std::rewind(out);
    char bytes[64];
    const size_t got = std::fread(bytes, 1, sizeof bytes, out);
    std::fclose(out);
    const std::string expected = std::string("P6\n2 1\n65535\n") + std::string("\0\1\0\2\0\3\1\2\xff\xff\0\0", 12) +
                                 "P6\n1 1\n255\n\1\2\3";
    EXPECT_EQ(std::string(bytes, got), expected);
}

TEST(Writer, PlainVariantKeepsLinesShortAndReadsBack) {
    FILE *out = std::tmpfile();
    std::vector<pixel> row;
    for (pixval i = 0; i < 30; ++i)
        row.push_back({i * 1000, 65535 - i, 7});
    ppm_writeppminit(out, 30, 1, 65535, 1);
    ppm_writeppmrow(out, row.data(), 30, 65535, 1);
    pm_flush(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::getc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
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

std::string read_all(FILE *f) {
    std::string s;
    for (int c; (c = std::getc(f)) != EOF;)
        s += static_cast<char>(c);
    return s;
}

TEST(Rewindable, SeekableStreamAtItsStartIsKept) {
    FILE *f = stream_of("P3 1 1 1 0 0 0");
    EXPECT_EQ(pm_rewindable(f), f);
    std::fclose(f);
}

TEST(Rewindable, PipeIsCopiedAndCanBeReadTwice) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string data(100000, 'x'); // more than a pipe holds: written from a child
    if (fork() == 0) {
        close(ends[0]);
        const ssize_t written = write(ends[1], data.data(), data.size());
        _exit(written == static_cast<ssize_t>(data.size()) ? 0 : 1);
    }
    close(ends[1]);
    FILE *copy = pm_rewindable(fdopen(ends[0], "rb"));
    EXPECT_EQ(read_all(copy), data);
    std::rewind(copy);
    EXPECT_EQ(read_all(copy), data);
    std::fclose(copy);
}

TEST(Rewindable, SeekableStreamPastItsStartIsCopiedFromWhereItIs) {
    FILE *f = stream_of("skipP3 1 1 1 0 0 0");
    char skip[4];
    ASSERT_EQ(std::fread(skip, 1, 4, f), 4u);
    FILE *copy = pm_rewindable(f);
    std::rewind(copy);
    EXPECT_EQ(read_all(copy), "P3 1 1 1 0 0 0");
    std::fclose(copy);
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
