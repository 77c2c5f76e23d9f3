// Starts a program with one fault arranged first, for the reliability tests:
//   fault_exec [--fsize BYTES] [--core BYTES] [--as BYTES] [--nofile N] [--stdout PATH]
//              [--stderr PATH] [--ignore SIGNUM] -- PROGRAM ARGS...
// --fsize, --core, --as and --nofile set RLIMIT_FSIZE (SIGXFSZ keeps its default action,
// so the program must cope itself), RLIMIT_CORE, RLIMIT_AS and RLIMIT_NOFILE ("unlimited"
// for no limit); --stdout and --stderr reopen those streams on PATH (e.g. /dev/full);
// --ignore starts the program with that signal ignored, as nohup does for SIGHUP.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

int usage() {
  std::fputs("usage: fault_exec [--fsize BYTES] [--core BYTES] [--as BYTES] [--nofile N] [--stdout PATH] "
             "[--stderr PATH] [--ignore SIGNUM] -- PROGRAM ARGS...\n",
             stderr);
  return 2;
}

bool reopen(int fd, const char* path) {
  int opened = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (opened < 0) return false;
  if (opened != fd) {
    if (::dup2(opened, fd) < 0) return false;
    ::close(opened);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    int resource = arg == "--fsize" ? RLIMIT_FSIZE : arg == "--core" ? RLIMIT_CORE
                   : arg == "--as" ? RLIMIT_AS : arg == "--nofile" ? RLIMIT_NOFILE : -1;
    if (resource >= 0) {
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max =
          std::string_view(value) == "unlimited" ? RLIM_INFINITY : std::strtoull(value, nullptr, 10);
      if (::setrlimit(resource, &limit) != 0) {
        std::perror("fault_exec: setrlimit");
        return 125;
      }
    } else if (arg == "--stdout" || arg == "--stderr") {
      if (!reopen(arg == "--stdout" ? 1 : 2, value)) {
        std::perror("fault_exec: open");
        return 125;
      }
    } else if (arg == "--ignore") {
      if (std::signal(std::atoi(value), SIG_IGN) == SIG_ERR) {
        std::perror("fault_exec: signal");
        return 125;
      }
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  ::execv(argv[i], argv + i);
  std::fprintf(stderr, "fault_exec: exec %s: %s\n", argv[i], std::strerror(errno));
  return 127;
}
