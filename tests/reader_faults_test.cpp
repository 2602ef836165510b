// Faults of the reader as the built program meets them: comments and
// whitespace around images, BLACKANDWHITE images of a maxval above 1, numbers
// cut off by the end of the input, and messages that must name the image and
// the sample at fault. Each case runs as the program is used: with and
// without -normalize, and for -normalize from a file and from a pipe (which
// reads the image from a copy the second time).
#include <gtest/gtest.h>
#include <string>

#include "fixtures.h"
#include "program_run.h"

using namespace hsvscale::imagelib;

namespace {

// One case of a faulty input: a good stream `before` (maybe empty), then
// `tail`. The run fails with `err`; standard output holds what the program
// writes for `before` alone, then (without -normalize, which writes an image
// only once it has read it whole) `partial`.
struct fault {
    const char *name;
    std::string before, tail, err, partial;
};

struct way {
    const char *args;
    bool piped;
};
const way every_way[] = {{"", false}, {"-s 40", true}, {"-n -quiet", false}, {"-n -quiet", true}};

std::string name_of(const way &w) {
    return std::string("'") + w.args + "'" + (w.piped ? " through a pipe" : " from a file");
}

class ReaderFaults : public ProgramRun {
protected:
    // The program with args on `input`, from a file or through a pipe.
    result feed(const std::string &args, const std::string &input, bool piped) const {
        file("input", input);
        return sh(piped ? "cat input | \"$HSVSCALE\" " + args : "\"$HSVSCALE\" " + args + " < input");
    }

    template <size_t count>
    void expect_faults(const fault (&cases)[count]) const {
        for (const fault &c : cases) {
            for (const way &w : every_way) {
                const bool normalize = std::string(w.args).compare(0, 2, "-n") == 0;
                const std::string good = c.before.empty() ? "" : feed(w.args, c.before, w.piped).out;
                const result r = feed(w.args, c.before + c.tail, w.piped);
                EXPECT_EQ(r.status, 1) << c.name << ", " << name_of(w);
                EXPECT_EQ(r.err, c.err) << c.name << ", " << name_of(w);
                EXPECT_TRUE(r.out == good + (normalize ? "" : c.partial)) << c.name << ", " << name_of(w);
            }
        }
    }
};

const std::string plain = "P3\n1 1\n255\n1 2 3";
const std::string grey = "P2 1 1 9 4";
const std::string raw = p6(2, 1, {10, 20, 30, 40, 50, 60});

// Whitespace and comments before, between and after images are skipped: the
// output is that of the same images without them.
TEST_F(ReaderFaults, CommentsAndWhitespaceAroundImagesAreSkipped) {
    struct {
        const char *name;
        std::string input, clean;
    } cases[] = {
        {"a comment after a plain image", plain + "\n# c\n", plain},
        {"a comment glued to the last sample", plain + "#c\n", plain},
        {"a comment glued to the last sample, ended by the end of the input", plain + "#c", plain},
        {"a comment after a raw image", raw + "# signed by its writer\n", raw},
        {"comments and blank lines between images", plain + "\n# one\n\n#two\r" + raw + "#three\n" + grey + "\n",
         plain + "\n" + raw + grey},
        {"a comment glued to a plain image's last sample before the next image", grey + "#x\n" + raw,
         grey + "\n" + raw},
        {"whitespace and a comment before the first image", " \n# made by hand\n\t" + raw, raw},
        {"a comment before a PAM", "# c\n" + image_from_samples("P7", "RGB", 1, 1, 255, 3, {1, 2, 3}),
         image_from_samples("P7", "RGB", 1, 1, 255, 3, {1, 2, 3})},
    };
    for (const auto &c : cases) {
        for (const way &w : every_way) {
            const result clean = feed(w.args, c.clean, w.piped);
            ASSERT_EQ(clean.status, 0) << c.name << clean.err;
            ASSERT_FALSE(clean.out.empty()) << c.name;
            const result r = feed(w.args, c.input, w.piped);
            EXPECT_EQ(r.status, 0) << c.name << ", " << name_of(w);
            EXPECT_EQ(r.err, "") << c.name << ", " << name_of(w);
            EXPECT_TRUE(r.out == clean.out) << c.name << ", " << name_of(w);
        }
    }
}

// Only bytes that are neither whitespace nor a comment, and begin no image,
// are junk.
TEST_F(ReaderFaults, OnlyBytesThatBeginNoImageAreJunk) {
    const fault cases[] = {
        {"junk after a comment", plain, "\n# c\nx", "hsvscale: junk after image 1: 'x' does not begin an image\n", ""},
        {"nothing but whitespace and comments", "", " \n# only a comment\n",
         "hsvscale: premature end of input before the header: the input holds only whitespace and comments\n", ""},
        {"a bad magic number after a comment", "", "# c\nP9\n",
         "hsvscale: not a PPM, PGM, PBM or PAM image: bad magic number\n", ""},
    };
    expect_faults(cases);
}

// A header field, or a plain sample other than the image's last, that the end
// of the input cuts off may be the start of a longer number: a premature end,
// before anything of its header or row is written.
TEST_F(ReaderFaults, ANumberCutOffByTheEndOfTheInputIsAPrematureEnd) {
    const fault cases[] = {
        {"a raw maxval", "", "P6 2 1 25", "hsvscale: premature end of input in the header, in the maxval\n", ""},
        {"a plain maxval", "", "P3 2 1 25", "hsvscale: premature end of input in the header, in the maxval\n", ""},
        {"a height", "", "P5 2 1", "hsvscale: premature end of input in the header, in the height\n", ""},
        {"a raw bitmap's height", "", "P4 9 1", "hsvscale: premature end of input in the header, in the height\n", ""},
        {"a width", "", "P1 2", "hsvscale: premature end of input in the header, in the width\n", ""},
        {"a maxval of image 2", raw, "P2 1 1 25",
         "hsvscale: premature end of input in the header of image 2, in the maxval\n", ""},
        {"a grey row's last sample", "", "P2 2 2 255\n100 20", "hsvscale: premature end of input in row 1 of 2\n",
         "P6\n2 2\n255\n"},
        {"a colour sample inside its pixel", "", "P3 2 1 255 1 2 3 4 5", "hsvscale: premature end of input in row 1 of 1\n",
         "P6\n2 1\n255\n"},
        {"a row's last sample in image 2", grey + "\n", "P2 2 2 9 1 2",
         "hsvscale: premature end of input in row 1 of 2 of image 2\n", "P6\n2 2\n9\n"},
    };
    expect_faults(cases);
}

// The image's very last plain sample may end with the input.
TEST_F(ReaderFaults, TheLastPlainSampleMayEndWithTheInput) {
    for (const way &w : every_way) {
        for (const std::string image : {"P2 2 1 255\n100 20", "P3 1 2 65535 1 2 3 4 5 60000"}) {
            const result ended = feed(w.args, image, w.piped), spaced = feed(w.args, image + "\n", w.piped);
            EXPECT_EQ(ended.status, 0) << image << ", " << name_of(w);
            EXPECT_EQ(ended.err, "") << image << ", " << name_of(w);
            EXPECT_EQ(spaced.status, 0) << image << ", " << name_of(w);
            EXPECT_TRUE(ended.out == spaced.out && !ended.out.empty()) << image << ", " << name_of(w);
        }
    }
}

// A truncated image after a good one is named as image 2, even one cut off
// inside its magic number; a sample above maxval is the first such sample in
// the order the raster holds them, in every raw format as in a plain one.
TEST_F(ReaderFaults, MessagesNameTheImageAndTheFirstBadSample) {
    const std::string rgba_header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 200\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const fault cases[] = {
        {"image 2 cut off after its magic number", raw, "P6",
         "hsvscale: premature end of input in the header of image 2, before the width\n", ""},
        {"image 2 cut off inside its magic number", raw, "P",
         "hsvscale: premature end of input in the header of image 2, in the magic number\n", ""},
        {"image 2 cut off inside its magic number, after a comment", raw, "\n# c\nP",
         "hsvscale: premature end of input in the header of image 2, in the magic number\n", ""},
        {"the first image cut off inside its magic number", "", "P",
         "hsvscale: premature end of input in the header, in the magic number\n", ""},
        {"raw colour", "", std::string("P6 2 1 100\n\x01\x02\x03\x96\xfa\x00", 17),
         "hsvscale: sample 150 above maxval 100 in row 1 of 1 (column 2)\n", "P6\n2 1\n100\n"},
        {"raw colour, image 2", raw, std::string("P6 2 1 100\n\x01\x02\x03\x96\xfa\x00", 17),
         "hsvscale: sample 150 above maxval 100 in row 1 of 1 of image 2 (column 2)\n", "P6\n2 1\n100\n"},
        {"raw colour, 16 bits", "", std::string("P6 1 1 1000\n\0\1\3\xe9\xff\xff", 18),
         "hsvscale: sample 1001 above maxval 1000 in row 1 of 1 (column 1)\n", "P6\n1 1\n1000\n"},
        {"raw grey", "", std::string("P5 3 1 9\n\1\12\20", 12),
         "hsvscale: sample 10 above maxval 9 in row 1 of 1 (column 2)\n", "P6\n3 1\n9\n"},
        {"alpha before a larger colour sample", "", rgba_header + std::string("\1\2\3\xc9\xff\0\0\0", 8),
         "hsvscale: sample 201 above maxval 200 in row 1 of 1 (column 1)\n",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 200\nTUPLTYPE RGB_ALPHA\nENDHDR\n"},
    };
    expect_faults(cases);
}

std::string pam_output(int cols, int rows, pixval maxval, bool alpha) {
    return "P7\nWIDTH " + std::to_string(cols) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " +
           (alpha ? "4" : "3") + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
           (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
}

// BLACKANDWHITE and BLACKANDWHITE_ALPHA of a maxval above 1 (as a real
// client writes a black logo with transparency) are grey of that maxval: 0
// black, maxval white, alpha kept; grey keeps its colour under any saturation.
// Their samples are checked against that maxval, and maxval 1 means what it
// always did.
TEST_F(ReaderFaults, BlackAndWhiteOfAMaxvalAbove1IsGreyOfThatMaxval) {
    const struct {
        const char *name;
        std::string input, out;
    } cases[] = {
        {"with alpha, maxval 255",
         image_from_samples("P7", "BLACKANDWHITE_ALPHA", 2, 2, 255, 2, {0, 255, 255, 0, 0, 0, 255, 255}),
         pam_output(2, 2, 255, true) + std::string("\0\0\0\xff\xff\xff\xff\0\0\0\0\0\xff\xff\xff\xff", 16)},
        {"maxval 255", image_from_samples("P7", "BLACKANDWHITE", 2, 1, 255, 1, {0, 255}),
         pam_output(2, 1, 255, false) + std::string("\0\0\0\xff\xff\xff", 6)},
        {"maxval 1", image_from_samples("P7", "BLACKANDWHITE", 2, 1, 1, 1, {1, 0}),
         pam_output(2, 1, 1, false) + std::string("\1\1\1\0\0\0", 6)},
    };
    for (const auto &c : cases) {
        for (const way &w : every_way) {
            const result r = feed(w.args, c.input, w.piped);
            EXPECT_EQ(r.status, 0) << c.name << ", " << name_of(w);
            EXPECT_EQ(r.err, "") << c.name << ", " << name_of(w);
            EXPECT_TRUE(r.out == c.out) << c.name << ", " << name_of(w);
        }
    }
    const fault faults[] = {
        {"a sample above a BLACKANDWHITE maxval", "", image_from_samples("P7", "BLACKANDWHITE", 2, 1, 100, 1, {0, 150}),
         "hsvscale: sample 150 above maxval 100 in row 1 of 1 (column 2)\n", pam_output(2, 1, 100, false)},
    };
    expect_faults(faults);
}

// The transparent-PNG recipe with a black logo, through ImageMagick, which
// writes it as BLACKANDWHITE_ALPHA of maxval 255: the image comes back as it
// went in (black stays black under any saturation, alpha untouched).
TEST_F(ReaderFaults, BlackLogoThroughTheTransparentPngRecipe) {
    if (sh("convert -version | head -n 1 | grep -q ImageMagick").status != 0)
        GTEST_SKIP() << "no ImageMagick convert on the PATH";
    const result made = sh("convert -size 64x32 xc:none -fill black -draw 'rectangle 10,5 50,25' logo.png && "
                           "convert logo.png pam:- > logo.pam && grep -a -q 'TUPLTYPE BLACKANDWHITE_ALPHA' logo.pam");
    if (made.status != 0)
        GTEST_SKIP() << "this ImageMagick writes the logo in another tuple type: " << made.err;
    const result r = sh("convert logo.png pam:- | \"$HSVSCALE\" -s 30 | convert pam:- logo2.png && "
                        "convert logo.png rgba:logo.rgba && convert logo2.png rgba:logo2.rgba");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string before = slurp(path("logo.rgba")), after = slurp(path("logo2.rgba"));
    EXPECT_EQ(before.size(), 64u * 32u * 4u);
    EXPECT_TRUE(before == after);
}

} // namespace
