/* Preloaded into the player by a test: counts the calls that sleep for a
   fixed time (the sleeps are still done) and, when the process ends, appends
   "sleeps N" to the file named by VELLIN_SLEEP_COUNT. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int sleeps;

int nanosleep(const struct timespec *t, struct timespec *rest) {
    static int (*real)(const struct timespec *, struct timespec *);
    if (!real) real = (int (*)(const struct timespec *, struct timespec *))dlsym(RTLD_NEXT, "nanosleep");
    __atomic_add_fetch(&sleeps, 1, __ATOMIC_RELAXED);
    return real(t, rest);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *t, struct timespec *rest) {
    static int (*real)(clockid_t, int, const struct timespec *, struct timespec *);
    if (!real)
        real = (int (*)(clockid_t, int, const struct timespec *, struct timespec *))dlsym(RTLD_NEXT,
                                                                                        "clock_nanosleep");
    __atomic_add_fetch(&sleeps, 1, __ATOMIC_RELAXED);
    return real(clock, flags, t, rest);
}

int usleep(useconds_t us) {
    struct timespec t = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    return nanosleep(&t, NULL);
}

unsigned sleep(unsigned s) {
    struct timespec t = {(time_t)s, 0};
    return nanosleep(&t, NULL) == 0 ? 0 : s;
}

__attribute__((destructor)) static void Report(void) {
    const char *path = getenv("VELLIN_SLEEP_COUNT");
    if (!path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    char line[64];
    int n = snprintf(line, sizeof line, "sleeps %d\n", __atomic_load_n(&sleeps, __ATOMIC_RELAXED));
    if (n > 0) (void)!write(fd, line, (size_t)n);
    close(fd);
}
