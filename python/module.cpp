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
// Full scale of a range: thousandths, or millionths with fine=True.
constexpr int64_t thousandths_full = 1000;
constexpr int64_t millionths_full = 1000000;
constexpr long degrees_turn = 360;

// An array's samples as the C library is told of them: sample 0 of pixel
// (0, 0) of the first image and the byte strides of images (a batch's),
// rows, pixels and channels, any of which may be negative (views such as
// a[::-1]) or zero (broadcasts). Channels in reverse order (a[..., ::-1])
// are described from the pixel's first byte, as they lie, with `reversed`
// set: a layout read backwards reads them without a copy.
struct samples {
    py::array array; // holds the memory
    char *first;
    py::ssize_t count, height, width, channels, itemsize;
    py::ssize_t image_stride, row_stride, pixel_stride, channel_stride;
    bool reversed;
};

// What the C library is told of every image of one call: the layout as the
// caller names the channels, and as the input's memory holds them.
struct image_kind {
    uint32_t layout, memory_layout;
    bool memory_layout_known;
    uint32_t bits;
    uint32_t maxval;
    uint32_t byte_order;
};

std::string text_of(const py::handle &obj) { return py::str(obj).cast<std::string>(); }

std::string type_name(const py::handle &obj) {
    return py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>();
}

// A value as passed, for a message: its type and Python's repr of it, cut
// short where it would run on (a large array's).
constexpr size_t longest_shown = 40;

std::string shown(const py::handle &obj) {
    std::string text = text_of(py::repr(obj));
    if (text.size() > longest_shown)
        text = text.substr(0, longest_shown) + "...";
    for (char &c : text)
        if (c == '\n')
            c = ' ';
    return type_name(obj) + " " + text;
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

// (H, W), (H, W, C), or a batch (N, H, W, C) of images adjusted one by one.
constexpr py::ssize_t batch_ndim = 4;

samples samples_of(const char *fn, const py::array &a) {
    if (a.ndim() < 2 || a.ndim() > batch_ndim)
        fail_value(fn, "shape " + shape_text(a) + " is not (H, W), (H, W, C) or a batch (N, H, W, C)");
    const bool batch = a.ndim() == batch_ndim;
    const py::ssize_t rows_axis = batch ? 1 : 0;
    const bool has_channels = a.ndim() > 2;
    const py::ssize_t channels = has_channels ? a.shape(a.ndim() - 1) : 1;
    if (channels < 1 || channels > max_channels)
        fail_value(fn, "shape " + shape_text(a) + " has " + std::to_string(channels) +
                           " channels, not 1 to 4");
    for (py::ssize_t d = rows_axis; d < rows_axis + 2; ++d)
        if (a.shape(d) > max_dimension)
            fail_value(fn, "shape " + shape_text(a) + ": height and width must be at most " +
                               std::to_string(max_dimension));
    // Read-only arrays are read through the same pointer; nothing writes there.
    char *first = static_cast<char *>(const_cast<void *>(a.data()));
    samples s{a,
              first,
              batch ? a.shape(0) : 1,
              a.shape(rows_axis),
              a.shape(rows_axis + 1),
              channels,
              a.itemsize(),
              batch ? a.strides(0) : 0,
              a.strides(rows_axis),
              a.strides(rows_axis + 1),
              has_channels ? a.strides(a.ndim() - 1) : a.itemsize(),
              false};
    if (s.channels > 1 && s.channel_stride == -s.itemsize) {
        s.first -= (s.channels - 1) * s.itemsize;
        s.channel_stride = s.itemsize;
        s.reversed = true;
    }
    return s;
}

bool is_empty(const samples &s) { return s.count == 0 || s.height == 0 || s.width == 0; }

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
    dim dims[4] = {{s.count, s.image_stride}, {s.height, s.row_stride}, {s.width, s.pixel_stride},
                   {s.channels, s.channel_stride}};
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
    return a.first == b.first && (a.count == 1 || a.image_stride == b.image_stride) &&
           (a.height == 1 || a.row_stride == b.row_stride) &&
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
    const py::ssize_t dims[4][2] = {{s.count, s.image_stride}, {s.height, s.row_stride}, {s.width, s.pixel_stride},
                                    {s.channels, s.channel_stride}};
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

// Image `index` of the samples, in the layout their memory holds.
hsvscale_image whole_image(const samples &s, const image_kind &kind, py::ssize_t index) {
    hsvscale_image image;
    hsvscale_image_init(&image);
    image.pixels = s.first + index * s.image_stride;
    image.width = static_cast<uint32_t>(s.width);
    image.height = static_cast<uint32_t>(s.height);
    image.stride = s.height == 1 ? 0 : s.row_stride;
    image.layout = kind.memory_layout;
    image.bits = kind.bits;
    image.maxval = kind.maxval;
    image.byte_order = kind.byte_order;
    return image;
}

// A thread's plans come from a set of the library's, made on the thread's
// first call and freed when it ends: the library finds the plan for a kind
// of image and settings (or gives a kept one a new range), so tiles, chunks
// and frames, alternating kinds too, pay for the tables once. A set belongs
// to one thread, as the library asks; the results are the same either way.
struct thread_plans {
    hsvscale_plans *set = nullptr;
    thread_plans() = default;
    thread_plans(const thread_plans &) = delete;
    thread_plans &operator=(const thread_plans &) = delete;
    ~thread_plans() { hsvscale_plans_free(set); }
};

thread_local thread_plans this_thread;

// The thread's plan for the kind and settings, valid until its next call.
int plan_for(const image_kind &kind, const hsvscale_settings &settings, hsvscale_plan **plan) {
    if (this_thread.set == nullptr) {
        const int made = hsvscale_plans_new(0, &this_thread.set);
        if (made != HSVSCALE_OK)
            return made;
    }
    return hsvscale_plans_get(this_thread.set, kind.bits, kind.maxval, &settings, plan);
}

// Reverses the channels of each pixel of a packed row in place, swapping
// samples pairwise (through a whole pixel's copy the compiler stalls on the
// stores). Samples need no alignment.
template <typename Sample> Sample load(const char *at) {
    Sample sample;
    std::memcpy(&sample, at, sizeof sample);
    return sample;
}

template <typename Sample> void store(char *at, Sample sample) { std::memcpy(at, &sample, sizeof sample); }

template <typename Sample, int channels> void reverse_row(char *row, py::ssize_t width) {
    constexpr py::ssize_t size = sizeof(Sample);
    for (py::ssize_t x = 0; x < width; ++x) {
        char *pixel = row + x * size * channels;
        for (py::ssize_t lo = 0, hi = channels - 1; lo < hi; ++lo, --hi) {
            const Sample low = load<Sample>(pixel + lo * size), high = load<Sample>(pixel + hi * size);
            store(pixel + lo * size, high);
            store(pixel + hi * size, low);
        }
    }
}

template <typename Sample> void reverse_row_of(char *row, py::ssize_t width, py::ssize_t channels) {
    switch (channels) {
    case 2: reverse_row<Sample, 2>(row, width); break;
    case 3: reverse_row<Sample, 3>(row, width); break;
    case 4: reverse_row<Sample, 4>(row, width); break;
    default: break; // one channel reads the same either way
    }
}

// Reverses the channels of every pixel of packed rows in place: the library
// wrote them in the input's channel order into an out that holds the other.
void reverse_channels(const samples &s) {
    for (py::ssize_t i = 0; i < s.count; ++i) {
        for (py::ssize_t y = 0; y < s.height; ++y) {
            char *row = s.first + i * s.image_stride + y * s.row_stride;
            if (s.itemsize == 1)
                reverse_row_of<uint8_t>(row, s.width, s.channels);
            else
                reverse_row_of<uint16_t>(row, s.width, s.channels);
        }
    }
}

// Without the GIL: touches only the samples' memory and this thread's plans.
// Each image of a batch is adjusted on its own (normalize=True stretching it
// over its own range), as the program adjusts each image of a stream.
int run_adjust(const samples &in, const samples &out, const image_kind &kind, const hsvscale_settings &settings,
               hsvscale_report *report, py::ssize_t *failed_image) {
    hsvscale_plan *plan = nullptr;
    const int planned = plan_for(kind, settings, &plan);
    if (planned != HSVSCALE_OK)
        return planned;
    for (py::ssize_t i = 0; i < in.count; ++i) {
        const hsvscale_image input = whole_image(in, kind, i), output = whole_image(out, kind, i);
        const int status = hsvscale_plan_adjust(plan, &input, &output, report);
        if (status != HSVSCALE_OK) {
            *failed_image = i;
            return status;
        }
    }
    if (in.reversed != out.reversed)
        reverse_channels(out);
    return HSVSCALE_OK;
}

// A colour or grey sample above maxval, where it lies: image is -1 but in a batch.
struct refused_sample {
    py::ssize_t image, row, column, channel;
    uint32_t sample;
};

// hsvscale.SampleError: a ValueError that also says where, in attributes
// (image, row, column, channel, sample, maxval), so that a caller adjusting
// a part of a larger image (hsvscale.dask) can name the place in the whole.
// The attributes live in the instance's dict, which pickling carries along.
py::handle sample_error_type;

[[noreturn]] void fail_sample(const char *fn, const refused_sample &r, uint32_t maxval) {
    const std::string of_image = r.image < 0 ? "" : " of image " + std::to_string(r.image);
    const std::string what = "sample " + std::to_string(r.sample) + " at row " + std::to_string(r.row) +
                             ", column " + std::to_string(r.column) + ", channel " + std::to_string(r.channel) +
                             of_image + " is above maxval " + std::to_string(maxval);
    py::object error = sample_error_type(std::string("hsvscale.") + fn + ": " + what);
    error.attr("image") = r.image < 0 ? py::object(py::none()) : py::object(py::int_(r.image));
    error.attr("row") = r.row;
    error.attr("column") = r.column;
    error.attr("channel") = r.channel;
    error.attr("sample") = r.sample;
    error.attr("maxval") = maxval;
    PyErr_SetObject(sample_error_type.ptr(), error.ptr());
    throw py::error_already_set();
}

// The library reports a sample's place in the pixel as memory holds it.
void check_status(const char *fn, int status, const hsvscale_report &report, const samples &in,
                  const image_kind &kind, py::ssize_t image) {
    switch (status) {
    case HSVSCALE_OK: return;
    case HSVSCALE_ESAMPLE: {
        const py::ssize_t place = report.channel;
        const py::ssize_t channel = in.reversed ? in.channels - 1 - place : place;
        fail_sample(fn, refused_sample{in.array.ndim() == batch_ndim ? image : -1, report.row, report.column,
                                       channel, report.sample},
                    kind.maxval);
    }
    case HSVSCALE_ENOMEM: throw std::bad_alloc();
    default: fail_value(fn, hsvscale_strerror(status));
    }
}

// A value from the environment as os.environ gives it, in Python's quotes
// (a control character shows as an escape).
std::string environment_text(const char *value) {
    const py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(value));
    if (!text)
        throw py::error_already_set();
    return text_of(py::repr(text));
}

// A vector path named by HSVSCALE_SIMD that this build or processor lacks is
// refused by every call, before anything is read, as the program refuses it.
void check_path(const char *fn) {
    const char *name = std::getenv("HSVSCALE_SIMD");
    const int status = hsvscale_path_check(name);
    if (status == HSVSCALE_OK || name == nullptr)
        return;
    constexpr size_t most_paths = 16;
    const char *names[most_paths];
    const size_t count = std::min(hsvscale_path_names(names, most_paths), most_paths);
    std::string available;
    for (size_t i = 0; i < count; ++i)
        available += (i ? ", " : "") + std::string(names[i]);
    fail_value(fn, "HSVSCALE_SIMD=" + environment_text(name) + ": " +
                       (status == HSVSCALE_EUNAVAILABLE ? "not available on this processor" : "no such path") +
                       " (available: " + available + ")");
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
        fail_type(fn, what + " must be an integer, not " + shown(obj));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) {
        // numpy's own words (an array of several elements, say) would come
        // without the function's name.
        PyErr_Clear();
        fail_type(fn, what + " must be an integer, not " + shown(obj));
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

// The layout whose pixels hold the same samples in the other order (BGR for
// RGB, ABGR for RGBA), as a channel-reversed view's memory holds them; false
// where there is none (LA's).
bool reversed_layout(uint32_t layout, uint32_t *found) {
    const uint32_t channels = hsvscale_layout_channels(layout);
    for (uint32_t other = 0; hsvscale_layout_name(other) != nullptr; ++other) {
        if (hsvscale_layout_channels(other) != channels)
            continue;
        bool mirrored = true;
        for (uint32_t sample = HSVSCALE_SAMPLE_RED; sample <= HSVSCALE_SAMPLE_GREY; ++sample) {
            const int here = hsvscale_layout_place(layout, sample), there = hsvscale_layout_place(other, sample);
            mirrored = mirrored && (here < 0 ? there < 0 : there == static_cast<int>(channels) - 1 - here);
        }
        if (mirrored) {
            *found = other;
            return true;
        }
    }
    return false;
}

std::string channels_text(py::ssize_t n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); }

// `shape` names the shape for a refusal: "the array's shape (4, 5, 3)".
uint32_t layout_of(const char *fn, const py::handle &obj, py::ssize_t channels, const std::string &shape) {
    if (obj.is_none())
        return default_layout[channels];
    if (!py::isinstance<py::str>(obj))
        fail_type(fn, "layout must be a string, not " + shown(obj));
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
    const py::ssize_t wanted = hsvscale_layout_channels(layout);
    if (wanted != channels)
        fail_value(fn, "layout " + name + " has " + channels_text(wanted) + ", but " + shape + " has " +
                           std::to_string(channels));
    return layout;
}

image_kind kind_of(const char *fn, const py::dtype &dtype, py::ssize_t channels, bool reversed,
                   const std::string &shape, const py::handle &layout, const py::handle &maxval_obj) {
    const uint32_t bits = static_cast<uint32_t>(dtype.itemsize() * 8);
    const long long full = (1LL << bits) - 1;
    long long maxval = full;
    if (!maxval_obj.is_none()) {
        const integer_arg given = integer_of(fn, "maxval", maxval_obj);
        if (given.value < 1 || given.value > full)
            fail_value(fn, "maxval " + given.text + " is outside 1.." + std::to_string(full) + " for " +
                               text_of(dtype));
        maxval = given.value;
    }
    image_kind kind{layout_of(fn, layout, channels, shape), 0, true, bits, static_cast<uint32_t>(maxval),
                    byte_order_of(dtype)};
    kind.memory_layout = kind.layout;
    if (reversed)
        kind.memory_layout_known = reversed_layout(kind.layout, &kind.memory_layout);
    return kind;
}

std::string shape_of_array(const samples &s) { return "the array's shape " + shape_text(s.array); }

image_kind kind_of(const char *fn, const samples &s, const py::handle &layout, const py::handle &maxval) {
    return kind_of(fn, s.array.dtype(), s.channels, s.reversed, shape_of_array(s), layout, maxval);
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

// A switch: True or False (numpy's too), not 0 and 1.
bool switch_of(const char *fn, const char *what, const py::handle &obj) {
    if (!is_bool(obj))
        fail_type(fn, std::string(what) + " must be True or False, not " + shown(obj));
    return PyObject_IsTrue(obj.ptr()) == 1;
}

// The settings by the names the package's functions take them with
// (hsvscale/_settings.py lists them, with their defaults).
// Threads a call may share an image out among, as the library's setting: 0
// and 1 the calling thread alone.
size_t threads_of(const char *fn, const py::handle &given) {
    const integer_arg n = integer_of(fn, "threads", given);
    if (n.value < 0 || n.value > static_cast<long long>(HSVSCALE_THREADS_MOST))
        fail_value(fn, "threads must be 0 to " + std::to_string(HSVSCALE_THREADS_MOST) + ", not " + n.text);
    return static_cast<size_t>(n.value);
}

hsvscale_settings settings_of(const char *fn, const py::dict &given) {
    hsvscale_settings settings;
    hsvscale_settings_init(&settings);
    settings.saturation = percent_change_of(fn, "saturation", given["saturation"]);
    settings.value = percent_change_of(fn, "value", given["value"]);
    settings.hue = rotation_of(fn, given["hue"]);
    settings.fine = switch_of(fn, "fine", given["fine"]) ? 1 : 0;
    settings.threads = threads_of(fn, given["threads"]);
    const py::object normalize = given["normalize"];
    if (is_bool(normalize)) {
        if (py::cast<bool>(py::bool_(normalize)))
            settings.normalize = HSVSCALE_NORMALIZE_IMAGE;
        return settings;
    }
    // A pair is a tuple, a list or a one-dimensional array: bytes, ranges
    // and other sequences would pass for one by accident.
    const bool pair_like = py::isinstance<py::tuple>(normalize) || py::isinstance<py::list>(normalize) ||
                           (is_ndarray(normalize) && py::reinterpret_borrow<py::array>(normalize).ndim() == 1);
    if (!pair_like)
        fail_type(fn, "normalize must be False, True or a (min, max) pair, not " + shown(normalize));
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(normalize);
    if (pair.size() != 2)
        fail_value(fn, "normalize's range must be a (min, max) pair, not " + std::to_string(pair.size()) + " items");
    const integer_arg lo = integer_of(fn, "normalize's min", pair[0]);
    const integer_arg hi = integer_of(fn, "normalize's max", pair[1]);
    const int64_t full = settings.fine != 0 ? millionths_full : thousandths_full;
    if (lo.value < 0 || hi.value > full || lo.value > hi.value)
        fail_value(fn, "normalize's range (" + lo.text + ", " + hi.text + ") must have 0 <= min <= max <= " +
                           std::to_string(full) + (settings.fine != 0 ? " (millionths)" : " (thousandths)"));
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

// The library takes the samples as they lie, channels reversed too where a
// layout reads them backwards.
bool takes_as_they_lie(const samples &s, const image_kind &kind) {
    return as_they_lie(s) && kind.memory_layout_known;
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
    if (is_empty(s))
        return o;
    if (!samples_apart(s))
        fail_value(fn, "out's pixels share memory with each other, so cannot each hold a result");
    if (as_they_lie(s))
        return o;
    *copy_back = true;
    return fresh_like(in);
}

py::object adjust(const char *fn, const py::object &a, const py::dict &given, const py::object &layout,
                  const py::object &maxval, const py::object &out) {
    check_path(fn);
    samples in = input_of(fn, a);
    image_kind kind = kind_of(fn, in, layout, maxval);
    const hsvscale_settings settings = settings_of(fn, given);
    bool copy_back = false;
    const samples dst = samples_of(fn, output_of(fn, out, in, &copy_back));
    if (is_empty(in))
        return out.is_none() ? py::object(dst.array) : out;
    // Input the library cannot take as it lies is read from a packed copy;
    // so is input that partly overlaps the output, lest a result land on a
    // sample still to be read. Exactly the same pixels are adjusted in place.
    if (!takes_as_they_lie(in, kind) || (!same_pixels(in, dst) && may_overlap(in, dst))) {
        in = packed_copy(fn, in);
        kind.memory_layout = kind.layout;
    }

    hsvscale_report report;
    hsvscale_report_init(&report);
    py::ssize_t failed_image = 0;
    int status;
    {
        py::gil_scoped_release nogil;
        status = run_adjust(in, dst, kind, settings, &report, &failed_image);
    }
    check_status(fn, status, report, in, kind, failed_image);
    if (copy_back)
        py::module_::import("numpy").attr("copyto")(out, dst.array);
    return out.is_none() ? py::object(dst.array) : out;
}

// (min, max) of one image: a batch has a range for each image.
py::tuple value_range(const char *fn, const py::object &a, const py::object &layout, const py::object &maxval,
                      const py::object &fine) {
    check_path(fn);
    hsvscale_settings unit;
    hsvscale_settings_init(&unit);
    unit.fine = switch_of(fn, "fine", fine) ? 1 : 0;
    samples in = input_of(fn, a);
    image_kind kind = kind_of(fn, in, layout, maxval);
    if (in.array.ndim() == batch_ndim)
        fail_value(fn, "shape " + shape_text(in.array) + " is a batch, whose images each have a range: "
                           "[hsvscale.value_range(image) for image in a] gives them");
    if (is_empty(in))
        fail_value(fn, "shape " + shape_text(in.array) + " has no pixels, so no value range");
    if (!takes_as_they_lie(in, kind)) {
        in = packed_copy(fn, in);
        kind.memory_layout = kind.layout;
    }
    hsvscale_range range{};
    hsvscale_report report;
    hsvscale_report_init(&report);
    int status;
    {
        py::gil_scoped_release nogil;
        const hsvscale_image image = whole_image(in, kind, 0);
        status = hsvscale_value_range_for(&image, &unit, &range, &report);
    }
    check_status(fn, status, report, in, kind, 0);
    return py::make_tuple(range.min, range.max);
}

// What adjust would refuse of a call on an array of `probe`'s dtype and
// channels, for a caller (hsvscale.dask) that checks arguments before any
// samples exist: `shape` names the caller's array in messages.
void check(const char *fn, const std::string &whose, const std::string &shape, const py::array &probe,
           const py::dict &given, const py::object &layout, const py::object &maxval) {
    check_path(fn);
    check_dtype(fn, whose.c_str(), probe.dtype());
    const samples s = samples_of(fn, probe);
    kind_of(fn, probe.dtype(), s.channels, false, whose + "'s shape " + shape, layout, maxval);
    settings_of(fn, given);
}

// The library's settings by name, in its order, as it describes them: what
// the package's table (hsvscale/_settings.py) is tested against, so that a
// setting the library gains is not missed here.
py::list library_settings() {
    hsvscale_settings defaults;
    hsvscale_settings_init(&defaults);
    std::string text(hsvscale_settings_describe(&defaults, nullptr, 0) + 1, '\0');
    text.resize(hsvscale_settings_describe(&defaults, &text[0], text.size()));
    py::list names;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(", ", at), text.size());
        names.append(text.substr(at, text.find(' ', at) - at));
        at = end + 2;
    }
    return names;
}

} // namespace

PYBIND11_MODULE(_hsvscale, m) {
    m.doc() = "The C library's calls over numpy arrays, for the hsvscale package, whose functions check "
              "their arguments as Python does and pass them on here.";
    m.attr("__version__") = hsvscale_version();
    sample_error_type = PyErr_NewExceptionWithDoc(
        "hsvscale._hsvscale.SampleError",
        "A colour or grey sample above maxval: a ValueError whose attributes row, column, channel, sample\n"
        "and maxval say which (row and column in the array given, from 0), and image which image of a\n"
        "batch (None for one image).",
        PyExc_ValueError, nullptr);
    if (!sample_error_type)
        throw py::error_already_set();
    m.attr("SampleError") = sample_error_type;
    // Every argument is given: the package's functions have the defaults.
    m.def("adjust", &adjust, py::arg("fn"), py::arg("a"), py::arg("settings"), py::arg("layout"), py::arg("maxval"),
          py::arg("out"));
    m.def("value_range", &value_range, py::arg("fn"), py::arg("a"), py::arg("layout"), py::arg("maxval"),
          py::arg("fine"));
    m.def("library_settings", &library_settings);
    m.def("check", &check, py::arg("fn"), py::arg("whose"), py::arg("shape"), py::arg("probe"), py::arg("settings"),
          py::arg("layout"), py::arg("maxval"));
}
