/* Times whole-process runs of two commands, interleaved (A B A B ...), and prints the
 * median, min and max of each in microseconds and the ratio of the medians.
 * Usage: spawn_timer RUNS -- CMD_A ARGS... -- CMD_B ARGS...
 * Output goes to /dev/null so a terminal's speed does not count. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static double run_once(char **argv, posix_spawn_file_actions_t *fa) {
  pid_t pid;
  double start = now_us();
  if (posix_spawn(&pid, argv[0], fa, NULL, argv, environ) != 0) { perror("posix_spawn"); exit(2); }
  int status;
  waitpid(pid, &status, 0);
  return now_us() - start;
}

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 5) { fprintf(stderr, "usage: spawn_timer RUNS -- A... -- B...\n"); return 2; }
  int runs = atoi(argv[1]);
  char **a = argv + 3, **b = NULL;
  for (int i = 3; i < argc; i++)
    if (strcmp(argv[i], "--") == 0) { argv[i] = NULL; b = argv + i + 1; break; }
  if (!b) return 2;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  double *ta = calloc((size_t)runs, sizeof *ta), *tb = calloc((size_t)runs, sizeof *tb);
  for (int i = 0; i < 20; i++) { run_once(a, &fa); run_once(b, &fa); }  /* warm caches */
  for (int i = 0; i < runs; i++) { ta[i] = run_once(a, &fa); tb[i] = run_once(b, &fa); }
  qsort(ta, (size_t)runs, sizeof *ta, cmp);
  qsort(tb, (size_t)runs, sizeof *tb, cmp);
  double ma = ta[runs / 2], mb = tb[runs / 2];
  printf("A %-40s median %8.1f us  min %8.1f  max %8.1f\n", a[0], ma, ta[0], ta[runs - 1]);
  printf("B %-40s median %8.1f us  min %8.1f  max %8.1f\n", b[0], mb, tb[0], tb[runs - 1]);
  printf("ratio A/B %.3f\n", ma / mb);
  return 0;
}
