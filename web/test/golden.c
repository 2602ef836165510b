/* The native library's answers for the web package's tests: reads an image's
 * samples on standard input and writes what the native build makes of them.
 *
 *   golden adjust LAYOUT BITS MAXVAL ORDER WIDTH HEIGHT SATURATION VALUE NORMALIZE MIN MAX HUE
 *   golden range  LAYOUT BITS MAXVAL ORDER WIDTH HEIGHT
 *   golden time   LAYOUT BITS MAXVAL ORDER WIDTH HEIGHT SATURATION VALUE NORMALIZE MIN MAX HUE RUNS
 *
 * time (for bench/web_bench.mjs) adjusts a fresh copy RUNS times with a plan
 * made once and prints the best nanoseconds a pixel.
 * LAYOUT is a name ("RGBA"), ORDER host or big, NORMALIZE none, image or
 * range. adjust writes the adjusted samples, range "MIN MAX". A refusal
 * writes "refused STATUS ROW COLUMN CHANNEL SAMPLE" and exits 2. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "hsvscale.h"

static int usage(void) {
    fputs("usage: golden adjust|range|time LAYOUT BITS MAXVAL ORDER WIDTH HEIGHT [SAT VALUE NORMALIZE MIN MAX HUE]\n", stderr);
    return 1;
}

static int refused(int status, const hsvscale_report *report) {
    printf("refused %d %u %u %u %u\n", status, report->row, report->column, report->channel, report->sample);
    return 2;
}

/* The samples read, freed by main whatever golden gives. */
static unsigned char *held;

static int golden(int argc, char **argv) {
    if (argc < 8)
        return usage();
    const int timing = strcmp(argv[1], "time") == 0;
    const int adjust = timing || strcmp(argv[1], "adjust") == 0;
    if (adjust && argc < 14)
        return usage();
    hsvscale_image image;
    hsvscale_image_init(&image);
    if (hsvscale_layout_named(argv[2], &image.layout) != HSVSCALE_OK)
        return usage();
    image.bits = (uint32_t)strtoul(argv[3], NULL, 10);
    image.maxval = (uint32_t)strtoul(argv[4], NULL, 10);
    image.byte_order = strcmp(argv[5], "big") == 0 ? HSVSCALE_BIG_ENDIAN : HSVSCALE_HOST_ORDER;
    image.width = (uint32_t)strtoul(argv[6], NULL, 10);
    image.height = (uint32_t)strtoul(argv[7], NULL, 10);
    const size_t bytes = (size_t)image.width * image.height * hsvscale_layout_channels(image.layout) * (image.bits / 8);
    unsigned char *pixels = held = malloc(bytes > 0 ? bytes : 1);
    if (pixels == NULL || fread(pixels, 1, bytes, stdin) != bytes) {
        fputs("golden: short input\n", stderr);
        return 1;
    }
    image.pixels = pixels;

    hsvscale_report report;
    hsvscale_report_init(&report);
    if (!adjust) {
        hsvscale_range range;
        const int status = hsvscale_value_range(&image, &range, &report);
        if (status != HSVSCALE_OK)
            return refused(status, &report);
        printf("%u %u\n", range.min, range.max);
        return 0;
    }

    hsvscale_settings settings;
    hsvscale_settings_init(&settings);
    settings.saturation = (int32_t)strtol(argv[8], NULL, 10);
    settings.value = (int32_t)strtol(argv[9], NULL, 10);
    settings.normalize = strcmp(argv[10], "image") == 0   ? HSVSCALE_NORMALIZE_IMAGE
                         : strcmp(argv[10], "range") == 0 ? HSVSCALE_NORMALIZE_RANGE
                                                          : HSVSCALE_NORMALIZE_NONE;
    settings.range.min = (uint32_t)strtoul(argv[11], NULL, 10);
    settings.range.max = (uint32_t)strtoul(argv[12], NULL, 10);
    const long hue = strtol(argv[13], NULL, 10);
#if HSVSCALE_VERSION_MAJOR > 2 || (HSVSCALE_VERSION_MAJOR == 2 && HSVSCALE_VERSION_MINOR >= 1)
    settings.hue = (int32_t)hue;
#else
    if (hue != 0) {
        fputs("golden: this library has no hue\n", stderr);
        return 1;
    }
#endif
    if (timing) {
        const int runs = argc > 14 ? atoi(argv[14]) : 5;
        unsigned char *work = malloc(bytes);
        hsvscale_plan *plan = NULL;
        int status = hsvscale_plan_new(image.bits, image.maxval, &settings, &plan);
        if (work == NULL || status != HSVSCALE_OK)
            return refused(status, &report);
        hsvscale_image copy = image;
        copy.pixels = work;
        double best = 1e300;
        for (int run = 0; run < runs; ++run) {
            memcpy(work, pixels, bytes);
            struct timespec a, b;
            clock_gettime(CLOCK_MONOTONIC, &a);
            status = hsvscale_plan_adjust(plan, &copy, &copy, &report);
            clock_gettime(CLOCK_MONOTONIC, &b);
            if (status != HSVSCALE_OK)
                return refused(status, &report);
            const double ns = (double)(b.tv_sec - a.tv_sec) * 1e9 + (double)(b.tv_nsec - a.tv_nsec);
            best = ns < best ? ns : best;
        }
        printf("%.3f %s\n", best / ((double)image.width * image.height), hsvscale_plan_path(plan));
        hsvscale_plan_free(plan);
        free(work);
        return 0;
    }
    const int status = hsvscale_adjust(&image, &image, &settings, &report);
    if (status != HSVSCALE_OK)
        return refused(status, &report);
    fwrite(pixels, 1, bytes, stdout);
    return 0;
}

int main(int argc, char **argv) {
    const int status = golden(argc, argv);
    free(held);
    return status;
}
