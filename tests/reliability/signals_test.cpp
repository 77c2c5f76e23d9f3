// Fatal signals (SIGTERM, SIGHUP, SIGQUIT, and SIGINT sent by kill, as raw mode turns
// Ctrl+C into a key) on each of quillon's three screens leave the terminal as it was.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

struct Screen {
  std::string name;
  std::vector<std::string> args;
  // Brings the screen up; false when it did not show.
  std::function<bool(e2e::Terminal&)> reach;
};

TEST(Signals, FatalSignalsRestoreTheTerminalOnEveryScreen) {
  const ::termios pristine = rel::pristineTermios();
  const std::vector<Screen> screens = {
      {"form", {"add"},
       [](e2e::Terminal& t) {
         if (!t.waitUntil([&] { return t.altScreen() && t.contains("define database") && t.cursorVisible(); }))
           return false;
         t.type("db2");
         return t.waitFor("db2");
       }},
      {"menu", {"load"}, [](e2e::Terminal& t) { return t.waitFor("[x] db1") && !t.cursorVisible(); }},
      {"main screen", {"load"},
       [](e2e::Terminal& t) {
         if (!t.waitFor("[x] db1")) return false;
         t.type("\r");
         return t.waitUntil([&] { return t.altScreen() && t.contains("Header") && t.contains("Footer"); });
       }},
  };
  for (const auto& screen : screens) {
    // Every kind of ending: the classic four, user and timer signals, a CPU limit, an
    // abort, a fault (handled on its own stack) and the real-time signals at both ends of
    // the range the C library leaves to programs.
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGALRM, SIGXCPU, SIGABRT, SIGSEGV, SIGRTMIN, SIGRTMAX}) {
      SCOPED_TRACE(screen.name + ", signal " + std::to_string(sig));
      testsupport::TempHome home;
      rel::prepareHome(home.path());
      ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{\"hostname\": \"db1\"}"));
      e2e::Options o;
      o.args = screen.args;
      o.home = home.path();
      o.cols = 100;
      o.rows = 30;
      e2e::Terminal t(o);
      ASSERT_TRUE(screen.reach(t)) << t.dump();
      t.settle(50ms);
      t.sendSignal(sig);
      auto exit = t.waitExit();
      ASSERT_TRUE(exit);
      // The signal ends the process once the terminal is back.
      EXPECT_EQ(exit->signal, sig);
      EXPECT_FALSE(t.altScreen());
      EXPECT_TRUE(t.cursorVisible());
      EXPECT_EQ(t.mouseMode(), 0);
      auto tio = t.ptyTermios();
      ASSERT_TRUE(tio);
      rel::expectSameTermios(*tio, pristine);
      // Nothing is saved: not what the form held.
      EXPECT_EQ(e2e::sortedEntries(home.path() + "/.quillon/hosts"), std::vector<std::string>{"db1"});
    }
  }
}

// The furthest row and column (1-based) that out moves the cursor to by absolute position:
// CUP (ESC [ row ; col H), VPA (ESC [ row d) and HPA (ESC [ col G).
std::pair<long, long> furthestAddressed(std::string_view out) {
  long row = 0, col = 0;
  for (size_t at = out.find("\x1b["); at != std::string_view::npos; at = out.find("\x1b[", at + 2)) {
    size_t i = at + 2;
    long first = 0, second = 0;
    bool two = false;
    while (i < out.size() && std::isdigit(static_cast<unsigned char>(out[i]))) first = std::min(first * 10 + (out[i++] - '0'), 1L << 30);
    if (i < out.size() && out[i] == ';') {
      two = true;
      ++i;
      while (i < out.size() && std::isdigit(static_cast<unsigned char>(out[i]))) second = std::min(second * 10 + (out[i++] - '0'), 1L << 30);
    }
    if (i >= out.size()) break;
    if (out[i] == 'H' && two) {
      row = std::max(row, first);
      col = std::max(col, second);
    } else if (out[i] == 'd' && !two) {
      row = std::max(row, first);
    } else if (out[i] == 'G' && !two) {
      col = std::max(col, first);
    }
  }
  return {row, col};
}

// A window larger than ncurses can address (40,000 rows, or 40,000 columns) on the form
// and on the main screen, reported by SIGWINCH or there before the main screen starts:
// the screen is drawn within what ncurses addresses, takes keys, and ends as usual once
// the window is back to 100x30.
TEST(Signals, HugeWindowIsDrawnWithinWhatTheScreenAddresses) {
  const ::termios pristine = rel::pristineTermios();
  struct Case {
    std::string name;
    bool mainScreen;
    bool atStart;  // the window is huge before the main screen starts
    int cols, rows;
  };
  const Case cases[] = {
      {"form, 40000 rows by SIGWINCH", false, false, 100, 40000},
      {"form, 40000 columns by SIGWINCH", false, false, 40000, 30},
      {"main screen, 40000 rows by SIGWINCH", true, false, 100, 40000},
      {"main screen, 40000 rows from the start", true, true, 100, 40000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{\"hostname\": \"db1\"}"));
    e2e::Options o;
    o.home = home.path();
    o.cols = 100;
    o.rows = 30;
    o.args = {c.mainScreen ? "load" : "add"};
    e2e::Terminal t(o);
    size_t mark = 0;  // where the output at the huge size begins
    if (c.mainScreen) {
      ASSERT_TRUE(t.waitFor("[x] db1")) << t.dump();
      if (c.atStart) {
        t.resizePty(c.cols, c.rows);
        t.settle(50ms);
        mark = t.bytesRead();
      }
      t.type("\r");
      ASSERT_TRUE(t.waitUntil([&] { return t.altScreen() && t.contains("Header"); })) << t.dump();
    } else {
      ASSERT_TRUE(t.waitUntil([&] { return t.altScreen() && t.contains("define database"); })) << t.dump();
    }
    if (!c.atStart) {
      t.settle(50ms);
      mark = t.bytesRead();
      t.resizePty(c.cols, c.rows);
    }
    if (!c.mainScreen) t.type("db2\tinventory\treporter\tpw");
    auto furthest = [&] { return furthestAddressed(std::string_view(t.rawOutput()).substr(mark)); };
    EXPECT_TRUE(t.waitUntil([&] {
      const auto [row, col] = furthest();
      return (c.rows > 30 ? row : col) > 100;
    })) << "not drawn at the huge size";
    t.settle(100ms, 5000ms);
    ASSERT_FALSE(t.waitExit(100ms)) << "ended at the huge size";
    const auto [row, col] = furthest();
    EXPECT_LE(row, 32767);
    EXPECT_LE(col, 32767);
    t.resize(100, 30);
    ASSERT_TRUE(t.waitUntil([&] {
      return c.mainScreen ? t.contains("Header") && t.contains("Footer") : t.contains("db2") && t.contains("**");
    })) << t.dump();
    t.type(e2e::keys::CtrlC);
    auto exit = t.waitExit();
    ASSERT_TRUE(exit) << t.dump();
    EXPECT_EQ(exit->signal, 0);
    EXPECT_EQ(exit->code, 0);
    if (!c.mainScreen) {
      EXPECT_TRUE(e2e::readFile(home.path() + "/.quillon/hosts/db2"));
    }
    auto tio = t.ptyTermios();
    ASSERT_TRUE(tio);
    rel::expectSameTermios(*tio, pristine);
  }
}

// A signal ignored when quillon starts (nohup, say) stays ignored on the menu and on the
// main screen: quillon goes on and ends as usual.
TEST(Signals, IgnoredSignalsStayIgnored) {
  const ::termios pristine = rel::pristineTermios();
  for (int sig : {SIGHUP, SIGRTMIN}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{\"hostname\": \"db1\"}"));
    e2e::Options o;
    o.binary = FAULT_EXEC;
    o.args = {"--ignore", std::to_string(sig), "--", testsupport::quillonBinary(), "load"};
    o.home = home.path();
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor("[x] db1")) << t.dump();
    t.sendSignal(sig);
    EXPECT_FALSE(t.waitExit(200ms)) << "ended on the menu";
    t.type("\r");
    ASSERT_TRUE(t.waitUntil([&] { return t.altScreen() && t.contains("Header"); })) << t.dump();
    t.sendSignal(sig);
    EXPECT_FALSE(t.waitExit(200ms)) << "ended on the main screen";
    t.type(e2e::keys::CtrlC);
    auto exit = t.waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, 0);
    EXPECT_EQ(exit->code, 0);
    auto tio = t.ptyTermios();
    ASSERT_TRUE(tio);
    rel::expectSameTermios(*tio, pristine);
  }
}

// A reader that goes away (quillon load | head -c 20) under a shell that does not repair
// the terminal: the next frame's write fails like any other write, and the terminal is
// put back.
TEST(Signals, ClosedPipeOnStandardOutputRestoresTheTerminal) {
  const ::termios pristine = rel::pristineTermios();
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{}"));
  e2e::Options o;
  o.binary = "/bin/dash";
  o.args = {"-c", "'" + testsupport::quillonBinary() + "' load | head -c 20; echo; echo done"};
  o.home = home.path();
  e2e::Terminal t(o);
  auto exit = t.waitExit(10s);
  ASSERT_TRUE(exit) << t.dump();
  EXPECT_TRUE(t.contains("done")) << t.dump();
  EXPECT_TRUE(t.cursorVisible());
  auto tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  rel::expectSameTermios(*tio, pristine);
}

// The first child of pid, or -1.
pid_t firstChild(pid_t pid) {
  auto text = e2e::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  return text && !text->empty() ? static_cast<pid_t>(std::stol(*text)) : -1;
}

// SIGTSTP on the inline menu, under a shell with job control: the terminal is put back
// while the menu is stopped, and set up and painted again when the shell brings it back.
TEST(Signals, StopAndContinueOnTheMenu) {
  const ::termios pristine = rel::pristineTermios();
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{}"));
  e2e::Options o;
  o.binary = "/bin/dash";
  o.args = {"-mc", "'" + testsupport::quillonBinary() + "' load; echo \"stopped $?\"; sleep 1; fg %1 >/dev/null; echo \"end $?\""};
  o.home = home.path();
  e2e::Terminal t(o);
  ASSERT_TRUE(t.waitFor("[x] db1")) << t.dump();
  const pid_t menu = firstChild(t.pid());
  ASSERT_GT(menu, 0);
  ASSERT_EQ(::kill(menu, SIGTSTP), 0);
  ASSERT_TRUE(t.waitFor("stopped 148")) << t.dump();
  EXPECT_TRUE(t.cursorVisible());
  auto tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  rel::expectSameTermios(*tio, pristine);
  // Back in the foreground: raw again, the cursor hidden, the menu painted below.
  ASSERT_TRUE(t.waitUntil([&] {
    auto now = t.ptyTermios();
    return now && (now->c_lflag & ECHO) == 0 && !t.cursorVisible();
  })) << t.dump();
  const auto lines = t.lines();
  auto stopped = std::find(lines.begin(), lines.end(), "stopped 148");
  ASSERT_NE(stopped, lines.end());
  EXPECT_TRUE(t.waitUntil([&] {
    const auto now = t.lines();
    auto at = std::find(now.begin(), now.end(), "stopped 148");
    return std::find(at, now.end(), "[x] db1") != now.end();
  })) << t.dump();
  t.type("q");
  ASSERT_TRUE(t.waitFor("end 0")) << t.dump();
  ASSERT_TRUE(t.waitExit());
  tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  rel::expectSameTermios(*tio, pristine);
}

// A definition whose password comes from command, for a server that is not there.
std::string secretCommandDefinition(const std::string& command) {
  return "{\"hostname\": \"127.0.0.1\", \"port\": \"1\", \"username\": \"ann\", \"secretCommand\": \"" + command +
         "\"}";
}

// A fatal signal to quillon while its secret command holds the terminal, with echo and
// line editing switched off as a passphrase prompt does, under a shell that does not
// repair the terminal: the command's group is killed, the terminal's settings come back,
// then the signal ends quillon.
TEST(Signals, FatalSignalsDuringTheSecretCommand) {
  const ::termios pristine = rel::pristineTermios();
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    const std::string pidFile = home.path() + "/pid";
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1",
                               secretCommandDefinition("stty -echo -icanon; echo $$ > " + pidFile +
                                                       "; printf Passphrase: >&2; exec sleep 30")));
    e2e::Options o;
    o.binary = "/bin/dash";
    o.args = {"-mc", "'" + testsupport::quillonBinary() + "' open db1; echo \"end $?\""};
    o.home = home.path();
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor("Passphrase:")) << t.dump();
    auto tio = t.ptyTermios();
    ASSERT_TRUE(tio);
    ASSERT_EQ(tio->c_lflag & (ECHO | ICANON), 0u);
    const pid_t quillon = firstChild(t.pid());
    ASSERT_GT(quillon, 0);
    ASSERT_EQ(::kill(quillon, sig), 0);
    // dash ends itself by SIGINT when its job did.
    auto exit = t.waitExit();
    ASSERT_TRUE(exit) << t.dump();
    EXPECT_TRUE(sig == SIGINT ? exit->signal == SIGINT : t.contains("end " + std::to_string(128 + sig))) << t.dump();
    tio = t.ptyTermios();
    ASSERT_TRUE(tio);
    rel::expectSameTermios(*tio, pristine);
    const pid_t command = static_cast<pid_t>(std::stol(e2e::readFile(pidFile).value_or("0")));
    ASSERT_GT(command, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(command); }, 2s))
        << "the secret command " << command << " still runs";
    ::kill(command, SIGKILL);
  }
}

// A stop while the secret command asks, under a shell with job control, by Ctrl+Z (to the
// command's group, the terminal's foreground) or by SIGTSTP sent to quillon (passed on to
// the command): quillon takes the terminal back with its settings and stops too, so the
// shell has it; fg gives it back to the command, which reads what is typed then. The time
// stopped (longer than the 2 s limit) does not count.
class StopDuringTheSecretCommand : public testing::TestWithParam<bool> {};

TEST_P(StopDuringTheSecretCommand, GivesTheTerminalBackAndGoesOnWhenContinued) {
  const ::termios pristine = rel::pristineTermios();
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  ASSERT_TRUE(e2e::writeFile(
      home.path() + "/.quillon/hosts/db1",
      secretCommandDefinition("stty -echo; printf Passphrase: >&2; read -r p; echo >&2; echo got $p >&2; echo $p")));
  e2e::Options o;
  o.binary = "/bin/dash";
  o.args = {"-mc", "'" + testsupport::quillonBinary() + "' open db1; echo \"stopped $?\"; sleep 3; fg %1 >/dev/null; echo \"end $?\""};
  o.home = home.path();
  o.env = {{"SECRETCOMMANDTIMEOUT", "2"}};
  e2e::Terminal t(o);
  ASSERT_TRUE(t.waitFor("Passphrase:")) << t.dump();
  if (GetParam()) {
    t.type("\x1a");
  } else {
    const pid_t quillon = firstChild(t.pid());
    ASSERT_GT(quillon, 0);
    ASSERT_EQ(::kill(quillon, SIGTSTP), 0);
  }
  ASSERT_TRUE(t.waitFor("stopped 148")) << t.dump();
  auto tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  rel::expectSameTermios(*tio, pristine);
  // Back in the foreground: the command's own settings (no echo) again.
  ASSERT_TRUE(t.waitUntil([&] {
    auto now = t.ptyTermios();
    return now && (now->c_lflag & ECHO) == 0;
  }, 6s)) << t.dump();
  t.type("hunter2\r");
  ASSERT_TRUE(t.waitFor("got hunter2")) << t.dump();
  EXPECT_FALSE(t.contains("timed out")) << t.dump();
  // The client then fails to connect, and open ends with its status.
  ASSERT_TRUE(t.waitFor("end 2")) << t.dump();
  const auto& raw = t.rawOutput();
  EXPECT_EQ(raw.find("hunter2"), raw.find("got hunter2") + 4) << "typed text echoed";
  EXPECT_EQ(raw.find("hunter2", raw.find("hunter2") + 1), std::string::npos) << "typed text echoed";
  ASSERT_TRUE(t.waitExit());
  tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  rel::expectSameTermios(*tio, pristine);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringTheSecretCommand, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& way) { return way.param ? "CtrlZ" : "SigtstpToQuillon"; });

// add and load hold a password in memory: a signal that dumps core must not write it to
// a file, even with the core size unlimited.
// Whether pid runs quillon and sleeps in a system call (a read, a wait): past start-up, in
// the command's own work.
bool sleepingInQuillon(pid_t pid) {
  auto stat = e2e::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat || stat->find(" (quillon) ") == std::string::npos) return false;
  const auto close = stat->rfind(')');
  return close + 2 < stat->size() && (*stat)[close + 2] == 'S';
}

// Every command that holds a password in memory: a signal that dumps core must not write
// it to a file, even with the core size unlimited.
TEST(Signals, NoCoreFileWhileAPasswordIsHeld) {
  // check's server takes the connection and never answers.
  base::Fd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(server);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server.get(), 8), 0);
  ASSERT_EQ(::getsockname(server.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  std::vector<base::Fd> accepted;

  struct Holder {
    std::string name;
    std::vector<std::string> args;
    // Until the command holds the password; the process runs in the home directory.
    std::function<bool(e2e::Terminal&)> reach;
    bool fullPipe = false;  // standard output a FIFO that is never read
  };
  const std::vector<Holder> holders = {
      {"form", {"add"},
       [](e2e::Terminal& t) {
         if (!t.waitUntil([&] { return t.contains("define database") && t.cursorVisible(); })) return false;
         t.type("db1\tinventory\treporter\tsecretpw");
         return t.waitFor("********");
       }},
      {"main screen", {"load"},
       [](e2e::Terminal& t) {
         if (!t.waitFor("[x] db1")) return false;
         t.type("\r");
         return t.waitUntil([&] { return t.altScreen() && t.contains("Header"); });
       }},
      {"edit, asking to edit again", {"edit", "db1"}, [](e2e::Terminal& t) { return t.waitFor("edit again? [Y/n]"); }},
      {"import of URLs on standard input", {"import", "-"},
       [](e2e::Terminal& t) {
         t.type("postgresql://u:secretpw@h1/db\n");
         int asleep = 0;
         return testsupport::waitUntil([&] { return (asleep = sleepingInQuillon(t.pid()) ? asleep + 1 : 0) == 3; });
       }},
      {"check, connecting", {"check", "silent"},
       [&](e2e::Terminal&) {
         pollfd p{server.get(), POLLIN, 0};
         if (::poll(&p, 1, 10000) != 1) return false;
         accepted.emplace_back(::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
         return true;
       }},
      {"open, its secret command running", {"open", "asks"},
       [](e2e::Terminal& t) {
         return testsupport::waitUntil([&] { return !e2e::readFile(t.home() + "/asks.pid").value_or("").empty(); });
       }},
      {"show --password, writing", {"show", "--password", "long"}, {}, true},
      {"url --password, writing", {"url", "--password", "long"}, {}, true},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    const std::string hosts = home.path() + "/.quillon/hosts/";
    const std::map<std::string, std::string> definitions = {
        {"db1", "{\"hostname\": \"db1\", \"secret\": \"secretpw\"}"},
        {"silent", "{\"hostname\": \"127.0.0.1\", \"port\": \"" + port + "\", \"secret\": \"secretpw\"}"},
        {"asks", "{\"hostname\": \"db1\", \"secretCommand\": \"echo $$ > asks.pid; exec sleep 30\"}"},
        {"long", "{\"hostname\": \"db1\", \"secret\": \"" + std::string(200000, 's') + "\"}"},
    };
    for (const auto& [name, text] : definitions) {
      ASSERT_TRUE(e2e::writeFile(hosts + name, text));
      ::chmod((hosts + name).c_str(), 0600);
    }
    ASSERT_TRUE(e2e::writeFile(home.path() + "/editor", "#!/bin/sh\necho 'not json' > \"$1\"\n"));
    ::chmod((home.path() + "/editor").c_str(), 0755);
    e2e::Options o;
    o.binary = FAULT_EXEC;
    o.args = {"--core", "unlimited"};
    base::Fd reader;
    if (holder.fullPipe) {
      const std::string fifo = home.path() + "/out.fifo";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      reader.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(reader);
      o.args.insert(o.args.end(), {"--stdout", fifo});
    }
    o.args.insert(o.args.end(), {"--", testsupport::quillonBinary()});
    o.args.insert(o.args.end(), holder.args.begin(), holder.args.end());
    o.env = {{"EDITOR", "./editor"}};
    o.home = home.path();
    e2e::Terminal t(o);
    if (holder.fullPipe) {
      ASSERT_TRUE(testsupport::waitUntil([&] {
        int queued = 0;
        return ::ioctl(reader.get(), FIONREAD, &queued) == 0 && queued == ::fcntl(reader.get(), F_GETPIPE_SZ);
      })) << t.dump();
    } else {
      ASSERT_TRUE(holder.reach(t)) << t.dump();
    }
    t.sendSignal(SIGQUIT);
    auto exit = t.waitExit(10s);
    if (auto pid = e2e::readFile(home.path() + "/asks.pid"); pid && !pid->empty()) ::kill(std::stoi(*pid), SIGKILL);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, SIGQUIT);
    EXPECT_FALSE(exit->coreDumped);
    for (const auto& name : e2e::sortedEntries(home.path())) EXPECT_FALSE(name.starts_with("core")) << name;
  }
}

}  // namespace
