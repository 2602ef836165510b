/* The floor for a tiny image: a program that only copies standard input to
   standard output, started the same way as the filter. C, so that it loads
   nothing the filter would not. */
#include <unistd.h>

int main(void) {
    static char buffer[65536];
    for (;;) {
        ssize_t got = read(0, buffer, sizeof buffer);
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
