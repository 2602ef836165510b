// The portable image formats' headers, plain rasters and streams; with
// raster.cpp, every rule of the formats that the library reads and writes.
// Where each rule lives: the magic numbers and the PPM family's header just
// below, the PAM header in its section further down, the plain rasters (P1,
// P2, P3) in theirs, what may come before, between and after images at
// ppm_nextimage; the raw rasters (sample width and byte order, tuples, PBM
// bit packing) in raster.h and raster.cpp, which the readers and writers here
// call for every raw row.
//
// Header: a magic number "P1".."P6", then width, height and (except for a PBM)
// maxval as decimal numbers, separated by whitespace and comments ('#' to the
// end of the line, ended by a newline or a carriage return). Exactly one
// whitespace byte follows the last header field of a raw format (the raster
// starts right after it); in a plain format a comment may follow it as well.
// A header field is ended by such a byte, never by the end of the input: a
// number cut off there may be the start of a longer one.
//
// A stream may hold several images one after another, each with its own
// header. Whitespace and comments may come before the first, between any two
// and after the last, and are skipped there alike.
//
// A PAM ("P7") has a header of keyword lines instead: see its section below.
#include "imagelib/ppm.h"

#include "imagelib/raster.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hsvscale::imagelib {

namespace {

constexpr int format_code(char kind) {
    return ('P' << 8) | kind;
}
constexpr int plain_pbm = format_code('1');
constexpr int plain_pgm = format_code('2');
constexpr int plain_ppm = format_code('3');
constexpr int raw_pbm = format_code('4');
constexpr int raw_pgm = format_code('5');
constexpr int raw_ppm = format_code('6');

// Rows of colour pixels are read and written through a raw buffer of this
// many bytes, in pieces of whole pixels.
constexpr size_t io_chunk = 65536;
// Header numbers keep at most this many digits for messages.
constexpr size_t max_shown_digits = 20;
// Plain output lines stay within the format's 70 characters.
constexpr int plain_line_length = 70;

// Position for messages: the image (counted by ppm_nextimage), its height (set
// by the header read) and the rows read so far.
int image_number = 1;
int rows_in_image = 0;
int rows_read = 0;

// " <joint> image N" for every image but the first, so that a one-image input
// keeps its plain messages: "in row 3 of 40 of image 2", "... in image 2".
struct image_suffix {
    char text[32];
};

image_suffix image_of(const char *joint) {
    image_suffix suffix{};
    if (image_number > 1)
        std::snprintf(suffix.text, sizeof suffix.text, " %s image %d", joint, image_number);
    return suffix;
}

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// A byte of the input as a message shows it: itself when printable, else in hex,
// so that a message stays one line of text.
struct shown_byte {
    char text[8];
};

shown_byte show(int c) {
    shown_byte shown{};
    if (c >= 0x20 && c < 0x7f)
        std::snprintf(shown.text, sizeof shown.text, "'%c'", c);
    else
        std::snprintf(shown.text, sizeof shown.text, "0x%02x", static_cast<unsigned>(c) & 0xffu);
    return shown;
}

// Ends the run for a read that came up short, telling end of input from an error.
[[noreturn]] void input_ended(FILE *file, const char *where) {
    if (std::ferror(file))
        pm_error("read error %s: %s", where, std::strerror(errno));
    pm_error("premature end of input %s", where);
}

[[noreturn]] void row_input_ended(FILE *file, int row) {
    char where[96];
    std::snprintf(where, sizeof where, "in row %d of %d%s", row, rows_in_image, image_of("of").text);
    input_ended(file, where);
}

// First byte after any whitespace and comments from c on; EOF at the end of
// input.
int skip_separators_from(FILE *file, int c) {
    for (;;) {
        if (c == '#') {
            do
                c = pm_getc(file);
            while (c != '\n' && c != '\r' && c != EOF);
        } else if (!is_space(c)) {
            return c;
        }
        c = pm_getc(file);
    }
}

int skip_separators(FILE *file) {
    return skip_separators_from(file, pm_getc(file));
}

// The decimal digits of a number as a message shows them: at most
// max_shown_digits, then "...".
struct shown_number {
    char text[max_shown_digits + 4];
};

// A decimal number read from its first digit c on: its value, saturated just
// past `limit` (it only has to be known to be too large), its digits as shown,
// and the byte after them (EOF at the end of input or on a read error).
struct decimal {
    uint64_t value;
    shown_number shown;
    int next;
};

decimal read_digits(FILE *file, int c, uint64_t limit) {
    decimal number{};
    for (size_t digits = 0; is_digit(c); c = pm_getc(file), ++digits) {
        if (digits < max_shown_digits)
            number.shown.text[digits] = static_cast<char>(c);
        else
            std::strcpy(number.shown.text + max_shown_digits, "...");
        number.value = std::min<uint64_t>(number.value * 10 + static_cast<uint64_t>(c - '0'), limit + 1);
    }
    number.next = c;
    return number;
}

// How the input ended before or inside the header field named: the end of
// input or a read error, reported. Neither ends a number, since the digits
// read may be only its start.
typedef void (*field_ending)(FILE *file, const char *field, bool inside);

[[noreturn]] void header_field_ended(FILE *file, const char *field, bool inside) {
    char where[96];
    std::snprintf(where, sizeof where, "in the header%s, %s the %s", image_of("of").text, inside ? "in" : "before",
                  field);
    input_ended(file, where);
}

// The number of a header field from its first byte c on: digits within
// 1..limit. Gives it with its digits as shown and the byte after it.
decimal header_field(FILE *file, int c, const char *field, uint32_t limit, field_ending ended) {
    if (c == EOF)
        ended(file, field, false);
    if (!is_digit(c))
        pm_error("bad %s in the header%s: not a number", field, image_of("of").text);
    const decimal number = read_digits(file, c, limit);
    if (number.next == EOF) // a read error or the end of input: either may have cut the number short
        ended(file, field, true);
    if (number.value < 1 || number.value > limit)
        pm_error("%s %s is out of range (1 to %u)%s", field, number.shown.text, limit, image_of("in").text);
    return number;
}

// A header number within 1..limit. `raster_next` marks the last field before a
// raw raster, which exactly one whitespace byte must follow; other fields may
// also be followed by a comment.
uint32_t read_header_number(FILE *file, const char *field, uint32_t limit, bool raster_next) {
    const decimal number = header_field(file, skip_separators(file), field, limit, header_field_ended);
    const int c = number.next;
    if (c == '#' && !raster_next)
        pm_ungetc(c, file);
    else if (!is_space(c))
        pm_error("bad %s in the header%s: '%s' followed by %s", field, image_of("of").text, number.shown.text,
                 show(c).text);
    return static_cast<uint32_t>(number.value);
}

// Bytes that begin no image: the first image's, or junk after the last good
// one. Image files of other formats, given by mistake, are named, with a hint.
[[noreturn]] void not_an_image(int first, int second) {
    const char *kind = first == 0x89 && second == 'P' ? "PNG" : first == 0xff && second == 0xd8 ? "JPEG"
                     : first == 'G' && second == 'I' ? "GIF" : nullptr;
    char hint[160] = "";
    if (kind != nullptr)
        std::snprintf(hint, sizeof hint, " (this looks like a %s file: convert it to PPM, or to PAM to keep transparency, first; man hsvscale shows how)", kind);
    if (image_number > 1)
        pm_error("junk after image %d: not a PPM, PGM, PBM or PAM image (bad magic number)%s", image_number - 1, hint);
    pm_error("not a PPM, PGM, PBM or PAM image: bad magic number%s", hint);
}

void check_write(bool ok) {
    if (!ok)
        pm_error("write error: %s", std::strerror(errno));
}

void check_image_size(int cols, pixval maxval) {
    if (cols < 1 || cols > ppm_max_dimension)
        pm_error("row width %d is out of range (1 to %d)", cols, ppm_max_dimension);
    if (maxval < 1 || maxval > ppm_max_maxval)
        pm_error("maxval %u is out of range (1 to %u)", maxval, ppm_max_maxval);
}

// ---- PAM ----
//
// Header: the magic number "P7" and whitespace, then lines of a keyword and its
// value, in any order: WIDTH, HEIGHT, DEPTH (samples a pixel) and MAXVAL, each
// exactly once, a decimal number with the limits of the other formats, and
// TUPLTYPE, optional, whose value is the rest of its line; several TUPLTYPE
// lines join their values with a space. Blank lines, whitespace before a
// keyword and after a value, and comment lines (first non-blank byte '#') may
// come anywhere; a comment does not follow a value on its line. The header ends
// with the line ENDHDR, and the raster starts right after its newline: tuples
// of DEPTH samples, laid out as raster.h says. There is no plain variant.
//
// Only tuple types whose samples are known are taken: RGB (3), RGB_ALPHA (4),
// GRAYSCALE (1), GRAYSCALE_ALPHA (2), BLACKANDWHITE (1) and
// BLACKANDWHITE_ALPHA (2). A BLACKANDWHITE image is grey, 0 black and maxval
// white (unlike a PBM): usually of maxval 1, but some writers give it a larger
// maxval (255, with samples 0 and 255), and it is read as grey of that maxval,
// its samples checked against it like any other. Alpha is the last sample of a
// tuple. Other samples (CMYK, say)
// would be ruined if adjusted as colour, so they are refused. Without TUPLTYPE,
// depth 3 is RGB and depth 1 grey; any other depth needs one.

struct pam_tuple_type {
    const char *name;
    int depth;
    bool alpha; // the tuple's last sample
};

const pam_tuple_type pam_tuple_types[] = {
    {"RGB", 3, false},           {"RGB_ALPHA", 4, true},
    {"GRAYSCALE", 1, false},     {"GRAYSCALE_ALPHA", 2, true},
    {"BLACKANDWHITE", 1, false}, {"BLACKANDWHITE_ALPHA", 2, true},
};
constexpr int pam_tuple_type_count = static_cast<int>(sizeof pam_tuple_types / sizeof pam_tuple_types[0]);
constexpr const char *pam_known_tuple_types =
    "RGB, RGB_ALPHA, GRAYSCALE, GRAYSCALE_ALPHA, BLACKANDWHITE, BLACKANDWHITE_ALPHA";

// A PAM's format code: the magic number's, with the tuple type's place in
// pam_tuple_types (plus one) above it, so that every tuple type has its own.
constexpr int pam_format(int tuple_type) {
    return (tuple_type + 1) << 16 | format_code('7');
}

const pam_tuple_type *pam_type_of(int format) {
    const int index = (format >> 16) - 1;
    if ((format & 0xffff) != format_code('7') || index < 0 || index >= pam_tuple_type_count)
        return nullptr;
    return &pam_tuple_types[index];
}

// Keywords and tuple types keep at most this many bytes for messages; no
// keyword or known tuple type is longer.
constexpr size_t pam_max_shown = 32;
// DEPTH is only ever compared with a tuple type's, so any bound works; this
// one lets an unknown tuple type of many samples be named as such.
constexpr uint32_t pam_max_depth = 65535;

// Bytes kept for a message: printable ones as they are, others as '?', so that
// the message stays one line of text; "..." marks what was cut off.
struct pam_text {
    char text[pam_max_shown + 4];
    size_t length;
    bool cut;
};

void pam_text_add(pam_text &t, int c) {
    if (t.length < pam_max_shown)
        t.text[t.length++] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    else
        t.cut = true;
    std::strcpy(t.text + t.length, t.cut ? "..." : "");
}

bool pam_text_is(const pam_text &t, const char *word) {
    return !t.cut && std::strcmp(t.text, word) == 0;
}

// Whitespace inside a header line.
bool is_blank(int c) {
    return is_space(c) && c != '\n';
}

[[noreturn]] void pam_header_ended(FILE *file) {
    char where[96];
    std::snprintf(where, sizeof where, "in the header%s, before ENDHDR", image_of("of").text);
    input_ended(file, where);
}

// A PAM's header ends only with ENDHDR, whichever field it ends in.
[[noreturn]] void pam_field_ended(FILE *file, const char *, bool) {
    pam_header_ended(file);
}

// From c on: blanks, then the line's end. A byte before it is a fault of the
// field named.
void pam_line_end(FILE *file, int c, const char *field, const char *shown) {
    while (is_blank(c))
        c = pm_getc(file);
    if (c == EOF)
        pam_header_ended(file);
    if (c != '\n')
        pm_error("bad %s in the header%s: '%s' followed by %s", field, image_of("of").text, shown, show(c).text);
}

// The number of a WIDTH, HEIGHT, DEPTH or MAXVAL line, within 1..limit; c is
// the byte after the keyword.
uint32_t pam_number(FILE *file, int c, const char *field, uint32_t limit) {
    while (is_blank(c))
        c = pm_getc(file);
    const decimal number = header_field(file, c, field, limit, pam_field_ended);
    pam_line_end(file, number.next, field, number.shown.text);
    return static_cast<uint32_t>(number.value);
}

// The value of a TUPLTYPE line (c is the byte after the keyword): the rest of
// the line without the blanks around it.
pam_text pam_tuple_line(FILE *file, int c) {
    pam_text value{};
    while (is_blank(c))
        c = pm_getc(file);
    size_t blanks = 0; // inner blanks, added once a byte that is not blank follows them
    for (; c != '\n'; c = pm_getc(file)) {
        if (c == EOF)
            pam_header_ended(file);
        if (is_blank(c)) {
            ++blanks;
            continue;
        }
        for (; blanks > 0 && !value.cut; --blanks)
            pam_text_add(value, ' ');
        pam_text_add(value, c);
    }
    return value;
}

// Joins a TUPLTYPE line's value to those of earlier lines; an empty one adds nothing.
void pam_tuple_join(pam_text &tuple, bool &given, const pam_text &value) {
    if (value.length == 0 && !value.cut)
        return;
    if (given)
        pam_text_add(tuple, ' ');
    for (size_t i = 0; i < value.length; ++i)
        pam_text_add(tuple, value.text[i]);
    if (value.cut) {
        tuple.cut = true;
        std::strcpy(tuple.text + tuple.length, "...");
    }
    given = true;
}

struct pam_header {
    int cols, rows;
    pixval maxval;
    int format;
};

pam_header read_pam_header(FILE *file) {
    enum { width, height, depth, maxval, field_count };
    const char *const names[field_count] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    const uint32_t limits[field_count] = {static_cast<uint32_t>(ppm_max_dimension),
                                          static_cast<uint32_t>(ppm_max_dimension), pam_max_depth, ppm_max_maxval};
    uint32_t values[field_count] = {0, 0, 0, 0};
    pam_text tuple{};
    bool tuple_given = false;

    for (;;) {
        int c = pm_getc(file);
        while (is_space(c))
            c = pm_getc(file);
        if (c == EOF)
            pam_header_ended(file);
        if (c == '#') {
            while (c != '\n') {
                c = pm_getc(file);
                if (c == EOF)
                    pam_header_ended(file);
            }
            continue;
        }
        pam_text keyword{};
        for (; c != EOF && !is_space(c); c = pm_getc(file))
            pam_text_add(keyword, c);
        if (c == EOF && std::ferror(file)) // the keyword may be only the start of one
            pam_header_ended(file);

        if (pam_text_is(keyword, "ENDHDR")) {
            // The raster's first byte may look like whitespace: nothing after the newline is read.
            while (is_blank(c))
                c = pm_getc(file);
            if (c != '\n' && c != EOF)
                pm_error("bad ENDHDR line in the header%s: ENDHDR followed by %s", image_of("of").text, show(c).text);
            break;
        }
        if (pam_text_is(keyword, "TUPLTYPE")) {
            pam_tuple_join(tuple, tuple_given, pam_tuple_line(file, c));
            continue;
        }
        int field = 0;
        while (field < field_count && !pam_text_is(keyword, names[field]))
            ++field;
        if (field == field_count)
            pm_error("unknown keyword '%s' in the header%s", keyword.text, image_of("of").text);
        if (values[field] != 0)
            pm_error("%s given twice in the header%s", names[field], image_of("of").text);
        values[field] = pam_number(file, c, names[field], limits[field]);
    }

    for (int field = 0; field < field_count; ++field)
        if (values[field] == 0)
            pm_error("no %s in the header%s", names[field], image_of("of").text);

    int type = 0;
    if (tuple_given) {
        while (type < pam_tuple_type_count && !pam_text_is(tuple, pam_tuple_types[type].name))
            ++type;
        if (type == pam_tuple_type_count)
            pm_error("tuple type '%s' is not supported%s (only %s)", tuple.text, image_of("in").text,
                     pam_known_tuple_types);
        if (values[depth] != static_cast<uint32_t>(pam_tuple_types[type].depth))
            pm_error("DEPTH %u does not match tuple type %s (depth %d)%s", values[depth], pam_tuple_types[type].name,
                     pam_tuple_types[type].depth, image_of("in").text);
    } else if (values[depth] == 3 || values[depth] == 1) {
        type = values[depth] == 3 ? 0 : 2;
    } else {
        pm_error("DEPTH %u needs a TUPLTYPE%s (only depths 1 and 3 are taken without one)", values[depth],
                 image_of("in").text);
    }
    return pam_header{static_cast<int>(values[width]), static_cast<int>(values[height]), values[maxval],
                      pam_format(type)};
}

// ---- Plain rasters ----
//
// P1, P2 and P3 rasters are decimal samples, 0..maxval, separated by
// whitespace and comments; a P1's samples are the bits 0 (white) and 1
// (black), each one byte, needing nothing between them. Only the image's very
// last sample may be ended by the end of the input: any other cut off there
// may be the start of a longer number, so it is a premature end.

// One plain decimal sample of 0..maxval in the given column, the image's last
// when `last`.
pixval read_plain_sample(FILE *file, pixval maxval, int row_no, size_t column, bool last) {
    const int c = skip_separators(file);
    if (c == EOF)
        row_input_ended(file, row_no);
    if (!is_digit(c))
        pm_error("bad sample in row %d of %d%s: %s is not a digit", row_no, rows_in_image, image_of("of").text,
                 show(c).text);
    const decimal number = read_digits(file, c, maxval);
    // A read error never ends a sample; the end of input ends only the last.
    if (number.next == EOF && (std::ferror(file) || !last))
        row_input_ended(file, row_no);
    pm_ungetc(number.next, file);
    if (number.value > maxval)
        pm_error("sample %s above maxval %u in row %d of %d%s (column %zu)", number.shown.text, maxval, row_no,
                 rows_in_image, image_of("of").text, column);
    return static_cast<pixval>(number.value);
}

// A P1 bit as a grey sample of maxval 1.
unsigned char read_plain_bit(FILE *file, int row_no) {
    const int c = skip_separators(file);
    if (c == EOF)
        row_input_ended(file, row_no);
    if (c != '0' && c != '1')
        pm_error("bad bit in row %d of %d%s: %s is neither 0 nor 1", row_no, rows_in_image, image_of("of").text,
                 show(c).text);
    return c == '0' ? 1 : 0;
}

// Written plain rows (P3) keep their lines within plain_line_length.
void write_plain_row(FILE *file, const pixel *row, int cols) {
    int line = 0;
    for (int i = 0; i < cols; ++i) {
        for (const pixval s : {row[i].r, row[i].g, row[i].b}) {
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%u", s);
            if (line > 0 && line + 1 + length > plain_line_length) {
                check_write(std::fputc('\n', file) != EOF);
                line = 0;
            } else if (line > 0) {
                check_write(std::fputc(' ', file) != EOF);
                ++line;
            }
            check_write(std::fputs(text, file) != EOF);
            line += length;
        }
    }
    check_write(std::fputc('\n', file) != EOF);
}

// ---- Rows ----
//
// Every row is read as raw samples laid out as raster.h says, whatever its
// format: a raw raster as it is, the others decoded into that form. Colour
// rows are decoded from it, and written rows encoded into it, by raster.cpp.

// Where a part of a row lies: for messages, and for a plain raster's last
// sample.
struct row_span {
    int row;      // counted from 1
    size_t first; // the column of its first pixel, counted from 0
    size_t count; // pixels
    size_t cols;  // the row's width
};

ppm_rawlayout layout_of(int format, pixval maxval) {
    const int bytes = raster_sample_bytes(maxval);
    switch (format) {
    case raw_ppm:
    case plain_ppm: return {3, bytes};
    case raw_pgm:
    case plain_pgm:
    case raw_pbm:
    case plain_pbm: return {1, bytes};
    default: break;
    }
    const pam_tuple_type *type = pam_type_of(format);
    if (type == nullptr)
        pm_error("unknown image format code %d", format);
    return {type->depth, bytes};
}

void read_plain_span(FILE *file, unsigned char *out, ppm_rawlayout layout, pixval maxval, bool bitmap,
                     const row_span &at) {
    const bool last_row = at.row == rows_in_image;
    for (size_t i = 0; i < at.count; ++i) {
        const size_t column = at.first + i + 1;
        for (int k = 0; k < layout.channels; ++k) {
            unsigned char *sample = out + (i * static_cast<size_t>(layout.channels) + static_cast<size_t>(k)) *
                                              static_cast<size_t>(layout.bytes);
            if (bitmap) {
                *sample = read_plain_bit(file, at.row);
            } else {
                const bool last = last_row && column == at.cols && k == layout.channels - 1;
                raster_store(sample, layout.bytes, read_plain_sample(file, maxval, at.row, column, last));
            }
        }
    }
}

// Ends the run at the first sample above maxval of a raw span read whole.
void check_raw_span(const unsigned char *out, ppm_rawlayout layout, pixval maxval, const row_span &at) {
    if (maxval == 255 || maxval == 65535) // no sample of the width can exceed them
        return;
    const size_t samples = at.count * static_cast<size_t>(layout.channels);
    const size_t bad = raster_first_above(out, samples, layout.bytes, maxval);
    if (bad < samples)
        pm_error("sample %u above maxval %u in row %d of %d%s (column %zu)",
                 raster_load(out + bad * static_cast<size_t>(layout.bytes), layout.bytes), maxval, at.row,
                 rows_in_image, image_of("of").text, at.first + bad / static_cast<size_t>(layout.channels) + 1);
}

// A raw raster's samples as they are, in one read, then checked.
void read_raw_span(FILE *file, unsigned char *out, ppm_rawlayout layout, pixval maxval, const row_span &at) {
    const size_t bytes = at.count * raster_pixel_bytes(layout);
    if (pm_read(out, 1, bytes, file) != bytes)
        row_input_ended(file, at.row);
    check_raw_span(out, layout, maxval, at);
}

void read_packed_span(FILE *file, unsigned char *out, const row_span &at) {
    const size_t bytes = raster_packed_bytes(at.count);
    if (pm_read(out, 1, bytes, file) != bytes)
        row_input_ended(file, at.row);
    raster_unpack_bits(out, at.count);
}

// Reads at.count pixels of a row into out as raw samples. A part of a bitmap
// row must begin at a multiple of 8 pixels (a byte of its packed raster).
void read_span(FILE *file, unsigned char *out, int format, pixval maxval, const row_span &at) {
    const ppm_rawlayout layout = layout_of(format, maxval);
    switch (format) {
    case plain_ppm:
    case plain_pgm: read_plain_span(file, out, layout, maxval, false, at); break;
    case plain_pbm: read_plain_span(file, out, layout, maxval, true, at); break;
    case raw_pbm: read_packed_span(file, out, at); break;
    default: read_raw_span(file, out, layout, maxval, at); break;
    }
}

// Every row read counts, whatever form it is read in.
int begin_row(int cols, pixval maxval) {
    check_image_size(cols, maxval);
    return ++rows_read;
}

// Pixels of the layout that fit in the buffer of io_chunk bytes; a multiple
// of 8, so that each part of a bitmap row begins at a byte.
size_t pixels_a_piece(ppm_rawlayout layout) {
    return io_chunk / raster_pixel_bytes(layout) / 8 * 8;
}

void read_colour_row(FILE *file, pixel *row, pixval *alpha, int cols, pixval maxval, int format) {
    const int row_no = begin_row(cols, maxval);
    const ppm_rawlayout layout = layout_of(format, maxval);
    const size_t width = static_cast<size_t>(cols), piece = pixels_a_piece(layout);
    unsigned char buffer[io_chunk];
    for (size_t done = 0; done < width;) {
        const size_t count = std::min(width - done, piece);
        read_span(file, buffer, format, maxval, row_span{row_no, done, count, width});
        raster_decode(buffer, layout, row + done, alpha != nullptr ? alpha + done : nullptr, count);
        done += count;
    }
    if (alpha != nullptr && layout.channels != 2 && layout.channels != 4)
        std::fill(alpha, alpha + cols, maxval);
}

void write_bytes(FILE *file, const unsigned char *bytes, size_t count) {
    check_write(std::fwrite(bytes, 1, count, file) == count);
}

// Colour pixels, with their alpha when it is not null, as a raw row of 3 or 4
// samples a pixel.
void write_colour_row(FILE *file, const pixel *row, const pixval *alpha, int cols, pixval maxval) {
    check_image_size(cols, maxval);
    const ppm_rawlayout layout{alpha != nullptr ? 4 : 3, raster_sample_bytes(maxval)};
    const size_t width = static_cast<size_t>(cols), piece = pixels_a_piece(layout);
    unsigned char buffer[io_chunk];
    for (size_t done = 0; done < width;) {
        const size_t count = std::min(width - done, piece);
        raster_encode(row + done, alpha != nullptr ? alpha + done : nullptr, layout.bytes, buffer, count);
        write_bytes(file, buffer, count * raster_pixel_bytes(layout));
        done += count;
    }
}

} // namespace

void ppm_init(int *argcP, char *argv[]) {
    pm_init(argcP, argv);
    image_number = 1;
}

// Whitespace and comments after an image are skipped, as before the first:
// a hand-written or signed plain file often ends in a comment, and a stream
// of files one after another may have them between its images.
bool ppm_nextimage(FILE *file) {
    const int c = skip_separators(file);
    if (c == EOF) {
        if (std::ferror(file))
            pm_error("read error after image %d: %s", image_number, std::strerror(errno));
        return false;
    }
    if (c != 'P')
        pm_error("junk after image %d: %s does not begin an image", image_number, show(c).text);
    pm_ungetc(c, file);
    ++image_number;
    return true;
}

void ppm_readppminit(FILE *file, int *colsP, int *rowsP, pixval *maxvalP, int *formatP) {
    // Before an image as between two: whitespace and comments are skipped, so
    // that every image of a stream is read alike (ppm_nextimage has skipped
    // them already for every image but the first).
    const int start = pm_getc(file);
    const int first = skip_separators_from(file, start);
    if (first == EOF) {
        if (std::ferror(file)) // a directory on standard input, say
            pm_error("read error before the header%s: %s", image_of("of").text, std::strerror(errno));
        pm_error("premature end of input before the header: %s",
                 start == EOF ? "the input is empty" : "the input holds only whitespace and comments");
    }
    const int second = pm_getc(file);
    if (second == EOF) {
        // One byte short of a magic number: a truncated image if it began like one.
        char where[96];
        std::snprintf(where, sizeof where, "in the header%s, in the magic number", image_of("of").text);
        if (first == 'P' || std::ferror(file))
            input_ended(file, where);
    }
    if (first == 'P' && second == '7') {
        const int after = pm_getc(file);
        if (after != EOF && !is_space(after))
            not_an_image(first, second);
        const pam_header pam = read_pam_header(file);
        *colsP = pam.cols;
        *rowsP = pam.rows;
        *maxvalP = pam.maxval;
        *formatP = pam.format;
        rows_in_image = pam.rows;
        rows_read = 0;
        return;
    }
    if (first != 'P' || second < '1' || second > '6')
        not_an_image(first, second);
    const int format = format_code(static_cast<char>(second));
    const bool bitmap = format == plain_pbm || format == raw_pbm;
    const bool raw = format == raw_pbm || format == raw_pgm || format == raw_ppm;
    const int after = pm_getc(file);
    if (after == EOF) {
        char where[96];
        std::snprintf(where, sizeof where, "in the header%s, before the width", image_of("of").text);
        input_ended(file, where);
    }
    if (after != '#' && !is_space(after))
        not_an_image(first, second);
    pm_ungetc(after, file);

    const auto limit = static_cast<uint32_t>(ppm_max_dimension);
    *colsP = static_cast<int>(read_header_number(file, "width", limit, false));
    *rowsP = static_cast<int>(read_header_number(file, "height", limit, bitmap && raw));
    *maxvalP = bitmap ? 1 : read_header_number(file, "maxval", ppm_max_maxval, raw);
    *formatP = format;
    rows_in_image = *rowsP;
    rows_read = 0;
}

void ppm_readppmrow(FILE *file, pixel *row, int cols, pixval maxval, int format) {
    read_colour_row(file, row, nullptr, cols, maxval, format);
}

ppm_rawlayout ppm_rawlayoutof(int format, pixval maxval) {
    return layout_of(format, maxval);
}

void ppm_readrawrow(FILE *file, unsigned char *row, int cols, pixval maxval, int format) {
    int done = 0;
    ppm_readrawrows(file, row, cols, 1, maxval, format, &done);
}

void ppm_readrawrows(FILE *file, unsigned char *rows, int cols, int count, pixval maxval, int format, int *done) {
    *done = 0;
    check_image_size(cols, maxval);
    const ppm_rawlayout layout = layout_of(format, maxval);
    const size_t width = static_cast<size_t>(cols), row_bytes = width * raster_pixel_bytes(layout);
    if (format == plain_ppm || format == plain_pgm || format == plain_pbm || format == raw_pbm) {
        for (int k = 0; k < count; ++k) {
            read_span(file, rows + static_cast<size_t>(k) * row_bytes, format, maxval,
                      row_span{begin_row(cols, maxval), 0, width, width});
            *done = k + 1;
        }
        return;
    }
    // The rows' bytes lie in the input as in memory: one read for all of
    // them (the stream then reads straight into them, a copy saved), then
    // each whole row checked in order, so that a fault names the row a
    // read row by row would have.
    const size_t got = count > 0 ? pm_read(rows, 1, static_cast<size_t>(count) * row_bytes, file) : 0;
    const auto whole = static_cast<int>(got / row_bytes);
    for (int k = 0; k < whole; ++k) {
        check_raw_span(rows + static_cast<size_t>(k) * row_bytes, layout, maxval,
                       row_span{begin_row(cols, maxval), 0, width, width});
        *done = k + 1;
    }
    if (whole < count)
        row_input_ended(file, begin_row(cols, maxval));
}

void ppm_writerawrow(FILE *file, const unsigned char *row, int cols, pixval maxval, int channels, bool pam,
                     bool alpha) {
    ppm_writerawrows(file, row, cols, 1, maxval, channels, pam, alpha);
}

void ppm_writerawrows(FILE *file, const unsigned char *rows, int cols, int count, pixval maxval, int channels,
                      bool pam, bool alpha) {
    check_image_size(cols, maxval);
    if (channels < 1 || channels > 4)
        pm_error("raw rows have 1 to 4 samples a pixel, not %d", channels);
    const ppm_rawlayout from{channels, raster_sample_bytes(maxval)};
    const ppm_rawlayout to{pam && alpha ? 4 : 3, from.bytes};
    const size_t width = static_cast<size_t>(cols);
    if (from.channels == to.channels) {
        write_bytes(file, rows, static_cast<size_t>(count) * width * raster_pixel_bytes(to));
        return;
    }
    // Converted a piece at a time: rows one after another are one run of
    // pixels.
    const size_t pixels = static_cast<size_t>(count) * width, piece = io_chunk / raster_pixel_bytes(to);
    unsigned char buffer[io_chunk];
    for (size_t done = 0; done < pixels;) {
        const size_t part = std::min(pixels - done, piece);
        raster_convert(rows + done * raster_pixel_bytes(from), from, buffer, to.channels, maxval, part);
        write_bytes(file, buffer, part * raster_pixel_bytes(to));
        done += part;
    }
}

void ppm_writeppminit(FILE *file, int cols, int rows, pixval maxval, int forceplain) {
    check_image_size(cols, maxval);
    check_write(std::fprintf(file, "%s\n%d %d\n%u\n", forceplain ? "P3" : "P6", cols, rows, maxval) > 0);
}

void ppm_writeppmrow(FILE *file, const pixel *row, int cols, pixval maxval, int forceplain) {
    check_image_size(cols, maxval);
    if (forceplain)
        write_plain_row(file, row, cols);
    else
        write_colour_row(file, row, nullptr, cols, maxval);
}

bool ppm_formatispam(int format) {
    return pam_type_of(format) != nullptr;
}

bool ppm_formathasalpha(int format) {
    const pam_tuple_type *type = pam_type_of(format);
    return type != nullptr && type->alpha;
}

void ppm_readppmrowalpha(FILE *file, pixel *row, pixval *alpharow, int cols, pixval maxval, int format) {
    read_colour_row(file, row, alpharow, cols, maxval, format);
}

void ppm_writepaminit(FILE *file, int cols, int rows, pixval maxval, bool alpha) {
    check_image_size(cols, maxval);
    check_write(std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n", cols, rows,
                             alpha ? 4 : 3, maxval, alpha ? "RGB_ALPHA" : "RGB") > 0);
}

void ppm_writepamrow(FILE *file, const pixel *row, const pixval *alpharow, int cols, pixval maxval) {
    write_colour_row(file, row, alpharow, cols, maxval);
}

} // namespace hsvscale::imagelib
