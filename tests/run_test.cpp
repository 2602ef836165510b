// The built program end to end: files, standard input, pipes, exit statuses and
// messages, with the per-pixel function as the oracle for whole images.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <random>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <vector>

#include "colour/hsv.h"
#include "hsvscale.h"
#include "fixtures.h"
#include "program_run.h"

using namespace hsvscale::imagelib;

using namespace hsvscale::colour;

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

class Run : public ProgramRun {};

// The whole image with adjust_pixel applied to each pixel: what the program
// must write (in millionths, with -fine).
template <typename Unit = thousandths_unit>
std::string expected_for(decoded_image image, int32_t saturation, int32_t value, const value_range *range,
                         int32_t hue_degrees = 0) {
    FILE *out = std::tmpfile();
    ppm_writeppminit(out, image.cols, image.rows, image.maxval, 0);
    for (pixel &p : image.pixels)
        adjust_pixel<Unit>(p.r, p.g, p.b, image.maxval, saturation, value, range,
                           hue_rotation_of_degrees<Unit>(hue_degrees));
    for (int y = 0; y < image.rows; ++y)
        ppm_writeppmrow(out, &image.pixels[static_cast<size_t>(y * image.cols)], image.cols, image.maxval, 0);
    return contents(out);
}

std::string expected_output(const std::string &input, int32_t saturation, int32_t value,
                            const value_range *range = nullptr, int32_t hue_degrees = 0) {
    return expected_for(read_image(input), saturation, value, range, hue_degrees);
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

// The value range of an image, computed independently of the program's pre-pass.
value_range range_of(const std::string &image) {
    const decoded_image decoded = read_image(image);
    return ::range_of(decoded.pixels, decoded.maxval);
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

// -hue turns hue by whole degrees, abbreviates to -hu (never -h, the usage),
// and goes with every other option and with streams.
TEST_F(Run, HueTurnsEveryColourWithTheOtherOptions) {
    const std::string primaries = p6(6, 1, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 255});
    // A third of a turn takes each primary and secondary colour to the next.
    const result third = run("-hue 120", primaries);
    EXPECT_EQ(third.status, 0);
    EXPECT_TRUE(third.out == p6(6, 1, {0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 255, 255, 0, 0, 255, 255, 0})) << third.out;
    // Whole turns change nothing, byte for byte.
    for (const char *whole : {"-hue 0", "-hue 360", "-hu -720", "-hue 3600000"}) {
        const result r = run(whole, testcard);
        EXPECT_EQ(r.status, 0) << whole;
        EXPECT_TRUE(r.out == testcard) << whole;
    }
    struct {
        std::string input;
        std::string args;
        int32_t saturation, value, hue;
    } cases[] = {
        {testcard, "-hue 30 -s 20", 120, 100, 30},
        {random_image(37, 11, 255, 5), "-hu -45 -v -10", 100, 90, -45},
        {random_image(19, 7, 65535, 6), "-hue 2147483647", 100, 100, INT32_MAX},
        {random_image(23, 5, 1000, 7), "-hue -2147483648 -s 300", 400, 100, INT32_MIN},
        {random_image(23, 5, 1000, 7), "-hue 99999999999", 100, 100, INT32_MAX},
    };
    for (const auto &c : cases) {
        const result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
        EXPECT_TRUE(r.out == expected_output(c.input, c.saturation, c.value, nullptr, c.hue)) << c.args;
    }
    // With -normalize, over a stream of two images of two maxvals.
    const std::string one = random_image(9, 4, 255, 8), two = random_image(7, 3, 4095, 9);
    const value_range range_one = range_of(one), range_two = range_of(two);
    const result stream = run("-n -quiet -hue 200 -v -5", one + two);
    EXPECT_EQ(stream.status, 0);
    EXPECT_TRUE(stream.out == expected_output(one, 100, 95, &range_one, 200) +
                                  expected_output(two, 100, 95, &range_two, 200));
    const result help = run("-h", testcard);
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.out, "");
    EXPECT_NE(help.err.find("-hue N"), std::string::npos) << help.err;
}

// HSVSCALE_EXPLAIN says on standard error how each plan adjusted, and
// changes nothing else; HSVSCALE_SIMD's path is said to be forced.
// -fine (down to -fi) is the millionths: 16-bit and 10-bit images come back
// byte for byte at the default settings, every image is the fine per-pixel
// function's, a 2,048-level ramp keeps every level under -s 20 (where
// thousandths keep at most 1,001), and -normalize reports millionths in the
// same line.
TEST_F(Run, FineIsTheMillionthsArithmetic) {
    for (int maxval : {65535, 1023, 4095}) {
        const std::string image = random_image(61, 37, maxval, static_cast<unsigned>(maxval));
        for (const char *args : {"-fine", "-fi"}) {
            const result r = run(args, image);
            EXPECT_EQ(r.status, 0) << args;
            EXPECT_EQ(r.err, "") << args;
            EXPECT_TRUE(r.out == image) << args << ' ' << maxval;
        }
        const result r = run("-fine -s 35 -v -10 -hue 50", image);
        EXPECT_TRUE(r.out == expected_for<millionths_unit>(read_image(image), 135, 90, nullptr, 50)) << maxval;
    }

    std::vector<unsigned char> ramp;
    for (int x = 0; x < 2048; ++x)
        for (int shift = 0; shift < 3; ++shift) {
            const int sample = (x * 32) >> shift;
            ramp.push_back(static_cast<unsigned char>(sample >> 8));
            ramp.push_back(static_cast<unsigned char>(sample));
        }
    const auto levels = [&ramp, this](const char *args) {
        const decoded_image out = read_image(run(args, p6(2048, 1, ramp, 65535)).out);
        std::set<std::array<pixval, 3>> colours;
        for (const pixel &p : out.pixels)
            colours.insert({p.r, p.g, p.b});
        return colours.size();
    };
    EXPECT_EQ(levels("-fine -s 20"), 2048u);
    EXPECT_LE(levels("-s 20"), 1001u);

    const std::string image = random_image(43, 17, 65535, 9);
    value_range range{millionths_unit::full, 0};
    for (const pixel &p : read_image(image).pixels) {
        const auto v = static_cast<int32_t>(to_unit<millionths_unit>(std::max({p.r, p.g, p.b}), 65535));
        range = {std::min(range.min, v), std::max(range.max, v)};
    }
    char report[64];
    std::snprintf(report, sizeof report, "hsvscale: Min is %4d\tMax = %4d\n", range.min, range.max);
    const result r = run("-fine -normalize -v -5", image);
    EXPECT_EQ(r.err, report);
    EXPECT_TRUE(r.out == expected_for<millionths_unit>(read_image(image), 100, 95, &range));
}

TEST_F(Run, ExplainNamesEachPlansWayAndChangesNothingElse) {
    const std::string deep = random_image(8, 2, 4095, 11);
    const result plain = run("-s 30", testcard + deep);
    file("stream.ppm", testcard + deep);
    file("card.ppm", testcard);
    const result told = sh("HSVSCALE_EXPLAIN=1 \"$HSVSCALE\" -s 30 stream.ppm");
    EXPECT_EQ(told.status, 0);
    EXPECT_TRUE(told.out == plain.out);
    EXPECT_NE(told.err.find("hsvscale: plan for maxval 255: "), std::string::npos) << told.err;
    EXPECT_NE(told.err.find("hsvscale: plan for maxval 4095: "), std::string::npos) << told.err;
    const result forced = sh("HSVSCALE_EXPLAIN=1 HSVSCALE_SIMD=portable \"$HSVSCALE\" -s 30 card.ppm");
    EXPECT_TRUE(forced.out == expected_output(testcard, 130, 100));
    EXPECT_NE(forced.err.find("hsvscale: plan for maxval 255: portable"), std::string::npos) << forced.err;
    EXPECT_NE(forced.err.find("forced"), std::string::npos) << forced.err;
    EXPECT_EQ(sh("HSVSCALE_EXPLAIN= \"$HSVSCALE\" -s 30 card.ppm").err, "");
}

// Every plan a run makes is explained once, with what it was made for: more
// maxvals than the run keeps plans for, and with -normalize each range.
TEST_F(Run, ExplainSaysEveryPlanMadeAndWhatFor) {
    const int maxvals[] = {255, 10, 20, 4095, 1000, 300};
    std::string stream;
    for (const int maxval : maxvals)
        stream += random_image(3, 2, maxval, static_cast<unsigned>(maxval));
    file("maxvals.ppm", stream);
    const result told = sh("HSVSCALE_EXPLAIN=1 \"$HSVSCALE\" -s 30 maxvals.ppm");
    EXPECT_EQ(told.status, 0);
    const auto planned_lines = [](const std::string &err) {
        std::istringstream lines(err);
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.rfind("hsvscale: plan for ", 0) == 0 ? 1 : 0;
        return count;
    };
    EXPECT_EQ(planned_lines(told.err), 6) << told.err;
    for (const int maxval : maxvals) {
        const std::string line = "hsvscale: plan for maxval " + std::to_string(maxval) + ": ";
        EXPECT_NE(told.err.find(line), std::string::npos) << line << "\n" << told.err;
    }

    file("frames.ppm", testcard + p6(2, 1, {100, 50, 25, 200, 0, 0}));
    const result normalized = sh("HSVSCALE_EXPLAIN=1 \"$HSVSCALE\" -n frames.ppm");
    EXPECT_EQ(normalized.status, 0);
    std::istringstream lines(normalized.err);
    std::vector<std::string> ranges, planned;
    for (std::string line; std::getline(lines, line);) {
        int min = 0, max = 0;
        if (std::sscanf(line.c_str(), "hsvscale: Min is %d\tMax = %d", &min, &max) == 2)
            ranges.push_back(std::to_string(min) + ".." + std::to_string(max));
        const std::string prefix = "hsvscale: plan for maxval 255, range ";
        if (line.rfind(prefix, 0) == 0)
            planned.push_back(line.substr(prefix.size(), line.find(':', prefix.size()) - prefix.size()));
    }
    ASSERT_EQ(ranges.size(), 2u) << normalized.err;
    EXPECT_NE(ranges[0], ranges[1]);
    EXPECT_EQ(planned, ranges) << normalized.err;
}

// By default a run takes one thread per processor it may run on, less one
// for each of its standard input and output that is a pipe (the process at
// the other end needs a processor too); -threads is taken as given. The
// bytes are the same whichever it takes.
TEST_F(Run, DefaultThreadsLeaveAProcessorToEachPipe) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const auto processors = std::min(CPU_COUNT(&allowed), static_cast<int>(HSVSCALE_THREADS_MOST));
    const auto less = [processors](int pipes) { return std::max(processors - pipes, 1); };
    const std::string image = random_image(300, 200, 255, 5);
    file("in.ppm", image);
    const std::string expected = run("-s 30", image).out;
    const struct {
        const char *command;
        int threads;
    } cases[] = {
        {"\"$HSVSCALE\" -s 30 in.ppm > out.ppm", less(0)},
        {"cat in.ppm | \"$HSVSCALE\" -s 30 > out.ppm", less(1)},
        {"\"$HSVSCALE\" -s 30 in.ppm | cat > out.ppm", less(1)},
        {"cat in.ppm | \"$HSVSCALE\" -s 30 | cat > out.ppm", less(2)},
        {"cat in.ppm | \"$HSVSCALE\" -threads 3 -s 30 | cat > out.ppm", 3},
    };
    for (const auto &c : cases) {
        const result told = sh(std::string("export HSVSCALE_EXPLAIN=1; ") + c.command);
        EXPECT_EQ(told.status, 0) << c.command;
        unsigned threads = 0;
        const size_t at = told.err.find("hsvscale: threads: ");
        ASSERT_NE(at, std::string::npos) << told.err;
        ASSERT_EQ(std::sscanf(told.err.c_str() + at, "hsvscale: threads: %u", &threads), 1) << told.err;
        EXPECT_EQ(threads, static_cast<unsigned>(c.threads)) << c.command << "\n" << told.err;
        EXPECT_TRUE(slurp(path("out.ppm")) == expected) << c.command;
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
        {"P9\n", "hsvscale: not a PPM, PGM, PBM or PAM image: bad magic number\n", ""},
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
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "usage: hsvscale [-saturation <+-s>] [-value <+-v>] [-normalize] [<ppmfile>]\n");
    EXPECT_NE(r.err.find("\n  -normalize "), std::string::npos);
    EXPECT_NE(r.err.find("man hsvscale\n"), std::string::npos);
}

// What a newcomer runs into: options after the file name, a terminal at
// either end, a directory or a strange name as the input.
TEST_F(Run, SlipsAreNamedInOneLine) {
    file("card.ppm", testcard);
    std::system(("mkdir '" + path("a dir") + "'").c_str());
    struct {
        std::string command;
        int status;
        std::string err; // prefix of standard error
        bool image;      // the card, unchanged, on standard output
    } cases[] = {
        {"\"$HSVSCALE\" card.ppm -s 40", 0,
         "hsvscale: ignoring what follows the input name 'card.ppm': -s 40 (options go before it)\n", true},
        {"\"$HSVSCALE\" -quiet card.ppm -s 40", 0, "", true},
        {"\"$HSVSCALE\" card.ppm -version", 0, "hsvscale: ignoring what follows the input name 'card.ppm': -version", true},
        {"\"$HSVSCALE\" < 'a dir'", 1, "hsvscale: read error before the header: Is a directory\n", false},
        {"\"$HSVSCALE\" $'new\\nline.ppm'", 1, "hsvscale: cannot open 'new\\x0aline.ppm': No such file or directory\n", false},
        // A tab in a name too: the report line's own tab separates fields.
        {"\"$HSVSCALE\" $'tab\\tbed.ppm'", 1, "hsvscale: cannot open 'tab\\x09bed.ppm': No such file or directory\n", false},
        {"\"$HSVSCALE\" card.ppm $'-\\ts'", 0,
         "hsvscale: ignoring what follows the input name 'card.ppm': -\\x09s (options go before it)\n", true},
        {"cat card.ppm | TMPDIR=$'/no\\twhere' \"$HSVSCALE\" -n", 1,
         "hsvscale: cannot make a temporary copy of the input in /no\\x09where: No such file or directory\n", false},
        {"cat card.ppm | TMPDIR=$'/no\\nwhere' \"$HSVSCALE\" -n", 1,
         "hsvscale: cannot make a temporary copy of the input in /no\\x0awhere: No such file or directory\n", false},
        // A terminal on standard input: the usage report instead of a silent wait;
        // on standard output: a refusal instead of a screen of binary.
        {"script -qec \"'$HSVSCALE' -s 10\" /dev/null > tty.out; s=$?; tr -d '\\r' < tty.out >&2; exit $s", 1,
         "usage: hsvscale [-saturation", false},
        {"script -qec \"'$HSVSCALE' card.ppm\" /dev/null > tty.out; s=$?; tr -d '\\r' < tty.out >&2; exit $s", 1,
         "hsvscale: standard output is a terminal", false},
    };
    for (const auto &c : cases) {
        const result r = sh(c.command);
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.command;
        if (c.err.rfind("usage:", 0) != 0) { // the usage report goes on with its option summary
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err.empty() ? 0 : 1) << c.command << r.err;
        }
        EXPECT_TRUE(r.out == (c.image ? testcard : "")) << c.command;
    }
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

// Standard output that is the input file itself, under any name, would have the
// run read back its own output (appended: without end). It is refused before a
// byte is written, leaving the file as it was; a file the shell has already
// emptied fails as empty. A size limit and a timeout stop a run that loops.
TEST_F(Run, OutputThatIsTheInputFileIsRefused) {
    const std::string image = p6(2, 1, {10, 20, 30, 40, 50, 60});
    const std::string named = "hsvscale: standard output is the input file 'f.ppm' itself: the run would read back what it writes\n";
    const std::string unnamed =
        "hsvscale: standard output is the input file itself (standard input): the run would read back what it writes\n";
    struct {
        std::string command;
        std::string err;
        std::string left; // f.ppm afterwards
    } cases[] = {
        {"\"$HSVSCALE\" f.ppm >> f.ppm", named, image},
        {"\"$HSVSCALE\" -n -quiet f.ppm >> f.ppm", named, image},
        {"\"$HSVSCALE\" < f.ppm >> f.ppm", unnamed, image},
        {"\"$HSVSCALE\" - < f.ppm >> f.ppm", unnamed, image},
        {"\"$HSVSCALE\" -s 10 /dev/stdin < f.ppm >> f.ppm",
         "hsvscale: standard output is the input file '/dev/stdin' itself: the run would read back what it writes\n",
         image},
        {"ln f.ppm link.ppm && \"$HSVSCALE\" link.ppm >> f.ppm",
         "hsvscale: standard output is the input file 'link.ppm' itself: the run would read back what it writes\n",
         image},
        {"\"$HSVSCALE\" f.ppm 1<> f.ppm", named, image}, // overwriting what is still to be read
        {"\"$HSVSCALE\" f.ppm > f.ppm", "hsvscale: premature end of input before the header: the input is empty\n", ""},
    };
    for (const auto &c : cases) {
        file("f.ppm", image);
        sh("rm -f link.ppm");
        const result r = sh("trap '' XFSZ; ulimit -f 100; HSVSCALE=\"$HSVSCALE\" timeout 20 bash -c '" + c.command + "'");
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
        EXPECT_TRUE(slurp(path("f.ppm")) == c.left) << c.command;
    }
    // Appending to another file, or reading the rest of the file from where a
    // previous reader left standard input, is fine.
    file("f.ppm", image + image);
    const result other = sh("\"$HSVSCALE\" f.ppm >> g.ppm && \"$HSVSCALE\" f.ppm >> g.ppm");
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_TRUE(slurp(path("g.ppm")) == image + image + image + image);
}

// A row that memory cannot hold: the main pass reports it, after the header it
// has already written; the pre-pass of -normalize reports it before any output
// (unchecked there, it would have crashed).
TEST_F(Run, RowThatCannotBeAllocatedIsReported) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "a limit on address space stops the sanitizer itself";
#endif
    // A raw row of the widest 16-bit image: 101 MB, more than the 60 MB of
    // address space given (the program itself runs in less than 30).
    const std::string wide = "P6\n16777216 1\n65535\n";
    file("wide.ppm", wide);
    const result main_pass = sh("ulimit -v 60000; \"$HSVSCALE\" wide.ppm");
    EXPECT_EQ(main_pass.status, 1);
    EXPECT_EQ(main_pass.err, "hsvscale: Error allocating Pixel row\n");
    EXPECT_EQ(main_pass.out, wide);
    const result pre_pass = sh("ulimit -v 60000; \"$HSVSCALE\" -n wide.ppm");
    EXPECT_EQ(pre_pass.status, 1);
    EXPECT_EQ(pre_pass.err, "hsvscale: Error allocating Pixel row\n");
    EXPECT_EQ(pre_pass.out, "");
}

// The program's name is the last part of argv[0], which may hold any bytes:
// escaped like every message, in the usage and version lines too.
TEST_F(Run, ControlCharactersInTheProgramNameAreEscaped) {
    struct {
        const char *command;
        int status;
        const char *err; // the first line of standard error
    } cases[] = {
        {"exec -a $'/x/hs\\nv\\t' \"$HSVSCALE\" -x", 1,
         "usage: hs\\x0av\\x09 [-saturation <+-s>] [-value <+-v>] [-normalize] [<ppmfile>]\n"},
        {"exec -a $'hs\\x1b[2Jv' \"$HSVSCALE\" -version", 0, "hs\\x1b[2Jv version " HSVSCALE_PROJECT_VERSION "\n"},
        {"exec -a $'hs\\rv' \"$HSVSCALE\" no-such.ppm", 1,
         "hs\\x0dv: cannot open 'no-such.ppm': No such file or directory\n"},
    };
    for (const auto &c : cases) {
        const result r = sh(c.command);
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err) << c.command;
    }
}

TEST_F(Run, VersionGoesToStandardError) {
    const result version = run("-version", "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "");
    EXPECT_EQ(version.err, "hsvscale version " HSVSCALE_PROJECT_VERSION "\n");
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
    const value_range range = range_of(image);
    EXPECT_TRUE(by_name.out == expected_output(image, 120, 100, &range));
    EXPECT_EQ(by_name.err, range_report(range));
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

// A stream of images of every kind, one after another: sizes, maxvals, plain
// and raw, grey and bitmap, with and without whitespace between them.
std::vector<std::string> mixed_images() {
    // Narrow, then wider, then narrow again: rows are kept and grown.
    return {
        "P3\n2 2\n65535\n0 65535 12345 1 2 3\n40000 20000 10000 7 7 7",
        random_image(37, 11, 255, 11),
        std::string("P5 3 1 200\n") + '\x05' + '\xc8' + '\x40',
        "P1\n3 2\n101\n010",
        random_image(5, 40, 1000, 12),
        std::string("P4\n9 1\n") + '\xa5' + '\x80',
        "P2 2 1 15 3 15",
    };
}

std::string joined(const std::vector<std::string> &images) {
    // Whitespace between images varies; none at all after a raw raster.
    const char *between[] = {"", "\n", "\n\n ", "\t", "", "\r\n"};
    std::string stream;
    for (size_t i = 0; i < images.size(); ++i)
        stream += images[i] + (i + 1 < images.size() ? between[i % 6] : "\n");
    return stream;
}

// Every image of a stream comes out adjusted, each exactly as the per-pixel
// function gives it, whether the stream is a named file, redirected or a pipe.
TEST_F(Run, EveryImageOfAStreamIsAdjusted) {
    const std::vector<std::string> images = mixed_images();
    file("stream.ppm", joined(images));
    std::string expected;
    for (const std::string &image : images)
        expected += expected_output(image, 130, 80);
    for (const char *command : {"\"$HSVSCALE\" -s 30 -v -20 stream.ppm", "\"$HSVSCALE\" -s 30 -v -20 < stream.ppm",
                                "cat stream.ppm | \"$HSVSCALE\" -s 30 -v -20"}) {
        const result r = sh(command);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.err, "") << command;
        EXPECT_TRUE(r.out == expected) << command;
    }
}

// A stream that alternates maxvals, more kinds of them than the run keeps plans
// for, so that plans are reused and replaced: every image exact, with and
// without -normalize.
TEST_F(Run, AStreamAlternatingMaxvalsIsExact) {
    const int maxvals[] = {255, 65535, 1000, 255, 65535, 1000, 7, 255, 300, 65535, 1000, 255, 7, 65535};
    std::string stream, plain, normalized;
    unsigned seed = 40;
    for (const int maxval : maxvals) {
        const std::string image = random_image(3 + static_cast<int>(seed % 5), 2, maxval, seed);
        ++seed;
        stream += image;
        plain += expected_output(image, 130, 80);
        const value_range range = range_of(image);
        normalized += expected_output(image, 130, 80, &range);
    }
    file("stream.ppm", stream);
    const result r = sh("\"$HSVSCALE\" -s 30 -v -20 stream.ppm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == plain);
    const result n = sh("cat stream.ppm | \"$HSVSCALE\" -n -quiet -s 30 -v -20");
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_TRUE(n.out == normalized);
}

// -normalize stretches each image over its own range and reports that range
// before the image's first byte (standard error and output share one file
// here, so the order shows), from a file, redirected standard input and a pipe.
TEST_F(Run, NormalizeStretchesEachImageOverItsOwnRange) {
    std::vector<std::string> images = mixed_images();
    images.push_back(p6(2, 1, {100, 50, 25, 25, 50, 100})); // flat: its values stay
    file("stream.ppm", joined(images));
    std::string expected;
    for (const std::string &image : images) {
        const value_range range = range_of(image);
        expected += range_report(range) + expected_output(image, 100, 90, &range);
    }
    for (const char *command : {"\"$HSVSCALE\" -n -v -10 stream.ppm 2>&1", "\"$HSVSCALE\" -n -v -10 < stream.ppm 2>&1",
                                "cat stream.ppm | \"$HSVSCALE\" -n -v -10 2>&1"}) {
        const result r = sh(command);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_TRUE(r.out == expected) << command;
    }
}

// After the last good image: whitespace is fine; junk, a bad magic number or
// a truncated image fail with one line naming the image, and standard output
// holds exactly the images before it (and the header and whole rows of a
// truncated one).
TEST_F(Run, WhatFollowsTheLastGoodImage) {
    const std::string one = random_image(3, 2, 255, 21), two = p6(2, 1, {1, 2, 3, 4, 5, 6});
    const std::string done = expected_output(one, 100, 100) + expected_output(two, 100, 100);
    const value_range range_one = range_of(one), range_two = range_of(two);
    const std::string done_normalized =
        expected_output(one, 100, 100, &range_one) + expected_output(two, 100, 100, &range_two);
    const std::string third_header = "P6\n2 40\n255\n";
    struct {
        std::string tail;
        int status;
        std::string err, out;
    } cases[] = {
        {" \n\t\n", 0, "", done},
        {"\nGIF89a", 1, "hsvscale: junk after image 2: 'G' does not begin an image\n", done},
        {std::string(3, '\0'), 1, "hsvscale: junk after image 2: 0x00 does not begin an image\n", done},
        {"P9\n", 1, "hsvscale: junk after image 2: not a PPM, PGM, PBM or PAM image (bad magic number)\n", done},
        {third_header + std::string(6 * 16 + 5, '\7'), 1,
         "hsvscale: premature end of input in row 17 of 40 of image 3\n",
         done + third_header + std::string(6 * 16, '\7')},
        {"P6\n2 0\n255\n", 1, "hsvscale: height 0 is out of range (1 to 16777216) in image 3\n", done},
        {"P3 1 1 255 1 2", 1, "hsvscale: premature end of input in row 1 of 1 of image 3\n", done + "P6\n1 1\n255\n"},
    };
    for (const auto &c : cases) {
        for (const char *args : {"", "-n -quiet"}) {
            const result r = run(args, one + two + c.tail);
            EXPECT_EQ(r.status, c.status) << c.err << args;
            EXPECT_EQ(r.err, c.err) << args;
            // -normalize writes an image only once it has read it whole.
            EXPECT_TRUE(r.out == (*args == '\0' ? c.out : done_normalized)) << c.err << args;
        }
    }
}

// A consumer has each image while the producer is still making the next: the
// producer sends the second image only once the consumer has read the whole
// first one, which it can only do if the filter flushed it. -normalize copies
// a piped image aside only up to its last byte, so it too writes the first
// image at once. (The timeouts only keep a broken filter from hanging the test.)
TEST_F(Run, EachImageReachesTheConsumerBeforeTheNextArrives) {
    const std::string one = random_image(20, 10, 255, 31), two = random_image(7, 3, 255, 32);
    file("one.ppm", one);
    file("two.ppm", two);
    for (const std::string args : {"-s 20", "-n -quiet -s 20"}) {
        const bool normalize = args[1] == 'n';
        const value_range range_one = range_of(one), range_two = range_of(two);
        const std::string first = expected_output(one, 120, 100, normalize ? &range_one : nullptr);
        const std::string second = expected_output(two, 120, 100, normalize ? &range_two : nullptr);
        sh("rm -f ack; mkfifo ack");
        const result r = sh("HSVSCALE=\"$HSVSCALE\" timeout 20 bash -c '{ cat one.ppm; read -t 10 line < ack && cat two.ppm; } | \"$HSVSCALE\" " +
                            args + " | { head -c " + std::to_string(first.size()) +
                            " > first.out; echo got > ack; cat > rest.out; }'");
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_TRUE(slurp(path("first.out")) == first) << args;
        EXPECT_TRUE(slurp(path("rest.out")) == second) << args;
    }
}

// Endless bytes after a piped image: the copy for -normalize stops at the
// image's end, so the run writes the image and fails on the junk at once
// instead of filling the temporary directory.
TEST_F(Run, NormalizeCopiesOnlyTheImageFromAnEndlessPipe) {
    const std::string one = random_image(20, 10, 255, 33);
    file("one.ppm", one);
    const value_range range = range_of(one);
    const result r = sh("(cat one.ppm; cat /dev/zero) | TMPDIR=. timeout 20 \"$HSVSCALE\" -n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, range_report(range) + "hsvscale: junk after image 1: 0x00 does not begin an image\n");
    EXPECT_TRUE(r.out == expected_output(one, 100, 100, &range));
}

// What the program must write for a whole stream: each image through expected_for.
std::string expected_stream(const std::string &stream, int32_t saturation, int32_t value) {
    std::string expected;
    for (const decoded_image &image : read_images(stream))
        expected += expected_for(image, saturation, value, nullptr);
    return expected;
}

// ffmpeg's PPM frame pipe both ways, 8-bit and 16-bit: frames it writes go
// through the filter straight from the pipe, and it reads back as many frames,
// each with exactly the pixels the per-pixel function gives.
TEST_F(Run, FfmpegFramePipeBothWays) {
    if (const std::string missing = client_missing("ffmpeg"); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string source = "ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=10 -frames:v 6 -f image2pipe -c:v ppm";
    for (const std::string format : {"rgb24", "rgb48be"}) {
        const result frames = sh(source + " -pix_fmt " + format + " - > frames.ppm");
        ASSERT_EQ(frames.status, 0) << frames.err;
        const std::string expected = expected_stream(slurp(path("frames.ppm")), 140, 90);
        // The frames as ffmpeg reads them back: raw samples, no headers.
        FILE *in = stream_of(expected);
        std::string raw;
        int images = 0;
        do {
            int cols = 0, rows = 0, fmt = 0;
            pixval maxval = 0;
            ppm_readppminit(in, &cols, &rows, &maxval, &fmt);
            const size_t header = static_cast<size_t>(std::ftell(in));
            const size_t bytes = static_cast<size_t>(cols * rows * 3) * (maxval > 255 ? 2 : 1);
            raw += expected.substr(header, bytes);
            std::fseek(in, static_cast<long>(header + bytes), SEEK_SET);
            ++images;
        } while (ppm_nextimage(in));
        std::fclose(in);
        EXPECT_EQ(images, 6) << format;

        const result r = sh(source + " -pix_fmt " + format + " - | \"$HSVSCALE\" -s 40 -v -10 | ffmpeg -v error -f image2pipe -c:v ppm -i - -f rawvideo -pix_fmt " +
                            format + " - > frames.raw");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(path("frames.raw")).size(), raw.size()) << format;
        EXPECT_TRUE(slurp(path("frames.raw")) == raw) << format;
    }
}

// Multi-image PPM as ImageMagick and GraphicsMagick write and read it: every
// image adjusted, and each tool reads back every one of them unchanged.
TEST_F(Run, ImageToolsMultiImagePpmBothWays) {
    std::string skipped; // the tools that are not the real clients, and why
    for (const std::string tool : {"convert", "gm convert"}) {
        if (const std::string missing = client_missing(tool.substr(0, tool.find(' '))); !missing.empty()) {
            skipped += (skipped.empty() ? "" : "; ") + missing;
            continue;
        }
        const result made = sh(tool + " -size 5x4 xc:'#c04020' gradient:'#102030-#e0f0a0' plasma:fractal ppm:- > three.ppm");
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string expected = expected_stream(slurp(path("three.ppm")), 120, 110);
        const result r = sh("\"$HSVSCALE\" -s 20 -v 10 < three.ppm | " + tool + " ppm:- ppm:-");
        EXPECT_EQ(r.status, 0) << tool << r.err;
        EXPECT_TRUE(r.out == expected) << tool;
        EXPECT_EQ(read_images(expected).size(), 3u) << tool;
    }
    if (!skipped.empty()) // after the tool that is there has been checked
        GTEST_SKIP() << skipped;
}

// ---- Threads: past its first rows a large image goes in bands ----

// A raw PAM of random samples, RGB_ALPHA or GRAYSCALE.
std::string random_pam(int cols, int rows, int maxval, bool colour_alpha, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> sample(0, maxval);
    const int depth = colour_alpha ? 4 : 1;
    std::string image = "P7\nWIDTH " + std::to_string(cols) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " +
                        std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
                        (colour_alpha ? "RGB_ALPHA" : "GRAYSCALE") + "\nENDHDR\n";
    for (int i = 0; i < cols * rows * depth; ++i) {
        const int s = sample(gen);
        if (maxval > 255)
            image += static_cast<char>(s >> 8);
        image += static_cast<char>(s);
    }
    return image;
}

// The same bytes for every thread count over a stream of images larger than
// the rows taken one at a time and two bands (8-bit and 16-bit colour, grey,
// alpha; the last even at 8 threads' bands), with and without -normalize,
// which through a pipe reads a copy.
TEST_F(Run, EveryThreadCountWritesTheSameBytes) {
    file("stream.ppm", joined({random_image(700, 600, 255, 51), random_pam(256, 900, 65535, true, 52),
                               random_pam(2000, 700, 255, false, 53), random_image(1000, 600, 1000, 54)}));
    for (const std::string args : {"-s 30 -v -20 -hue 40", "-n -quiet -s 20"}) {
        const result one = sh("\"$HSVSCALE\" -threads 1 " + args + " stream.ppm");
        ASSERT_EQ(one.status, 0) << one.err;
        const bool normalize = args[1] == 'n';
        for (const char *threads : {"2", "3", "8", ""}) {
            const std::string option = *threads != '\0' ? std::string("-threads ") + threads + " " : "";
            std::vector<std::string> commands = {"\"$HSVSCALE\" " + option + args + " stream.ppm"};
            if (normalize)
                commands.push_back("cat stream.ppm | \"$HSVSCALE\" " + option + args);
            for (const std::string &command : commands) {
                const result r = sh(command);
                EXPECT_EQ(r.status, 0) << command;
                EXPECT_EQ(r.err, "") << command;
                EXPECT_TRUE(r.out == one.out) << command;
            }
        }
    }
}

// A fault in the middle of a band, with bands before it: on any number of
// threads the message, status and output are those of one thread, whose
// output holds exactly the rows before the fault.
TEST_F(Run, AFaultInTheMiddleOfABandEndsAsOnOneThread) {
    const int cols = 800, rows = 1500, bad_row = 1000, maxval = 200;
    const std::string clean = random_image(cols, rows, maxval, 61);
    const size_t header = clean.size() - size_t{cols} * rows * 3, row_bytes = size_t{cols} * 3;
    std::string bad = clean;
    bad[header + bad_row * row_bytes + 123 * 3 + 1] = static_cast<char>(250);
    file("clean.ppm", clean);
    file("bad.ppm", bad);
    file("short.ppm", clean.substr(0, header + bad_row * row_bytes + 1000));
    const std::string adjusted = expected_output(clean, 100, 100);
    const std::string before_fault = adjusted.substr(0, adjusted.size() - (rows - bad_row) * row_bytes);
    const std::string row_of = "row " + std::to_string(bad_row + 1) + " of " + std::to_string(rows);
    struct {
        const char *command; // $T: the threads
        std::string err, out; // out: the rows a single thread writes
    } cases[] = {
        {"\"$HSVSCALE\" -threads $T bad.ppm", "hsvscale: sample 250 above maxval 200 in " + row_of + " (column 124)\n",
         before_fault},
        {"cat short.ppm | \"$HSVSCALE\" -threads $T", "hsvscale: premature end of input in " + row_of + "\n",
         before_fault},
        {"\"$HSVSCALE\" -threads $T -n < bad.ppm",
         "hsvscale: sample 250 above maxval 200 in " + row_of + " (column 124)\n", ""},
        // A disk that fills at 1000 KiB: a limit on the file's size.
        {"(trap '' XFSZ; ulimit -f 1000; \"$HSVSCALE\" -threads $T clean.ppm > out.ppm); s=$?; cat out.ppm; exit $s",
         "hsvscale: write error: File too large\n", adjusted.substr(0, 1000 * 1024)},
    };
    for (const auto &c : cases) {
        const result one = sh(std::string("T=1; ") + c.command);
        EXPECT_EQ(one.status, 1) << c.command;
        EXPECT_EQ(one.err, c.err) << c.command;
        EXPECT_TRUE(one.out == c.out) << c.command << ": " << one.out.size() << " bytes, not " << c.out.size();
        for (const char *threads : {"2", "3", "8"}) {
            const result r = sh(std::string("T=") + threads + "; " + c.command);
            EXPECT_EQ(r.status, one.status) << c.command << ", " << threads << " threads";
            EXPECT_EQ(r.err, one.err) << c.command << ", " << threads << " threads";
            EXPECT_TRUE(r.out == one.out) << c.command << ", " << threads << " threads: " << r.out.size() << " bytes";
        }
    }
}

} // namespace
