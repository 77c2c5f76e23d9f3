/* Runs one program in a pseudo-terminal and measures it, step by step, from the outside:
 * the time from spawn to the read that completes a text, bytes written after a key, a
 * countdown step or a resize, CPU time and voluntary context switches over all threads
 * (from /proc) while idle, and the peak resident set (VmHWM).
 *
 * Usage: pty_probe [--cols N] [--rows N] [--stdin FILE] STEP... -- PROGRAM ARGS...
 * Steps, run in order (each prints one "name=value" line on standard output):
 *   wait:TEXT     time in microseconds from spawn to the read that completes TEXT
 *                 (TEXT takes the same escapes as key)
 *   sync:TEXT     as wait, without a line
 *   burst:MS      bytes of the next burst of output (ends after MS ms of quiet)
 *   quiet:MS      skip output until MS ms pass without any
 *   key:BYTES     write BYTES (C escapes \e \r \n \t \xHH) and print the bytes that
 *                 follow, up to 300 ms of quiet
 *   send:BYTES    write BYTES, print nothing
 *   since:TEXT    time in microseconds from the last key or send to the read that
 *                 completes TEXT
 *   repeat:N:BYTES  write BYTES N times, reading the output meanwhile (a program that
 *                 draws after each key never blocks on a full terminal); prints nothing
 *   idle:S        over S seconds: cpu_us, vol_switches, bytes, bursts and the largest burst
 *   resize:CxR    set the terminal size (the program gets SIGWINCH); bytes until 300 ms
 *                 of quiet, and how many times the screen was cleared in them
 *   count:TEXT    how often TEXT occurs in the output of the step before
 *   hwm           VmHWM and VmRSS in kB, and from smaps_rollup the private memory
 *                 (Private_Clean + Private_Dirty: what this process alone holds, its
 *                 anonymous memory included) and the anonymous memory alone
 *   dump:FILE     write everything read so far to FILE
 *   paste:FILE    write FILE's bytes as fast as the terminal takes them, reading the
 *                 output meanwhile, then wait (up to 60 s) for the program to exit: the
 *                 time from the first byte written to the exit, the bytes written
 *                 back in that time, and the CPU time the program spent in it
 *   smaps:FILE    copy the program's /proc/PID/smaps to FILE (where the memory goes)
 * Cursor position requests (ESC [ 6 n) are answered with the top left corner.
 * At the end the program gets SIGTERM if it has not exited within 2 s of the last step.
 * Output never reaches a real terminal, so the terminal's own speed does not count. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int master = -1;
static pid_t child = -1;
static double spawned_at;
static double sent_at;  /* when the last key or send was written */
static size_t sent_out; /* how much output had come by then */
static char *out;
static size_t out_len, out_cap;
static size_t mark; /* where the output of the last step began */
static int exited;
static int exit_status;

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static void die(const char *what) {
  fprintf(stderr, "pty_probe: %s\n", what);
  if (child > 0) kill(child, SIGKILL);
  exit(2);
}

/* Reads what is there within timeout_ms (one poll and one read); returns bytes read,
 * 0 on time-out, -1 at end of output. */
static ssize_t read_some(int timeout_ms) {
  struct pollfd p = {master, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return 0;
  if (out_cap - out_len < 65536) {
    out_cap = out_cap * 2 + 65536;
    out = realloc(out, out_cap + 1);
    if (!out) die("out of memory");
  }
  ssize_t n = read(master, out + out_len, 65536);
  if (n <= 0) return -1; /* EIO once the child has closed the terminal */
  /* Answer cursor position reports as a terminal would, with the cursor at the top left:
   * some programs wait for the answer before they paint. */
  size_t from = out_len > 3 ? out_len - 3 : 0;
  out_len += (size_t)n;
  out[out_len] = 0;
  for (char *q = out + from; (q = memmem(q, out_len - (size_t)(q - out), "\x1b[6n", 4)); q += 4)
    if (write(master, "\x1b[1;1R", 6) != 6) die("write to the terminal failed");
  return n;
}

static int contains_from(size_t from, const char *needle) {
  size_t nl = strlen(needle);
  if (out_len < nl) return 0;
  if (from > nl) from -= nl; else from = 0;
  return memmem(out + from, out_len - from, needle, nl) != NULL;
}

static size_t unescape(const char *in, char *buf);

/* from: where in the output the text may begin. */
static double wait_text(const char *text, size_t from) {
  char needle[512];
  if (strlen(text) >= sizeof needle) die("text too long");
  size_t nl = unescape(text, needle);
  needle[nl] = 0;
  double deadline = now_us() + 20e6;
  from += nl; /* contains_from looks back by the needle's length */
  while (!contains_from(from, needle)) {
    from = out_len;
    if (now_us() > deadline) die("text not seen within 20 s");
    if (read_some(100) < 0) die("output ended before the text was seen");
  }
  return now_us() - spawned_at;
}

/* Bytes until quiet_ms pass without output (at most 5 s); waits up to first_ms for the
 * first byte. */
static size_t collect(int first_ms, int quiet_ms, size_t *start_out) {
  size_t start = out_len;
  mark = start;
  if (start_out) *start_out = start;
  ssize_t n = read_some(first_ms);
  if (n <= 0) return 0;
  double end = now_us() + 5e6;
  while (now_us() < end && read_some(quiet_ms) > 0) {
  }
  return out_len - start;
}

static size_t unescape(const char *in, char *buf) {
  size_t n = 0;
  for (const char *p = in; *p; p++) {
    if (*p != '\\' || !p[1]) { buf[n++] = *p; continue; }
    p++;
    switch (*p) {
      case 'e': buf[n++] = 27; break;
      case 'r': buf[n++] = '\r'; break;
      case 'n': buf[n++] = '\n'; break;
      case 't': buf[n++] = '\t'; break;
      case 'x': {
        char hex[3] = {p[1], p[1] ? p[2] : 0, 0};
        buf[n++] = (char)strtol(hex, NULL, 16);
        p += 2;
        break;
      }
      default: buf[n++] = *p;
    }
  }
  return n;
}

static void send_bytes(const char *keys) {
  char buf[256];
  if (strlen(keys) >= sizeof buf) die("key too long");
  size_t n = unescape(keys, buf);
  sent_at = now_us();
  sent_out = out_len;
  if (write(master, buf, n) != (ssize_t)n) die("write to the terminal failed");
}

static void step_repeat(const char *arg) {
  char *rest;
  long times = strtol(arg, &rest, 10);
  if (*rest != ':' || times <= 0) die("repeat wants N:BYTES");
  char one[256];
  if (strlen(rest + 1) >= sizeof one) die("key too long");
  size_t n = unescape(rest + 1, one);
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  size_t total = n * (size_t)times, sent = 0;
  double deadline = now_us() + 60e6;
  while (sent < total) {
    if (now_us() > deadline) die("the program took no keys for 60 s");
    struct pollfd p = {master, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    if (p.revents & POLLIN) read_some(0);
    if (p.revents & POLLOUT) {
      size_t at = sent % n;
      ssize_t w = write(master, one + at, n - at);
      if (w > 0) sent += (size_t)w;
      sent_at = now_us();
      sent_out = out_len;
    }
  }
  fcntl(master, F_SETFL, flags);
}

static void task_totals(long long *cpu_ns, long long *vol);

static void step_paste(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) die("cannot open the paste file");
  size_t cap = 1 << 16, len = 0, got;
  char *data = malloc(cap);
  while (data && (got = fread(data + len, 1, cap - len, f)) > 0)
    if ((len += got) == cap) data = realloc(data, cap *= 2);
  fclose(f);
  if (!data) die("out of memory");
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  size_t start = out_len, sent = 0;
  long long cpu0, vol0;
  task_totals(&cpu0, &vol0);  /* what the program spent before the paste */
  double t0 = now_us(), deadline = t0 + 60e6;
  int status = 0;
  struct rusage ru;
  while (!exited) {
    if (now_us() > deadline) die("the program did not exit within 60 s of the paste");
    struct pollfd p = {master, (short)(POLLIN | (sent < len ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 10) > 0) {
      if (p.revents & POLLIN) read_some(0);
      if (sent < len && (p.revents & POLLOUT)) {
        ssize_t n = write(master, data + sent, len - sent);
        if (n > 0) sent += (size_t)n;
      }
    }
    if (wait4(child, &status, WNOHANG, &ru) == child) exited = 1;
  }
  double elapsed = now_us() - t0;
  while (read_some(0) > 0) {
  }
  fcntl(master, F_SETFL, flags);
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("paste_us=%.1f\npaste_sent=%zu\npaste_out_bytes=%zu\n", elapsed, sent, out_len - start);
  printf("exit=%d\nmaxrss_kb=%ld\n", exit_status, ru.ru_maxrss);
  double cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  printf("paste_cpu_us=%.1f\n", cpu - (double)cpu0 / 1000);
  free(data);
}

/* CPU time (ns, from schedstat) and voluntary context switches over all threads. */
static void task_totals(long long *cpu_ns, long long *vol) {
  char path[320], line[256];
  *cpu_ns = 0;
  *vol = 0;
  snprintf(path, sizeof path, "/proc/%d/task", (int)child);
  DIR *d = opendir(path);
  if (!d) die("cannot read /proc of the program");
  struct dirent *e;
  while ((e = readdir(d))) {
    if (e->d_name[0] == '.') continue;
    snprintf(path, sizeof path, "/proc/%d/task/%s/schedstat", (int)child, e->d_name);
    FILE *f = fopen(path, "r");
    if (f) {
      long long ns;
      if (fscanf(f, "%lld", &ns) == 1) *cpu_ns += ns;
      fclose(f);
    }
    snprintf(path, sizeof path, "/proc/%d/task/%s/status", (int)child, e->d_name);
    f = fopen(path, "r");
    if (f) {
      while (fgets(line, sizeof line, f)) {
        long long v;
        if (sscanf(line, "voluntary_ctxt_switches: %lld", &v) == 1) *vol += v;
      }
      fclose(f);
    }
  }
  closedir(d);
}

static long status_kb(const char *field) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  long kb = -1;
  size_t fl = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, fl) == 0 && line[fl] == ':') kb = strtol(line + fl + 1, NULL, 10);
  fclose(f);
  return kb;
}

/* The sum of the smaps_rollup fields named (kB). */
static long rollup_kb(const char *const *fields) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)child);
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  long kb = 0;
  while (fgets(line, sizeof line, f))
    for (const char *const *p = fields; *p; p++) {
      size_t fl = strlen(*p);
      if (strncmp(line, *p, fl) == 0 && line[fl] == ':') kb += strtol(line + fl + 1, NULL, 10);
    }
  fclose(f);
  return kb;
}

static size_t count_in(size_t from, const char *needle) {
  size_t c = 0, nl = strlen(needle);
  const char *p = out + from, *end = out + out_len;
  while ((p = memmem(p, (size_t)(end - p), needle, nl))) { c++; p += nl; }
  return c;
}

static void step_idle(double seconds) {
  long long ns0, vol0, ns1, vol1;
  size_t bursts = 0, largest = 0, total = 0;
  task_totals(&ns0, &vol0);
  double t0 = now_us(), end = t0 + seconds * 1e6;
  while (now_us() < end) {
    int left = (int)((end - now_us()) / 1000);
    if (left <= 0) break;
    size_t before = out_len;
    mark = before;
    if (read_some(left) <= 0) continue;
    /* A burst: what arrives until 50 ms pass without output. */
    while (now_us() < end && read_some(50) > 0) {
    }
    size_t b = out_len - before;
    bursts++;
    total += b;
    if (b > largest) largest = b;
  }
  double elapsed = (now_us() - t0) / 1e6;
  task_totals(&ns1, &vol1);
  printf("idle_s=%.3f\nidle_cpu_us=%.1f\nidle_vol_switches=%lld\nidle_bytes=%zu\n"
         "idle_bursts=%zu\nidle_largest_burst=%zu\n",
         elapsed, (double)(ns1 - ns0) / 1e3, vol1 - vol0, total, bursts, largest);
}

int main(int argc, char **argv) {
  int cols = 120, rows = 40;
  const char *stdin_file = NULL;
  int i = 1;
  for (; i < argc; i++) {
    if (!strcmp(argv[i], "--cols") && i + 1 < argc) cols = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--rows") && i + 1 < argc) rows = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--stdin") && i + 1 < argc) stdin_file = argv[++i];
    else break;
  }
  int steps_from = i;
  while (i < argc && strcmp(argv[i], "--")) i++;
  if (i + 1 >= argc) {
    fprintf(stderr, "usage: pty_probe [--cols N] [--rows N] [--stdin FILE] STEP... -- PROGRAM ARGS...\n");
    return 2;
  }
  int steps_to = i;
  char **prog = argv + i + 1;

  struct winsize ws = {.ws_row = (unsigned short)rows, .ws_col = (unsigned short)cols};
  int in_fd = -1;
  if (stdin_file && (in_fd = open(stdin_file, O_RDONLY | O_CLOEXEC)) < 0) die("cannot open --stdin file");
  spawned_at = now_us();
  child = forkpty(&master, NULL, NULL, &ws);
  if (child < 0) die("forkpty failed");
  if (child == 0) {
    if (in_fd >= 0) dup2(in_fd, 0);
    execvp(prog[0], prog);
    _exit(127);
  }
  if (in_fd >= 0) close(in_fd);

  for (int s = steps_from; s < steps_to; s++) {
    const char *st = argv[s];
    const char *arg = strchr(st, ':');
    arg = arg ? arg + 1 : "";
    if (!strncmp(st, "wait:", 5)) {
      printf("wait_us=%.1f\n", wait_text(arg, 0));
    } else if (!strncmp(st, "since:", 6)) {
      double t = wait_text(arg, sent_out);
      printf("since_us=%.1f\n", t - (sent_at - spawned_at));
    } else if (!strncmp(st, "repeat:", 7)) {
      step_repeat(arg);
    } else if (!strncmp(st, "sync:", 5)) {
      wait_text(arg, 0);
    } else if (!strncmp(st, "burst:", 6)) {
      printf("burst_bytes=%zu\n", collect(3000, atoi(arg), NULL));
    } else if (!strncmp(st, "quiet:", 6)) {
      collect(atoi(arg), atoi(arg), NULL);
    } else if (!strncmp(st, "key:", 4)) {
      send_bytes(arg);
      printf("key_bytes=%zu\n", collect(1000, 300, NULL));
    } else if (!strncmp(st, "send:", 5)) {
      send_bytes(arg);
    } else if (!strncmp(st, "idle:", 5)) {
      step_idle(atof(arg));
    } else if (!strncmp(st, "resize:", 7)) {
      int c = 0, r = 0;
      if (sscanf(arg, "%dx%d", &c, &r) != 2) die("resize wants COLSxROWS");
      struct winsize nws = {.ws_row = (unsigned short)r, .ws_col = (unsigned short)c};
      ioctl(master, TIOCSWINSZ, &nws);
      size_t start;
      size_t n = collect(2000, 300, &start);
      printf("resize_bytes=%zu\nresize_clears=%zu\n", n, count_in(start, "\x1b[2J") + count_in(start, "\x1b[H\x1b[J"));
    } else if (!strncmp(st, "count:", 6)) {
      char needle[512];
      if (strlen(arg) >= sizeof needle) die("text too long");
      needle[unescape(arg, needle)] = 0;
      printf("count=%zu\n", count_in(mark, needle));
    } else if (!strcmp(st, "hwm")) {
      static const char *const priv[] = {"Private_Clean", "Private_Dirty", NULL}, *const anon[] = {"Anonymous", NULL};
      printf("hwm_kb=%ld\nrss_kb=%ld\nprivate_kb=%ld\nanon_kb=%ld\n", status_kb("VmHWM"), status_kb("VmRSS"),
             rollup_kb(priv), rollup_kb(anon));
    } else if (!strncmp(st, "smaps:", 6)) {
      char path[64], buf[65536];
      snprintf(path, sizeof path, "/proc/%d/smaps", (int)child);
      FILE *in = fopen(path, "rb"), *f = fopen(arg, "wb");
      if (!in || !f) die("cannot copy smaps");
      size_t got;
      while ((got = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, got, f);
      fclose(in);
      fclose(f);
    } else if (!strncmp(st, "paste:", 6)) {
      step_paste(arg);
    } else if (!strncmp(st, "dump:", 5)) {
      FILE *f = fopen(arg, "wb");
      if (!f || fwrite(out, 1, out_len, f) != out_len) die("cannot write the dump");
      fclose(f);
    } else {
      fprintf(stderr, "pty_probe: unknown step %s\n", st);
      kill(child, SIGKILL);
      return 2;
    }
    fflush(stdout);
  }

  if (exited) return 0; /* paste: waited for the exit and reported it */
  /* Let the program end on its own (the last step usually was its quit key). */
  double end = now_us() + 2e6;
  int status = 0;
  struct rusage ru;
  while (!exited) {
    pid_t w = wait4(child, &status, WNOHANG, &ru);
    if (w == child) { exited = 1; break; }
    if (now_us() > end) {
      kill(child, SIGTERM);
      wait4(child, &status, 0, &ru);
      exited = 1;
      printf("killed=1\n");
      break;
    }
    if (read_some(20) < 0) usleep(1000);
  }
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("exit=%d\nmaxrss_kb=%ld\n", exit_status, ru.ru_maxrss);
  return 0;
}
