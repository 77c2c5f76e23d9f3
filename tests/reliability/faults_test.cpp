// Faults injected around quillon: writes that fail, directories that are missing, not
// directories or read-only, a home that cannot be written, output streams that are full.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability.h"
#include "support/help_texts.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string logOf(const std::string& home) { return e2e::readFile(home + "/.quillon/logs/log").value_or(""); }

// Writes into dir until the file system is full.
bool fill(const std::string& dir) {
  base::Fd filler(::open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  if (!filler) return false;
  std::string block(4096, 'x');
  while (::write(filler.get(), block.data(), block.size()) > 0) {
  }
  return errno == ENOSPC;
}

TEST(Faults, FailedWriteDuringAddIsFatalAndLeavesNoFile) {
  struct Case {
    std::string name;
    std::string reason;
  };
  for (const Case& c : {Case{"file size limit 0", "file too large"}, Case{"full file system", "no space left on device"}}) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    const std::string hosts = home.path() + "/.quillon/hosts";
    rel::PrivateMounts mounts;
    rel::AddOptions a;
    a.home = home.path();
    std::vector<std::string> left;
    if (c.name == "file size limit 0") {
      a.binary = FAULT_EXEC;
      a.args = {"--fsize", "0", "--", testsupport::quillonBinary(), "add"};
    } else {
      if (!rel::PrivateMounts::available()) {
        // The last case: the ones before it have run.
        GTEST_SKIP() << c.name << ": no private mount namespace here";
      }
      ASSERT_TRUE(mounts.tmpfs(hosts, 64 * 1024));
      ASSERT_TRUE(fill(hosts));
      left = {".filler"};
    }
    auto t = rel::saveForm(a);
    auto exit = t->waitExit(10s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited()) << "signal " << exit->signal;
    EXPECT_EQ(exit->code, 1);
    EXPECT_TRUE(rel::hasFatal(t->rawOutput(), "write " + hosts + "/db1: " + c.reason)) << t->dump();
    EXPECT_EQ(e2e::sortedEntries(hosts), left);
    EXPECT_EQ(logOf(home.path()), "");
  }
}

// A file-size limit makes every write past it fail; the failure must be handled where it
// happens (ignored for config.toml, reported for the log) instead of killing the process.
TEST(Faults, FileSizeLimitFailsWritesWithoutKillingTheProcess) {
  testsupport::TempHome home;
  testsupport::ProcessOptions o;
  o.program = FAULT_EXEC;
  o.inheritEnv = false;
  o.env = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"HOSTSDIRECTORY", home.path() + "/nowhere"}};
  // A first run: config.toml cannot be written, and start-up goes on.
  o.args = {"--fsize", "0", "--", testsupport::quillonBinary(), "help"};
  auto r = testsupport::runProcess(o);
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with(testsupport::help::root)) << r;
  // An event that cannot be written is reported, and the command ends as it would.
  o.args = {"--fsize", "0", "--", testsupport::quillonBinary(), "load"};
  r = testsupport::runProcess(o);
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Failed to write to log, write " + home.path() + "/.quillon/logs/log: file too large\n");
}

// A log write that comes up short (the file reaches a size limit in mid-line) leaves no
// torn line for the next event to be glued onto.
TEST(Faults, ShortLogWriteLeavesNoTornLine) {
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  const std::string log = home.path() + "/.quillon/logs/log";
  const std::string before = "time=\"2026-01-01T00:00:00Z\" level=info msg=created file=db0\n";
  ASSERT_TRUE(e2e::writeFile(log, before));
  testsupport::ProcessOptions o;
  o.program = FAULT_EXEC;
  o.inheritEnv = false;
  o.env = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"HOSTSDIRECTORY", home.path() + "/nowhere"}};
  // Room for 20 bytes of the next line.
  o.args = {"--fsize", std::to_string(before.size() + 20), "--", testsupport::quillonBinary(), "load"};
  auto r = testsupport::runProcess(o);
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Failed to write to log, write " + log + ": file too large\n");
  EXPECT_EQ(e2e::readFile(log).value_or(""), before);
  // The next event starts on a line of its own.
  r = testsupport::runQuillon(home.path(), {"load"}, {{"HOSTSDIRECTORY", home.path() + "/nowhere"}});
  ASSERT_TRUE(r.exited()) << r;
  auto lines = rel::splitLines(e2e::readFile(log).value_or(""));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(rel::isPlainLine(lines[1], "level=error msg=\"unable to access directory\" filepath=" + home.path() + "/nowhere"))
      << lines[1];
}

// A log that is no regular file: a device such as /dev/null silences the log, a FIFO with
// a reader receives it. Nothing waits: a FIFO without a reader is the usual open error, a
// full one a failed write.
TEST(Faults, LogPathThatIsNoRegularFile) {
  enum class Fifo { None, NoReader, Reader, Full };
  struct Case {
    std::string name;
    std::string path;  // the log's; a FIFO is made at the usual place
    Fifo fifo;
    std::string out;   // LOG stands for the path
    std::string err;   // exactly; empty: stderrEntries lines, the last the entry
    std::size_t stderrEntries;
  };
  const std::vector<Case> cases = {
      {"FIFO", "", Fifo::NoReader, "open LOG: no such device or address\n", "", 2},
      {"FIFO with a reader", "", Fifo::Reader, "", "", 0},
      {"full FIFO", "", Fifo::Full, "", "Failed to write to log, write LOG: resource temporarily unavailable\n", 0},
      {"/dev/null", "/dev/null", Fifo::None, "", "", 0},
      {"/dev/full", "/dev/full", Fifo::None, "", "Failed to write to log, write /dev/full: no space left on device\n", 0},
      {"/dev/stderr", "/dev/stderr", Fifo::None, "", "", 1},
  };
  const std::string entry = "level=error msg=\"unable to access directory\" filepath=";
  auto withPath = [](std::string text, const std::string& log) {
    if (auto at = text.find("LOG"); at != std::string::npos) text.replace(at, 3, log);
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    const std::string log = c.fifo == Fifo::None ? c.path : home.path() + "/.quillon/logs/log";
    base::Fd reader;
    if (c.fifo != Fifo::None) {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    }
    if (c.fifo == Fifo::Reader || c.fifo == Fifo::Full) {
      reader.reset(::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(reader);
    }
    if (c.fifo == Fifo::Full) {
      base::Fd writer(::open(log.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(writer);
      const std::string block(4096, 'x');
      while (::write(writer.get(), block.data(), block.size()) > 0) {
      }
      ASSERT_EQ(errno, EAGAIN);
    }
    const std::size_t cut = log.rfind('/');
    auto r = testsupport::runQuillon(home.path(), {"load"},
                                     {{"HOSTSDIRECTORY", home.path() + "/nowhere"}, {"LOGSDIRECTORY", log.substr(0, cut)},
                                      {"LOGFILE", log.substr(cut + 1)}});
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, withPath(c.out, log));
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, withPath(c.err, log));
    } else {
      auto lines = rel::splitLines(r.err);
      ASSERT_EQ(lines.size(), c.stderrEntries) << r.err;
      if (!lines.empty()) {
        EXPECT_TRUE(rel::isPlainLine(lines.back(), entry + home.path() + "/nowhere")) << lines.back();
      }
    }
    if (c.fifo == Fifo::Reader) {
      char buf[4096];
      const ssize_t n = ::read(reader.get(), buf, sizeof buf);
      ASSERT_GT(n, 0);
      auto lines = rel::splitLines(std::string_view(buf, static_cast<std::size_t>(n)));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(rel::isPlainLine(lines[0], entry + home.path() + "/nowhere")) << lines[0];
    }
  }
  // add: the file is saved, the log refused, the form's run ends.
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  const std::string log = home.path() + "/.quillon/logs/log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  rel::AddOptions a;
  a.home = home.path();
  auto t = rel::saveForm(a);
  auto exit = t->waitExit(10s);
  ASSERT_TRUE(exit) << t->dump();
  EXPECT_EQ(exit->code, 0);
  EXPECT_TRUE(fs::is_regular_file(home.path() + "/.quillon/hosts/db1"));
  EXPECT_NE(t->rawOutput().find("open " + log + ": no such device or address"), std::string::npos) << t->rawOutput();
}

// At a memory or descriptor limit, no exception escapes and nothing is misnamed: one line
// says what ran out, status 1, the terminal as it was.
TEST(Faults, ExhaustionEndsWithOneLineAndTheTerminalRestored) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  struct Case {
    std::string name;
    std::vector<std::string> limit;  // fault_exec's option
    std::string command;
    std::string line;  // what the terminal shows
  };
  const std::vector<Case> cases = {
      // 8 MB of address space holds the program but not a thread's stack.
      {"address space, load", {"--as", "8192000"}, "load", "quillon: cannot start the key reader: resource temporarily unavailable"},
      {"descriptors, add", {"--nofile", "4"}, "add", "cannot read the terminal entry xterm-256color: too many open files"},
  };
  const ::termios pristine = rel::pristineTermios();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{}"));
    e2e::Options o;
    o.binary = FAULT_EXEC;
    o.args = c.limit;
    o.args.insert(o.args.end(), {"--", testsupport::quillonBinary(), c.command});
    o.home = home.path();
    e2e::Terminal t(o);
    auto exit = t.waitExit(10s);
    ASSERT_TRUE(exit) << t.dump();
    EXPECT_EQ(exit->signal, 0);
    EXPECT_EQ(exit->code, 1);
    EXPECT_NE(t.rawOutput().find(c.line + "\r\n"), std::string::npos) << t.rawOutput();
    EXPECT_TRUE(t.cursorVisible());
    EXPECT_FALSE(t.altScreen());
    auto tio = t.ptyTermios();
    ASSERT_TRUE(tio);
    rel::expectSameTermios(*tio, pristine);
  }
}

TEST(Faults, UnusableHostsDirectoryOnAdd) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& home)> hostsDir;  // the directory add uses
    bool readOnly = false;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string& h) { return h + "/nowhere"; }},
      {"regular file", [](const std::string& h) {
         e2e::writeFile(h + "/plain", "x");
         return h + "/plain";
       }},
      {"read-only", [](const std::string& h) { return h + "/.quillon/hosts"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    const std::string dir = c.hostsDir(home.path());
    std::optional<rel::ReadOnlyDir> ro;
    if (c.readOnly) {
      ro.emplace(dir);
      if (!ro->ok()) {
        // The last case: the ones before it have run.
        GTEST_SKIP() << c.name << ": cannot make a read-only directory here";
      }
    }
    rel::AddOptions a;
    a.home = home.path();
    a.env = {{"HOSTSDIRECTORY", dir}};
    auto t = rel::saveForm(a);
    auto exit = t->waitExit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    const std::string log = logOf(home.path());
    if (c.name == "regular file") {
      // Its status says "not a directory", not "no such file": taken, like a duplicate.
      EXPECT_NE(t->rawOutput().find("duplicate hostname used. unable to save config, please retry.\r\n"),
                std::string::npos) << t->dump();
      ASSERT_EQ(rel::splitLines(log).size(), 1u) << log;
      EXPECT_TRUE(rel::isPlainLine(rel::splitLines(log)[0],
                                   "level=warning msg=\"duplicate configuration file names not allowed\" "
                                   "duplicate file=db1"));
    } else {
      EXPECT_TRUE(rel::hasFatal(t->rawOutput(), "unable to create file: " + dir + "/db1")) << t->dump();
      EXPECT_EQ(log, "");
      EXPECT_EQ(e2e::sortedEntries(dir), std::vector<std::string>{});
    }
  }
}

TEST(Faults, UnusableHostsDirectoryOnLoad) {
  // Without a terminal: both outcomes come before the menu would start.
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  const std::string missing = home.path() + "/nowhere";
  auto r = testsupport::runQuillon(home.path(), {"load"}, {{"HOSTSDIRECTORY", missing}});
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto lines = rel::splitLines(logOf(home.path()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(rel::isPlainLine(lines[0], "level=error msg=\"unable to access directory\" filepath=" + missing))
      << lines[0];

  ASSERT_TRUE(e2e::writeFile(home.path() + "/plain", "x"));
  r = testsupport::runQuillon(home.path(), {"load"}, {{"HOSTSDIRECTORY", home.path() + "/plain"}});
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(rel::hasFatal(r.err, "readdirent: not a directory")) << r;
  EXPECT_EQ(rel::splitLines(logOf(home.path())).size(), 1u);

  // Read-only is no obstacle to reading: the menu lists the file and opens it.
  const std::string hosts = home.path() + "/.quillon/hosts";
  ASSERT_TRUE(e2e::writeFile(hosts + "/db1", "{\"hostname\": \"db1\"}"));
  rel::ReadOnlyDir ro(hosts);
  if (!ro.ok()) GTEST_SKIP() << "cannot make a read-only directory here";
  e2e::Options o;
  o.args = {"load"};
  o.home = home.path();
  e2e::Terminal t(o);
  ASSERT_TRUE(t.waitFor("[x] db1"));
  t.type("\r");
  ASSERT_TRUE(t.waitUntil([&] { return t.altScreen() && t.contains("Header"); }));
  t.type(e2e::keys::CtrlC);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(Faults, UnusableLogsDirectorySendsTheEntryToStandardError) {
  struct Case {
    std::string name;
    bool readOnly;
  };
  for (const Case& c : {Case{"missing", false}, Case{"read-only", true}}) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    std::string logs = home.path() + "/.quillon/logs";
    std::map<std::string, std::string> env = {{"HOSTSDIRECTORY", home.path() + "/nowhere"}};
    std::string reason = "no such file or directory";
    std::optional<rel::ReadOnlyDir> ro;
    if (c.readOnly) {
      ro.emplace(logs);
      if (!ro->ok()) {
        // The last case: the ones before it have run.
        GTEST_SKIP() << c.name << ": cannot make a read-only directory here";
      }
      reason = rel::ReadOnlyDir::reason();
    } else {
      logs = home.path() + "/nologs";
      env["LOGSDIRECTORY"] = logs;
    }
    // load records an event (the hosts directory is missing) and ends with status 0.
    auto r = testsupport::runQuillon(home.path(), {"load"}, env);
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "open " + logs + "/log: " + reason + "\n");
    auto lines = rel::splitLines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(rel::isPlainLine(lines[0], "level=info msg=\"Failed to log to file, using default stderr\""))
        << lines[0];
    EXPECT_TRUE(rel::isPlainLine(lines[1], "level=error msg=\"unable to access directory\" filepath=" + home.path() +
                                               "/nowhere"))
        << lines[1];
    EXPECT_FALSE(fs::exists(logs + "/log"));
  }
}

TEST(Faults, HomeThatCannotBeWrittenStopsStartUp) {
  testsupport::TempHome home;
  rel::ReadOnlyDir ro(home.path());
  if (!ro.ok()) GTEST_SKIP() << "cannot make a read-only directory here";
  for (const char* command : {"help", "add", "load"}) {
    SCOPED_TRACE(command);
    auto r = testsupport::runQuillon(home.path(), {command});
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error occurred writing config files, may not have correct permissions\nmkdir " + home.path() +
                         "/.quillon: " + rel::ReadOnlyDir::reason() + "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(e2e::sortedEntries(home.path()), std::vector<std::string>{});
}

const std::string kWriteError = "quillon: write error: no space left on device";

TEST(Faults, FullStandardOutputIsAFailure) {
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  // Without a terminal: help, usage and the start-up line.
  struct Case {
    std::vector<std::string> args;
    std::string err;  // exact standard error
  };
  const std::vector<Case> cases = {
      {{"--help"}, kWriteError + "\n"},
      {{}, kWriteError + "\n"},
      {{"help", "add"}, kWriteError + "\n"},
      {{"xyz"}, "Error: unknown command \"xyz\" for \"quillon\"\nRun 'quillon --help' for usage.\n" + kWriteError + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    auto r = testsupport::runQuillon(home.path(), c.args, {}, "/dev/full");
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/config/.config.toml", "loglevel = \"info\"\n"));
  auto r = testsupport::runQuillon(home.path(), {"help"}, {}, "/dev/full");
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 1);
  // One line; the stream has forgotten the reason by the time it is reported.
  EXPECT_TRUE(r.err.starts_with("quillon: write error: ")) << r.err;
  EXPECT_EQ(rel::splitLines(r.err).size(), 1u) << r.err;
}

TEST(Faults, FullStandardErrorIsAFailure) {
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  testsupport::ProcessOptions o;
  o.program = FAULT_EXEC;
  o.args = {"--stderr", "/dev/full", "--", testsupport::quillonBinary(), "xyz"};
  o.inheritEnv = false;
  o.env = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}};
  auto r = testsupport::runProcess(o);
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "unknown command \"xyz\" for \"quillon\"\n");
  // A help topic that names nothing writes only to standard error: status 1 all the same.
  o.args = {"--stderr", "/dev/full", "--", testsupport::quillonBinary(), "help", "nosuch"};
  r = testsupport::runProcess(o);
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(Faults, FullStandardOutputFailsTheRefusalsOfAdd) {
  struct Case {
    std::string name;
    std::string hostname;   // typed into the form
    std::string existing;   // a host file made first, "" for none
  };
  const std::vector<Case> cases = {
      {"blank value", "", ""},
      {"duplicate", "db1", "db1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    if (!c.existing.empty()) {
      ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/" + c.existing, "{}"));
    }
    // The form draws on the terminal itself (/dev/tty); only the message meets the full stream.
    rel::AddOptions a;
    a.home = home.path();
    a.binary = FAULT_EXEC;
    a.args = {"--stdout", "/dev/full", "--", testsupport::quillonBinary(), "add"};
    a.hostname = c.hostname;
    auto t = rel::saveForm(a);
    auto exit = t->waitExit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_NE(t->rawOutput().find(kWriteError + "\r\n"), std::string::npos) << t->dump();
    // The event was recorded before the message failed.
    EXPECT_EQ(rel::splitLines(logOf(home.path())).size(), 1u);
  }
}

TEST(Faults, FullStandardOutputEndsLoadAtTheMenu) {
  // The menu paints on standard output, so a full one ends load before any choice.
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/bad", "{"));
  e2e::Options o;
  o.home = home.path();
  o.binary = FAULT_EXEC;
  o.args = {"--stdout", "/dev/full", "--", testsupport::quillonBinary(), "load"};
  e2e::Terminal t(o);
  auto exit = t.waitExit(10s);
  ASSERT_TRUE(exit) << t.dump();
  EXPECT_EQ(exit->code, 1);
  EXPECT_EQ(logOf(home.path()), "");
  auto tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  EXPECT_NE(tio->c_lflag & ECHO, 0u);
  EXPECT_NE(tio->c_lflag & ICANON, 0u);
}

}  // namespace
