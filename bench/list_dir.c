/* The floor under any directory lister: microseconds for the kernel to hand over every
 * entry of DIR through getdents64 with a 1 MiB buffer, median of RUNS.
 * Usage: list_dir DIR [RUNS] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 2) { fprintf(stderr, "usage: list_dir DIR [RUNS]\n"); return 2; }
  int runs = argc > 2 ? atoi(argv[2]) : 11;
  if (runs < 1) runs = 1;
  size_t size = 1 << 20;
  char *buf = malloc(size);
  double *t = calloc((size_t)runs, sizeof *t);
  long entries = 0;
  for (int r = 0; r < runs; r++) {
    double start = now_us();
    int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) { perror(argv[1]); return 1; }
    entries = 0;
    for (;;) {
      long n = syscall(SYS_getdents64, fd, buf, size);
      if (n < 0) { perror("getdents64"); return 1; }
      if (n == 0) break;
      for (long off = 0; off < n; entries++) off += *(unsigned short *)(buf + off + 16);
    }
    close(fd);
    t[r] = now_us() - start;
  }
  qsort(t, (size_t)runs, sizeof *t, cmp);
  printf("entries=%ld\nmedian_us=%.1f\nmin_us=%.1f\nmax_us=%.1f\n", entries - 2, t[runs / 2], t[0],
         t[runs - 1]);
  return 0;
}
