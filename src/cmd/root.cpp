// The command tree: the root with add and load, the --config and --toggle flags, the
// configuration initialiser as the on-initialise hook, and Execute.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "cli/cli.h"
#include "cmd/cmd.h"
#include "cmd/internal.h"
#include "term/term.h"

namespace cmd {

std::string cfgFile;

namespace {

bool toggle = false;  // declared for the help listing; nothing reads it

const char rootLong[] =
    "quillon keeps the connection details of your databases in one place:\n"
    "each definition is a small file in a folder under your home directory.\n"
    "\n"
    "Add a definition through a full-screen form, or pick a saved one\n"
    "from a short menu and open it on the main screen. Settings come from\n"
    "built-in defaults, environment variables and an optional config file.\n";

const char commandLong[] =
    "This command works on the database definitions that quillon keeps\n"
    "in the hosts folder under your home directory.\n"
    "\n"
    "It prepares the working folders and the settings first, then does its\n"
    "work on the whole terminal and reports the outcome in one plain line.\n"
    "Any words after the command's name are ignored.\n";

void runAdd(cli::Command&, const std::vector<std::string>&) { addHandler(); }
void runLoad(cli::Command&, const std::vector<std::string>&) { loadHandler(); }

// The process's arguments, taken from the C runtime, which passes argc and argv to the
// functions in .init_array before main; Execute then needs no parameters.
int savedArgc = 0;
char** savedArgv = nullptr;

void saveArguments(int argc, char** argv, char**) {
  savedArgc = argc;
  savedArgv = argv;
}

[[gnu::used, gnu::section(".init_array")]] void (*saveArgumentsAtStart)(int, char**, char**) = &saveArguments;

// The same arguments read back from the kernel, should the runtime not have passed them.
std::vector<std::string> argumentsFromProc() {
  std::vector<std::string> args;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::vector<std::string> processArguments() {
  if (savedArgv == nullptr) return argumentsFromProc();
  std::vector<std::string> args;
  for (int i = 1; i < savedArgc && savedArgv[i] != nullptr; ++i) args.emplace_back(savedArgv[i]);
  return args;
}

// Flushes what the initialiser and the handlers wrote through the C and C++ streams;
// errno of a failure, or 0.
int flushStandardStreams() {
  errno = 0;
  std::cout.flush();
  bool failed = !std::cout.good();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) failed = true;
  if (!failed) return 0;
  return errno != 0 ? errno : EIO;
}

// The tree writes straight to the descriptor, after flushing the streams, so that its
// help follows a line the initialiser printed through stdio ("Using config file: ...").
class StandardWriter final : public cli::Writer {
 public:
  explicit StandardWriter(int fd) : fd_(fd) {}
  void write(std::string_view text) override {
    if (int e = flushStandardStreams(); e != 0 && errnum_ == 0) errnum_ = e;
    fd_.write(text);
  }
  // The first failure of the streams or of the descriptor, or 0.
  int errnum() const { return errnum_ != 0 ? errnum_ : fd_.errnum(); }

 private:
  cli::FdWriter fd_;
  int errnum_ = 0;
};

}  // namespace

cli::Command rootCmd{"quillon", "A brief description of your application", rootLong};
cli::Command addCmd{"add", "A brief description of your command", commandLong, runAdd};
cli::Command loadCmd{"load", "A brief description of your command", commandLong, runLoad};

namespace {

[[maybe_unused]] const bool registered = [] {
  rootCmd.addCommand(addCmd);
  rootCmd.addCommand(loadCmd);
  addMoreCommands(rootCmd);
  rootCmd.onInitialize(initConfig);
  rootCmd.textFlag("config", 0, &cfgFile, "", "config file (default is $HOME/.quillon.toml)", true);
  rootCmd.truthFlag("toggle", 't', &toggle, false, "Help message for toggle");
  return true;
}();

}  // namespace

void Execute() {
  // Past a file-size limit a write then fails with EFBIG, which each writer handles as it
  // says (config.toml ignored, the log reported, a host file fatal), instead of the
  // signal ending the process half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  term::initColours();
  StandardWriter out(STDOUT_FILENO);
  StandardWriter err(STDERR_FILENO);
  auto ran = cli::execute(rootCmd, processArguments(), out, err);
  if (!ran) out.write(ran.error().message + "\n");

  // Help or a message that never reached its stream is a failure, not a success.
  int errnum = out.errnum();
  if (errnum == 0) errnum = err.errnum();
  if (errnum == 0) errnum = flushStandardStreams();
  if (errnum != 0) {
    base::writeAll(STDERR_FILENO, "quillon: write error: " + base::errnoText(errnum) + "\n");
    std::exit(1);
  }
  if (!ran) std::exit(1);
}

}  // namespace cmd
