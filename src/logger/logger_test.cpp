#include "logger/logger.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "config/config.h"
#include "logger/line.h"
#include "support/files.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

using logger::Form;
using logger::Level;
using Fields = std::map<std::string, std::string>;

// 2021-03-14 08:26:53 UTC, a fixed instant for the expected lines.
std::time_t exampleInstant() {
  std::tm t{};
  t.tm_year = 2021 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 14;
  t.tm_hour = 8;
  t.tm_min = 26;
  t.tm_sec = 53;
  return timegm(&t);
}

// A fixed time zone for the guard's lifetime.
class Zone {
 public:
  explicit Zone(const char* tz) : env_("TZ", tz) { tzset(); }
  ~Zone() { tzset(); }

 private:
  testsupport::ScopedEnv env_;
};

using testsupport::writeFile;

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// True when text has pattern's shape: '#' stands for any ASCII digit, every other
// character for itself.
bool hasShape(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '#' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i]) return false;
  }
  return true;
}

bool isTimeValue(std::string_view v) {
  if (v.size() == 20) return hasShape(v, "####-##-##T##:##:##Z");
  return hasShape(v, "####-##-##T##:##:##+##:##") || hasShape(v, "####-##-##T##:##:##-##:##");
}

// Every plain-form time value of the right shape becomes time="T"; one of another shape
// stays, so the comparison that follows fails and shows it.
std::string maskTimes(std::string_view text) {
  std::string out;
  for (;;) {
    const size_t at = text.find("time=\"");
    if (at == std::string_view::npos) break;
    const size_t start = at + 6;
    const size_t end = text.find('"', start);
    if (end == std::string_view::npos) break;
    out += text.substr(0, start);
    const std::string_view value = text.substr(start, end - start);
    out += isTimeValue(value) ? std::string_view("T") : value;
    text.remove_prefix(end);
  }
  out += text;
  return out;
}

// Every terminal-form elapsed time "[dddd]" after a level becomes "[E]".
std::string maskElapsed(std::string_view text) {
  std::string out;
  const std::string_view mark = "\x1b[0m[";
  for (;;) {
    const size_t at = text.find(mark);
    if (at == std::string_view::npos) break;
    const size_t start = at + mark.size();
    const size_t end = text.find(']', start);
    if (end == std::string_view::npos) break;
    out += text.substr(0, start);
    const std::string_view value = text.substr(start, end - start);
    const bool digits = value.size() >= 4 && value.find_first_not_of("0123456789") ==
                                                  std::string_view::npos;
    out += digits ? std::string_view("E") : value;
    text.remove_prefix(end);
  }
  out += text;
  return out;
}

// Waits for pid until the deadline; kills it when the deadline passes. Returns the raw
// wait status, or -1 on timeout.
int waitWithDeadline(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct ChildRun {
  int status = -1;  // exit status, or -1 when the child did not exit normally in time
  std::string out, err;
};

// Runs body in a forked child with standard output and standard error captured in files
// under dir (or standard error on errFd, when given). The child exits 0 after body
// unless body ends the process itself.
ChildRun inChild(const std::string& dir, const std::function<void()>& body, int errFd = -1) {
  const std::string outPath = dir + "/child.out", errPath = dir + "/child.err";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = errFd >= 0 ? errFd : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) ::_exit(99);
    ::dup2(out, 1);
    ::dup2(err, 2);
    body();
    std::fflush(nullptr);
    ::_exit(0);
  }
  ChildRun r;
  const int raw = waitWithDeadline(pid, std::chrono::seconds(10));
  if (raw >= 0 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.out = testsupport::fileText(outPath);
  if (errFd < 0) r.err = testsupport::fileText(errPath);
  return r;
}

std::string plainLineAt(const char* tz, Level level, const std::string& message,
                        const Fields& fields) {
  Zone zone(tz);
  return logger::formatLine(level, message, fields, logger::stampAt(exampleInstant(), 0),
                            Form::Plain);
}

constexpr const char* oneHourEast = "<+01>-1";

TEST(PlainForm, Lines) {
  struct Case {
    const char* tz;
    Level level;
    std::string message;
    Fields fields;
    std::string want;
  };
  const std::vector<Case> cases = {
      {oneHourEast, Level::Info, "created", {{"file", "db1"}},
       "time=\"2021-03-14T09:26:53+01:00\" level=info msg=created file=db1\n"},
      {oneHourEast, Level::Warn, "duplicate configuration file names not allowed",
       {{"duplicate file", "db1"}},
       "time=\"2021-03-14T09:26:53+01:00\" level=warning msg=\"duplicate configuration file "
       "names not allowed\" duplicate file=db1\n"},
      {oneHourEast, Level::Warn, "zero length input value not allowed",
       {{"add config", "empty form"}},
       "time=\"2021-03-14T09:26:53+01:00\" level=warning msg=\"zero length input value not "
       "allowed\" add config=\"empty form\"\n"},
      {oneHourEast, Level::Error, "unable to access directory",
       {{"filepath", "/home/user/.quillon/hosts"}},
       "time=\"2021-03-14T09:26:53+01:00\" level=error msg=\"unable to access directory\" "
       "filepath=/home/user/.quillon/hosts\n"},
      {"UTC0", Level::Info, "created", {{"file", "db1"}},
       "time=\"2021-03-14T08:26:53Z\" level=info msg=created file=db1\n"},
      {"<-0530>5:30", Level::Info, "created", {{"file", "db1"}},
       "time=\"2021-03-14T02:56:53-05:30\" level=info msg=created file=db1\n"},
      {"UTC0", Level::Debug, "", {{"loaded", ""}},
       "time=\"2021-03-14T08:26:53Z\" level=debug loaded=\n"},
      {"UTC0", Level::Info, "m", {},
       "time=\"2021-03-14T08:26:53Z\" level=info msg=m\n"},
      // Fields in byte order of the keys they are written under; clashing keys move.
      {"UTC0", Level::Info, "m", {{"zeta", "1"}, {"Alpha", "2"}, {"msg", "3"}, {"b", "4"}},
       "time=\"2021-03-14T08:26:53Z\" level=info msg=m Alpha=2 b=4 fields.msg=3 zeta=1\n"},
      {"UTC0", Level::Info, "m", {{"time", "t"}, {"level", "l"}, {"g", "x"}},
       "time=\"2021-03-14T08:26:53Z\" level=info msg=m fields.level=l fields.time=t g=x\n"},
      // Byte order, not a locale's: capitals first, then lower case, then non-ASCII.
      {"UTC0", Level::Info, "m", {{"\xc3\xa9", "1"}, {"z", "2"}, {"Z", "3"}},
       "time=\"2021-03-14T08:26:53Z\" level=info msg=m Z=3 z=2 \xc3\xa9=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(plainLineAt(c.tz, c.level, c.message, c.fields), c.want);
  }
}

TEST(PlainForm, QuotingRule) {
  struct Case {
    std::string value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"azAZ09-._/@^+", "azAZ09-._/@^+"},
      {"a b", "\"a b\""},
      {"a:b", "\"a:b\""},
      {"a=b", "\"a=b\""},
      {"a,b", "\"a,b\""},
      {"~!#$%&*()[]{}<>?|';`", "\"~!#$%&*()[]{}<>?|';`\""},
      {"café", "\"café\""},
      {"Ωμέγα", "\"Ωμέγα\""},
      {"日本", "\"日本\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},            // combining mark
      {"\xe2\x82\xac\xc2\xbd", "\"\xe2\x82\xac\xc2\xbd\""},  // currency symbol, number
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // astral symbol
      {"\xf0\x9d\x90\x80", "\"\xf0\x9d\x90\x80\""},  // astral letter
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x1b\x1f", 4), "\"\\x00\\x01\\x1b\\x1f\""},
      {"\x7f", "\"\\u007f\""},
      {"\xc2\x80", "\"\\u0080\""},             // C1 control
      {"a\xc2\xa0" "b", "\"a\\u00a0b\""},      // no-break space
      {"\xe2\x80\xa8", "\"\\u2028\""},         // line separator
      {"\xe2\x80\x8b", "\"\\u200b\""},         // format character
      {"\xee\x80\x80", "\"\\ue000\""},         // private use
      {"\xef\xbf\xbf", "\"\\uffff\""},         // noncharacter
      {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""}, // astral format character
      {"\xff", "\"\\xff\""},
      {"a\xc3", "\"a\\xc3\""},                 // truncated sequence
      {"\xe2\x82" "A", "\"\\xe2\\x82A\""},
      {"\xc0\x80", "\"\\xc0\\x80\""},          // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""}, // surrogate
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
      {"\x80z", "\"\\x80z\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},    // a real replacement character is a symbol
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(logger::quoted(c.value), c.want);
  }
}

TEST(TerminalForm, Lines) {
  const std::string notice = "Failed to log to file, using default stderr";
  ASSERT_EQ(notice.size(), 43u);
  struct Case {
    Level level;
    long long elapsed;
    std::string message;
    Fields fields;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Level::Info, 0, notice, {}, "\x1b[36mINFO\x1b[0m[0000] " + notice + "  \n"},
      {Level::Warn, 7, "duplicate", {{"duplicate file", "db 1"}, {"a", "x"}},
       "\x1b[33mWARN\x1b[0m[0007] duplicate" + std::string(35, ' ') +
           "  \x1b[33ma\x1b[0m=x \x1b[33mduplicate file\x1b[0m=\"db 1\"\n"},
      {Level::Error, 12345, "gone\n", {{"filepath", "/x"}},
       "\x1b[31mERRO\x1b[0m[12345] gone" + std::string(40, ' ') +
           "  \x1b[31mfilepath\x1b[0m=/x\n"},
      {Level::Debug, 1, "", {}, "\x1b[37mDEBU\x1b[0m[0001] " + std::string(44, ' ') + " \n"},
      // Padding counts characters, not bytes.
      {Level::Info, 0, "héllo wörld", {},
       "\x1b[36mINFO\x1b[0m[0000] héllo wörld" + std::string(33, ' ') + " \n"},
      {Level::Info, 0, std::string(50, 'm'), {},
       "\x1b[36mINFO\x1b[0m[0000] " + std::string(50, 'm') + " \n"},
      // Only one trailing newline goes.
      {Level::Info, 0, "two\n\n", {},
       "\x1b[36mINFO\x1b[0m[0000] two\n" + std::string(40, ' ') + " \n"},
  };
  Zone zone("UTC0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(logger::formatLine(c.level, c.message, c.fields,
                                 logger::stampAt(exampleInstant(), c.elapsed), Form::Terminal),
              c.want);
  }
}

TEST(Levels, FromTypeIsExact) {
  EXPECT_EQ(logger::levelFromType("info"), Level::Info);
  EXPECT_EQ(logger::levelFromType("warn"), Level::Warn);
  EXPECT_EQ(logger::levelFromType("error"), Level::Error);
  for (const char* other : {"Info", "INFO", "warning", "debug", "", "info "}) {
    EXPECT_FALSE(logger::levelFromType(other)) << other;
  }
}

TEST(FatalReport, Line) {
  Zone zone(oneHourEast);
  const auto stamp = logger::stampAt(exampleInstant(), 0);
  EXPECT_EQ(logger::fatalLine("unable to create file: /home/user/.quillon/hosts/db1", stamp.local),
            "2021/03/14 09:26:53 unable to create file: /home/user/.quillon/hosts/db1\n");
  EXPECT_EQ(logger::fatalLine("ends\n", stamp.local), "2021/03/14 09:26:53 ends\n");
  EXPECT_EQ(logger::fatalLine("", stamp.local), "2021/03/14 09:26:53 \n");
}

TEST(FatalReport, EndsProcessWithStatusOne) {
  testsupport::TempHome home;
  const auto shaped = [](const std::string& err) {
    return hasShape(err, "####/##/## ##:##:## boom\n");
  };
  for (const char* message : {"boom", "boom\n"}) {
    SCOPED_TRACE(message);
    auto r = inChild(home.path(), [message] {
      logger::fatalReport(message);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(shaped(r.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  auto r = inChild(home.path(), [] {
    logger::fatalReport(base::Error{"boom", 5});
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(shaped(r.err)) << r.err;
}

TEST(FatalReport, StatusOneEvenWhenStderrIsClosed) {
  testsupport::TempHome home;
  auto r = inChild(home.path(), [] {
    ::close(2);
    logger::fatalReport("nobody hears this");
  });
  EXPECT_EQ(r.status, 1);
}

constexpr const char* createdLine = "time=\"T\" level=info msg=created file=db1\n";

TEST(LogToFile, CreatesThenAppends) {
  testsupport::TempHome home;
  const std::string path = home.path() + "/log";
  const logger::Log entry{"info", {{"file", "db1"}}, "created"};

  auto r = inChild(home.path(), [&] {
    ::umask(0);
    logger::CallLogger log;
    logger::logToFile(entry, path, log);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string first = testsupport::fileText(path);
  EXPECT_EQ(maskTimes(first), createdLine);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);

  writeFile(path, "earlier line\n");
  logger::CallLogger log;
  logger::logToFile(entry, path, log);
  const std::string after = testsupport::fileText(path);
  EXPECT_EQ(maskTimes(after), std::string("earlier line\n") + createdLine);
}

TEST(LogToFile, MissingDirectoryFallsBackToStderr) {
  testsupport::TempHome home;
  const std::string path = home.path() + "/logs/log";
  auto r = inChild(home.path(), [&] {
    logger::CallLogger log;
    logger::logToFile({"warn", {{"add config", "empty form"}}, "zero length input value not allowed"},
                      path, log);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "open " + path + ": no such file or directory\n");
  EXPECT_EQ(maskTimes(r.err),
            "time=\"T\" level=info msg=\"Failed to log to file, using default stderr\"\n"
            "time=\"T\" level=warning msg=\"zero length input value not allowed\" "
            "add config=\"empty form\"\n");
  EXPECT_FALSE(exists(home.path() + "/logs"));
}

TEST(LogToFile, PathNamingDirectoryFallsBackToStderr) {
  testsupport::TempHome home;
  auto r = inChild(home.path(), [&] {
    logger::CallLogger log;
    logger::logToFile({"info", {{"file", "db1"}}, "created"}, home.path(), log);
  });
  EXPECT_EQ(r.out, "open " + home.path() + ": is a directory\n");
  EXPECT_NE(r.err.find("msg=created file=db1\n"), std::string::npos) << r.err;
}

TEST(LogToFile, UnknownTypeShrugsAndLogsNothing) {
  testsupport::TempHome home;
  const std::string path = home.path() + "/log";
  for (const char* type : {"Info", "", "debug"}) {
    SCOPED_TRACE(type);
    auto r = inChild(home.path(), [&] {
      logger::CallLogger log;
      logger::logToFile({type, {{"file", "db1"}}, "created"}, path, log);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "¯\\_(ツ)_/¯\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testsupport::fileText(path), "");
  }

  // With the log file unusable as well, the open error comes before the shrug on standard
  // output, and standard error gets the notice alone.
  const std::string missing = home.path() + "/logs/log";
  auto r = inChild(home.path(), [&] {
    logger::CallLogger log;
    logger::logToFile({"Warn", {{"file", "db1"}}, "created"}, missing, log);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "open " + missing + ": no such file or directory\n¯\\_(ツ)_/¯\n");
  EXPECT_EQ(maskTimes(r.err),
            "time=\"T\" level=info msg=\"Failed to log to file, using default stderr\"\n");
}

TEST(LogToFile, WriteFailureIsReported) {
  testsupport::TempHome home;
  // The log must be a regular file: one already at the size limit fails the write, while
  // the child's own output files still have room.
  const std::string path = home.path() + "/log";
  writeFile(path, std::string(4096, 'x'));
  auto r = inChild(home.path(), [&] {
    rlimit full{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &full);
    std::signal(SIGXFSZ, SIG_IGN);
    logger::CallLogger log;
    logger::logToFile({"info", {{"file", "db1"}}, "created"}, path, log);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Failed to write to log, write " + path + ": file too large\n");
}

// Reads from fd until want newlines have arrived or the deadline passes.
std::string readLines(int fd, int want, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got;
  while (std::count(got.begin(), got.end(), '\n') < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(LogToFile, TerminalFormWhenStderrIsATerminal) {
  testsupport::TempHome home;
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  base::Fd ownMaster(master), ownSlave(slave);
  const std::string path = home.path() + "/missing/log";
  const std::string file = home.path() + "/log";
  auto r = inChild(
      home.path(),
      [&] {
        // The form follows the destination: a log file gets the plain form even while
        // standard error is a terminal.
        logger::CallLogger first;
        logger::logToFile({"info", {{"file", "db1"}}, "created"}, file, first);
        logger::CallLogger log;
        logger::logToFile({"error", {{"filepath", "/h"}}, "unable to access directory"}, path,
                          log);
      },
      slave);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "open " + path + ": no such file or directory\n");
  EXPECT_EQ(maskTimes(testsupport::fileText(file)), createdLine);
  const std::string got = readLines(master, 2, std::chrono::seconds(5));
  EXPECT_EQ(maskElapsed(got),
            "\x1b[36mINFO\x1b[0m[E] Failed to log to file, using default stderr  \n"
            "\x1b[31mERRO\x1b[0m[E] unable to access directory" + std::string(18, ' ') +
                "  \x1b[31mfilepath\x1b[0m=/h\n");
}

TEST(Lgr, ReadsTheConfigurationOnEveryCall) {
  testsupport::TempHome home;
  config::setDefault("logsdirectory", home.path());
  config::setDefault("logfile", "first.log");
  const logger::Log entry{"info", {{"file", "db1"}}, "created"};
  logger::Lgr(entry);
  config::setDefault("logfile", "second.log");
  // Whatever the level setting says, every kind of entry the program makes is written.
  for (const char* level : {"debug", "Debug", "DEBUG", ""}) {
    config::setDefault("loglevel", level);
    logger::Lgr({"error", {{"loadFailed", "db1"}}, "config not loaded"});
  }
  config::setDefault("loglevel", "");
  EXPECT_EQ(maskTimes(testsupport::fileText(home.path() + "/first.log")), createdLine);
  const std::string second = testsupport::fileText(home.path() + "/second.log");
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 4) << second;
  EXPECT_NE(second.find("level=error msg=\"config not loaded\" loadFailed=db1\n"),
            std::string::npos);
}

TEST(Concurrency, ManyWritersKeepEveryLineWhole) {
  testsupport::TempHome home;
  const std::string path = home.path() + "/log";
  constexpr int writers = 20, events = 50;
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; ++w) {
    std::vector<std::string> args = {QUILLON_LOGGER_DRIVER, path, std::to_string(events),
                                     "w" + std::to_string(w)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, QUILLON_LOGGER_DRIVER, nullptr, nullptr, argv.data(), environ),
              0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    const int raw = waitWithDeadline(pid, std::chrono::seconds(30));
    ASSERT_TRUE(raw >= 0 && WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  }
  std::set<std::string> expected;
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < events; ++i) {
      expected.insert("time=\"T\" level=info msg=\"concurrent event\" n=w" +
                      std::to_string(w) + "-" + std::to_string(i));
    }
  }
  const std::string content = testsupport::fileText(path);
  std::set<std::string> seen;
  std::istringstream in(content);
  std::string text;
  int count = 0;
  while (std::getline(in, text)) {
    ++count;
    const std::string masked = maskTimes(text);
    ASSERT_TRUE(expected.contains(masked)) << "line " << count << ": " << text;
    seen.insert(masked);
  }
  EXPECT_TRUE(content.ends_with('\n'));
  EXPECT_EQ(count, writers * events);
  EXPECT_EQ(seen, expected);
}

}  // namespace
