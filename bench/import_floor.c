/* The floor under `quillon import --pgpass FILE`: the same work without any sync. A whole
 * process that reads the pass file, and for each host:port:database:user:password line
 * checks that the name is free, writes the host file to an unnamed file in HOSTS, links
 * it under the host name, appends one event line to LOG and prints "imported NAME"
 * through one buffer; then the counts. Nothing is synced, so what it costs is what the
 * kernel charges for the files alone. Built static-pie like quillon.
 * Usage: import_floor PASSFILE HOSTS LOG */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void quoted(char **out, const char *s, size_t n) {
  char *o = *out;
  *o++ = '"';
  for (size_t i = 0; i < n; i++) {
    if (s[i] == '"' || s[i] == '\\') *o++ = '\\';
    *o++ = s[i];
  }
  *o++ = '"';
  *out = o;
}

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  struct stat st;
  if (fstat(in, &st) != 0) return 1;
  char *text = malloc((size_t)st.st_size + 1);
  if (!text || read(in, text, (size_t)st.st_size) != st.st_size) return 1;
  text[st.st_size] = 0;
  close(in);
  int dir = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 1;
  static char outbuf[1 << 16];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  size_t imported = 0;
  char *line = text, *next;
  for (; *line; line = next) {
    next = strchr(line, '\n');
    if (next) *next++ = 0;
    else next = line + strlen(line);
    const char *field[5];
    size_t len[5];
    char *p = line;
    int n = 0;
    for (; n < 5; n++) {
      field[n] = p;
      char *colon = n < 4 ? strchr(p, ':') : NULL;
      len[n] = colon ? (size_t)(colon - p) : strlen(p);
      if (n < 4 && !colon) break;
      p = colon ? colon + 1 : p + len[n];
    }
    if (n < 5) continue;
    char name[256];
    if (len[0] >= sizeof name) continue;
    memcpy(name, field[0], len[0]);
    name[len[0]] = 0;
    struct stat there;
    if (fstatat(dir, name, &there, 0) == 0) continue;
    char file[1024], *o = file;
    o += sprintf(o, "{\n \"secret\": ");
    quoted(&o, field[4], len[4]);
    o += sprintf(o, ",\n \"hostname\": ");
    quoted(&o, field[0], len[0]);
    o += sprintf(o, ",\n \"databaseName\": ");
    quoted(&o, field[2], len[2]);
    o += sprintf(o, ",\n \"username\": ");
    quoted(&o, field[3], len[3]);
    o += sprintf(o, "\n}");
    int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, file, (size_t)(o - file)) != o - file) return 1;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) != 0) return 1;
    close(fd);
    int log = open(argv[3], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (log >= 0) {
      char event[512];
      time_t now = time(NULL);
      struct tm tm;
      gmtime_r(&now, &tm);
      int m = snprintf(event, sizeof event, "time=\"%04d-%02d-%02dT%02d:%02d:%02dZ\" level=info msg=created file=%s\n",
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, name);
      if (write(log, event, (size_t)m) != m) return 1;
      close(log);
    }
    printf("imported %s\n", name);
    imported++;
  }
  printf("imported %zu, unchanged 0, skipped 0\n", imported);
  return fflush(stdout) == 0 ? 0 : 1;
}
