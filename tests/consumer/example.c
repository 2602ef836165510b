/* Adjusts an RGBA image in memory: 30 % more saturation and 10 % less value,
 * alpha as it was; then treats it as the frames of a video, each stretched
 * over its own value range, through one plan.
 * Build: cc example.c $(pkg-config --cflags --libs hsvscale) */
#include <stdio.h>
#include <stdlib.h>

#include <hsvscale.h>

static int failed(const char *what, int status) {
    fprintf(stderr, "example: %s: %s\n", what, hsvscale_strerror(status));
    return 1;
}

int main(void) {
    enum { width = 64, height = 48, channels = 4 };
    unsigned char *pixels = malloc(width * height * channels);
    if (pixels == NULL)
        return 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char *p = pixels + (y * width + x) * channels;
            p[0] = (unsigned char)(x * 4);
            p[1] = (unsigned char)(y * 5);
            p[2] = 128;
            p[3] = (unsigned char)(255 - x); /* alpha: copied untouched */
        }

    /* Init first: it sets each struct's size and every default (8-bit
     * samples, maxval 255, rows packed; no change). */
    hsvscale_image image;
    hsvscale_image_init(&image);
    image.pixels = pixels;
    image.width = width;
    image.height = height;
    image.layout = HSVSCALE_RGBA;
    hsvscale_settings vivid;
    hsvscale_settings_init(&vivid);
    vivid.saturation = 30;
    vivid.value = -10;
    int status = hsvscale_adjust(&image, &image, &vivid, NULL); /* in place */
    if (status != HSVSCALE_OK)
        return failed("adjust", status);

    hsvscale_range range;
    status = hsvscale_value_range(&image, &range, NULL);
    if (status != HSVSCALE_OK)
        return failed("value range", status);
    printf("value now %u..%u thousandths\n", range.min, range.max);

    /* One plan for every frame: its tables are made once, and again only
     * when a frame's value range differs from the one before. */
    hsvscale_settings stretch;
    hsvscale_settings_init(&stretch);
    stretch.normalize = HSVSCALE_NORMALIZE_IMAGE;
    hsvscale_plan *plan;
    status = hsvscale_plan_new(8, 0, &stretch, &plan);
    if (status != HSVSCALE_OK)
        return failed("plan", status);
    for (int frame = 0; frame < 3 && status == HSVSCALE_OK; ++frame)
        status = hsvscale_plan_adjust(plan, &image, &image, NULL);
    hsvscale_plan_free(plan);
    if (status != HSVSCALE_OK)
        return failed("frames", status);

    hsvscale_value_range(&image, &range, NULL);
    printf("stretched to %u..%u; first pixel %u %u %u, alpha %u\n", range.min, range.max, pixels[0], pixels[1],
           pixels[2], pixels[3]);
    free(pixels);
    return 0;
}
