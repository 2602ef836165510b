/* Runs a command many times, input from a file and output to a file, and
   prints the fastest wall-clock time in nanoseconds. A process of its own, so
   that an interpreter's cost of starting a child does not hide a start-up
   measured in milliseconds.
   Usage: best_time RUNS INPUT OUTPUT command [arguments] */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char *argv[]) {
    if (argc < 5) {
        fprintf(stderr, "usage: best_time RUNS INPUT OUTPUT command [arguments]\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    long long best = -1;
    for (int i = 0; i < runs; ++i) {
        const int in = open(argv[2], O_RDONLY), out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) {
            perror("best_time");
            return 2;
        }
        const long long start = now_ns();
        const pid_t child = fork();
        if (child == 0) {
            dup2(in, 0);
            dup2(out, 1);
            execvp(argv[4], argv + 4);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "best_time: %s failed\n", argv[4]);
            return 1;
        }
        const long long took = now_ns() - start;
        if (best < 0 || took < best)
            best = took;
        close(in);
        close(out);
    }
    printf("%lld\n", best);
    return 0;
}
