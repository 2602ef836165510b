// The settings, each described once. A row of HSVSCALE_SETTINGS names a
// field of hsvscale_settings with its type there, its kind (how it is
// checked, what a plan takes from it, how it is described), its default,
// its bounds and the minor version of 2.x it came in. The defaults, the
// sized read (each version's field boundaries), the checks, the describe
// text and the plan cache's key all come from the table, so a new setting is
// one row here (and its arithmetic in colour/). Its default must be 0: an
// older caller's struct, and a newer caller's zeroed field, mean the
// behaviour before it. Included by hsvscale.cpp, and by the web module's
// web/wasm/setting_rows.cpp, which gives the rows to the package's script.
#ifndef HSVSCALE_LIB_SETTINGS_H
#define HSVSCALE_LIB_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "colour/adjust_plan.h"
#include "hsvscale.h"

// X(field, type, kind, default, low, high, since)
#define HSVSCALE_SETTINGS(X)                                                                                  \
    X(saturation, int32_t, change, 0, INT32_MIN, INT32_MAX, 0)                                               \
    X(value, int32_t, change, 0, INT32_MIN, INT32_MAX, 0)                                                    \
    X(normalize, uint32_t, choice, HSVSCALE_NORMALIZE_NONE, HSVSCALE_NORMALIZE_NONE, HSVSCALE_NORMALIZE_RANGE, \
      0)                                                                                                      \
    X(range, hsvscale_range, stretch_range, 0, range_bounds.low, range_bounds.high, 0)                                                    \
    X(path, const char *, path_name, 0, 0, 0, 0)                                                              \
    X(hue, int32_t, degrees, 0, INT32_MIN, INT32_MAX, 1)                                                     \
    X(threads, size_t, thread_count, 0, 0, HSVSCALE_THREADS_MOST, 2)                                         \
    X(fine, uint32_t, flag, 0, 0, 1, 2)

namespace hsvscale::lib {

using colour::adjust_path;
using colour::value_range;

// What checking needs beyond a field: the settings as a whole (a range is
// looked at only when normalizing over it) and the path chooser.
struct check_context {
    const hsvscale_settings &given;
    int (*path_of)(const char *name, adjust_path *path, bool *forced);
};

// Bounds of a row, for its kind's check.
struct bounds {
    int64_t low, high;
};

// A percent change, as the command line gives it: any int32, taken as the
// percentage 100 + change, saturating at 0 and INT32_MAX.
struct change {
    using checked = int32_t;
    static int check(int32_t given, bounds, const check_context &, checked *out) {
        const int64_t percent = int64_t{given} + 100;
        *out = percent < 0 ? 0 : percent > INT32_MAX ? INT32_MAX : static_cast<int32_t>(percent);
        return HSVSCALE_OK;
    }
    static bool same(checked a, checked b) { return a == b; }
    static int describe(char *text, size_t room, const char *name, int32_t given) {
        return std::snprintf(text, room, "%s %+d", name, static_cast<int>(given));
    }
};

// One of the values low .. high.
struct choice {
    using checked = uint32_t;
    static int check(uint32_t given, bounds b, const check_context &, checked *out) {
        if (given < b.low || given > b.high)
            return HSVSCALE_ESETTING;
        *out = given;
        return HSVSCALE_OK;
    }
    static bool same(checked a, checked b) { return a == b; }
    static int describe(char *text, size_t room, const char *name, uint32_t given) {
        return std::snprintf(text, room, "%s %u", name, static_cast<unsigned>(given));
    }
};

// Off (0) or on (1).
struct flag {
    using checked = bool;
    static int check(uint32_t given, bounds, const check_context &, checked *out) {
        if (given > 1)
            return HSVSCALE_ESETTING;
        *out = given != 0;
        return HSVSCALE_OK;
    }
    static bool same(checked a, checked b) { return a == b; }
    static int describe(char *text, size_t room, const char *name, uint32_t given) {
        return std::snprintf(text, room, "%s %u", name, static_cast<unsigned>(given));
    }
};

// Degrees of a turn: any int32, taken modulo 360 as thousandths of a degree.
struct degrees {
    using checked = int32_t;
    static int check(int32_t given, bounds, const check_context &, checked *out) {
        *out = colour::hue_rotation_of_degrees(given);
        return HSVSCALE_OK;
    }
    static bool same(checked a, checked b) { return a == b; }
    static int describe(char *text, size_t room, const char *name, int32_t given) {
        return std::snprintf(text, room, "%s %d", name, static_cast<int>(given));
    }
};

// The range to stretch value over, in thousandths (millionths when fine):
// low <= min <= max <= high, the bounds in the unit, looked at only with
// HSVSCALE_NORMALIZE_RANGE (else none).
struct stretch_range {
    using checked = value_range;
    // The row's bounds are thousandths; the fine arithmetic's are millionths.
    static bounds in_unit(bounds b, bool fine) {
        constexpr int64_t finer = colour::millionths_unit::full / colour::thousandths_unit::full;
        return fine ? bounds{b.low * finer, b.high * finer} : b;
    }
    static bool valid(const hsvscale_range &r, bounds b) {
        return r.min >= b.low && r.min <= r.max && r.max <= b.high;
    }
    static int check(const hsvscale_range &given, bounds b, const check_context &context, checked *out) {
        *out = value_range{};
        if (context.given.normalize != HSVSCALE_NORMALIZE_RANGE)
            return HSVSCALE_OK;
        if (!valid(given, in_unit(b, context.given.fine != 0)))
            return HSVSCALE_ESETTING;
        *out = {static_cast<int32_t>(given.min), static_cast<int32_t>(given.max)};
        return HSVSCALE_OK;
    }
    static bool same(const checked &a, const checked &b) { return a.min == b.min && a.max == b.max; }
    static int describe(char *text, size_t room, const char *name, const hsvscale_range &given) {
        return std::snprintf(text, room, "%s %u..%u", name, static_cast<unsigned>(given.min),
                             static_cast<unsigned>(given.max));
    }
};

// A vector path by name; null or "" the environment's or the best.
struct path_name {
    struct checked {
        adjust_path path;
        bool forced; // named (by the settings or the environment): the plan does not measure
    };
    static int check(const char *given, bounds, const check_context &context, checked *out) {
        return context.path_of(given, &out->path, &out->forced);
    }
    static bool same(const checked &a, const checked &b) {
        return a.path.index == b.path.index && a.forced == b.forced;
    }
    static int describe(char *text, size_t room, const char *name, const char *given) {
        return std::snprintf(text, room, "%s %s", name, given != nullptr && *given != '\0' ? given : "default");
    }
};

// Threads a call may use: 0 and 1 the caller's alone, up to high, or
// HSVSCALE_THREADS_ALL one per processor (hsvscale_threads_of says how many).
struct thread_count {
    using checked = unsigned; // 1 .. high
    static int check(size_t given, bounds b, const check_context &, checked *out) {
        const size_t threads = hsvscale_threads_of(given);
        if (threads == 0 || threads > static_cast<size_t>(b.high))
            return HSVSCALE_ESETTING;
        *out = static_cast<unsigned>(threads);
        return HSVSCALE_OK;
    }
    static bool same(checked a, checked b) { return a == b; }
    static int describe(char *text, size_t room, const char *name, size_t given) {
        if (given == HSVSCALE_THREADS_ALL)
            return std::snprintf(text, room, "%s all", name);
        return std::snprintf(text, room, "%s %zu", name, given);
    }
};

// The bounds of a range in thousandths, for a plan given one later.
constexpr bounds range_bounds{0, 1000};

// The settings as checked: what a plan is made from and is found by.
struct checked_settings {
#define HSVSCALE_CHECKED_FIELD(field, type, kind, def, low, high, since) kind::checked field;
    HSVSCALE_SETTINGS(HSVSCALE_CHECKED_FIELD)
#undef HSVSCALE_CHECKED_FIELD
};

// Every row's field has the type the row says, and a default of 0.
#define HSVSCALE_ROW_TYPE(field, type, kind, def, low, high, since)                                      \
    static_assert(std::is_same<decltype(hsvscale_settings::field), type>::value,                         \
                  "hsvscale_settings." #field " is not of the type its row says");                       \
    static_assert((def) == 0, "a setting's default must be 0: a zero field means the behaviour before it");
HSVSCALE_SETTINGS(HSVSCALE_ROW_TYPE)
#undef HSVSCALE_ROW_TYPE

// Where each row's field starts and ends, and the version it came in, in
// table order.
struct field_place {
    uint32_t offset, end, since;
};
constexpr field_place settings_fields[] = {
#define HSVSCALE_FIELD_END(field, type, kind, def, low, high, since)                                     \
    {static_cast<uint32_t>(offsetof(hsvscale_settings, field)),                                         \
     static_cast<uint32_t>(offsetof(hsvscale_settings, field) + sizeof(type)), since},
    HSVSCALE_SETTINGS(HSVSCALE_FIELD_END)
#undef HSVSCALE_FIELD_END
};
constexpr size_t settings_count = sizeof settings_fields / sizeof settings_fields[0];

// The size of a version's struct whose last field ends at `end`: what its
// callers' sizeof is.
constexpr uint32_t struct_size_ending(uint32_t end) {
    constexpr uint32_t align = alignof(hsvscale_settings);
    return (end + align - 1) / align * align;
}

// The rows follow the struct's fields in order, each version after the one
// before, and a version's first field starts past the size of the one
// before: its callers' padding, which a copy by value need not keep, is
// never read as a field. (Name such padding in the header first.)
constexpr bool rows_in_order() {
    for (size_t i = 1; i < settings_count; ++i) {
        const field_place &before = settings_fields[i - 1], &row = settings_fields[i];
        if (row.offset < before.end || row.since < before.since)
            return false;
        if (row.since > before.since && row.offset < struct_size_ending(before.end))
            return false;
    }
    return true;
}
static_assert(rows_in_order(), "settings rows out of the struct's order or of version order, or a new "
                               "version's field in the padding of the one before");
constexpr uint32_t settings_fields_end = settings_fields[settings_count - 1].end;
static_assert(settings_fields_end <= sizeof(hsvscale_settings), "a row beyond the struct");

// A size a caller's settings may have up to this library's own: where each
// version's last field ends, or that version's struct size.
constexpr bool settings_size_known(uint32_t size) {
    if (size == sizeof(hsvscale_settings))
        return true;
    for (size_t i = 0; i < settings_count; ++i) {
        const bool last_of_version = i + 1 == settings_count || settings_fields[i + 1].since > settings_fields[i].since;
        if (last_of_version && (settings_fields[i].end == size || struct_size_ending(settings_fields[i].end) == size))
            return true;
    }
    return false;
}

// The defaults, laid under a caller's fields.
inline hsvscale_settings settings_defaults() {
    hsvscale_settings defaults{};
#define HSVSCALE_DEFAULT(field, type, kind, def, low, high, since) defaults.field = decltype(defaults.field){}; // def, which is 0
    HSVSCALE_SETTINGS(HSVSCALE_DEFAULT)
#undef HSVSCALE_DEFAULT
    return defaults;
}

// Each field checked by its kind, in table order: the first refusal's status.
inline int check_fields(const hsvscale_settings &given, int (*path_of)(const char *, adjust_path *, bool *),
                        checked_settings *out) {
    const check_context context{given, path_of};
    int status = HSVSCALE_OK;
#define HSVSCALE_CHECK(field, type, kind, def, low, high, since)                                         \
    if (status == HSVSCALE_OK)                                                                           \
        status = kind::check(given.field, bounds{low, high}, context, &out->field);
    HSVSCALE_SETTINGS(HSVSCALE_CHECK)
#undef HSVSCALE_CHECK
    return status;
}

// The cache's key: settings the same as a whole, or but for the range.
inline bool same_settings(const checked_settings &a, const checked_settings &b, bool but_range) {
    bool same = true;
#define HSVSCALE_SAME(field, type, kind, def, low, high, since)                                          \
    same = same && ((but_range && std::is_same<kind, stretch_range>::value) || kind::same(a.field, b.field));
    HSVSCALE_SETTINGS(HSVSCALE_SAME)
#undef HSVSCALE_SAME
    return same;
}

// One line of the settings, "saturation +30, value -10, ...", snprintf-style.
inline size_t describe_settings(const hsvscale_settings &given, char *text, size_t room) {
    size_t length = 0;
    const auto put = [&](int written) {
        if (written > 0)
            length += static_cast<size_t>(written);
    };
    const auto at = [&]() { return length < room ? text + length : nullptr; };
    const auto left = [&]() { return length < room ? room - length : 0; };
    const char *separator = "";
#define HSVSCALE_DESCRIBE(field, type, kind, def, low, high, since)                                      \
    put(std::snprintf(at(), left(), "%s", separator));                                                   \
    put(kind::describe(at(), left(), #field, given.field));                                              \
    separator = ", ";
    HSVSCALE_SETTINGS(HSVSCALE_DESCRIBE)
#undef HSVSCALE_DESCRIBE
    return length;
}

} // namespace hsvscale::lib

#endif
