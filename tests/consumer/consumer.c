/* A program built against the installed library. Its checks follow from the
 * documented rules alone, not from the library's code: with no change, 8-bit
 * samples of maxval 255 come back as they were; so no saturation leaves
 * each pixel grey at its largest sample, and no value leaves it black;
 * alpha never changes; in place equals into another buffer, whichever way
 * the rows run; the value range is 1000 * sample / maxval rounded up, of
 * each pixel's largest sample. And a name of the library's insides, defined
 * here too, neither clashes with it when linked statically nor replaces it
 * when loaded shared. */
#include <stdio.h>
#include <string.h>

#include <hsvscale.h>

enum { width = 13, height = 7, pixels = width * height };

static int failures;

/* 1000 * sample / maxval under the C++ name another library in the same
 * program might give it, outside any namespace: wrong on purpose. The
 * library's own is in namespace hsvscale and hidden, so neither meets the
 * other. */
unsigned other_to_thousandths(unsigned sample, unsigned maxval) __asm__("_Z14to_thousandthsjj");
unsigned other_to_thousandths(unsigned sample, unsigned maxval) {
    return sample + maxval;
}

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

static hsvscale_image image_of(unsigned char *pixels, ptrdiff_t stride, unsigned maxval) {
    hsvscale_image image;
    hsvscale_image_init(&image);
    image.pixels = pixels;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.layout = HSVSCALE_RGBA;
    image.maxval = maxval;
    return image;
}

static unsigned largest(const unsigned char *p) {
    unsigned m = p[0] > p[1] ? p[0] : p[1];
    return m > p[2] ? m : p[2];
}

int main(void) {
    static unsigned char in[pixels * 4], out[pixels * 4], same[pixels * 4], flipped[pixels * 4];
    unsigned seed = 12345;
    for (int i = 0; i < pixels * 4; ++i) {
        seed = seed * 1103515245u + 12345u;
        in[i] = (unsigned char)(seed >> 16);
    }
    const hsvscale_image input = image_of(in, 0, 0);
    const hsvscale_image output = image_of(out, 0, 0);

    hsvscale_settings s;
    hsvscale_settings_init(&s);
    expect(hsvscale_adjust(&input, &output, &s, NULL) == HSVSCALE_OK, "no change: refused");
    expect(memcmp(in, out, sizeof in) == 0, "no change: samples changed");

    s.saturation = -100;
    expect(hsvscale_adjust(&input, &output, &s, NULL) == HSVSCALE_OK, "grey: refused");
    for (int i = 0; i < pixels; ++i) {
        const unsigned char *p = in + 4 * i, *q = out + 4 * i;
        const unsigned m = largest(p);
        expect(q[0] == m && q[1] == m && q[2] == m, "grey: not the largest sample");
        expect(q[3] == p[3], "grey: alpha changed");
    }

    s.saturation = 0;
    s.value = -100;
    expect(hsvscale_adjust(&input, &output, &s, NULL) == HSVSCALE_OK, "black: refused");
    for (int i = 0; i < pixels; ++i)
        expect(out[4 * i] == 0 && out[4 * i + 1] == 0 && out[4 * i + 2] == 0 && out[4 * i + 3] == in[4 * i + 3],
               "black: not black, or alpha changed");

    /* The same settings in place, and into rows stored bottom up. */
    s.saturation = 45;
    s.value = -15;
    expect(hsvscale_adjust(&input, &output, &s, NULL) == HSVSCALE_OK, "adjust: refused");
    memcpy(same, in, sizeof in);
    const hsvscale_image in_place = image_of(same, 0, 0);
    expect(hsvscale_adjust(&in_place, &in_place, &s, NULL) == HSVSCALE_OK, "in place: refused");
    expect(memcmp(same, out, sizeof out) == 0, "in place differs");
    const ptrdiff_t row = width * 4;
    const hsvscale_image upside_down = image_of(flipped + (height - 1) * row, -row, 0);
    expect(hsvscale_adjust(&input, &upside_down, &s, NULL) == HSVSCALE_OK, "bottom up: refused");
    for (int y = 0; y < height; ++y)
        expect(memcmp(flipped + (height - 1 - y) * row, out + y * row, (size_t)row) == 0, "bottom up differs");

    unsigned low = 255, high = 0;
    for (int i = 0; i < pixels; ++i) {
        const unsigned m = largest(in + 4 * i);
        low = m < low ? m : low;
        high = m > high ? m : high;
    }
    hsvscale_range range = {0, 0};
    expect(hsvscale_value_range(&input, &range, NULL) == HSVSCALE_OK, "range: refused");
    expect(range.min == (1000 * low + 254) / 255 && range.max == (1000 * high + 254) / 255, "range differs");

    const hsvscale_image small_maxval = image_of(in, 0, 100);
    const hsvscale_image small_output = image_of(out, 0, 100);
    hsvscale_report report;
    hsvscale_report_init(&report);
    expect(hsvscale_adjust(&small_maxval, &small_output, &s, &report) == HSVSCALE_ESAMPLE,
           "sample above maxval not refused");
    /* The first sample above 100 in memory order, where the report says. */
    int first = 0;
    while (first < pixels * 4 && (first % 4 == 3 || in[first] <= 100))
        ++first;
    expect(report.row == (unsigned)(first / 4 / width) && report.column == (unsigned)(first / 4 % width) &&
               report.channel == (unsigned)(first % 4) && report.sample == in[first],
           "refused sample's place");
    expect(hsvscale_adjust(&small_maxval, &output, &s, NULL) == HSVSCALE_EMISMATCH,
           "output of another maxval not refused");
    expect(strncmp(hsvscale_version(), "2.", 2) == 0 && HSVSCALE_VERSION_MAJOR == 2, "version");

    expect(other_to_thousandths(1, 2) == 3, "the program's own definition");
    if (failures == 0)
        printf("consumer: %d pixels checked, library %s\n", pixels, hsvscale_version());
    return failures == 0 ? 0 : 1;
}
