/* Runs a command, or a pipeline of commands, many times, input from a file and
   output to a file, and prints the fastest wall-clock time and the least
   processor time (user and system, of all the commands together) in
   nanoseconds, on one line: on a machine shared with other work the second is
   the steadier, the first what a user waits. A
   process of its own, so that an interpreter's cost of starting children does
   not hide a start-up measured in milliseconds.
   Usage: best_time RUNS INPUT OUTPUT command [arguments] [| command [arguments]]...
   (the "|" a separate argument). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { most_commands = 8 };

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static long long cpu_ns(const struct rusage *usage) {
    return ((long long)usage->ru_utime.tv_sec + usage->ru_stime.tv_sec) * 1000000000LL +
           ((long long)usage->ru_utime.tv_usec + usage->ru_stime.tv_usec) * 1000LL;
}

/* Starts the commands with the first reading `in` and the last writing `out`,
   adding their processor time to *cpu; gives 0 when every one exited with
   status 0. */
static int run_pipeline(char **commands[], int count, int in, int out, long long *cpu) {
    pid_t children[most_commands];
    int from = in;
    for (int i = 0; i < count; ++i) {
        int link[2] = {-1, out};
        if (i + 1 < count && pipe(link) != 0)
            return -1;
        children[i] = fork();
        if (children[i] == 0) {
            dup2(from, 0);
            dup2(link[1], 1);
            if (link[0] >= 0)
                close(link[0]);
            execvp(commands[i][0], commands[i]);
            _exit(127);
        }
        if (from != in)
            close(from);
        if (link[1] != out)
            close(link[1]);
        from = link[0];
        if (children[i] < 0)
            return -1;
    }
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        int status = 0;
        struct rusage usage;
        if (wait4(children[i], &status, 0, &usage) != children[i] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
        else
            *cpu += cpu_ns(&usage);
    }
    return failed ? -1 : 0;
}

int main(int argc, char *argv[]) {
    if (argc < 5) {
        fprintf(stderr, "usage: best_time RUNS INPUT OUTPUT command [arguments] [| command [arguments]]...\n");
        return 2;
    }
    char **commands[most_commands];
    int count = 0;
    commands[count++] = argv + 4;
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "|") != 0)
            continue;
        if (count == most_commands || i + 1 == argc) {
            fprintf(stderr, "best_time: at most %d commands, none empty\n", most_commands);
            return 2;
        }
        argv[i] = NULL; /* ends the command before it */
        commands[count++] = argv + i + 1;
    }
    const int runs = atoi(argv[1]);
    long long best = -1, least_cpu = -1;
    for (int i = 0; i < runs; ++i) {
        const int in = open(argv[2], O_RDONLY), out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) {
            perror("best_time");
            return 2;
        }
        long long cpu = 0;
        const long long start = now_ns();
        if (run_pipeline(commands, count, in, out, &cpu) != 0) {
            fprintf(stderr, "best_time: %s failed\n", argv[4]);
            return 1;
        }
        const long long took = now_ns() - start;
        if (best < 0 || took < best)
            best = took;
        if (least_cpu < 0 || cpu < least_cpu)
            least_cpu = cpu;
        close(in);
        close(out);
    }
    printf("%lld %lld\n", best, least_cpu);
    return 0;
}
