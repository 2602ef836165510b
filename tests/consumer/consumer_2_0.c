/* A program built against version 2.0 of the header, which lacks the
 * settings' newer fields, run against this library: its smaller settings
 * are read as far as their size and no further, whatever follows them in
 * memory. Built by run.sh from the installed header with those fields
 * removed. */
#include <stdio.h>
#include <string.h>

#include <hsvscale.h>

#if HSVSCALE_VERSION_MAJOR != 2 || HSVSCALE_VERSION_MINOR != 0
#error "built against the 2.0 header only"
#endif

int main(void) {
    /* What a newer library would take as a 90-degree turn if it read past
     * the settings this program knows. */
    struct {
        hsvscale_settings settings;
        int poison[4];
    } given;
    for (int i = 0; i < 4; ++i)
        given.poison[i] = 90;
    hsvscale_settings_init(&given.settings);
    if (given.settings.size != sizeof(hsvscale_settings)) {
        fprintf(stderr, "consumer_2_0: init did not set the size\n");
        return 1;
    }
    /* Pure red, green and blue: a turn would move them. */
    unsigned char pixels[3 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255}, before[3 * 3];
    memcpy(before, pixels, sizeof pixels);
    hsvscale_image image;
    hsvscale_image_init(&image);
    image.pixels = pixels;
    image.width = 3;
    image.height = 1;
    int status = hsvscale_adjust(&image, &image, &given.settings, NULL);
    if (status != HSVSCALE_OK || memcmp(pixels, before, sizeof pixels) != 0) {
        fprintf(stderr, "consumer_2_0: %s, or the colours changed\n", hsvscale_strerror(status));
        return 1;
    }
    /* A plan takes them too; saturation -100 still greys. */
    given.settings.saturation = -100;
    hsvscale_plan *plan = NULL;
    status = hsvscale_plan_new(8, 0, &given.settings, &plan);
    if (status == HSVSCALE_OK)
        status = hsvscale_plan_adjust(plan, &image, &image, NULL);
    hsvscale_plan_free(plan);
    for (int i = 0; i < 9; ++i)
        if (status != HSVSCALE_OK || pixels[i] != 255) {
            fprintf(stderr, "consumer_2_0: plan: %s, or not grey\n", hsvscale_strerror(status));
            return 1;
        }
    printf("consumer_2_0: a 2.0 program's settings (%u bytes) taken by library %s\n",
           (unsigned)sizeof(hsvscale_settings), hsvscale_version());
    return 0;
}
