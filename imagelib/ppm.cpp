// Every rule of the portable image formats that the library reads and writes.
//
// Header: a magic number "P1".."P6", then width, height and (except for a PBM)
// maxval as decimal numbers, separated by whitespace and comments ('#' to the
// end of the line, ended by a newline or a carriage return). Exactly one
// whitespace byte follows the last header field. Raw rasters (P4, P5, P6) follow
// it directly: one byte a sample when maxval is below 256, else two, most
// significant first; a PBM row is packed eight pixels a byte, most significant
// bit first, 1 for black. Plain rasters (P1, P2, P3) are decimal samples
// separated by whitespace (a P1 needs none between its 0s and 1s).
//
// A stream may hold several images one after another, each with its own
// header; whitespace may separate them and follow the last.
#include "imagelib/ppm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// Raw bytes moved per read or write: a multiple of every pixel size (1, 2, 3, 6).
constexpr size_t io_chunk = 65532;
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
    char where[64];
    std::snprintf(where, sizeof where, "in row %d of %d%s", row, rows_in_image, image_of("of").text);
    input_ended(file, where);
}

// First byte after any whitespace and comments; EOF at the end of input.
int skip_separators(FILE *file) {
    int c = pm_getc(file);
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

// A header number within 1..limit. `last` marks the final field, which exactly
// one whitespace byte (or the end of input) must follow; earlier fields may be
// followed by whitespace or a comment.
uint32_t read_header_number(FILE *file, const char *field, uint32_t limit, bool last) {
    int c = skip_separators(file);
    if (c == EOF) {
        char where[64];
        std::snprintf(where, sizeof where, "in the header%s, before the %s", image_of("of").text, field);
        input_ended(file, where);
    }
    if (!is_digit(c))
        pm_error("bad %s in the header%s: not a number", field, image_of("of").text);

    char shown[max_shown_digits + 4] = {0};
    size_t digits = 0;
    uint64_t value = 0;
    for (; is_digit(c); c = pm_getc(file)) {
        if (digits < max_shown_digits)
            shown[digits] = static_cast<char>(c);
        else
            std::strcpy(shown + max_shown_digits, "...");
        ++digits;
        // Saturate just past the limit: the value only has to be known to be too large.
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), uint64_t{limit} + 1);
    }
    if (value < 1 || value > limit)
        pm_error("%s %s is out of range (1 to %u)%s", field, shown, limit, image_of("in").text);

    if (c == '#' && !last)
        pm_ungetc(c, file);
    else if (c != EOF && !is_space(c))
        pm_error("bad %s in the header%s: '%s' followed by %s", field, image_of("of").text, shown, show(c).text);
    return static_cast<uint32_t>(value);
}

// Two-byte samples are most significant byte first: held as 16-bit words, they
// are byte-swapped on little-endian machines.
inline uint16_t big_endian16(uint16_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return word;
#else
    return __builtin_bswap16(word);
#endif
}

// Raw grey or colour samples into colour pixels: bytes for maxval up to 255,
// 16-bit words otherwise. Plain loops over restricted pointers, which the
// compiler turns into vector code.
template <typename Sample, bool grey>
void decode(const Sample *__restrict in, pixel *__restrict out, size_t count) {
    auto value = [](Sample s) -> pixval { return sizeof(Sample) == 1 ? s : big_endian16(static_cast<uint16_t>(s)); };
    if (grey) {
        for (size_t i = 0; i < count; ++i) {
            const pixval s = value(in[i]);
            out[i] = pixel{s, s, s};
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            out[i].r = value(in[3 * i]);
            out[i].g = value(in[3 * i + 1]);
            out[i].b = value(in[3 * i + 2]);
        }
    }
}

void check_samples(const pixel *row, int cols, pixval maxval, int row_no) {
    for (int i = 0; i < cols; ++i) {
        const pixval s = std::max({row[i].r, row[i].g, row[i].b});
        if (s > maxval)
            pm_error("sample %u above maxval %u in row %d of %d%s (column %d)", s, maxval, row_no,
                     rows_in_image, image_of("of").text, i + 1);
    }
}

void read_raw_row(FILE *file, pixel *row, int cols, pixval maxval, bool grey, int row_no) {
    const bool wide = maxval > 255;
    const size_t pixel_bytes = (wide ? size_t{2} : size_t{1}) * (grey ? 1 : 3);
    // Words, so that two-byte samples are read as 16-bit objects.
    uint16_t buffer[io_chunk / 2];
    auto *bytes = reinterpret_cast<unsigned char *>(buffer);
    for (size_t done = 0; done < static_cast<size_t>(cols);) {
        const size_t count = std::min(static_cast<size_t>(cols) - done, io_chunk / pixel_bytes);
        if (pm_read(buffer, pixel_bytes, count, file) != count)
            row_input_ended(file, row_no);
        if (!wide)
            grey ? decode<unsigned char, true>(bytes, row + done, count) : decode<unsigned char, false>(bytes, row + done, count);
        else
            grey ? decode<uint16_t, true>(buffer, row + done, count) : decode<uint16_t, false>(buffer, row + done, count);
        done += count;
    }
    // Samples of one byte cannot exceed 255, nor of two 65535.
    if (maxval != 255 && maxval != 65535)
        check_samples(row, cols, maxval, row_no);
}

void read_raw_pbm_row(FILE *file, pixel *row, int cols, int row_no) {
    unsigned char buffer[io_chunk];
    const size_t row_bytes = (static_cast<size_t>(cols) + 7) / 8;
    size_t column = 0;
    for (size_t done = 0; done < row_bytes;) {
        const size_t count = std::min(row_bytes - done, io_chunk);
        if (pm_read(buffer, 1, count, file) != count)
            row_input_ended(file, row_no);
        for (size_t i = 0; i < count * 8 && column < static_cast<size_t>(cols); ++i, ++column) {
            const pixval white = ((buffer[i / 8] >> (7 - i % 8)) & 1) == 0 ? 1 : 0;
            row[column] = pixel{white, white, white};
        }
        done += count;
    }
}

// One plain decimal sample of 0..maxval.
pixval read_plain_sample(FILE *file, pixval maxval, int row_no) {
    int c = skip_separators(file);
    if (c == EOF)
        row_input_ended(file, row_no);
    if (!is_digit(c))
        pm_error("bad sample in row %d of %d%s: %s is not a digit", row_no, rows_in_image, image_of("of").text,
                 show(c).text);
    uint64_t value = 0;
    for (; is_digit(c); c = pm_getc(file))
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), uint64_t{maxval} + 1);
    if (c != EOF)
        pm_ungetc(c, file);
    if (value > maxval)
        pm_error("sample above maxval %u in row %d of %d%s", maxval, row_no, rows_in_image, image_of("of").text);
    return static_cast<pixval>(value);
}

void read_plain_row(FILE *file, pixel *row, int cols, pixval maxval, bool grey, int row_no) {
    for (int i = 0; i < cols; ++i) {
        const pixval r = read_plain_sample(file, maxval, row_no);
        if (grey) {
            row[i] = pixel{r, r, r};
        } else {
            const pixval g = read_plain_sample(file, maxval, row_no);
            row[i] = pixel{r, g, read_plain_sample(file, maxval, row_no)};
        }
    }
}

void read_plain_pbm_row(FILE *file, pixel *row, int cols, int row_no) {
    for (int i = 0; i < cols; ++i) {
        const int c = skip_separators(file);
        if (c == EOF)
            row_input_ended(file, row_no);
        if (c != '0' && c != '1')
            pm_error("bad bit in row %d of %d%s: %s is neither 0 nor 1", row_no, rows_in_image, image_of("of").text,
                     show(c).text);
        const pixval white = c == '0' ? 1 : 0;
        row[i] = pixel{white, white, white};
    }
}

// Bytes that begin no image: the first image's, or junk after the last good one.
[[noreturn]] void not_an_image() {
    if (image_number > 1)
        pm_error("junk after image %d: not a PPM, PGM or PBM image (bad magic number)", image_number - 1);
    pm_error("not a PPM, PGM or PBM image: bad magic number");
}

void check_write(bool ok) {
    if (!ok)
        pm_error("write error: %s", std::strerror(errno));
}

// Colour pixels into raw samples: bytes, or big-endian 16-bit words; plain
// loops, for the compiler to vectorise.
template <typename Sample>
void encode(const pixel *__restrict in, Sample *__restrict out, size_t count) {
    auto sample = [](pixval s) -> Sample {
        return sizeof(Sample) == 1 ? static_cast<Sample>(s) : static_cast<Sample>(big_endian16(static_cast<uint16_t>(s)));
    };
    for (size_t i = 0; i < count; ++i) {
        out[3 * i] = sample(in[i].r);
        out[3 * i + 1] = sample(in[i].g);
        out[3 * i + 2] = sample(in[i].b);
    }
}

void write_raw_row(FILE *file, const pixel *row, int cols, pixval maxval) {
    const bool wide = maxval > 255;
    const size_t pixel_bytes = 3 * (wide ? 2 : 1);
    uint16_t buffer[io_chunk / 2];
    for (size_t done = 0; done < static_cast<size_t>(cols);) {
        const size_t count = std::min(static_cast<size_t>(cols) - done, io_chunk / pixel_bytes);
        if (wide)
            encode<uint16_t>(row + done, buffer, count);
        else
            encode<unsigned char>(row + done, reinterpret_cast<unsigned char *>(buffer), count);
        check_write(std::fwrite(buffer, pixel_bytes, count, file) == count);
        done += count;
    }
}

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

void check_image_size(int cols, pixval maxval) {
    if (cols < 1 || cols > ppm_max_dimension)
        pm_error("row width %d is out of range (1 to %d)", cols, ppm_max_dimension);
    if (maxval < 1 || maxval > ppm_max_maxval)
        pm_error("maxval %u is out of range (1 to %u)", maxval, ppm_max_maxval);
}

} // namespace

void ppm_init(int *argcP, char *argv[]) {
    pm_init(argcP, argv);
    image_number = 1;
}

bool ppm_nextimage(FILE *file) {
    int c = pm_getc(file);
    while (is_space(c))
        c = pm_getc(file);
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
    const int first = pm_getc(file);
    if (first == EOF)
        input_ended(file, "before the header: the input is empty");
    const int second = pm_getc(file);
    if (first != 'P' || second < '1' || second > '6')
        not_an_image();
    const int format = format_code(static_cast<char>(second));
    const bool bitmap = format == plain_pbm || format == raw_pbm;
    const int after = pm_getc(file);
    if (after == EOF)
        input_ended(file, "in the header, before the width");
    if (after != '#' && !is_space(after))
        not_an_image();
    pm_ungetc(after, file);

    const auto limit = static_cast<uint32_t>(ppm_max_dimension);
    *colsP = static_cast<int>(read_header_number(file, "width", limit, false));
    *rowsP = static_cast<int>(read_header_number(file, "height", limit, bitmap));
    *maxvalP = bitmap ? 1 : read_header_number(file, "maxval", ppm_max_maxval, true);
    *formatP = format;
    rows_in_image = *rowsP;
    rows_read = 0;
}

void ppm_readppmrow(FILE *file, pixel *row, int cols, pixval maxval, int format) {
    check_image_size(cols, maxval);
    const int row_no = ++rows_read;
    switch (format) {
    case raw_ppm: read_raw_row(file, row, cols, maxval, false, row_no); break;
    case raw_pgm: read_raw_row(file, row, cols, maxval, true, row_no); break;
    case raw_pbm: read_raw_pbm_row(file, row, cols, row_no); break;
    case plain_ppm: read_plain_row(file, row, cols, maxval, false, row_no); break;
    case plain_pgm: read_plain_row(file, row, cols, maxval, true, row_no); break;
    case plain_pbm: read_plain_pbm_row(file, row, cols, row_no); break;
    default: pm_error("unknown image format code %d", format);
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
        write_raw_row(file, row, cols, maxval);
}
