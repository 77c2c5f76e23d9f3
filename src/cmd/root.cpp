// The command tree and Execute.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "cli/cli.h"
#include "cmd/cmd.h"
#include "cmd/internal.h"
#include "cmd/tree.h"
#include "term/signals.h"
#include "term/term.h"

namespace cmd {

namespace {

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

// Flushes what the initialiser and the handlers wrote through stdio (nothing writes to
// the C++ streams, whose set-up the program leaves out); errno of a failure, or 0.
int flushStandardStreams() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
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

Tree::Tree()
    : startUp_([this] { return initConfig(configFile_, settings_); }),
      root_{"quillon", "A brief description of your application", rootLong},
      add_{"add", "A brief description of your command", commandLong,
           [this](cli::Command&, const std::vector<std::string>&) { return addHandler(settings_); }},
      load_{"load", "A brief description of your command", commandLong,
            [this](cli::Command&, const std::vector<std::string>&) { return loadHandler(settings_); }} {
  root_.addCommand(add_);
  root_.addCommand(load_);
  for (auto make : {listCommand, showCommand, urlCommand, removeCommand, renameCommand, keyringCommand, importCommand, editCommand,
                    openCommand, checkCommand, browseCommand, queryCommand, versionCommand}) {
    HiddenCommand& hidden = more_.emplace_back(make(settings_));
    cli::Command& command = *hidden.command;
    // Every text of the tree stays as it was: the listing and the suggestions skip these.
    command.hidden = true;
    // Nearly all of them hold a password (list -l reads every definition whole): no core
    // file and no other process of the user may read it, as for add and load.
    command.setHandler([run = command.handler()](cli::Command& self, const std::vector<std::string>& args) {
      keepMemoryPrivate();
      return run(self, args);
    });
    root_.addCommand(command);
  }
  root_.onInitialize([this] { return startUp_(); });
  root_.textFlag("config", 0, &configFile_, "", "config file (default is $HOME/.quillon.toml)", true);
  root_.truthFlag("toggle", 't', &toggle_, false, "Help message for toggle");
}

Tree::~Tree() = default;

namespace {

void replaceHandlers(cli::Command& command, const cli::Handler& handler) {
  if (command.runnable()) command.setHandler(handler);
  for (cli::Command* child : command.commands()) replaceHandlers(*child, handler);
}

}  // namespace

void Tree::replaceActions(std::function<void()> startUp, const cli::Handler& handler) {
  startUp_ = [startUp = std::move(startUp)] {
    startUp();
    return 0;
  };
  replaceHandlers(root_, handler);
}

bool ranOutOfResources(const base::Error& error) {
  return error.errnum == EAGAIN || error.errnum == ENOMEM || error.errnum == EMFILE || error.errnum == ENFILE;
}

namespace {

// The tree's run, with what escapes it as an exception (memory, threads at a limit)
// turned into one line and status 1; unwinding has put the terminal back by then.
int executeGuarded(int argc, char** argv);

}  // namespace

int Execute(int argc, char** argv) {
  try {
    return executeGuarded(argc, argv);
  } catch (const std::bad_alloc&) {
    base::writeAll(STDERR_FILENO, "quillon: out of memory\n");
  } catch (const std::system_error& e) {
    base::writeAll(STDERR_FILENO, "quillon: " + base::errnoText(e.code().value()) + "\n");
  } catch (const std::exception& e) {
    base::writeAll(STDERR_FILENO, "quillon: " + base::visible(e.what()) + "\n");
  }
  return 1;
}

namespace {

int executeGuarded(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which each writer handles as it
  // says (config.toml ignored, the log reported, a host file fatal), instead of the
  // signal ending the process half-way; a closed pipe is a write error too.
  term::takeSignals();
  term::initColours();
  StandardWriter out(STDOUT_FILENO);
  StandardWriter err(STDERR_FILENO);
  std::vector<std::string> args;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  Tree tree;
  auto ran = cli::execute(tree.root(), args, out, err);
  if (!ran) out.write(ran.error().message + "\n");

  // Help or a message that never reached its stream is a failure, not a success.
  const int status = ran ? *ran : 1;
  int errnum = out.errnum();
  if (errnum == 0) errnum = err.errnum();
  if (errnum == 0) errnum = flushStandardStreams();
  if (errnum != 0) {
    base::writeAll(STDERR_FILENO, "quillon: write error: " + base::errnoText(errnum) + "\n");
    return status != 0 ? status : 1;
  }
  return status;
}

}  // namespace

}  // namespace cmd
