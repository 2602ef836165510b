// The built program end to end: files, standard input, pipes, exit statuses and
// messages, with the per-pixel function as the oracle for whole images.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <csignal>
#include <random>
#include <sstream>
#include <sys/wait.h>

#include "colour/hsv.h"
#include "fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

struct result {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spill(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Run : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        char pattern[] = "/tmp/hsvscale-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    std::string file(const std::string &name, const std::string &bytes) const {
        spill(path(name), bytes);
        return path(name);
    }

    // Runs a bash command in which $HSVSCALE is the program and the working
    // directory is the test's own; standard output and error are captured.
    result sh(const std::string &command) const {
        const std::string script = "cd '" + dir + "' && HSVSCALE='" HSVSCALE_BIN "' && " + command;
        spill(path("script"), script);
        const int raw = std::system(("bash '" + path("script") + "' >'" + path("stdout") + "' 2>'" +
                                     path("stderr") + "' </dev/null")
                                        .c_str());
        result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        r.out = slurp(path("stdout"));
        r.err = slurp(path("stderr"));
        return r;
    }

    // The program with these arguments and `input` on standard input.
    result run(const std::string &args, const std::string &input) const {
        file("input", input);
        return sh("\"$HSVSCALE\" " + args + " < input");
    }
};

// The whole image with adjust_pixel applied to each pixel: what the program
// must write.
std::string expected_output(const std::string &input, int32_t saturation, int32_t value,
                            const value_range *range = nullptr) {
    decoded_image image = read_image(input);
    FILE *out = std::tmpfile();
    ppm_writeppminit(out, image.cols, image.rows, image.maxval, 0);
    for (pixel &p : image.pixels)
        adjust_pixel(p.r, p.g, p.b, image.maxval, saturation, value, range);
    for (int y = 0; y < image.rows; ++y)
        ppm_writeppmrow(out, &image.pixels[static_cast<size_t>(y * image.cols)], image.cols, image.maxval, 0);
    std::fflush(out);
    std::rewind(out);
    std::string bytes;
    for (int c; (c = std::getc(out)) != EOF;)
        bytes += static_cast<char>(c);
    std::fclose(out);
    return bytes;
}

std::string random_image(int cols, int rows, int maxval, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> sample(0, maxval);
    std::vector<unsigned char> bytes;
    for (int i = 0; i < cols * rows * 3; ++i) {
        const int s = sample(gen);
        if (maxval > 255)
            bytes.push_back(static_cast<unsigned char>(s >> 8));
        bytes.push_back(static_cast<unsigned char>(s));
    }
    return p6(cols, rows, bytes, maxval);
}

const std::string testcard = slurp(SOURCE_DIR "/examples/testcard.ppm");

TEST_F(Run, BundledTestCardIsWhatTheGeneratorWrites) {
    const result r = sh("'" TESTCARD_BIN "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(testcard.empty());
    EXPECT_TRUE(r.out == testcard);
}

TEST_F(Run, DefaultSettingsGiveTheImageBackFromFileAndStandardInput) {
    const std::string card = file("card.ppm", testcard);
    for (const char *command : {"\"$HSVSCALE\" card.ppm", "\"$HSVSCALE\" < card.ppm",
                                       "\"$HSVSCALE\" - < card.ppm", "cat card.ppm | \"$HSVSCALE\""}) {
        const result r = sh(command);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.err, "") << command;
        EXPECT_TRUE(r.out == testcard) << command;
    }
}

TEST_F(Run, OutputIsThePerPixelFunctionOverTheWholeImage) {
    struct {
        std::string input;
        std::string args;
        int32_t saturation, value;
    } cases[] = {
        {testcard, "-s 50 -v -20", 150, 80},
        {testcard, "-sat -100", 0, 100},
        {random_image(37, 11, 255, 1), "-v 35", 100, 135},
        {random_image(19, 7, 65535, 2), "-s -30 -v 10", 70, 110},
        {random_image(23, 5, 1000, 3), "", 100, 100},
        {random_image(5, 3, 1, 4), "-v -50", 100, 50},
    };
    for (const auto &c : cases) {
        const result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
        EXPECT_TRUE(r.out == expected_output(c.input, c.saturation, c.value)) << c.args;
    }
}

TEST_F(Run, GreyAndBitmapInputsComeOutAsPpm) {
    const result grey = run("", "P2 2 1 1000 0 1000");
    EXPECT_EQ(grey.status, 0);
    EXPECT_EQ(grey.out, std::string("P6\n2 1\n1000\n") + std::string("\0\0\0\0\0\0\3\xe8\3\xe8\3\xe8", 12));
    const result bitmap = run("", "P1 2 1 10");
    EXPECT_EQ(bitmap.status, 0);
    EXPECT_EQ(bitmap.out, std::string("P6\n2 1\n1\n") + std::string("\0\0\0\1\1\1", 6));
}

// Malformed input: one line on standard error, status 1, and on standard
// output nothing beyond the header and the rows that were complete.
TEST_F(Run, BadInputEndsWithOneLineAndFailure) {
    const std::string header = "P6\n2 2\n255\n";
    const std::string first_row = "\1\2\3\4\5\6";
    struct {
        std::string input;
        std::string message;
        std::string out;
    } cases[] = {
        {"", "hsvscale: premature end of input before the header: the input is empty\n", ""},
        {"P9\n", "hsvscale: not a PPM, PGM or PBM image: bad magic number\n", ""},
        {"P6\n2000000000 1\n255\n", "hsvscale: width 2000000000 is out of range (1 to 16777216)\n", ""},
        // The largest header allowed with almost nothing behind it: fails at the first row.
        {"P6\n16777216 16777216\n65535\n\1\2\3", "hsvscale: premature end of input in row 1 of 16777216\n",
         "P6\n16777216 16777216\n65535\n"},
        {header + first_row + "\7", "hsvscale: premature end of input in row 2 of 2\n", header + first_row},
        {"P6\n1 1\n9\n\1\2\12", "hsvscale: sample 10 above maxval 9 in row 1 of 1 (column 1)\n", "P6\n1 1\n9\n"},
    };
    for (const auto &c : cases) {
        const result r = run("", c.input);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(r.out == c.out) << c.message;
    }
}

TEST_F(Run, UsageReportGoesToStandardErrorOnly) {
    const result r = run("-x", testcard);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: hsvscale [-saturation <+-s>] [-value <+-v>] [-normalize] [<ppmfile>]\n");
}

// Inputs that cannot be read and outputs that cannot be written: each a failure
// with one line that says why. The reader that leaves takes one byte of 295 KB.
TEST_F(Run, UnusableInputsAndOutputsAreFailures) {
    file("card.ppm", testcard);
    struct {
        const char *command;
        int status;
        const char *err; // null: any
    } cases[] = {
        {"\"$HSVSCALE\" no-such.ppm", 1, "hsvscale: cannot open 'no-such.ppm': No such file or directory\n"},
        {"\"$HSVSCALE\" .", 1, "hsvscale: cannot open '.': Is a directory\n"},
        {"\"$HSVSCALE\" card.ppm > /dev/full", 1, "hsvscale: write error: No space left on device\n"},
        {"\"$HSVSCALE\" card.ppm >&-", 1, "hsvscale: standard output is closed\n"},
        {"\"$HSVSCALE\" card.ppm | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}", 128 + SIGPIPE, nullptr},
        {"trap '' PIPE; \"$HSVSCALE\" card.ppm | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}", 1,
         "hsvscale: write error: Broken pipe\n"},
    };
    for (const auto &c : cases) {
        const result r = sh(c.command);
        EXPECT_EQ(r.status, c.status) << c.command;
        if (c.err != nullptr) {
            EXPECT_EQ(r.err, c.err) << c.command;
        }
    }
}

// A row that memory cannot hold: the main pass reports it, after the header it
// has already written; the pre-pass of -normalize reports it before any output
// (unchecked there, it would have crashed).
TEST_F(Run, RowThatCannotBeAllocatedIsReported) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "a limit on address space stops the sanitizer itself";
#endif
    const std::string wide = "P6\n16777216 1\n255\n";
    file("wide.ppm", wide);
    // 200 MB of address space: less than the 201 MB row.
    const result main_pass = sh("ulimit -v 200000; \"$HSVSCALE\" wide.ppm");
    EXPECT_EQ(main_pass.status, 1);
    EXPECT_EQ(main_pass.err, "hsvscale: Error allocating Pixel row\n");
    EXPECT_EQ(main_pass.out, wide);
    const result pre_pass = sh("ulimit -v 200000; \"$HSVSCALE\" -n wide.ppm");
    EXPECT_EQ(pre_pass.status, 1);
    EXPECT_EQ(pre_pass.err, "hsvscale: Error allocating Pixel row\n");
    EXPECT_EQ(pre_pass.out, "");
}

TEST_F(Run, VersionGoesToStandardError) {
    const result version = run("-version", "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "");
    EXPECT_EQ(version.err, "hsvscale version 1.0.0\n");
}

TEST_F(Run, NormalizeWorkedExamples) {
    struct {
        std::string args;
        std::string input;
        std::string report;
        std::string out;
    } cases[] = {
        {"-n", p6(3, 1, {100, 50, 25, 255, 0, 0, 10, 10, 10}), "hsvscale: Min is   40\tMax = 1000\n",
         p6(3, 1, {93, 46, 23, 255, 0, 0, 0, 0, 0})},
        {"-norm", "P2 3 1 255 51 128 204", "hsvscale: Min is  200\tMax =  800\n",
         p6(3, 1, {0, 0, 0, 128, 128, 128, 255, 255, 255})},
        // Already spanning the range: nothing to stretch.
        {"-normalize", p6(2, 1, {0, 0, 0, 10, 255, 90}), "hsvscale: Min is    0\tMax = 1000\n",
         p6(2, 1, {0, 0, 0, 10, 255, 90})},
        // Stretched first, then halved.
        {"-n -v -50", "P2 2 1 255 51 204", "hsvscale: Min is  200\tMax =  800\n", p6(2, 1, {0, 0, 0, 127, 127, 127})},
        // -quiet silences the report and nothing else.
        {"-n -quiet", "P2 2 1 255 51 204", "", p6(2, 1, {0, 0, 0, 255, 255, 255})},
    };
    for (const auto &c : cases) {
        const result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.err, c.report) << c.args;
        EXPECT_TRUE(r.out == c.out) << c.args;
    }
}

TEST_F(Run, NormalizeGivesTheSameImageFromFileRedirectionAndPipe) {
    const std::string image = random_image(301, 67, 65535, 5);
    file("image.ppm", image);
    const result by_name = sh("\"$HSVSCALE\" -n -s 20 image.ppm");
    ASSERT_EQ(by_name.status, 0);
    // Offset of the image inside standard input: the copy starts where the image does.
    const std::string commands[] = {
        "\"$HSVSCALE\" -n -s 20 < image.ppm",
        "cat image.ppm | \"$HSVSCALE\" -n -s 20",
        "cat image.ppm | \"$HSVSCALE\" -n -s 20 -",
        "(head -c 3 >/dev/null; \"$HSVSCALE\" -n -s 20) < <(printf 'abc'; cat image.ppm)",
    };
    for (const std::string &command : commands) {
        const result r = sh(command);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.err, by_name.err) << command;
        EXPECT_TRUE(r.out == by_name.out) << command;
    }
    const decoded_image decoded = read_image(image);
    value_range range{1000, 0};
    for (const pixel &p : decoded.pixels) {
        const int32_t v = rgb_to_hsv(static_cast<int32_t>(to_thousandths(p.r, 65535)),
                                     static_cast<int32_t>(to_thousandths(p.g, 65535)),
                                     static_cast<int32_t>(to_thousandths(p.b, 65535)))
                              .v;
        range.min = std::min(range.min, v);
        range.max = std::max(range.max, v);
    }
    EXPECT_TRUE(by_name.out == expected_output(image, 120, 100, &range));
    char report[64];
    std::snprintf(report, sizeof report, "hsvscale: Min is %4d\tMax = %4d\n", range.min, range.max);
    EXPECT_EQ(by_name.err, report);
}

// A flat image used to divide by zero; now its value is left as it is.
TEST_F(Run, NormalizeOfAFlatImageLeavesValue) {
    const std::string flat = p6(2, 2, {100, 50, 25, 25, 50, 100, 50, 100, 25, 100, 25, 50});
    const result r = run("-n -s 10", flat);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "hsvscale: Min is  393\tMax =  393\n");
    EXPECT_TRUE(r.out == expected_output(flat, 110, 100));
}

TEST_F(Run, NormalizeFromAPipeFailsCleanlyWithoutRoomForTheCopy) {
    file("card.ppm", testcard);
    const result nowhere = sh("cat card.ppm | TMPDIR=/no/such/dir \"$HSVSCALE\" -n");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.err, "hsvscale: cannot make a temporary copy of the input in /no/such/dir: No such file or directory\n");
    EXPECT_EQ(nowhere.out, "");

    // A file size limit of 100 KB stands in for a full disk.
    const result no_room = sh("trap '' XFSZ; cat card.ppm | (ulimit -f 100; TMPDIR=. \"$HSVSCALE\" -n)");
    EXPECT_EQ(no_room.status, 1);
    EXPECT_EQ(no_room.err, "hsvscale: cannot copy the input to a temporary file in .: File too large\n");
    EXPECT_EQ(no_room.out, "");
}

} // namespace
