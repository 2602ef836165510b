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

struct layout_entry {
    const char *name;
    hsvscale_layout layout;
    py::ssize_t channels;
    int alpha; // the alpha sample's place in a pixel, or -1
};

constexpr layout_entry layout_table[] = {
    {"L", HSVSCALE_GRAY, 1, -1},   {"LA", HSVSCALE_GRAYA, 2, 1},  {"RGB", HSVSCALE_RGB, 3, -1},
    {"BGR", HSVSCALE_BGR, 3, -1},  {"RGBA", HSVSCALE_RGBA, 4, 3}, {"BGRA", HSVSCALE_BGRA, 4, 3},
    {"ARGB", HSVSCALE_ARGB, 4, 0}, {"ABGR", HSVSCALE_ABGR, 4, 0},
};
// Without a layout the channel count (1..4) chooses: L, LA, RGB, RGBA.
constexpr size_t default_layout[] = {0, 0, 1, 2, 4};
constexpr py::ssize_t max_channels = 4;
constexpr py::ssize_t max_dimension = py::ssize_t{HSVSCALE_MAX_DIMENSION};
constexpr int32_t percent_change_min = INT32_MIN;
constexpr int32_t percent_change_max = INT32_MAX;
constexpr int64_t thousandths_full = 1000;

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
    const layout_entry *layout;
    uint32_t bits;
    uint32_t maxval;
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
// this machine's byte order.
void check_dtype(const char *fn, const char *whose, const py::dtype &dtype) {
    const std::string name = text_of(dtype);
    if (dtype.kind() != 'u' || (dtype.itemsize() != 1 && dtype.itemsize() != 2))
        fail_type(fn, std::string(whose) + " has dtype " + name + ": samples must be uint8 or uint16");
    if (!dtype.attr("isnative").cast<bool>())
        fail_type(fn, std::string(whose) + " has dtype " + name +
                          ", not in this machine's byte order: convert it with astype(numpy.uint16)");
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

// Each row's pixels lie packed and aligned, in channel order, as the C
// library takes a row.
bool rows_packed(const samples &s) {
    const bool pixels = s.width == 1 || s.pixel_stride == s.channels * s.itemsize;
    const bool channels = s.channels == 1 || s.channel_stride == s.itemsize;
    const bool aligned = (s.array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
    return pixels && channels && aligned;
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
    return hsvscale_image{s.first,
                          static_cast<uint32_t>(s.width),
                          static_cast<uint32_t>(s.height),
                          s.height == 1 ? 0 : s.row_stride,
                          kind.layout->layout,
                          kind.bits,
                          kind.maxval};
}

// A call makes the settings' tables afresh (about 60 us; the library skips
// them for a small image), so a thread calling again with the kind and
// settings of its last call gets a plan made then and kept for its further
// calls with them: repeated calls on tiles, chunks or frames pay for the
// tables once. A plan belongs to its thread, as the library asks; the
// results are the same either way.
struct plan_key {
    uint32_t bits, maxval;
    int32_t saturation, value;
    int normalize;
    uint32_t min, max;

    bool operator==(const plan_key &o) const {
        return bits == o.bits && maxval == o.maxval && saturation == o.saturation && value == o.value &&
               normalize == o.normalize && min == o.min && max == o.max;
    }
};

struct thread_plan {
    hsvscale_plan *plan = nullptr;
    plan_key planned{}; // the plan's
    plan_key last{};    // the last call's
    bool called = false;
    thread_plan() = default;
    thread_plan(const thread_plan &) = delete;
    thread_plan &operator=(const thread_plan &) = delete;
    ~thread_plan() { hsvscale_plan_free(plan); }
};

thread_local thread_plan this_thread;

// Without the GIL: touches only the samples' memory and this thread's plan.
int run_adjust(const samples &in, const samples &out, const image_kind &kind, const hsvscale_settings &settings) {
    const hsvscale_image input = whole_image(in, kind), output = whole_image(out, kind);
    const plan_key key{kind.bits,         kind.maxval,        settings.saturation, settings.value,
                       settings.normalize, settings.range.min, settings.range.max};
    thread_plan &t = this_thread;
    if (t.plan != nullptr && t.planned == key)
        return hsvscale_plan_adjust(t.plan, &input, &output);
    const bool again = t.called && t.last == key;
    t.last = key;
    t.called = true;
    if (!again)
        return hsvscale_adjust(&input, &output, &settings);
    hsvscale_plan_free(t.plan);
    t.plan = nullptr;
    const int status = hsvscale_plan_new(kind.bits, kind.maxval, &settings, &t.plan);
    if (status != HSVSCALE_OK)
        return status;
    t.planned = key;
    return hsvscale_plan_adjust(t.plan, &input, &output);
}

uint32_t sample_at(const samples &s, py::ssize_t y, py::ssize_t x, py::ssize_t c) {
    const char *p = s.first + y * s.row_stride + x * s.pixel_stride + c * s.channel_stride;
    if (s.itemsize == 1)
        return static_cast<unsigned char>(*p);
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A colour or grey sample above maxval, where it lies.
struct refused_sample {
    py::ssize_t row, column, channel;
    uint32_t sample;
};

// The first colour or grey sample above maxval (alpha is copied as it is,
// whatever it holds); row -1 if there is none.
refused_sample first_above(const samples &s, const image_kind &kind) {
    for (py::ssize_t y = 0; y < s.height; ++y)
        for (py::ssize_t x = 0; x < s.width; ++x)
            for (py::ssize_t c = 0; c < s.channels; ++c) {
                const uint32_t v = sample_at(s, y, x, c);
                if (c != kind.layout->alpha && v > kind.maxval)
                    return refused_sample{y, x, c, v};
            }
    return refused_sample{-1, 0, 0, 0};
}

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

void check_status(const char *fn, int status, const samples &in, const image_kind &kind) {
    switch (status) {
    case HSVSCALE_OK: return;
    case HSVSCALE_ESAMPLE: {
        const refused_sample r = first_above(in, kind);
        if (r.row < 0)
            fail_value(fn, "a sample is above maxval " + std::to_string(kind.maxval));
        fail_sample(fn, r, kind.maxval);
    }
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
    return integer_arg{v, text_of(index)};
}

// A percentage change as the program's options take it: beyond 32 bits it
// stops at the ends, which changes no result.
int32_t percent_change_of(const char *fn, const char *what, const py::handle &obj) {
    const long long v = integer_of(fn, what, obj).value;
    return static_cast<int32_t>(std::clamp<long long>(v, percent_change_min, percent_change_max));
}

const layout_entry *layout_of(const char *fn, const py::handle &obj, const samples &s) {
    if (obj.is_none())
        return &layout_table[default_layout[s.channels]];
    if (!py::isinstance<py::str>(obj))
        fail_type(fn, "layout must be a string, not " + type_name(obj));
    const std::string name = obj.cast<std::string>();
    for (const layout_entry &entry : layout_table) {
        if (name != entry.name)
            continue;
        if (entry.channels != s.channels)
            fail_value(fn, "layout " + name + " has " + std::to_string(entry.channels) + " channels, and shape " +
                               shape_text(s.array) + " " + std::to_string(s.channels));
        return &entry;
    }
    // Python's own quoting, so that a NUL or a newline shows as an escape.
    fail_value(fn, "layout " + text_of(py::repr(obj)) + " is not one of L, LA, RGB, BGR, RGBA, BGRA, ARGB, ABGR");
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
    return image_kind{layout_of(fn, layout, s), bits, static_cast<uint32_t>(maxval)};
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

hsvscale_settings settings_of(const char *fn, const py::handle &saturation, const py::handle &value,
                              const py::handle &normalize) {
    hsvscale_settings settings{percent_change_of(fn, "saturation", saturation),
                               percent_change_of(fn, "value", value), HSVSCALE_NORMALIZE_NONE, {0, 0}};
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
                  const py::object &normalize, const py::object &layout, const py::object &maxval,
                  const py::object &out) {
    const char *fn = "adjust";
    samples in = input_of(fn, a);
    const image_kind kind = kind_of(fn, in, layout, maxval);
    const hsvscale_settings settings = settings_of(fn, saturation, value, normalize);
    bool copy_back = false;
    const samples dst = samples_of(fn, output_of(fn, out, in, &copy_back));
    // Input the library cannot take as it lies is read from a packed copy;
    // so is input that partly overlaps the output, lest a result land on a
    // sample still to be read. Exactly the same pixels are adjusted in place.
    if (!as_they_lie(in) || (!same_pixels(in, dst) && may_overlap(in, dst)))
        in = packed_copy(fn, in);

    int status;
    {
        py::gil_scoped_release nogil;
        status = run_adjust(in, dst, kind, settings);
    }
    check_status(fn, status, in, kind);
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
    int status;
    {
        py::gil_scoped_release nogil;
        const hsvscale_image image = whole_image(in, kind);
        status = hsvscale_value_range(&image, &range);
    }
    check_status(fn, status, in, kind);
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
          py::arg("normalize") = false, py::kw_only(), py::arg("layout") = py::none(),
          py::arg("maxval") = py::none(), py::arg("out") = py::none(),
          R"(adjust(a, saturation=0, value=0, normalize=False, *, layout=None, maxval=None, out=None)

Scales the saturation and value of every pixel of `a`, exactly as the
hsvscale program does, and returns the result (`out` itself when given).

a: uint8 or uint16 array shaped (H, W), (H, W, 1), (H, W, 2), (H, W, 3) or
   (H, W, 4); any strides. A masked array is refused (TypeError), since
   its mask would be ignored: numpy.ma.getdata(a) adjusts every sample.
saturation, value: percent changes, as the program's -saturation and
   -value: 30 is 130 %, -100 or less is none. Integers (numpy's too), not
   bools.
normalize: False; True to stretch value over the image's own range first;
   or a (min, max) range in thousandths to stretch over instead (values
   outside it clamp to 0 and 1000), as a tuple, list or 1-d array.
layout: "L", "LA", "RGB", "BGR", "RGBA", "BGRA", "ARGB" or "ABGR"; by
   default L, L, LA, RGB, RGBA by the channel count. Alpha is untouched.
maxval: the samples' full scale, 1 to the dtype's largest (its default).
out: a writable array of the same shape and dtype to write into; may be
   `a` itself, but no two of its samples may share memory. Should a sample
   be above maxval, SampleError (a ValueError) says where, and what out
   holds is unspecified.)");
    m.def("value_range", &value_range, py::arg("a"), py::kw_only(), py::arg("layout") = py::none(),
          py::arg("maxval") = py::none(),
          R"(value_range(a, *, layout=None, maxval=None) -> (min, max)

The lowest and highest value over the pixels of `a`, in thousandths, as the
program's -normalize reports them (alpha does not count). `a`, `layout` and
`maxval` are as for adjust.)");
}
