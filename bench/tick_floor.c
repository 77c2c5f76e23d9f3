/* The least a once-a-second countdown can cost: a thread waits on a condition variable
 * until the next second, then writes one 52-byte countdown step; a second thread waits in
 * read on standard input, as a key reader does. Measured idle beside quillon's menu, it
 * shows what the kernel alone charges for one wake-up and one terminal write.
 * With "ppoll", the wait is the one a loop that also takes keys and restoring signals
 * makes: ppoll on a pipe the key reader would write to, the signals let in only there,
 * and the reader waits in poll on standard input and a pipe of its own.
 * Usage: tick_floor [ppoll] (prints "menu exits in 60" first, then one step a second for 60 s) */
#define _GNU_SOURCE
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int wake[2], stop[2];

static void *reader(void *arg) {
  (void)arg;
  char buf[256];
  while (read(0, buf, sizeof buf) > 0) {
  }
  return NULL;
}

static void *pollingReader(void *arg) {
  (void)arg;
  char buf[256];
  for (;;) {
    struct pollfd fds[2] = {{0, POLLIN, 0}, {stop[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[1].revents) return NULL;
    if (read(0, buf, sizeof buf) <= 0) return NULL;
  }
}

static const char step[] = "\x1b[3A\r\x1b[2Kmenu exits in \x1b[38;5;79m58\x1b[0m seconds\r\x1b[3B";

static int withPpoll(void) {
  if (pipe(wake) != 0 || pipe(stop) != 0) return 1;
  sigset_t blocked, open;
  sigfillset(&blocked);
  sigprocmask(SIG_BLOCK, &blocked, &open);
  pthread_t keys;
  pthread_create(&keys, NULL, pollingReader, NULL);
  if (write(1, "menu exits in 60\r\n", 18) != 18) return 1;
  struct timespec next, now;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int i = 0; i < 60; i++) {
    next.tv_sec += 1;
    for (;;) {
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long ns = (next.tv_sec - now.tv_sec) * 1000000000LL + (next.tv_nsec - now.tv_nsec);
      if (ns <= 0) break;
      struct timespec left = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
      struct pollfd fd = {wake[0], POLLIN, 0};
      ppoll(&fd, 1, &left, &open);
    }
    if (write(1, step, sizeof step - 1) < 0) return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "ppoll") == 0) return withPpoll();
  pthread_t keys;
  pthread_create(&keys, NULL, reader, NULL);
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
