// Preloaded into the app for a test: its wall clock runs MIVO_WALL_CLOCK_OFFSET_S seconds off,
// in every process it starts too. The monotonic clocks and the file times stay true, as after a
// change of the system clock. (libfaketime wraps the condition variables as well, and a web
// process could hang in its pthread_cond_destroy as it opened the display.)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec *);
typedef int (*gettimeofday_fn)(struct timeval *, void *);

static long long offset_s;
static clock_gettime_fn real_clock_gettime;
static gettimeofday_fn real_gettimeofday;

__attribute__((constructor)) static void wall_clock_init(void) {
  const char *s = getenv("MIVO_WALL_CLOCK_OFFSET_S");
  offset_s = s ? strtoll(s, NULL, 10) : 0;
  real_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
  real_gettimeofday = (gettimeofday_fn)dlsym(RTLD_NEXT, "gettimeofday");
}

static int is_wall(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_REALTIME_ALARM || id == CLOCK_TAI;
}

int clock_gettime(clockid_t id, struct timespec *ts) {
  if (!real_clock_gettime) wall_clock_init();
  int r = real_clock_gettime(id, ts);
  if (r == 0 && is_wall(id)) ts->tv_sec += offset_s;
  return r;
}

int gettimeofday(struct timeval *restrict tv, void *restrict tz) {
  if (!real_gettimeofday) wall_clock_init();
  int r = real_gettimeofday(tv, tz);
  if (r == 0) tv->tv_sec += offset_s;
  return r;
}

time_t time(time_t *t) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (t) *t = ts.tv_sec;
  return ts.tv_sec;
}

int timespec_get(struct timespec *ts, int base) {
  if (base != TIME_UTC || clock_gettime(CLOCK_REALTIME, ts) != 0) return 0;
  return base;
}
