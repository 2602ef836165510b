/* libhsvscale: the exact integer HSV saturation and value adjustment of the
 * hsvscale filter, for images in memory.
 *
 * Every result equals the program's for the same samples and maxval. Samples
 * are 8-bit, or 16-bit in the host's byte order. Alpha is copied untouched and
 * grey stays grey. Functions return HSVSCALE_OK (0) or a status; they never
 * print, exit or keep global state.
 *
 * Threads: a plan belongs to one thread at a time. Distinct plans, and calls
 * of hsvscale_adjust and hsvscale_value_range, may run in parallel on any
 * threads (over distinct output memory).
 *
 * Every argument is checked before any pixel is read: a call refused for
 * its arguments has touched nothing. Colour and grey samples are checked
 * against maxval (HSVSCALE_ESAMPLE); rows before the one holding such a
 * sample may already be written then, which in place means the input's.
 * Alpha is copied as it is, whatever its value. */
#ifndef HSVSCALE_H
#define HSVSCALE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(HSVSCALE_BUILDING)
#define HSVSCALE_API __declspec(dllexport)
#elif defined(__GNUC__)
#define HSVSCALE_API __attribute__((visibility("default")))
#else
#define HSVSCALE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define HSVSCALE_VERSION_MAJOR 1
#define HSVSCALE_VERSION_MINOR 0
#define HSVSCALE_VERSION_PATCH 0

/* The library's version at run time, "1.0.0". */
HSVSCALE_API const char *hsvscale_version(void);

typedef enum {
    HSVSCALE_OK = 0,
    HSVSCALE_EINVAL,  /* a null pointer, a size, stride, maxval or setting out of range, or overlapping buffers */
    HSVSCALE_ELAYOUT, /* an unknown layout or bits, or images that differ in width, height, layout, bits or
                         maxval (from each other, or from a plan's) */
    HSVSCALE_ESAMPLE, /* a sample above maxval */
    HSVSCALE_ENOMEM   /* memory is short */
} hsvscale_status;

/* One line describing a status, never null. */
HSVSCALE_API const char *hsvscale_strerror(int status);

/* The samples of a pixel, in memory order. GRAY and GRAYA are grey (and
 * alpha); the others colour, with alpha where named. */
typedef enum {
    HSVSCALE_GRAY,
    HSVSCALE_GRAYA,
    HSVSCALE_RGB,
    HSVSCALE_BGR,
    HSVSCALE_RGBA,
    HSVSCALE_BGRA,
    HSVSCALE_ARGB,
    HSVSCALE_ABGR
} hsvscale_layout;

/* Largest width and height. */
#define HSVSCALE_MAX_DIMENSION (1u << 24)

/* Rows follow one another `stride` bytes apart, which may be negative (rows
 * stored bottom up, or a view flipped upside down): row y starts at
 * pixels + y * stride. Its size must be at least a row's bytes (width times
 * the pixel's samples times bits / 8); the bytes between rows are never
 * touched. With one row the stride is not looked at. Samples need no
 * alignment. */
typedef struct {
    void *pixels;           /* first sample of the first row */
    uint32_t width, height; /* 1 .. 2^24 each */
    ptrdiff_t stride;       /* bytes from one row to the next, either way; 0: rows packed */
    hsvscale_layout layout;
    uint32_t bits;          /* 8, or 16 in the host's byte order */
    uint32_t maxval;        /* 1 .. 2^bits - 1; 0 means 2^bits - 1 */
} hsvscale_image;

/* Value in thousandths (0..1000), as the program's -normalize reports it. */
typedef struct {
    uint32_t min, max;
} hsvscale_range;

enum {
    HSVSCALE_NORMALIZE_NONE = 0,  /* no stretch */
    HSVSCALE_NORMALIZE_IMAGE = 1, /* stretch value over the input's own range */
    HSVSCALE_NORMALIZE_RANGE = 2  /* stretch over `range`; values outside it clamp to 0..1000 */
};

/* All zero is 100 % of each, no stretch: the identity on samples of maxval
 * 255.
 * A range with min == max leaves value as it is, as the program does for a
 * flat image. */
typedef struct {
    int32_t saturation; /* percent change, as -saturation: 30 is 130 %; -100 or less is grey */
    int32_t value;      /* percent change, as -value: -100 or less is black */
    int normalize;      /* HSVSCALE_NORMALIZE_NONE, _IMAGE or _RANGE */
    hsvscale_range range; /* for HSVSCALE_NORMALIZE_RANGE: min <= max <= 1000; else not looked at */
} hsvscale_settings;

/* The lowest and highest value over the image's pixels: what
 * HSVSCALE_NORMALIZE_IMAGE stretches over (alpha plays no part). */
HSVSCALE_API int hsvscale_value_range(const hsvscale_image *image, hsvscale_range *range);

/* Adjusts input into output: `output` may be `input` itself or describe the
 * same pixels with the same stride (in place), or another image of the same
 * width, height, layout, bits and maxval whose memory does not overlap the
 * input's. Overlap is judged by the span from the lowest row's first byte to
 * the highest row's last: two images whose rows interleave are refused too
 * (HSVSCALE_EINVAL). On HSVSCALE_ESAMPLE the output is unspecified.
 * Each call makes the settings' tables afresh (a small image goes through the
 * per-pixel arithmetic instead, with the same result): for many images of
 * one bits and maxval, a plan is faster. */
HSVSCALE_API int hsvscale_adjust(const hsvscale_image *input, const hsvscale_image *output,
                                 const hsvscale_settings *settings);

/* A plan: the settings' tables made once, for the rows and frames of one
 * kind of image (bits and maxval), reused without rebuilding them. One
 * plan belongs to one thread at a time. */
typedef struct hsvscale_plan hsvscale_plan;

/* A plan for images of `bits` (8 or 16) and `maxval` (0: 2^bits - 1) with
 * the settings, which are copied. With HSVSCALE_NORMALIZE_IMAGE the plan
 * stretches over each image's own range as hsvscale_plan_adjust meets it,
 * making its tables again only when the range differs from the image
 * before (so that call may also give HSVSCALE_ENOMEM). *plan is null on any
 * status but HSVSCALE_OK. */
HSVSCALE_API int hsvscale_plan_new(uint32_t bits, uint32_t maxval, const hsvscale_settings *settings,
                                   hsvscale_plan **plan);

/* hsvscale_adjust with a plan; the images' bits and maxval must be the plan's
 * (else HSVSCALE_ELAYOUT). Images may differ in size and layout from one call
 * to the next. */
HSVSCALE_API int hsvscale_plan_adjust(hsvscale_plan *plan, const hsvscale_image *input,
                                      const hsvscale_image *output);

/* Frees a plan; null is ignored. */
HSVSCALE_API void hsvscale_plan_free(hsvscale_plan *plan);

#ifdef __cplusplus
}
#endif

#endif
