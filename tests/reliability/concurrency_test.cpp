// Many runs at once against one home: one definition saved, every other run refused, and
// the log keeps every line whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRuns = 64;
const std::string kDuplicateLine = "duplicate hostname used. unable to save config, please retry.";

struct Wave {
  int saved = 0, duplicates = 0, lostAtCreation = 0;
};

// kRuns runs of quillon add on home, each in its own pseudo-terminal, the same values
// filled into every form, then Save pressed in all of them as close together as the loop
// allows. Counts how each ended.
void addWave(const std::string& home, Wave& wave) {
  const std::string path = home + "/.quillon/hosts/db1";
  std::vector<std::unique_ptr<e2e::Terminal>> runs;
  for (int i = 0; i < kRuns; ++i) {
    e2e::Options o;
    o.args = {"add"};
    o.home = home;
    runs.push_back(std::make_unique<e2e::Terminal>(o));
    ASSERT_TRUE(runs.back()->started()) << runs.back()->startError();
  }
  for (auto& t : runs) {
    ASSERT_TRUE(t->waitUntil([&] { return t->contains("define database") && t->contains("Quit") && t->cursorVisible(); },
                             20s));
  }
  // Fill every form, then move every focus to Save.
  for (auto& t : runs) t->type("db1\tinventory\treporter\ts3cret-pass");
  for (auto& t : runs) {
    ASSERT_TRUE(t->waitFor("***********", 20s));
    t->type("\t");
  }
  // Save has the focus when the cursor is hidden and its label (row 10, from column 2) is
  // reversed: waiting for that, not for quiet, keeps the presses together.
  for (auto& t : runs) {
    ASSERT_TRUE(t->waitUntil([&] { return !t->cursorVisible() && t->cell(4, 10).reverse; }, 20s)) << t->dump();
  }
  for (auto& t : runs) t->type(e2e::keys::Enter);

  for (auto& t : runs) {
    auto exit = t->waitExit(30s);
    ASSERT_TRUE(exit) << t->dump();
    ASSERT_TRUE(exit->exited()) << "signal " << exit->signal;
    const std::string& out = t->rawOutput();
    if (exit->code == 0) {
      ++wave.saved;
      continue;
    }
    ASSERT_EQ(exit->code, 1) << t->dump();
    if (out.find(kDuplicateLine + "\r\n") != std::string::npos) {
      ++wave.duplicates;
      continue;
    }
    const std::string fatal = "unable to create file: " + path;
    auto at = out.find(fatal + "\r\n");
    ASSERT_NE(at, std::string::npos) << t->dump();
    ASSERT_GE(at, 20u);
    EXPECT_TRUE(rel::isFatalLine(out.substr(at - 20, 20 + fatal.size()), fatal)) << out.substr(at - 20);
    ++wave.lostAtCreation;
  }
  std::printf("saved %d, refused as duplicates %d, lost at creation %d\n", wave.saved, wave.duplicates,
              wave.lostAtCreation);
}

TEST(Concurrency, SixtyFourAddsOfOneNameSaveExactlyOne) {
  testsupport::TempHome home;
  const std::string hosts = home.path() + "/.quillon/hosts";
  const std::string path = hosts + "/db1";

  // The first wave starts on a fresh home, so the first-run set-up races as well; the
  // second finds the name taken.
  Wave first, second;
  ASSERT_NO_FATAL_FAILURE(addWave(home.path(), first));
  EXPECT_EQ(first.saved, 1);
  EXPECT_EQ(first.saved + first.duplicates + first.lostAtCreation, kRuns);
  ASSERT_NO_FATAL_FAILURE(addWave(home.path(), second));
  EXPECT_EQ(second.duplicates, kRuns);

  // One complete host file and nothing else: no temporary or half-written leftovers.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(hosts)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"db1"});
  EXPECT_EQ(e2e::readFile(path).value_or(""),
            "{\n \"secret\": \"s3cret-pass\",\n \"hostname\": \"db1\",\n \"databaseName\": \"inventory\",\n"
            " \"username\": \"reporter\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // One whole plain line for every run that records an event: the save and each
  // duplicate. A run that loses at creation ends with the fatal report, which records none.
  const std::string log = e2e::readFile(home.path() + "/.quillon/logs/log").value_or("");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  int created = 0, refused = 0;
  for (const auto& line : rel::splitLines(log)) {
    if (rel::isPlainLine(line, "level=info msg=created file=db1")) {
      ++created;
    } else if (rel::isPlainLine(line, "level=warning msg=\"duplicate configuration file names not allowed\" "
                                      "duplicate file=db1")) {
      ++refused;
    } else {
      ADD_FAILURE() << "not a whole line: " << line;
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, first.duplicates + second.duplicates);
  // The password never reaches the log.
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

// Waits for pid with a deadline; the raw wait status, or -1 (the child is killed).
int waitWithDeadline(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return status;
    if (w < 0 && errno != EINTR) return -1;
    ::usleep(2000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(Concurrency, TwoHundredLoggersKeepEveryLineWhole) {
  constexpr int writers = 200, events = 50;
  testsupport::TempHome home;
  const std::string path = home.path() + "/log";

  // Each writer stops itself before exec; all are let go together.
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; ++w) {
    std::vector<std::string> args = {LOGGER_DRIVER, path, std::to_string(events), "w" + std::to_string(w)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::raise(SIGSTOP);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    pids.push_back(pid);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
  }
  for (pid_t pid : pids) ::kill(pid, SIGCONT);
  for (pid_t pid : pids) {
    int status = waitWithDeadline(pid, std::chrono::seconds(60));
    ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const std::string log = e2e::readFile(path).value_or("");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  std::set<std::string> seen;
  int count = 0;
  for (const auto& line : rel::splitLines(log)) {
    ++count;
    // The field is the last pair: its value names the writer and the event.
    auto at = line.rfind(" n=");
    ASSERT_NE(at, std::string::npos) << "line " << count << ": " << line;
    const std::string tag = line.substr(at + 3);
    ASSERT_TRUE(rel::isPlainLine(line, "level=info msg=\"concurrent event\" n=" + tag))
        << "line " << count << ": " << line;
    EXPECT_TRUE(seen.insert(tag).second) << "twice: " << tag;
  }
  EXPECT_EQ(count, writers * events);
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < events; ++i)
      EXPECT_TRUE(seen.contains("w" + std::to_string(w) + "-" + std::to_string(i))) << w << "-" << i;
}

// Six imports let go at once onto the same host names: of one pass file, each name is
// imported by exactly one and found unchanged by the others; of six files that differ in
// their passwords, every entry is imported once, each under a name of its own.
TEST(Concurrency, SixImportsAtOnceSaveEachEntryOnce) {
  constexpr std::size_t imports = 6, entries = 20;
  for (bool samePasswords : {true, false}) {
    SCOPED_TRACE(samePasswords ? "one pass file" : "a pass file each");
    testsupport::TempHome home;
    ASSERT_NO_FATAL_FAILURE(rel::prepareHome(home.path()));
    const std::string hosts = home.path() + "/.quillon/hosts";
    auto password = [&](std::size_t r, std::size_t i) {
      return "pw" + std::to_string(i) + (samePasswords ? "" : "-" + std::to_string(r));
    };
    auto passFile = [&](std::size_t r) { return home.path() + "/pgpass" + std::to_string(samePasswords ? 0 : r); };
    for (std::size_t r = 0; r < (samePasswords ? 1 : imports); ++r) {
      std::string text;
      for (std::size_t i = 0; i < entries; ++i) text += "db" + std::to_string(i) + ":5432:app:ann:" + password(r, i) + "\n";
      std::ofstream(passFile(r)) << text;
      ::chmod(passFile(r).c_str(), 0600);
    }

    // Each import stops itself before exec, its output going to a file; all are let go
    // together, so that they meet at the same names.
    const std::string bin = testsupport::quillonBinary();
    std::vector<std::string> env = {"HOME=" + home.path(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    std::vector<pid_t> pids;
    for (std::size_t r = 0; r < imports; ++r) {
      std::vector<std::string> args = {bin, "import", "--pgpass", passFile(r)};
      const std::string out = home.path() + "/out" + std::to_string(r);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::raise(SIGSTOP);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
      }
      pids.push_back(pid);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status));
    }
    for (pid_t pid : pids) ::kill(pid, SIGCONT);

    // Every import ends with status 0, one line an entry in the file's order and the
    // counts; each file holds the definition of the import that told it imported.
    std::map<std::string, int> importedBy;
    for (std::size_t r = 0; r < imports; ++r) {
      int status = waitWithDeadline(pids[r], std::chrono::seconds(30));
      const std::string out = e2e::readFile(home.path() + "/out" + std::to_string(r)).value_or("");
      ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
      const auto lines = rel::splitLines(out);
      ASSERT_EQ(lines.size(), entries + 1) << out;
      std::size_t imported = 0;
      for (std::size_t i = 0; i < entries; ++i) {
        const std::string host = "db" + std::to_string(i);
        if (lines[i].starts_with("imported ")) {
          const std::string name = lines[i].substr(9);
          if (samePasswords) {
            EXPECT_EQ(name, host) << out;
          }
          ++imported;
          ++importedBy[name];
          EXPECT_EQ(e2e::readFile(hosts + "/" + name).value_or(""),
                    "{\n \"secret\": \"" + password(r, i) + "\",\n \"hostname\": \"" + host +
                        "\",\n \"databaseName\": \"app\",\n \"username\": \"ann\"\n}")
              << name;
        } else {
          EXPECT_TRUE(samePasswords) << lines[i];
          EXPECT_EQ(lines[i], "unchanged " + host) << out;
        }
      }
      EXPECT_EQ(lines[entries], "imported " + std::to_string(imported) + ", unchanged " +
                                    std::to_string(entries - imported) + ", skipped 0");
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(hosts)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), samePasswords ? entries : entries * imports);
    EXPECT_EQ(importedBy.size(), names.size());
    for (const auto& [name, count] : importedBy) EXPECT_EQ(count, 1) << name;
  }
}

}  // namespace
