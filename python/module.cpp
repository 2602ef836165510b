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
// They cannot each hold their own results, nor be one image for the library;
// any other row stride, downwards too (a[::-1]), it takes as it is.
bool rows_overlap(const samples &s) {
    return s.height > 1 && (s.row_stride < 0 ? -s.row_stride : s.row_stride) < row_bytes(s);
}

// The C library takes the samples as they lie.
bool as_they_lie(const samples &s) { return rows_packed(s) && !rows_overlap(s); }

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

// Where the first colour or grey sample above maxval is, for the message
// (alpha is copied as it is, whatever it holds).
std::string first_above(const samples &s, const image_kind &kind) {
    for (py::ssize_t y = 0; y < s.height; ++y)
        for (py::ssize_t x = 0; x < s.width; ++x)
            for (py::ssize_t c = 0; c < s.channels; ++c) {
                const uint32_t v = sample_at(s, y, x, c);
                if (c != kind.layout->alpha && v > kind.maxval)
                    return "sample " + std::to_string(v) + " at row " + std::to_string(y) + ", column " +
                           std::to_string(x) + ", channel " + std::to_string(c) + " is above maxval " +
                           std::to_string(kind.maxval);
            }
    return "a sample is above maxval " + std::to_string(kind.maxval);
}

void check_status(const char *fn, int status, const samples &in, const image_kind &kind) {
    switch (status) {
    case HSVSCALE_OK: return;
    case HSVSCALE_ESAMPLE: fail_value(fn, first_above(in, kind));
    case HSVSCALE_ENOMEM: throw std::bad_alloc();
    default: fail_value(fn, hsvscale_strerror(status));
    }
}

// An integer argument; numpy's integers count, floats and strings do not.
// Beyond 64 bits it stops at the ends.
long long integer_of(const char *fn, const char *what, const py::handle &obj) {
    if (!PyIndex_Check(obj.ptr()))
        fail_type(fn, std::string(what) + " must be an integer, not " + type_name(obj));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index)
        throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0)
        return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return v;
}

// A percentage change as the program's options take it: beyond 32 bits it
// stops at the ends, which changes no result.
int32_t percent_change_of(const char *fn, const char *what, const py::handle &obj) {
    const long long v = integer_of(fn, what, obj);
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
    fail_value(fn, "layout '" + name + "' is not one of L, LA, RGB, BGR, RGBA, BGRA, ARGB, ABGR");
}

image_kind kind_of(const char *fn, const samples &s, const py::handle &layout, const py::handle &maxval_obj) {
    const uint32_t bits = static_cast<uint32_t>(s.itemsize * 8);
    const long long full = (1LL << bits) - 1;
    long long maxval = full;
    if (!maxval_obj.is_none()) {
        maxval = integer_of(fn, "maxval", maxval_obj);
        if (maxval < 1 || maxval > full)
            fail_value(fn, "maxval " + std::to_string(maxval) + " is outside 1.." + std::to_string(full) +
                               " for " + text_of(s.array.dtype()));
    }
    return image_kind{layout_of(fn, layout, s), bits, static_cast<uint32_t>(maxval)};
}

bool is_bool(const py::handle &obj) {
    // Kept for the process's life: nothing to release after the interpreter is gone.
    static const py::handle numpy_bool = py::object(py::module_::import("numpy").attr("bool_")).release();
    return PyBool_Check(obj.ptr()) || py::isinstance(obj, numpy_bool);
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
    if (!py::isinstance<py::sequence>(normalize) || py::isinstance<py::str>(normalize))
        fail_type(fn, "normalize must be False, True or a (min, max) pair, not " + type_name(normalize));
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(normalize);
    if (pair.size() != 2)
        fail_value(fn, "normalize's range must be a (min, max) pair, not " + std::to_string(pair.size()) + " items");
    const long long lo = integer_of(fn, "normalize's min", pair[0]);
    const long long hi = integer_of(fn, "normalize's max", pair[1]);
    if (lo < 0 || hi > thousandths_full || lo > hi)
        fail_value(fn, "normalize's range (" + std::to_string(lo) + ", " + std::to_string(hi) +
                           ") must have 0 <= min <= max <= 1000 (thousandths)");
    settings.normalize = HSVSCALE_NORMALIZE_RANGE;
    settings.range = hsvscale_range{static_cast<uint32_t>(lo), static_cast<uint32_t>(hi)};
    return settings;
}

samples input_of(const char *fn, const py::handle &a) {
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
    const py::array o = py::reinterpret_borrow<py::array>(out);
    if (!o.dtype().equal(in.array.dtype()))
        fail_type(fn, "out has dtype " + text_of(o.dtype()) + ", the array " +
                          text_of(in.array.dtype()));
    if (o.ndim() != in.array.ndim() || !std::equal(o.shape(), o.shape() + o.ndim(), in.array.shape()))
        fail_value(fn, "out has shape " + shape_text(o) + ", the array " + shape_text(in.array));
    if (!o.writeable())
        fail_value(fn, "out is read-only");
    const samples s = samples_of(fn, o);
    const bool zero_stride = (s.height > 1 && s.row_stride == 0) || (s.width > 1 && s.pixel_stride == 0) ||
                             (s.channels > 1 && s.channel_stride == 0);
    if (zero_stride || (rows_packed(s) && rows_overlap(s)))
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
    m.def("adjust", &adjust, py::arg("a"), py::arg("saturation") = 0, py::arg("value") = 0,
          py::arg("normalize") = false, py::kw_only(), py::arg("layout") = py::none(),
          py::arg("maxval") = py::none(), py::arg("out") = py::none(),
          R"(adjust(a, saturation=0, value=0, normalize=False, *, layout=None, maxval=None, out=None)

Scales the saturation and value of every pixel of `a`, exactly as the
hsvscale program does, and returns the result (`out` itself when given).

a: uint8 or uint16 array shaped (H, W), (H, W, 1), (H, W, 2), (H, W, 3) or
   (H, W, 4); any strides.
saturation, value: percent changes, as the program's -saturation and
   -value: 30 is 130 %, -100 or less is none.
normalize: False; True to stretch value over the image's own range first;
   or a (min, max) range in thousandths to stretch over instead (values
   outside it clamp to 0 and 1000).
layout: "L", "LA", "RGB", "BGR", "RGBA", "BGRA", "ARGB" or "ABGR"; by
   default L, L, LA, RGB, RGBA by the channel count. Alpha is untouched.
maxval: the samples' full scale, 1 to the dtype's largest (its default).
out: a writable array of the same shape and dtype to write into; may be
   `a` itself. Should a sample be above maxval, ValueError says where, and
   what out holds is unspecified.)");
    m.def("value_range", &value_range, py::arg("a"), py::kw_only(), py::arg("layout") = py::none(),
          py::arg("maxval") = py::none(),
          R"(value_range(a, *, layout=None, maxval=None) -> (min, max)

The lowest and highest value over the pixels of `a`, in thousandths, as the
program's -normalize reports them (alpha does not count). `a`, `layout` and
`maxval` are as for adjust.)");
}
