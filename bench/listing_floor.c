/* The floor under the first frame of `quillon load` over a large hosts directory: a whole
 * process that lists DIR with getdents64 (1 MiB buffer), keeps the first ROWS-7 names,
 * writes one frame of them with the countdown line, then waits for one key in raw mode.
 * Built static-pie like quillon, so start-up costs the same; nothing else is done that a
 * chooser could skip.
 * With "first", it reads only until it has the window's names (4 KiB at a time) before
 * the frame, and the rest after it: the floor of a chooser that paints before the whole
 * directory is read.
 * Usage: listing_floor DIR [ROWS [first]] (in a terminal; any key ends it) */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static char frame[1 << 16];
static size_t used;

static void put(const char *s, size_t n) {
  if (used + n > sizeof frame) n = sizeof frame - used;
  memcpy(frame + used, s, n);
  used += n;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  long window = (argc > 2 ? atol(argv[2]) : 40) - 7;
  int first = argc > 3 && strcmp(argv[3], "first") == 0;
  static char buf[1 << 20];
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  static const char title[] = "choose db to load, \"l\" or enter will load your choice\r\n\r\n";
  put(title, sizeof title - 1);
  long kept = 0;
  for (;;) {
    ssize_t n = getdents64(fd, buf, first ? 4096 : sizeof buf);
    if (n < 0) return 1;
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      struct dirent64 *e = (struct dirent64 *)(buf + off);
      off += e->d_reclen;
      if (kept >= window || (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))))
        continue;
      put(kept == 0 ? "\x1b[38;5;212m[x] " : "[ ] ", 4 + (kept == 0 ? 11 : 0));
      put(e->d_name, strlen(e->d_name));
      if (kept == 0) put("\x1b[0m", 4);
      put("\r\n", 2);
      kept++;
    }
    if (first && kept >= window) break;
  }
  static const char tail[] = "\r\nmenu exits in \x1b[38;5;79m60\x1b[0m seconds\r\n\r\nj/k, up/down: select";
  put(tail, sizeof tail - 1);
  struct termios saved, raw;
  int tty = tcgetattr(0, &saved) == 0;
  if (tty) {
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  if (write(1, frame, used) != (ssize_t)used) return 1;
  /* The rest of the listing, after the frame. */
  for (ssize_t n; first && (n = getdents64(fd, buf, sizeof buf)) > 0;) {
  }
  close(fd);
  char key;
  if (read(0, &key, 1) < 0) return 1;
  if (tty) tcsetattr(0, TCSADRAIN, &saved);
  return 0;
}
