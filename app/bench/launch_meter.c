/* Runs one program and prints how long it ran and the peak resident memory of
 * that program alone: "<milliseconds> <KiB> <exit code>".
 *
 *   app_launch_meter <program> [arguments...]
 *
 * The start bench measures a second launch through it: a child forked from the
 * bench itself starts as a copy of the bench, whose size the kernel would count
 * in the launched program's peak. Forked from this small program, the copy is
 * smaller than anything it starts. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const double started = now_ms();
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return 1;
    const double ended = now_ms();
    printf("%.3f %ld %d\n", ended - started, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}
