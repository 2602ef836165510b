/* The memo's work done by plain scalar code, as a floor for the filter on
   8-bit images: reads a raw PPM in 64 KiB pieces, looks every pixel up in a
   2^16-entry memo with plain loads (on a miss a cheap stand-in for the
   arithmetic fills the entry) and writes the pieces out. */
#include <stdint.h>
#include <string.h>
#include <unistd.h>

enum { piece = 65536, memo_bits = 16 };
static uint8_t buffer[piece];
static uint32_t keys[1 << memo_bits], values[1 << memo_bits]; /* key: colour + 1 << 24, 0 when empty */

static int put(const uint8_t *from, size_t size) {
    for (ssize_t done; size > 0; from += done, size -= (size_t)done)
        if ((done = write(1, from, size)) <= 0)
            return 0;
    return 1;
}

int main(void) {
    size_t have = 0, start = 0;
    for (int fields = 0; fields < 4;) { /* the header: P6, width, height, maxval, one blank */
        if (start == have) {
            ssize_t got = read(0, buffer + have, piece - have);
            if (got <= 0)
                return 1;
            have += (size_t)got;
        }
        const int blank = memchr(" \t\r\n", buffer[start++], 4) != NULL;
        fields += blank && start >= 2 && memchr(" \t\r\n", buffer[start - 2], 4) == NULL;
    }
    if (!put(buffer, start))
        return 1;
    memmove(buffer, buffer + start, have -= start);
    for (;;) {
        const ssize_t got = read(0, buffer + have, piece - have);
        if (got <= 0)
            return got < 0 || !put(buffer, have); /* a partial pixel at the end goes out as it came */
        have += (size_t)got;
        const size_t whole = have / 3 * 3;
        for (uint8_t *p = buffer; p < buffer + whole; p += 3) {
            const uint32_t colour = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            const uint32_t at = (colour * 2654435761u) >> (32 - memo_bits);
            if (keys[at] != colour + (1u << 24)) {
                keys[at] = colour + (1u << 24);
                values[at] = (colour >> 1 & 0x7f7f7fu) + (colour >> 2 & 0x3f3f3fu);
            }
            const uint32_t v = values[at];
            p[0] = (uint8_t)(v >> 16), p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)v;
        }
        if (!put(buffer, whole))
            return 1;
        memmove(buffer, buffer + whole, have -= whole);
    }
}
