/* What the JavaScript package calls: the C interface of hsvscale.h with its
 * structs filled from plain numbers, so that the script never depends on a
 * struct's layout (the settings it fills by the rows setting_rows.cpp gives
 * of the library's table). Every call goes through hsvscale.h; nothing here
 * keeps state. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hsvscale.h"

#define WEB_EXPORT(name) __attribute__((export_name(#name), visibility("default")))

/* A page has no environment: the library's choice of path by variable is
 * the caller's `path` setting here. Defined so that the module needs no
 * imports at all (libc's getenv would ask the host for one). */
char *getenv(const char *name) {
    (void)name;
    return NULL;
}

/* The module's allocator, in place of libc's (the larger part of the scalar
 * module otherwise): first fit from a free list in address order, blocks
 * split when much larger and joined with their neighbours when freed, the
 * last one given back to the top of the heap. The library allocates a few
 * blocks a plan and the script one window and its images, so the list stays
 * short; memory grows a page at a time and, as wasm memory does, never
 * shrinks. Blocks are 16-byte aligned, as libc's. */
enum { WEB_ALIGN = 16, WEB_HEADER = 16, WEB_PAGE = 65536, WEB_SPLIT_MIN = 64 };

typedef struct web_block {
    size_t size; /* bytes of the block, header included */
    struct web_block *next;
} web_block;

extern unsigned char __heap_base;
static web_block *web_free_list;
static uintptr_t web_top;

static web_block *web_from_top(size_t size) {
    if (web_top == 0)
        web_top = ((uintptr_t)&__heap_base + WEB_ALIGN - 1) & ~(uintptr_t)(WEB_ALIGN - 1);
    const uintptr_t end = (uintptr_t)__builtin_wasm_memory_size(0) * WEB_PAGE;
    if (size > UINTPTR_MAX - web_top)
        return NULL;
    if (web_top + size > end) {
        const size_t pages = (web_top + size - end + WEB_PAGE - 1) / WEB_PAGE;
        if (__builtin_wasm_memory_grow(0, pages) == (size_t)-1)
            return NULL;
    }
    web_block *b = (web_block *)web_top;
    b->size = size;
    web_top += size;
    return b;
}

void *malloc(size_t bytes) {
    if (bytes > SIZE_MAX - WEB_HEADER - WEB_ALIGN)
        return NULL;
    const size_t size = (bytes + WEB_HEADER + WEB_ALIGN - 1) & ~(size_t)(WEB_ALIGN - 1);
    for (web_block **at = &web_free_list; *at != NULL; at = &(*at)->next) {
        web_block *b = *at;
        if (b->size < size)
            continue;
        if (b->size - size >= WEB_SPLIT_MIN) {
            web_block *rest = (web_block *)((unsigned char *)b + size);
            rest->size = b->size - size;
            rest->next = b->next;
            *at = rest;
            b->size = size;
        } else {
            *at = b->next;
        }
        return (unsigned char *)b + WEB_HEADER;
    }
    web_block *b = web_from_top(size);
    return b != NULL ? (unsigned char *)b + WEB_HEADER : NULL;
}

void free(void *p) {
    if (p == NULL)
        return;
    web_block *b = (web_block *)((unsigned char *)p - WEB_HEADER);
    web_block *before = NULL, *after = web_free_list;
    while (after != NULL && after < b) {
        before = after;
        after = after->next;
    }
    if (after != NULL && (unsigned char *)b + b->size == (unsigned char *)after) {
        b->size += after->size;
        after = after->next;
    }
    b->next = after;
    if (before != NULL && (unsigned char *)before + before->size == (unsigned char *)b) {
        before->size += b->size;
        before->next = b->next;
        b = before;
    } else if (before != NULL) {
        before->next = b;
    } else {
        web_free_list = b;
    }
    /* The last block goes back to the top, so a larger one can grow from it. */
    if (b->next == NULL && (uintptr_t)b + b->size == web_top) {
        web_top = (uintptr_t)b;
        web_block **at = &web_free_list;
        while (*at != b)
            at = &(*at)->next;
        *at = NULL;
    }
}

void *calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size)
        return NULL;
    void *p = malloc(count * size);
    if (p != NULL)
        memset(p, 0, count * size);
    return p;
}

WEB_EXPORT(web_alloc) void *web_alloc(size_t bytes) {
    return malloc(bytes);
}

WEB_EXPORT(web_free) void web_free(void *p) {
    free(p);
}

WEB_EXPORT(web_version) const char *web_version(void) {
    return hsvscale_version();
}

WEB_EXPORT(web_strerror) const char *web_strerror(int status) {
    return hsvscale_strerror(status);
}

WEB_EXPORT(web_layout_channels) uint32_t web_layout_channels(uint32_t layout) {
    return hsvscale_layout_channels(layout);
}

WEB_EXPORT(web_layout_place) int web_layout_place(uint32_t layout, uint32_t sample) {
    return hsvscale_layout_place(layout, sample);
}

WEB_EXPORT(web_layout_name) const char *web_layout_name(uint32_t layout) {
    return hsvscale_layout_name(layout);
}

/* The sizes of the blocks the script allocates for these structs. */
WEB_EXPORT(web_image_size) size_t web_image_size(void) {
    return sizeof(hsvscale_image);
}

WEB_EXPORT(web_settings_size) size_t web_settings_size(void) {
    return sizeof(hsvscale_settings);
}

WEB_EXPORT(web_report_size) size_t web_report_size(void) {
    return sizeof(hsvscale_report);
}

WEB_EXPORT(web_range_size) size_t web_range_size(void) {
    return sizeof(hsvscale_range);
}

WEB_EXPORT(web_image) void web_image(hsvscale_image *image, uint32_t width, uint32_t height, uint32_t layout,
                                     uint32_t bits, uint32_t maxval, uint32_t byte_order, void *pixels,
                                     ptrdiff_t stride) {
    hsvscale_image_init(image);
    image->width = width;
    image->height = height;
    image->layout = layout;
    image->bits = bits;
    image->maxval = maxval;
    image->byte_order = byte_order;
    image->pixels = pixels;
    image->stride = stride;
}

/* Every default, before the script sets fields by the table's rows. */
WEB_EXPORT(web_settings_init) void web_settings_init(hsvscale_settings *settings) {
    hsvscale_settings_init(settings);
}

WEB_EXPORT(web_report_init) void web_report_init(hsvscale_report *report) {
    hsvscale_report_init(report);
}

/* A report's fields, by number: status, row, column, channel, sample. */
WEB_EXPORT(web_report_field) uint32_t web_report_field(const hsvscale_report *report, int field) {
    switch (field) {
    case 0:
        return (uint32_t)report->status;
    case 1:
        return report->row;
    case 2:
        return report->column;
    case 3:
        return report->channel;
    default:
        return report->sample;
    }
}

/* A range's ends: 0 min, else max. */
WEB_EXPORT(web_range_field) uint32_t web_range_field(const hsvscale_range *range, int field) {
    return field == 0 ? range->min : range->max;
}

WEB_EXPORT(web_path_names) size_t web_path_names(const char **names, size_t room) {
    return hsvscale_path_names(names, room);
}

WEB_EXPORT(web_path_check) int web_path_check(const char *name) {
    return hsvscale_path_check(name);
}

/* In the unit of the settings' arithmetic: millionths with fine. */
WEB_EXPORT(web_value_range)
int web_value_range(const hsvscale_image *image, const hsvscale_settings *settings, hsvscale_range *range,
                    hsvscale_report *report) {
    return hsvscale_value_range_for(image, settings, range, report);
}

WEB_EXPORT(web_plan_new)
int web_plan_new(uint32_t bits, uint32_t maxval, const hsvscale_settings *settings, hsvscale_plan **plan) {
    return hsvscale_plan_new(bits, maxval, settings, plan);
}

WEB_EXPORT(web_plan_adjust)
int web_plan_adjust(hsvscale_plan *plan, const hsvscale_image *input, const hsvscale_image *output,
                    hsvscale_report *report) {
    return hsvscale_plan_adjust(plan, input, output, report);
}

WEB_EXPORT(web_plan_path) const char *web_plan_path(const hsvscale_plan *plan) {
    return hsvscale_plan_path(plan);
}

WEB_EXPORT(web_plan_free) void web_plan_free(hsvscale_plan *plan) {
    hsvscale_plan_free(plan);
}

WEB_EXPORT(web_plan_set_range) int web_plan_set_range(hsvscale_plan *plan, uint32_t min, uint32_t max) {
    const hsvscale_range range = {min, max};
    return hsvscale_plan_set_range(plan, &range);
}

WEB_EXPORT(web_plans_new) int web_plans_new(uint32_t room, hsvscale_plans **plans) {
    return hsvscale_plans_new(room, plans);
}

WEB_EXPORT(web_plans_get)
int web_plans_get(hsvscale_plans *plans, uint32_t bits, uint32_t maxval, const hsvscale_settings *settings,
                  hsvscale_plan **plan) {
    return hsvscale_plans_get(plans, bits, maxval, settings, plan);
}
