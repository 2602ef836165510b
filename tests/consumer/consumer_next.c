/* A program built against a newer header, whose settings have a field this
 * library lacks, run against this library: with that field zero, as init
 * leaves it, its settings are taken (a zero in a new field means the
 * behaviour before it); with the field set, they are refused rather than
 * half honoured. Built by run.sh from the installed header with the field
 * `later` added at the end of the settings. */
#include <stdio.h>
#include <string.h>

#include <hsvscale.h>

static int fail(const char *what, int status) {
    fprintf(stderr, "consumer_next: %s (%s)\n", what, hsvscale_strerror(status));
    return 1;
}

int main(void) {
    hsvscale_settings settings;
    hsvscale_settings_init(&settings);
    if (settings.size != sizeof settings || settings.later != 0)
        return fail("init did not set the size and zero the new field", HSVSCALE_OK);
    settings.hue = 120;
    /* Pure red turns to pure green. */
    unsigned char pixels[3] = {255, 0, 0};
    hsvscale_image image;
    hsvscale_image_init(&image);
    image.pixels = pixels;
    image.width = 1;
    image.height = 1;
    int status = hsvscale_adjust(&image, &image, &settings, NULL);
    if (status != HSVSCALE_OK || pixels[0] != 0 || pixels[1] != 255 || pixels[2] != 0)
        return fail("a zero new field was not taken as before it", status);
    hsvscale_plan *plan = NULL;
    status = hsvscale_plan_new(8, 0, &settings, &plan);
    hsvscale_plan_free(plan);
    if (status != HSVSCALE_OK)
        return fail("a plan refused a zero new field", status);

    settings.later = 1;
    memcpy(pixels, "\xff\x00\x00", 3);
    status = hsvscale_adjust(&image, &image, &settings, NULL);
    if (status != HSVSCALE_ESTRUCT || pixels[0] != 255 || pixels[1] != 0)
        return fail("a new field set was not refused, or pixels changed", status);
    plan = NULL;
    status = hsvscale_plan_new(8, 0, &settings, &plan);
    if (status != HSVSCALE_ESTRUCT || plan != NULL)
        return fail("a plan took a new field set", status);
    printf("consumer_next: a newer header's settings (%u bytes) taken when zero past library %s's, refused when not\n",
           (unsigned)sizeof settings, hsvscale_version());
    return 0;
}
