/* Pins the clock of the game under test, and of the game alone.
 *
 * The harness preloads this into the game. In the process named drevik,
 * time() answers from DREVIK_TEST_CLOCK, "SECONDS" for a frozen clock or
 * "SECONDS xSPEED" for one that runs SPEED times fast while every sleep
 * lasts SPEED times less; or, read afresh at each call, from the file named
 * by DREVIK_TEST_CLOCK_FILE. The game then takes this library off
 * LD_PRELOAD, so the shells and sound players that it starts run untouched.
 * Nothing is shared between processes and nothing is left behind. Any other
 * process that loads it (a launcher script's shell, strace, valgrind) sees
 * the real clock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int pinned;
static const char* clock_file;
static long long start_seconds;
static long long speed = 1;
static int running; /* or frozen */
static struct timespec real_start;

/* The C library's own function of that name; memcpy, because ISO C has no
 * cast from dlsym's object pointer to a function pointer. */
#define REAL(function, name) memcpy(&(function), &(void*){dlsym(RTLD_NEXT, name)}, sizeof(function))

/* A 32-bit C library built for a 64-bit time_t, as the game is, names these
 * functions apart from the 32-bit ones; the ones defined here get those names
 * from its headers. */
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define TIME "__time64"
#define NANOSLEEP "__nanosleep64"
#define CLOCK_NANOSLEEP "__clock_nanosleep_time64"
#else
#define TIME "time"
#define NANOSLEEP "nanosleep"
#define CLOCK_NANOSLEEP "clock_nanosleep"
#endif

static int is_the_game(const char* program)
{
    const char* slash = strrchr(program, '/');
    return strcmp(slash ? slash + 1 : program, "drevik") == 0;
}

__attribute__((constructor)) static void pin(int argc, char** argv)
{
    if (argc < 1 || !is_the_game(argv[0])) {
        return;
    }
    clock_file = getenv("DREVIK_TEST_CLOCK_FILE");
    const char* setting = getenv("DREVIK_TEST_CLOCK");
    if (!clock_file) {
        const int read = setting ? sscanf(setting, "%lld x%lld", &start_seconds, &speed) : 0;
        if (read < 1) {
            return;
        }
        running = read == 2 && speed >= 1;
    }
    if (!running) {
        speed = 1;
    }
    pinned = 1;
    clock_gettime(CLOCK_MONOTONIC, &real_start);
    unsetenv("LD_PRELOAD");
}

static long long pinned_now(void)
{
    long long now = start_seconds;
    if (clock_file) {
        FILE* file = fopen(clock_file, "r");
        if (file) {
            if (fscanf(file, "%lld", &now) != 1) {
                now = start_seconds;
            }
            fclose(file);
        }
        return now;
    }
    if (!running) {
        return now;
    }
    struct timespec real;
    clock_gettime(CLOCK_MONOTONIC, &real);
    long long elapsed_ns =
        (real.tv_sec - real_start.tv_sec) * 1000000000LL + (real.tv_nsec - real_start.tv_nsec);
    return now + elapsed_ns * speed / 1000000000LL;
}

time_t time(time_t* result)
{
    time_t now;
    if (pinned) {
        const long long pinned_seconds = pinned_now();
        now = (time_t)pinned_seconds;
        if (now != pinned_seconds) {
            /* As a C library whose time_t is 32 bits wide answers after 2038. */
            errno = EOVERFLOW;
            return (time_t)-1;
        }
    } else {
        time_t (*real_time)(time_t*);
        REAL(real_time, TIME);
        now = real_time(NULL);
    }
    if (result) {
        *result = now;
    }
    return now;
}

static struct timespec shortened(const struct timespec* length)
{
    long long ns = ((long long)length->tv_sec * 1000000000LL + length->tv_nsec) / speed;
    struct timespec result = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    return result;
}

int nanosleep(const struct timespec* length, struct timespec* left)
{
    int (*real_nanosleep)(const struct timespec*, struct timespec*);
    REAL(real_nanosleep, NANOSLEEP);
    if (!pinned || speed == 1) {
        return real_nanosleep(length, left);
    }
    const struct timespec short_length = shortened(length);
    return real_nanosleep(&short_length, NULL);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* length,
                    struct timespec* left)
{
    int (*real_clock_nanosleep)(clockid_t, int, const struct timespec*, struct timespec*);
    REAL(real_clock_nanosleep, CLOCK_NANOSLEEP);
    if (!pinned || speed == 1 || (flags & TIMER_ABSTIME)) {
        return real_clock_nanosleep(clock, flags, length, left);
    }
    const struct timespec short_length = shortened(length);
    return real_clock_nanosleep(clock, flags, &short_length, NULL);
}
