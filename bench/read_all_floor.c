/* The floor under a table of every definition: one process that lists DIR, sorts the
 * names by bytes, opens and reads each file whole (fstat, read, close) and writes one
 * line a file with its size. Usage: read_all_floor DIR */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int cmp(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

int main(int argc, char **argv) {
  if (argc != 2) { fprintf(stderr, "usage: read_all_floor DIR\n"); return 2; }
  DIR *d = opendir(argv[1]);
  if (!d) { perror(argv[1]); return 1; }
  size_t n = 0, cap = 1024;
  char **names = malloc(cap * sizeof *names);
  for (struct dirent *e; (e = readdir(d));) {
    if (e->d_name[0] == '.') continue;
    if (n == cap) names = realloc(names, (cap *= 2) * sizeof *names);
    names[n++] = strdup(e->d_name);
  }
  qsort(names, n, sizeof *names, cmp);
  static char buf[1 << 20];
  for (size_t i = 0; i < n; i++) {
    int fd = openat(dirfd(d), names[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) { perror(names[i]); return 1; }
    struct stat st;
    if (fstat(fd, &st) != 0) { perror(names[i]); return 1; }
    ssize_t got = read(fd, buf, sizeof buf);
    close(fd);
    printf("%s %zd\n", names[i], got);
  }
  closedir(d);
  return fflush(stdout) != 0;
}
