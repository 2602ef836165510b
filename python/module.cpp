// The Python module's core, hsvscale._hsvscale: numpy arrays described to the
// C library, which does all the arithmetic. The package (hsvscale/__init__.py)
// re-exports it. Python objects are touched only with the GIL held; it is
// released around the C calls alone, so threads over bands of one image scale.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "hsvscale.h"

namespace py = pybind11;

namespace {

// Layouts are the library's (hsvscale_layout_named and its helpers); Python
// users know the grey ones by Pillow's names.
struct layout_alias {
    const char *python, *library;
};
constexpr layout_alias layout_aliases[] = {{"L", "GRAY"}, {"LA", "GRAYA"}};
// Without a layout the channel count (1..4) chooses: L, LA, RGB, RGBA.
constexpr uint32_t default_layout[] = {HSVSCALE_GRAY, HSVSCALE_GRAY, HSVSCALE_GRAYA, HSVSCALE_RGB, HSVSCALE_RGBA};
constexpr py::ssize_t max_channels = 4;
constexpr py::ssize_t max_dimension = py::ssize_t{HSVSCALE_MAX_DIMENSION};
constexpr int32_t percent_change_min = INT32_MIN;
constexpr int32_t percent_change_max = INT32_MAX;
constexpr int64_t thousandths_full = 1000;
constexpr long degrees_turn = 360;

// An array's samples as the C library is told of them: sample 0 of pixel
// (0, 0) and the byte strides of rows, pixels and channels, any of which may
// be negative (views such as a[::-1]) or zero (broadcasts).
struct samples {
    py::array array; // holds the memory
    char *first;
    py::ssize_t height, width, channels, itemsize;
    py::ssize_t row_stride, pixel_stride, channel_stride;
};

// What the C library is told of every image of one call.
struct image_kind {
    uint32_t layout;
    uint32_t bits;
    uint32_t maxval;
    uint32_t byte_order;
};

std::string text_of(const py::handle &obj) { return py::str(obj).cast<std::string>(); }

std::string type_name(const py::handle &obj) {
    return py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>();
}

[[noreturn]] void fail_type(const char *fn, const std::string &what) {
    throw py::type_error(std::string("hsvscale.") + fn + ": " + what);
}

[[noreturn]] void fail_value(const char *fn, const std::string &what) {
    throw py::value_error(std::string("hsvscale.") + fn + ": " + what);
}

std::string shape_text(const py::array &a) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d)
        text += (d ? ", " : "") + std::to_string(a.shape(d));
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// The dtype must be one the C library takes as it lies: uint8, or uint16 in
// this machine's byte order or big-endian.
void check_dtype(const char *fn, const char *whose, const py::dtype &dtype) {
    const std::string name = text_of(dtype);
    if (dtype.kind() != 'u' || (dtype.itemsize() != 1 && dtype.itemsize() != 2))
        fail_type(fn, std::string(whose) + " has dtype " + name + ": samples must be uint8 or uint16");
    if (!dtype.attr("isnative").cast<bool>() && dtype.attr("byteorder").cast<std::string>() != ">")
        fail_type(fn, std::string(whose) + " has dtype " + name +
                          ", neither in this machine's byte order nor big-endian: convert it with astype(numpy.uint16)");
}

uint32_t byte_order_of(const py::dtype &dtype) {
    return dtype.itemsize() == 2 && !dtype.attr("isnative").cast<bool>() ? HSVSCALE_BIG_ENDIAN : HSVSCALE_HOST_ORDER;
}

samples samples_of(const char *fn, const py::array &a) {
    if (a.ndim() != 2 && a.ndim() != 3)
        fail_value(fn, "shape " + shape_text(a) + " is not (H, W) or (H, W, C)");
    const py::ssize_t channels = a.ndim() == 3 ? a.shape(2) : 1;
    if (channels < 1 || channels > max_channels)
        fail_value(fn, "shape " + shape_text(a) + " has " + std::to_string(channels) +
                           " channels, not 1 to 4");
    for (py::ssize_t d = 0; d < 2; ++d)
        if (a.shape(d) < 1 || a.shape(d) > max_dimension)
            fail_value(fn, "shape " + shape_text(a) + ": height and width must be 1 to " +
                               std::to_string(max_dimension));
    // Read-only arrays are read through the same pointer; nothing writes there.
    char *first = static_cast<char *>(const_cast<void *>(a.data()));
    return samples{a, first, a.shape(0), a.shape(1), channels, a.itemsize(), a.strides(0), a.strides(1),
                   a.ndim() == 3 ? a.strides(2) : a.itemsize()};
}

py::ssize_t row_bytes(const samples &s) { return s.width * s.channels * s.itemsize; }

// Each row's pixels lie packed, in channel order, as the C library takes a
// row (with no alignment asked).
bool rows_packed(const samples &s) {
    const bool pixels = s.width == 1 || s.pixel_stride == s.channels * s.itemsize;
    const bool channels = s.channels == 1 || s.channel_stride == s.itemsize;
    return pixels && channels;
}

// Rows that share memory: a broadcast (stride 0), or an as_strided view.
// They cannot be one image for the library; any other row stride, downwards
// too (a[::-1]), it takes as it is.
bool rows_overlap(const samples &s) {
    return s.height > 1 && (s.row_stride < 0 ? -s.row_stride : s.row_stride) < row_bytes(s);
}

// The C library takes the samples as they lie.
bool as_they_lie(const samples &s) { return rows_packed(s) && !rows_overlap(s); }

// No two samples share a byte: taken by the strides' sizes, each must step
// past all the bytes the smaller ones span. Every view numpy's slicing,
// reversing and transposing give passes; an as_strided view may not, and is
// then refused as an out even if its samples happen to be apart.
bool samples_apart(const samples &s) {
    struct dim {
        py::ssize_t count, step;
    };
    dim dims[3] = {{s.height, s.row_stride}, {s.width, s.pixel_stride}, {s.channels, s.channel_stride}};
    for (dim &d : dims)
        d.step = d.step < 0 ? -d.step : d.step;
    std::sort(std::begin(dims), std::end(dims), [](const dim &a, const dim &b) { return a.step < b.step; });
    py::ssize_t span = s.itemsize; // bytes the dimensions so far reach
    for (const dim &d : dims) {
        if (d.count == 1)
            continue;
        if (d.step < span)
            return false;
        span += (d.count - 1) * d.step;
    }
    return true;
}

bool same_pixels(const samples &a, const samples &b) {
    return a.first == b.first && (a.height == 1 || a.row_stride == b.row_stride) &&
           (a.width == 1 || a.pixel_stride == b.pixel_stride) &&
           (a.channels == 1 || a.channel_stride == b.channel_stride);
}

// The bytes an array's samples span, [lo, hi).
struct extent {
    uintptr_t lo, hi;
};

extent extent_of(const samples &s) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(s.first);
    extent e{base, base + static_cast<uintptr_t>(s.itemsize)};
    const py::ssize_t dims[3][2] = {{s.height, s.row_stride}, {s.width, s.pixel_stride}, {s.channels, s.channel_stride}};
    for (const auto &dim : dims) {
        const py::ssize_t reach = (dim[0] - 1) * dim[1];
        if (reach > 0)
            e.hi += static_cast<uintptr_t>(reach);
        else
            e.lo -= static_cast<uintptr_t>(-reach);
    }
    return e;
}

bool may_overlap(const samples &a, const samples &b) {
    const extent x = extent_of(a), y = extent_of(b);
    return x.lo < y.hi && y.lo < x.hi;
}

// A C-contiguous copy, for input the C library cannot take as it lies or
// that overlaps the output.
samples packed_copy(const char *fn, const samples &s) {
    return samples_of(fn, s.array.attr("copy")());
}

py::array fresh_like(const samples &s) {
    std::vector<py::ssize_t> shape(s.array.shape(), s.array.shape() + s.array.ndim());
    return py::array(s.array.dtype(), shape);
}

hsvscale_image whole_image(const samples &s, const image_kind &kind) {
    hsvscale_image image;
    hsvscale_image_init(&image);
    image.pixels = s.first;
    image.width = static_cast<uint32_t>(s.width);
    image.height = static_cast<uint32_t>(s.height);
    image.stride = s.height == 1 ? 0 : s.row_stride;
    image.layout = kind.layout;
    image.bits = kind.bits;
    image.maxval = kind.maxval;
    image.byte_order = kind.byte_order;
    return image;
}

// A call makes the settings' tables afresh (about 60 us; the library skips
// them for a small image). A thread keeps plans for the few kinds and
// settings it has called with most recently, as the program keeps them for
// a stream's kinds of image: one is made on a thread's second call with
// its kind and settings among its last few, so repeated calls on tiles,
// chunks or frames (alternating kinds too) pay for the tables once, and a
// one-off call leaves the choice to the library. Plans belong to their
// thread, as the library asks; the results are the same either way.
struct plan_key {
    uint32_t bits, maxval;
    int32_t saturation, value, hue;
    uint32_t normalize;
    uint32_t min, max;

    bool operator==(const plan_key &o) const {
        return bits == o.bits && maxval == o.maxval && saturation == o.saturation && value == o.value &&
               hue == o.hue && normalize == o.normalize && min == o.min && max == o.max;
    }
};

plan_key key_of(const image_kind &kind, const hsvscale_settings &settings) {
    const bool range = settings.normalize == HSVSCALE_NORMALIZE_RANGE;
    return plan_key{kind.bits,          kind.maxval,
                    settings.saturation, settings.value,
                    settings.hue,        settings.normalize,
                    range ? settings.range.min : 0, range ? settings.range.max : 0};
}

// Plans a thread keeps, each about 900 KiB at most (a 16-bit one): enough
// for a few alternating kinds of image, as the program keeps four.
constexpr int kept_plans = 4;

struct kept_plan {
    hsvscale_plan *plan = nullptr; // null: the slot is free
    plan_key key{};
    uint64_t last_used = 0;
};

struct thread_plans {
    kept_plan plans[kept_plans];
    plan_key called[kept_plans]{}; // the keys of the thread's last calls
    int calls = 0;
    uint64_t clock = 0;
    thread_plans() = default;
    thread_plans(const thread_plans &) = delete;
    thread_plans &operator=(const thread_plans &) = delete;
    ~thread_plans() {
        for (kept_plan &kept : plans)
            hsvscale_plan_free(kept.plan);
    }
};

thread_local thread_plans this_thread;

// The thread's plan for the key, made now if the key is among its last
// calls'; null for a one-off call (or a plan that could not be made, when
// the library's own call then says why).
hsvscale_plan *plan_for(thread_plans &t, const plan_key &key, const hsvscale_settings &settings) {
    const uint64_t now = ++t.clock;
    kept_plan *oldest = &t.plans[0];
    for (kept_plan &kept : t.plans) {
        if (kept.plan != nullptr && kept.key == key) {
            kept.last_used = now;
            return kept.plan;
        }
        if (kept.last_used < oldest->last_used)
            oldest = &kept;
    }
    const int known = std::min(t.calls, kept_plans);
    const bool again = std::find(t.called, t.called + known, key) != t.called + known;
    t.called[t.calls++ % kept_plans] = key;
    if (!again)
        return nullptr;
    hsvscale_plan_free(oldest->plan);
    *oldest = kept_plan{};
    if (hsvscale_plan_new(key.bits, key.maxval, &settings, &oldest->plan) != HSVSCALE_OK)
        return nullptr;
    oldest->key = key;
    oldest->last_used = now;
    return oldest->plan;
}

// Without the GIL: touches only the samples' memory and this thread's plans.
int run_adjust(const samples &in, const samples &out, const image_kind &kind, const hsvscale_settings &settings,
               hsvscale_report *report) {
    const hsvscale_image input = whole_image(in, kind), output = whole_image(out, kind);
    hsvscale_plan *plan = plan_for(this_thread, key_of(kind, settings), settings);
    if (plan != nullptr)
        return hsvscale_plan_adjust(plan, &input, &output, report);
    return hsvscale_adjust(&input, &output, &settings, report);
}

// A colour or grey sample above maxval, where it lies.
struct refused_sample {
    py::ssize_t row, column, channel;
    uint32_t sample;
};

// hsvscale.SampleError: a ValueError that also says where, in attributes
// (row, column, channel, sample, maxval), so that a caller adjusting a part
// of a larger image (hsvscale.dask) can name the place in the whole. The
// attributes live in the instance's dict, which pickling carries along.
py::handle sample_error_type;

[[noreturn]] void fail_sample(const char *fn, const refused_sample &r, uint32_t maxval) {
    const std::string what = "sample " + std::to_string(r.sample) + " at row " + std::to_string(r.row) +
                             ", column " + std::to_string(r.column) + ", channel " + std::to_string(r.channel) +
                             " is above maxval " + std::to_string(maxval);
    py::object error = sample_error_type(std::string("hsvscale.") + fn + ": " + what);
    error.attr("row") = r.row;
    error.attr("column") = r.column;
    error.attr("channel") = r.channel;
    error.attr("sample") = r.sample;
    error.attr("maxval") = maxval;
    PyErr_SetObject(sample_error_type.ptr(), error.ptr());
    throw py::error_already_set();
}

void check_status(const char *fn, int status, const hsvscale_report &report, const image_kind &kind) {
    switch (status) {
    case HSVSCALE_OK: return;
    case HSVSCALE_ESAMPLE:
        fail_sample(fn, refused_sample{report.row, report.column, report.channel, report.sample}, kind.maxval);
    case HSVSCALE_ENOMEM: throw std::bad_alloc();
    default: fail_value(fn, hsvscale_strerror(status));
    }
}

bool is_bool(const py::handle &obj) {
    // Kept for the process's life: nothing to release after the interpreter is gone.
    static const py::handle numpy_bool = py::object(py::module_::import("numpy").attr("bool_")).release();
    return PyBool_Check(obj.ptr()) || py::isinstance(obj, numpy_bool);
}

// An integer argument as passed, and as 64 bits: beyond them it stops at
// the ends, and messages give `text`, the value as passed.
struct integer_arg {
    long long value;
    std::string text;
    py::object index; // the value as a Python int
};

// numpy's integers count; bools, floats, strings and arrays of more than
// one element do not.
integer_arg integer_of(const char *fn, const std::string &what, const py::handle &obj) {
    if (is_bool(obj) || !PyIndex_Check(obj.ptr()))
        fail_type(fn, what + " must be an integer, not " + type_name(obj));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) {
        // numpy's own words (an array of several elements, say) would come
        // without the function's name.
        PyErr_Clear();
        fail_type(fn, what + " must be an integer, not " + type_name(obj));
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0)
        v = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return integer_arg{v, text_of(index), index};
}

// A percentage change as the program's options take it: beyond 32 bits it
// stops at the ends, which changes no result.
int32_t percent_change_of(const char *fn, const char *what, const py::handle &obj) {
    const long long v = integer_of(fn, what, obj).value;
    return static_cast<int32_t>(std::clamp<long long>(v, percent_change_min, percent_change_max));
}

// The layouts' names as Python users give them, for a refusal: the
// library's, with Pillow's names for the grey ones.
std::string python_name(const char *library_name) {
    for (const layout_alias &alias : layout_aliases)
        if (std::strcmp(library_name, alias.library) == 0)
            return alias.python;
    return library_name;
}

std::string layout_names() {
    std::string names;
    for (uint32_t layout = 0; hsvscale_layout_name(layout) != nullptr; ++layout)
        names += (layout ? ", " : "") + python_name(hsvscale_layout_name(layout));
    return names;
}

uint32_t layout_of(const char *fn, const py::handle &obj, const samples &s) {
    if (obj.is_none())
        return default_layout[s.channels];
    if (!py::isinstance<py::str>(obj))
        fail_type(fn, "layout must be a string, not " + type_name(obj));
    const std::string name = obj.cast<std::string>();
    const char *library_name = name.c_str();
    for (const layout_alias &alias : layout_aliases)
        if (name == alias.python)
            library_name = alias.library;
    uint32_t layout = 0;
    // A NUL would end the name early for the library: "RGB\0" is no RGB.
    if (name.find('\0') != std::string::npos || hsvscale_layout_named(library_name, &layout) != HSVSCALE_OK)
        // Python's own quoting, so that a NUL or a newline shows as an escape.
        fail_value(fn, "layout " + text_of(py::repr(obj)) + " is not one of " + layout_names());
    const py::ssize_t channels = hsvscale_layout_channels(layout);
    if (channels != s.channels)
        fail_value(fn, "layout " + name + " has " + std::to_string(channels) + " channels, and shape " +
                           shape_text(s.array) + " " + std::to_string(s.channels));
    return layout;
}

image_kind kind_of(const char *fn, const samples &s, const py::handle &layout, const py::handle &maxval_obj) {
    const uint32_t bits = static_cast<uint32_t>(s.itemsize * 8);
    const long long full = (1LL << bits) - 1;
    long long maxval = full;
    if (!maxval_obj.is_none()) {
        const integer_arg given = integer_of(fn, "maxval", maxval_obj);
        if (given.value < 1 || given.value > full)
            fail_value(fn, "maxval " + given.text + " is outside 1.." + std::to_string(full) + " for " +
                               text_of(s.array.dtype()));
        maxval = given.value;
    }
    return image_kind{layout_of(fn, layout, s), bits, static_cast<uint32_t>(maxval),
                      byte_order_of(s.array.dtype())};
}

py::handle numpy_attr(const char *module, const char *name) {
    return py::object(py::module_::import(module).attr(name)).release();
}

bool is_ndarray(const py::handle &obj) {
    static const py::handle ndarray = numpy_attr("numpy", "ndarray");
    return py::isinstance(obj, ndarray);
}

// A masked array's mask would be ignored: the arithmetic sees every sample.
bool is_masked(const py::handle &obj) {
    static const py::handle masked = numpy_attr("numpy.ma", "MaskedArray");
    return py::isinstance(obj, masked);
}

// A rotation in degrees: any integer, taken as the library's int32 when it
// fits (the program's -hue takes those) and otherwise as the same rotation
// within one turn, so that 2**40 turns as far as 2**40 % 360 does.
int32_t rotation_of(const char *fn, const py::handle &obj) {
    const integer_arg given = integer_of(fn, "hue", obj);
    if (given.value >= INT32_MIN && given.value <= INT32_MAX)
        return static_cast<int32_t>(given.value);
    return given.index.attr("__mod__")(degrees_turn).cast<int32_t>();
}

hsvscale_settings settings_of(const char *fn, const py::handle &saturation, const py::handle &value,
                              const py::handle &normalize, const py::handle &hue) {
    hsvscale_settings settings;
    hsvscale_settings_init(&settings);
    settings.saturation = percent_change_of(fn, "saturation", saturation);
    settings.value = percent_change_of(fn, "value", value);
    settings.hue = rotation_of(fn, hue);
    if (is_bool(normalize)) {
        if (py::cast<bool>(py::bool_(py::reinterpret_borrow<py::object>(normalize))))
            settings.normalize = HSVSCALE_NORMALIZE_IMAGE;
        return settings;
    }
    // A pair is a tuple, a list or a one-dimensional array: bytes, ranges
    // and other sequences would pass for one by accident.
    const bool pair_like = py::isinstance<py::tuple>(normalize) || py::isinstance<py::list>(normalize) ||
                           (is_ndarray(normalize) && py::reinterpret_borrow<py::array>(normalize).ndim() == 1);
    if (!pair_like)
        fail_type(fn, "normalize must be False, True or a (min, max) pair, not " + type_name(normalize));
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(normalize);
    if (pair.size() != 2)
        fail_value(fn, "normalize's range must be a (min, max) pair, not " + std::to_string(pair.size()) + " items");
    const integer_arg lo = integer_of(fn, "normalize's min", pair[0]);
    const integer_arg hi = integer_of(fn, "normalize's max", pair[1]);
    if (lo.value < 0 || hi.value > thousandths_full || lo.value > hi.value)
        fail_value(fn, "normalize's range (" + lo.text + ", " + hi.text +
                           ") must have 0 <= min <= max <= 1000 (thousandths)");
    settings.normalize = HSVSCALE_NORMALIZE_RANGE;
    settings.range = hsvscale_range{static_cast<uint32_t>(lo.value), static_cast<uint32_t>(hi.value)};
    return settings;
}

samples input_of(const char *fn, const py::handle &a) {
    if (is_masked(a))
        fail_type(fn, "a is a masked array, whose mask would be ignored: pass numpy.ma.getdata(a) to adjust "
                      "every sample, masked or not");
    const py::array array = py::array::ensure(a);
    if (!array)
        fail_type(fn, "a must be a numpy array, not " + type_name(a));
    check_dtype(fn, "the array", array.dtype());
    return samples_of(fn, array);
}

// The array results are written to: out itself when the library can take it
// as it lies, else a fresh packed one (for a non-packed out, *copy_back is
// set: the results are copied into it afterwards).
py::array output_of(const char *fn, const py::object &out, const samples &in, bool *copy_back) {
    *copy_back = false;
    if (out.is_none())
        return fresh_like(in);
    if (!py::isinstance<py::array>(out))
        fail_type(fn, "out must be a numpy array, not " + type_name(out));
    if (is_masked(out))
        fail_type(fn, "out is a masked array, whose mask would be ignored: pass numpy.ma.getdata(out)");
    const py::array o = py::reinterpret_borrow<py::array>(out);
    if (!o.dtype().equal(in.array.dtype()))
        fail_type(fn, "out has dtype " + text_of(o.dtype()) + ", the array " +
                          text_of(in.array.dtype()));
    if (o.ndim() != in.array.ndim() || !std::equal(o.shape(), o.shape() + o.ndim(), in.array.shape()))
        fail_value(fn, "out has shape " + shape_text(o) + ", the array " + shape_text(in.array));
    if (!o.writeable())
        fail_value(fn, "out is read-only");
    const samples s = samples_of(fn, o);
    if (!samples_apart(s))
        fail_value(fn, "out's pixels share memory with each other, so cannot each hold a result");
    if (as_they_lie(s))
        return o;
    *copy_back = true;
    return fresh_like(in);
}

py::object adjust(const py::object &a, const py::object &saturation, const py::object &value,
                  const py::object &normalize, const py::object &hue, const py::object &layout,
                  const py::object &maxval, const py::object &out) {
    const char *fn = "adjust";
    samples in = input_of(fn, a);
    const image_kind kind = kind_of(fn, in, layout, maxval);
    const hsvscale_settings settings = settings_of(fn, saturation, value, normalize, hue);
    bool copy_back = false;
    const samples dst = samples_of(fn, output_of(fn, out, in, &copy_back));
    // Input the library cannot take as it lies is read from a packed copy;
    // so is input that partly overlaps the output, lest a result land on a
    // sample still to be read. Exactly the same pixels are adjusted in place.
    if (!as_they_lie(in) || (!same_pixels(in, dst) && may_overlap(in, dst)))
        in = packed_copy(fn, in);

    hsvscale_report report;
    hsvscale_report_init(&report);
    int status;
    {
        py::gil_scoped_release nogil;
        status = run_adjust(in, dst, kind, settings, &report);
    }
    check_status(fn, status, report, kind);
    if (copy_back)
        py::module_::import("numpy").attr("copyto")(out, dst.array);
    return out.is_none() ? py::object(dst.array) : out;
}

py::tuple value_range(const py::object &a, const py::object &layout, const py::object &maxval) {
    const char *fn = "value_range";
    samples in = input_of(fn, a);
    const image_kind kind = kind_of(fn, in, layout, maxval);
    if (!as_they_lie(in))
        in = packed_copy(fn, in);
    hsvscale_range range{};
    hsvscale_report report;
    hsvscale_report_init(&report);
    int status;
    {
        py::gil_scoped_release nogil;
        const hsvscale_image image = whole_image(in, kind);
        status = hsvscale_value_range(&image, &range, &report);
    }
    check_status(fn, status, report, kind);
    return py::make_tuple(range.min, range.max);
}

} // namespace

PYBIND11_MODULE(_hsvscale, m) {
    m.doc() = "The C library's calls over numpy arrays; use the hsvscale package.";
    // The docstrings begin with the signatures as Python users write them.
    py::options options;
    options.disable_function_signatures();
    m.attr("__version__") = hsvscale_version();
    sample_error_type = PyErr_NewExceptionWithDoc(
        "hsvscale._hsvscale.SampleError",
        "A colour or grey sample above maxval: a ValueError whose attributes row, column, channel, sample\n"
        "and maxval say which (row and column in the array given, from 0).",
        PyExc_ValueError, nullptr);
    if (!sample_error_type)
        throw py::error_already_set();
    m.attr("SampleError") = sample_error_type;
    m.def("adjust", &adjust, py::arg("a"), py::arg("saturation") = 0, py::arg("value") = 0,
          py::arg("normalize") = false, py::kw_only(), py::arg("hue") = 0, py::arg("layout") = py::none(),
          py::arg("maxval") = py::none(), py::arg("out") = py::none(),
          R"(adjust(a, saturation=0, value=0, normalize=False, *, hue=0, layout=None, maxval=None, out=None)

Rotates the hue and scales the saturation and value of every pixel of `a`,
exactly as the hsvscale program does, and returns the result (`out` itself
when given).

a: uint8 or uint16 array shaped (H, W), (H, W, 1), (H, W, 2), (H, W, 3) or
   (H, W, 4); any strides. uint16 in the host's byte order or big-endian
   (">u2", as image files hold it); the result has a's dtype. A masked
   array is refused (TypeError), since its mask would be ignored:
   numpy.ma.getdata(a) adjusts every sample.
saturation, value: percent changes, as the program's -saturation and
   -value: 30 is 130 %, -100 or less is none. Integers (numpy's too), not
   bools.
hue: degrees to rotate every pixel's hue by, as the program's -hue: any
   integer, negative too; 0 and every multiple of 360 change nothing, and
   grey stays grey. The rotation comes after the stretch (normalize) and
   before the scaling.
normalize: False; True to stretch value over the image's own range first;
   or a (min, max) range in thousandths to stretch over instead (values
   outside it clamp to 0 and 1000), as a tuple, list or 1-d array.
layout: "L", "LA", "RGB", "BGR", "RGBA", "BGRA", "ARGB" or "ABGR" (or the
   C library's names, "GRAY" and "GRAYA" for L and LA); by default L, L,
   LA, RGB, RGBA by the channel count. Alpha is straight and untouched.
maxval: the samples' full scale, 1 to the dtype's largest (its default).
out: a writable array of the same shape and dtype to write into; may be
   `a` itself, but no two of its samples may share memory. Should a sample
   be above maxval, SampleError (a ValueError) says where, and what out
   holds is unspecified.

The vector path is the C library's choice, or the one the environment's
HSVSCALE_SIMD names (a name this build or processor lacks is a ValueError);
results never depend on it. A thread keeps the tables of its last few
kinds of image and settings (up to four plans, about 1 MiB each), made on
its second call with them.)");
    m.def("value_range", &value_range, py::arg("a"), py::kw_only(), py::arg("layout") = py::none(),
          py::arg("maxval") = py::none(),
          R"(value_range(a, *, layout=None, maxval=None) -> (min, max)

The lowest and highest value over the pixels of `a`, in thousandths, as the
program's -normalize reports them (alpha does not count). `a`, `layout` and
`maxval` are as for adjust.)");
}
