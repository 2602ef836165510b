/* The floor for a tiny image: a program that only copies standard input to
   standard output, started the same way as the filter. C, so that it loads
   nothing the filter would not. With an argument, the KiB it moves a read
   and a write (64 without): the floor of a filter, which reads every byte
   into its own memory and writes it from there, on a large image.
   Usage: copy_input [KIB] */
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static char small[65536];
    const long kib = argc > 1 ? atol(argv[1]) : 0;
    const size_t size = kib > 0 && kib <= 65536 ? (size_t)kib << 10 : sizeof small;
    char *buffer = size > sizeof small ? malloc(size) : small;
    if (buffer == NULL)
        return 1;
    for (;;) {
        ssize_t got = read(0, buffer, size);
        if (got <= 0)
            return got < 0;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(1, buffer + done, (size_t)(got - done));
            if (put <= 0)
                return 1;
            done += put;
        }
    }
}
