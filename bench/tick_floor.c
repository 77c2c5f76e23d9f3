/* The least a once-a-second countdown can cost: a thread waits on a condition variable
 * until the next second, then writes one 52-byte countdown step; a second thread waits in
 * read on standard input, as a key reader does. Measured idle beside quillon's menu, it
 * shows what the kernel alone charges for one wake-up and one terminal write.
 * Usage: tick_floor (prints "menu exits in 60" first, then one step a second for 60 s) */
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void *reader(void *arg) {
  (void)arg;
  char buf[256];
  while (read(0, buf, sizeof buf) > 0) {
  }
  return NULL;
}

int main(void) {
  pthread_t keys;
  pthread_create(&keys, NULL, reader, NULL);
  static const char step[] = "\x1b[3A\r\x1b[2Kmenu exits in \x1b[38;5;79m58\x1b[0m seconds\r\x1b[3B";
  if (write(1, "menu exits in 60\r\n", 18) != 18) return 1;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_t cv;
  pthread_cond_init(&cv, &attr);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  pthread_mutex_lock(&mu);
  for (int i = 0; i < 60; i++) {
    next.tv_sec += 1;
    while (pthread_cond_timedwait(&cv, &mu, &next) == 0) {
    }
    if (write(1, step, sizeof step - 1) < 0) return 1;
  }
  return 0;
}
