/* Times whole-process runs of two or more commands, interleaved (A B A B ... or
 * A B C A B C ...), and prints the median, min and max of each in microseconds and the
 * ratio of each median to the last command's (the baseline, /bin/true usually).
 * Usage: spawn_timer RUNS [--fresh-home] [--sep WORD] -- CMD_A ARGS... -- CMD_B ARGS... [-- CMD_C ...]
 * --fresh-home gives every run of every command a new, empty HOME (made and removed
 * outside the timed part), for the first-run path. --sep WORD separates the commands
 * with WORD instead of "--", for commands that take "--" themselves.
 * Output goes to /dev/null so a terminal's speed does not count. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

#define MAX_CMDS 16

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static char **child_env;
static size_t home_slot;
static int fresh_home;
static char home_dir[64];
static char home_var[80];

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
  (void)st; (void)flag; (void)ftw;
  return remove(path);
}

static double run_once(char **argv, posix_spawn_file_actions_t *fa) {
  if (fresh_home) {
    strcpy(home_dir, "/tmp/quillon-spawn-XXXXXX");
    if (!mkdtemp(home_dir)) { perror("mkdtemp"); exit(2); }
    snprintf(home_var, sizeof home_var, "HOME=%s", home_dir);
    child_env[home_slot] = home_var;
  }
  pid_t pid;
  double start = now_us();
  if (posix_spawnp(&pid, argv[0], fa, NULL, argv, child_env) != 0) { perror("posix_spawn"); exit(2); }
  int status;
  waitpid(pid, &status, 0);
  double took = now_us() - start;
  if (fresh_home) nftw(home_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  return took;
}

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: spawn_timer RUNS [--fresh-home] [--sep WORD] -- A... -- B... [-- C...]\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  int i = 2;
  const char *sep = "--";
  if (!strcmp(argv[i], "--fresh-home")) { fresh_home = 1; i++; }
  if (i + 1 < argc && !strcmp(argv[i], "--sep")) { sep = argv[i + 1]; i += 2; }
  if (i >= argc || strcmp(argv[i], sep) || runs < 1) return 2;
  char **cmds[MAX_CMDS];
  int n = 0;
  for (; i < argc; i++) {
    if (strcmp(argv[i], sep) == 0) {
      argv[i] = NULL;
      if (i + 1 < argc) {
        if (n == MAX_CMDS) return 2;
        cmds[n++] = argv + i + 1;
      }
    }
  }
  if (n < 2) return 2;

  /* The children's environment: ours, with HOME replaced per run when asked. */
  size_t envc = 0;
  while (environ[envc]) envc++;
  child_env = calloc(envc + 2, sizeof *child_env);
  home_slot = envc;
  for (size_t e = 0; e < envc; e++) {
    child_env[e] = environ[e];
    if (!strncmp(environ[e], "HOME=", 5)) home_slot = e;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  double *t[MAX_CMDS];
  for (int c = 0; c < n; c++) t[c] = calloc((size_t)runs, sizeof(double));
  for (int r = 0; r < 20; r++)  /* warm caches */
    for (int c = 0; c < n; c++) run_once(cmds[c], &fa);
  for (int r = 0; r < runs; r++)
    for (int c = 0; c < n; c++) t[c][r] = run_once(cmds[c], &fa);
  double base = 0;
  for (int c = n - 1; c >= 0; c--) {
    qsort(t[c], (size_t)runs, sizeof(double), cmp);
    if (c == n - 1) base = t[c][runs / 2];
  }
  for (int c = 0; c < n; c++) {
    char name[256] = "";
    for (char **a = cmds[c]; *a; a++) {
      if (a != cmds[c]) strncat(name, " ", sizeof name - strlen(name) - 1);
      strncat(name, *a, sizeof name - strlen(name) - 1);
    }
    double m = t[c][runs / 2];
    printf("%c %-40s median %8.1f us  min %8.1f  max %8.1f  ratio %.3f\n", 'A' + c, name, m,
           t[c][0], t[c][runs - 1], m / base);
  }
  if (n == 2) printf("ratio A/B %.3f\n", t[0][runs / 2] / base);
  return 0;
}
