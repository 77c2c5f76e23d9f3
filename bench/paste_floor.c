/* The floor under a paste into `quillon add`: a whole process that prints the form's title,
 * reads the terminal in raw mode in 64 KiB blocks until Enter, takes the four Tab-separated
 * values it was given, and saves them as the host file the way add does (an unnamed file
 * in DIR, written, synced, linked under the first value, the directory synced). Built
 * static-pie like quillon. It draws no frame and keeps no more than the bytes read: what
 * the kernel charges for the transfer and the save, which no form can go under.
 * Usage: paste_floor DIR (in a terminal; the input is host Tab database Tab user Tab
 * password Tab Enter) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static char *in, *out;
static size_t inLen, inCap, outLen;

static void quoted(const char *s, size_t n) {
  out[outLen++] = '"';
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\') {
      out[outLen++] = '\\';
      out[outLen++] = (char)c;
    } else if (c < 0x20) {
      outLen += (size_t)sprintf(out + outLen, "\\u%04x", c);
    } else {
      out[outLen++] = (char)c;
    }
  }
  out[outLen++] = '"';
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  struct termios saved, raw;
  int tty = tcgetattr(0, &saved) == 0;
  if (tty) {
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  if (write(1, "define database\r\n", 17) != 17) return 1;
  inCap = 1 << 16;
  in = malloc(inCap);
  while (in && (inLen == 0 || in[inLen - 1] != '\r')) {
    if (inLen + 65536 > inCap) in = realloc(in, inCap *= 2);
    if (!in) return 1;
    ssize_t n = read(0, in + inLen, 65536);
    if (n <= 0) return 1;
    inLen += (size_t)n;
  }
  const char *field[4];
  size_t len[4];
  const char *p = in, *end = in + inLen;
  for (int i = 0; i < 4; i++) {
    const char *tab = memchr(p, '\t', (size_t)(end - p));
    if (!tab) return 1;
    field[i] = p;
    len[i] = (size_t)(tab - p);
    p = tab + 1;
  }
  out = malloc(72 + 6 * inLen);
  if (!out) return 1;
  static const char *keys[4] = {"{\n \"secret\": ", ",\n \"hostname\": ", ",\n \"databaseName\": ",
                                ",\n \"username\": "};
  static const int order[4] = {3, 0, 1, 2};
  for (int k = 0; k < 4; k++) {
    memcpy(out + outLen, keys[k], strlen(keys[k]));
    outLen += strlen(keys[k]);
    quoted(field[order[k]], len[order[k]]);
  }
  memcpy(out + outLen, "\n}", 2);
  outLen += 2;

  int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (dir < 0 || fd < 0) return 1;
  if (write(fd, out, outLen) != (ssize_t)outLen || fsync(fd) != 0) return 1;
  char self[64], name[4096];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (len[0] >= sizeof name) return 1;
  memcpy(name, field[0], len[0]);
  name[len[0]] = 0;
  if (linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) != 0) return 1;
  close(fd);
  fsync(dir);
  if (tty) tcsetattr(0, TCSADRAIN, &saved);
  return 0;
}
