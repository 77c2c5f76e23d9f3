#include "connect/secret.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {

using std::chrono::seconds;

TEST(SecretCommand, FirstLineOrWhyNot) {
  struct Case {
    const char* command;
    const char* password;  // nullptr: the command fails with message
    const char* message;
  };
  const Case cases[] = {
      {"printf '%s\\n' 'p:w\\d#x é'", "p:w\\d#x é", nullptr},
      {"printf 'no line end'", "no line end", nullptr},
      {"printf 'crlf\\r\\nsecond\\n'", "crlf", nullptr},
      {"printf '  spaced  \\n'", "  spaced  ", nullptr},
      {"yes long | head -c 3000000", "long", nullptr},
      {"echo pw; exit 3", nullptr, "exited with status 3"},
      {"/nonexistent/tool", nullptr, "exited with status 127"},
      {"echo pw; kill -9 $$", nullptr, "ended by signal 9"},
      {"true", nullptr, "printed nothing"},
      {"echo; echo pw", nullptr, "printed an empty first line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto got = conn::runSecretCommand(c.command, seconds(10));
    if (c.password != nullptr) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.password);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

// What it learns of the definition it serves, over the environment's own; the setting's
// command may print nothing.
TEST(SecretCommand, TheDefinitionInItsEnvironment) {
  conn::Definition d;
  d.name = "db 1";
  d.host = {"the password", "db.example", "app", "ann"};
  d.engine = conn::Engine::Mysql;
  const auto variables = conn::definitionVariables(d);
  EXPECT_EQ(variables, (std::vector<std::string>{"QUILLON_NAME=db 1", "QUILLON_HOST=db.example", "QUILLON_PORT=3306",
                                                 "QUILLON_USER=ann", "QUILLON_DATABASE=app", "QUILLON_ENGINE=mysql"}));
  testsupport::ScopedEnv stale("QUILLON_NAME", "stale");
  testsupport::ScopedEnv kept("OTHER", "kept");
  auto got = conn::runSecretCommand(
      "printf '%s\\n' \"$QUILLON_NAME|$QUILLON_ENGINE|$QUILLON_PORT|$OTHER|$(env | grep -c 'the password')\"",
      seconds(10), variables);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "db 1|mysql|3306|kept|0");

  for (const char* nothing : {"true", "echo; echo pw"}) {
    auto none = conn::runSecretCommand(nothing, seconds(10), {}, true);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(*none, "");
  }
  auto failed = conn::runSecretCommand("exit 2", seconds(10), {}, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exited with status 2");
}

TEST(SecretCommand, TimeLimitEndsTheCommandAndWhatItStarted) {
  testsupport::TempHome home;
  const std::string pidFile = home.path() + "/pid";
  const auto start = std::chrono::steady_clock::now();
  auto got = conn::runSecretCommand("sleep 30 & echo $! > '" + pidFile + "'; wait; echo pw", seconds(1));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "timed out after 1 s");
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, seconds(5));

  std::ifstream in(pidFile);
  pid_t sleeper = 0;
  ASSERT_TRUE(in >> sleeper);
  EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(sleeper); }, seconds(2)))
      << "the command's own child " << sleeper << " still runs";
}

// A helper left behind in the command's process group may keep the output open: it does
// not hold us up, and it is ended with the group, as it would read the terminal from the
// background otherwise.
TEST(SecretCommand, EndsWhatTheCommandLeftRunning) {
  testsupport::TempHome home;
  const std::string pidFile = home.path() + "/pid";
  const auto start = std::chrono::steady_clock::now();
  auto got = conn::runSecretCommand("sleep 20 2>/dev/null & echo $! > '" + pidFile + "'; echo pw", seconds(10));
  const auto took = std::chrono::steady_clock::now() - start;
  pid_t helper = 0;
  std::ifstream(pidFile) >> helper;
  ASSERT_GT(helper, 0);
  const bool ended = testsupport::waitUntil([&] { return testsupport::processGone(helper); }, seconds(2));
  ::kill(helper, SIGKILL);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "pw");
  EXPECT_LT(took, seconds(5));
  EXPECT_TRUE(ended) << "the helper " << helper << " still runs";
}

// Standard input and standard error are the caller's, so a tool can ask for a passphrase;
// only standard output is taken, and none of it reaches standard error.
TEST(SecretCommand, SharesStandardInputAndStandardError) {
  testsupport::TempHome home;
  const std::string inPath = home.path() + "/in", errPath = home.path() + "/err";
  { std::ofstream(inPath) << "typed passphrase\n"; }
  const int savedIn = ::dup(0), savedErr = ::dup(2);
  const int in = ::open(inPath.c_str(), O_RDONLY);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(err, 0);
  ::dup2(in, 0);
  ::dup2(err, 2);
  auto got = conn::runSecretCommand("echo 'Passphrase:' >&2; read -r p; printf '%s\\n' \"got $p\"", seconds(10));
  ::dup2(savedIn, 0);
  ::dup2(savedErr, 2);
  for (int fd : {in, err, savedIn, savedErr}) ::close(fd);

  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "got typed passphrase");
  EXPECT_EQ(testsupport::fileText(errPath), "Passphrase:\n");
}

// quillon ignores SIGPIPE for its own writes; the command must not inherit that. Only
// SIGPIPE's bit is read: what quillon's own parent ignores (make ignores two of the C
// library's real-time signals) passes on as it would to any program.
TEST(SecretCommand, StartsWithDefaultSignals) {
  auto old = ::signal(SIGPIPE, SIG_IGN);
  auto got = conn::runSecretCommand(
      "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status);"
      " [ $((0x$ignored & (1 << 12))) -eq 0 ] && echo clean",
      seconds(10));
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "clean");
}

}  // namespace

namespace {

// On a terminal the command is the foreground job while it runs: it reads the keyboard
// with echo off, as a passphrase prompt does, and afterwards the terminal is ours again
// with its settings as before.
TEST(SecretCommand, AsksOnTheTerminalAndGivesItBack) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    termios before{}, after{};
    ::tcgetattr(0, &before);
    auto got = conn::runSecretCommand("stty -echo; printf 'Passphrase:' >&2; read -r p < /dev/tty; printf '%s\\n' \"$p\"", seconds(10));
    ::tcgetattr(0, &after);
    const bool ours = ::tcgetpgrp(0) == ::getpgrp();
    const bool same = before.c_lflag == after.c_lflag;
    std::string line = "\nresult=" + (got ? *got : got.error().message) + " ours=" + std::to_string(ours) +
                       " same=" + std::to_string(same) + "\n";
    (void)!::write(1, line.data(), line.size());
    ::_exit(0);
  }
  std::string screen;
  char buf[512];
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  bool typed = false;
  while (screen.find("same=") == std::string::npos || screen.back() != '\n') {
    if (std::chrono::steady_clock::now() > deadline) break;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
    if (!typed && screen.find("Passphrase:") != std::string::npos) {
      (void)!::write(master, "hunter2\r", 8);
      typed = true;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  EXPECT_NE(screen.find("result=hunter2 ours=1 same=1"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("hunter2\r\n"), std::string::npos) << "typed text echoed: " << screen;
}

}  // namespace
