/* libhsvscale 2: the exact integer HSV adjustment of the hsvscale filter
 * (hue rotation, saturation and value scaling, value stretch), for images in
 * memory. The hsvscale program itself adjusts every image through this API.
 *
 * Every result equals the program's for the same samples and maxval. Samples
 * are 8-bit, or 16-bit in the host's byte order or big-endian (as image
 * files hold them). Alpha is straight (not premultiplied) and is copied
 * untouched, whatever its value; grey stays grey.
 *
 * Precision: each colour component passes through thousandths of full scale
 * (hue through thousandths of a degree), so at most 1001 levels of each
 * survive. The default settings give every sample back unchanged at maxval
 * 255, and grey within one thousandth of full scale (unchanged up to maxval
 * 1000; at 65535, 12345 becomes 12386). Colour moves further, as hue and
 * saturation are rounded to thousandths too: over every colour at maxval
 * 1000 and tens of millions of random ones at maxvals 1001 to 65535, no
 * sample moved by more than 3 thousandths of full scale (at 65535,
 * (62969, 9372, 3830) becomes (62979, 9568, 3866)). The project's
 * docs/arithmetic.md derives the bound. The settings' `fine` (of 2.2)
 * takes millionths in place of thousandths, with which the default settings
 * give every sample back at every maxval: the arithmetic for 16-bit work.
 *
 * Functions return HSVSCALE_OK (0) or a status from hsvscale_status; they
 * never print, exit or keep global state. Every argument is checked before
 * any pixel is read: a call refused for its arguments has touched nothing.
 * Colour and grey samples are checked against maxval (HSVSCALE_ESAMPLE) row
 * by row; rows before the one holding such a sample may already be written
 * then, which in place means the input's (and, on more than one thread,
 * rows after it too).
 *
 * Threads: a plan, like a set of plans and the plans it gives, belongs to
 * one thread at a time. Distinct plans and sets, and calls of
 * hsvscale_adjust and hsvscale_value_range, may run in parallel on any
 * threads (over distinct output memory). A call runs on the caller's thread
 * alone unless the settings' `threads` asks for more (since 2.2): then a
 * large image is shared out among threads of the plan's own, the caller's
 * one of them, and the call returns once all are done.
 *
 * Growing without a new soname: each struct the caller passes starts with a
 * `size` that its init function sets to the size the caller was compiled
 * with (the init functions are inline, so that size is the caller's own
 * sizeof, whatever library it runs against). Always call the init function
 * before setting fields. The rule, as for the Linux kernel's extensible
 * structs:
 * - A struct no larger than the library's is read as far as its size, which
 *   must end where a released version's struct or one of its fields ends
 *   (else HSVSCALE_ESTRUCT); later fields take their defaults. So a program
 *   built against 2.0 runs unchanged against any 2.x.
 * - A larger struct, from a newer header, is taken when every byte past the
 *   library's own size is zero, and refused with HSVSCALE_ESTRUCT otherwise.
 *   A zero in every new field means the behaviour before that field, so a
 *   program built against a newer header runs on an older library as long
 *   as it leaves the newer fields as init set them.
 * - Fields are only ever added at the end, past the previous version's
 *   size, never in padding; padding is never read. A report larger than the
 *   library's is filled as far as the library knows it. */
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

#define HSVSCALE_VERSION_MAJOR 2
#define HSVSCALE_VERSION_MINOR 2
#define HSVSCALE_VERSION_PATCH 0

/* The library's version at run time, such as "2.2.0". */
HSVSCALE_API const char *hsvscale_version(void);

typedef enum {
    HSVSCALE_OK = 0,
    HSVSCALE_ENULL,        /* a pointer argument, or an image's pixels, is null */
    HSVSCALE_ESTRUCT,      /* a struct's size ends inside a field, or a larger struct sets a field this
                              library lacks: call its init function and leave newer fields zero */
    HSVSCALE_ESIZE,        /* a width or height outside 1 .. HSVSCALE_MAX_DIMENSION */
    HSVSCALE_ESTRIDE,      /* a stride shorter than a row, or rows that run past the address space */
    HSVSCALE_EMAXVAL,      /* a maxval outside 1 .. 2^bits - 1 */
    HSVSCALE_ELAYOUT,      /* an unknown layout, bits or byte order */
    HSVSCALE_EMISMATCH,    /* images that differ in width, height, layout, bits, maxval or byte order (from
                              each other), or in bits and maxval from a plan's */
    HSVSCALE_EOVERLAP,     /* output and input overlap without being the same pixels */
    HSVSCALE_ESETTING,     /* an unknown normalize or fine, a range outside 0 <= min <= max <= 1000
                              (1000000 with fine), a range given to a plan that does not normalize over
                              one, or too many plans to keep */
    HSVSCALE_ESAMPLE,      /* a colour or grey sample above maxval (see hsvscale_report) */
    HSVSCALE_ENOMEM,       /* memory is short */
    HSVSCALE_ENOPATH,      /* no vector path of that name, on any processor */
    HSVSCALE_EUNAVAILABLE  /* a vector path this processor cannot run (one of another kind of processor's) */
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

/* Which sample of a pixel hsvscale_layout_place asks for. */
typedef enum {
    HSVSCALE_SAMPLE_RED,
    HSVSCALE_SAMPLE_GREEN,
    HSVSCALE_SAMPLE_BLUE,
    HSVSCALE_SAMPLE_ALPHA,
    HSVSCALE_SAMPLE_GREY
} hsvscale_sample;

/* Samples a pixel of the layout holds (1 .. 4), or 0 for an unknown layout. */
HSVSCALE_API uint32_t hsvscale_layout_channels(uint32_t layout);

/* Where a sample lies in a pixel of the layout (0 .. 3), or -1 when the
 * layout has no such sample (grey in a colour layout, red in a grey one,
 * alpha where none is named) or is unknown. */
HSVSCALE_API int hsvscale_layout_place(uint32_t layout, uint32_t sample);

/* A layout's name ("RGB", "GRAYA", ...), or null for an unknown one. */
HSVSCALE_API const char *hsvscale_layout_name(uint32_t layout);

/* The layout of a name as hsvscale_layout_name gives it (case matters):
 * HSVSCALE_OK, or HSVSCALE_ELAYOUT for no such name. */
HSVSCALE_API int hsvscale_layout_named(const char *name, uint32_t *layout);

/* Byte orders of 16-bit samples. */
enum {
    HSVSCALE_HOST_ORDER = 0, /* the processor's own, as a uint16_t array holds them */
    HSVSCALE_BIG_ENDIAN = 1  /* most significant byte first, as PPM, PAM and PNG files hold them */
};

/* Largest width and height. */
#define HSVSCALE_MAX_DIMENSION (1u << 24)

/* An image in memory. Rows follow one another `stride` bytes apart, which
 * may be negative (rows stored bottom up, or a view flipped upside down):
 * row y starts at pixels + y * stride. Its size must be at least a row's
 * bytes (width times the pixel's samples times bits / 8); the bytes between
 * rows are never touched. With one row the stride is not looked at. Samples
 * need no alignment. An input image is only read: memory the caller holds
 * as const may be passed as an input's pixels with the const cast away. */
typedef struct {
    uint32_t size;          /* sizeof(hsvscale_image), set by hsvscale_image_init */
    uint32_t width, height; /* 1 .. HSVSCALE_MAX_DIMENSION each */
    uint32_t layout;        /* an hsvscale_layout */
    uint32_t bits;          /* 8 or 16 */
    uint32_t maxval;        /* 1 .. 2^bits - 1; 0 means 2^bits - 1 */
    uint32_t byte_order;    /* of 16-bit samples: HSVSCALE_HOST_ORDER or HSVSCALE_BIG_ENDIAN */
    void *pixels;           /* first sample of the first row */
    ptrdiff_t stride;       /* bytes from one row to the next, either way; 0: rows packed */
} hsvscale_image;

/* Sets the first `size` bytes of *image (the caller's sizeof): its size
 * field and every default the library knows, zero beyond them. Use
 * hsvscale_image_init, which passes the size. */
HSVSCALE_API void hsvscale_image_init_sized(hsvscale_image *image, size_t size);

/* Sets size and every default: no pixels, 0 x 0, RGB, 8 bits, maxval 0
 * (255), host order, packed rows. */
static inline void hsvscale_image_init(hsvscale_image *image) {
    hsvscale_image_init_sized(image, sizeof *image);
}

/* Value in thousandths (0..1000), as the program's -normalize reports it;
 * in millionths (0..1000000) with the settings' `fine`. */
typedef struct {
    uint32_t min, max;
} hsvscale_range;

enum {
    HSVSCALE_NORMALIZE_NONE = 0,  /* no stretch */
    HSVSCALE_NORMALIZE_IMAGE = 1, /* stretch value over the input's own range */
    HSVSCALE_NORMALIZE_RANGE = 2  /* stretch over `range`; values outside it clamp to 0..1000 */
};

/* What to do to each pixel. The defaults (hsvscale_settings_init) are 100 %
 * of each component and no stretch: the identity on samples of maxval 255.
 * A range with min == max leaves value as it is, as the program does for a
 * flat image. */
typedef struct {
    uint32_t size;        /* sizeof(hsvscale_settings), set by hsvscale_settings_init */
    int32_t saturation;   /* percent change, as -saturation: 30 is 130 %; -100 or less is grey */
    int32_t value;        /* percent change, as -value: -100 or less is black */
    uint32_t normalize;   /* HSVSCALE_NORMALIZE_NONE, _IMAGE or _RANGE */
    hsvscale_range range; /* for HSVSCALE_NORMALIZE_RANGE: min <= max <= 1000 (fine: 1000000); else not looked at */
    /* The vector path, by a name of hsvscale_path_names: null or "" is the
     * environment's HSVSCALE_SIMD when set and not empty, else the best for
     * this processor. An unknown name is HSVSCALE_ENOPATH, one this
     * processor cannot run HSVSCALE_EUNAVAILABLE: never a silent fallback.
     * Results never depend on the path. */
    const char *path;
    /* Since 2.1. Degrees to turn every colour's hue by, any int32 (taken
     * modulo 360, negative turning the other way): hue in thousandths of a
     * degree becomes (h + 1000 * hue) mod 360000, after the value stretch
     * and before the scaling. Grey (saturation 0) never changes; 0 and every
     * multiple of 360 change nothing. */
    int32_t hue;
    /* Since 2.2. Never read: it names what is 2.1's padding on 64-bit
     * machines (which a copy by value need not keep), so that fields added
     * later lie past it. Leave it as init sets it. */
    uint32_t reserved;
    /* Since 2.2. Threads a call may adjust on, the caller's included: 0 (the
     * default) and 1 the caller's alone, as before; 2 .. HSVSCALE_THREADS_MOST
     * up to that many; HSVSCALE_THREADS_ALL one per processor this process
     * may run on. Anything else is HSVSCALE_ESETTING. A plan starts its
     * threads when an image first needs them (one of about 32,000 pixels or
     * more, once the plan has measured its ways on the caller's thread) and
     * ends them in hsvscale_plan_free; each thread has its own memo, all
     * run the way the plan chose. Results never depend on the count. */
    size_t threads;
    /* Since 2.2. 1 for the fine arithmetic: each component passes through
     * millionths of full scale (hue through millionths of a degree) in place
     * of thousandths, by the same formulas. The default settings then give
     * every sample back at every maxval, so 16-bit and 10-bit images keep
     * every level (thousandths keep at most 1001): use it for 16-bit and
     * 10-bit work. Ranges are then in millionths, 0..1000000: the settings'
     * range, hsvscale_plan_set_range's and hsvscale_value_range_for's.
     * 0, the default, is thousandths, as before; other values are
     * HSVSCALE_ESETTING. */
    uint32_t fine;
} hsvscale_settings;

/* For the settings' `threads`: one thread per processor; and the most that
 * may be asked for by number. */
#define HSVSCALE_THREADS_ALL ((size_t)-1)
#define HSVSCALE_THREADS_MOST ((size_t)256)

/* Since 2.2. The threads a `threads` setting of this value runs on here: 1
 * for 0 and 1, the processors this process may run on for
 * HSVSCALE_THREADS_ALL, the value itself up to HSVSCALE_THREADS_MOST, and 0
 * for a value the settings refuse. */
HSVSCALE_API size_t hsvscale_threads_of(size_t threads);

/* As hsvscale_image_init_sized, for settings. */
HSVSCALE_API void hsvscale_settings_init_sized(hsvscale_settings *settings, size_t size);

/* Since 2.2. One line naming every setting with its value as the library
 * reads it ("saturation +30, value -10, normalize 0, range 0..0, path
 * default, hue 0, threads 0, fine 0"), for logs and bug reports, into text
 * (at most room bytes with the terminating 0; text may be null when room is
 * 0). Gives the whole line's length, as snprintf does; 0 and an empty text
 * for null settings or a size this library cannot read. The values are not
 * checked. */
HSVSCALE_API size_t hsvscale_settings_describe(const hsvscale_settings *settings, char *text, size_t room);

/* Sets size and every default: no change, no stretch, no turn, the best
 * path, the caller's thread alone. */
static inline void hsvscale_settings_init(hsvscale_settings *settings) {
    hsvscale_settings_init_sized(settings, sizeof *settings);
}

/* Where a call stopped, for the caller's message. */
typedef struct {
    uint32_t size;    /* sizeof(hsvscale_report), set by hsvscale_report_init */
    int32_t status;   /* the call's status */
    /* HSVSCALE_ESAMPLE: the first refused sample, by row and column of the
     * image (from 0, row 0 the one at `pixels`), its place in the pixel
     * (0 .. 3, memory order) and its value. */
    uint32_t row, column, channel, sample;
} hsvscale_report;

/* As hsvscale_image_init_sized, for reports. */
HSVSCALE_API void hsvscale_report_init_sized(hsvscale_report *report, size_t size);

/* Sets size; every other field 0. */
static inline void hsvscale_report_init(hsvscale_report *report) {
    hsvscale_report_init_sized(report, sizeof *report);
}

/* The vector paths this processor runs, best first, into names (at most room
 * of them; names may be null when room is 0); gives how many there are. */
HSVSCALE_API size_t hsvscale_path_names(const char **names, size_t room);

/* What a path name means here: HSVSCALE_OK for one this processor runs,
 * else HSVSCALE_ENOPATH or HSVSCALE_EUNAVAILABLE. Null or "" stands for the
 * default, as in the settings: HSVSCALE_SIMD when set, else the best (OK). */
HSVSCALE_API int hsvscale_path_check(const char *name);

/* The lowest and highest value over the image's pixels: what
 * HSVSCALE_NORMALIZE_IMAGE stretches over (alpha plays no part). `report`
 * may be null. */
HSVSCALE_API int hsvscale_value_range(const hsvscale_image *image, hsvscale_range *range,
                                      hsvscale_report *report);

/* Since 2.2. hsvscale_value_range in the unit of the settings' arithmetic:
 * thousandths, or millionths with `fine`, as HSVSCALE_NORMALIZE_IMAGE with
 * those settings stretches over. The settings are checked as a whole
 * (HSVSCALE_ESETTING and the others as for a plan). */
HSVSCALE_API int hsvscale_value_range_for(const hsvscale_image *image, const hsvscale_settings *settings,
                                          hsvscale_range *range, hsvscale_report *report);

/* Adjusts input into output: `output` may be `input` itself or describe the
 * same pixels with the same stride (in place), or another image of the same
 * width, height, layout, bits, maxval and byte order whose memory does not
 * overlap the input's. Overlap is judged by the span from the
 * lowest row's first byte to the highest row's last: two images whose rows
 * interleave are refused too (HSVSCALE_EOVERLAP). On HSVSCALE_ESAMPLE the
 * output is unspecified. Each call makes the settings' tables afresh (a
 * small image goes through the per-pixel arithmetic instead, with the same
 * result): for many images of one bits and maxval, a plan is faster.
 * `report` may be null. */
HSVSCALE_API int hsvscale_adjust(const hsvscale_image *input, const hsvscale_image *output,
                                 const hsvscale_settings *settings, hsvscale_report *report);

/* A plan: the settings' tables made once, for the rows and frames of one
 * kind of image (bits and maxval), reused without rebuilding them. One
 * plan belongs to one thread at a time. */
typedef struct hsvscale_plan hsvscale_plan;

/* A plan for images of `bits` (8 or 16) and `maxval` (0: 2^bits - 1) with
 * the settings, which are copied (the path name need not outlive the call).
 * With HSVSCALE_NORMALIZE_IMAGE the plan stretches over each image's own
 * range as hsvscale_plan_adjust meets it, making its tables again only when
 * the range differs from the image before (so that call may also give
 * HSVSCALE_ENOMEM). *plan is null on any status but HSVSCALE_OK. */
HSVSCALE_API int hsvscale_plan_new(uint32_t bits, uint32_t maxval, const hsvscale_settings *settings,
                                   hsvscale_plan **plan);

/* hsvscale_adjust with a plan; the images' bits and maxval must be the plan's
 * (else HSVSCALE_EMISMATCH). Images may differ in size, layout and byte
 * order from one call to the next. `report` may be null. */
HSVSCALE_API int hsvscale_plan_adjust(hsvscale_plan *plan, const hsvscale_image *input,
                                      const hsvscale_image *output, hsvscale_report *report);

/* The name of the vector path a plan was given or starts on. Unless a path
 * was named (by the settings or HSVSCALE_SIMD), a plan that meets enough
 * pixels (about a quarter of a million) times the ways this processor has
 * on its own rows (each path with each kind of memo lookup and of direct
 * arithmetic) and keeps the fastest, or its first way when none is faster
 * by more than a shared machine's noise; results never depend on it. */
HSVSCALE_API const char *hsvscale_plan_path(const hsvscale_plan *plan);

/* Since 2.1. One line for bug reports: the way the plan runs now and why
 * (named, the default, or measured, with the times), into text (at most room
 * bytes with the terminating 0; text may be null when room is 0). Gives the
 * whole line's length, as snprintf does. */
HSVSCALE_API size_t hsvscale_plan_describe(const hsvscale_plan *plan, char *text, size_t room);

/* Frees a plan; null is ignored. */
HSVSCALE_API void hsvscale_plan_free(hsvscale_plan *plan);

/* Since 2.2. Gives a plan made with HSVSCALE_NORMALIZE_RANGE a new range to
 * stretch over, keeping the way it runs (and what it has measured): the
 * value range of each frame of a video, say. A range equal to the plan's
 * changes nothing; another makes its tables for it (so HSVSCALE_ENOMEM may
 * come, and the plan then keeps its old range and tables). HSVSCALE_ESETTING
 * for a plan of another normalize or a range outside 0 <= min <= max <= 1000
 * (1000000 for a fine plan). */
HSVSCALE_API int hsvscale_plan_set_range(hsvscale_plan *plan, const hsvscale_range *range);

/* Since 2.2. A set of plans kept for reuse: for a stream of images of
 * several kinds (maxvals, settings), the plan each needs is made once and
 * found again. Like a plan, a set belongs to one thread at a time. */
typedef struct hsvscale_plans hsvscale_plans;

/* Most plans a set keeps. */
#define HSVSCALE_MAX_KEPT_PLANS 16u

/* Since 2.2. A set keeping up to `room` plans (1 .. HSVSCALE_MAX_KEPT_PLANS;
 * 0: 4, enough for a stream that alternates a few maxvals), each about
 * 1 MiB. *plans is null on any status but HSVSCALE_OK (HSVSCALE_ESETTING for
 * too large a room). */
HSVSCALE_API int hsvscale_plans_new(uint32_t room, hsvscale_plans **plans);

/* Since 2.2. The set's plan for images of `bits` and `maxval` with the
 * settings, as hsvscale_plan_new would make it: one kept whose bits, maxval
 * and checked settings are the same as a whole; else, for
 * HSVSCALE_NORMALIZE_RANGE, one kept for settings that differ only in their
 * range, given this range by hsvscale_plan_set_range; else a new one in
 * place of the least recently used. Normalizing each frame over its own
 * range is then this one call a frame. The plan stays the set's: use it
 * until the next call on the set, and never free it. *plan is null on any
 * status but HSVSCALE_OK. */
HSVSCALE_API int hsvscale_plans_get(hsvscale_plans *plans, uint32_t bits, uint32_t maxval,
                                    const hsvscale_settings *settings, hsvscale_plan **plan);

/* Since 2.2. Frees a set and every plan it keeps; null is ignored. */
HSVSCALE_API void hsvscale_plans_free(hsvscale_plans *plans);

#ifdef __cplusplus
}
#endif

#endif
