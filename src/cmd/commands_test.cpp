// The commands run in this process through cmd::Execute, as main runs them: their exit
// status comes back, and what they write on the standard streams is read back from files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cmd.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status;
  std::string out, err;
};

// Standard output and error go to files for the run (standard output to outPath when it
// is given) and come back afterwards.
Ran execute(std::vector<std::string> args, const std::string& scratch, std::string outPath = "") {
  args.insert(args.begin(), "quillon");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (outPath.empty()) outPath = scratch + "/stdout";
  const std::string errPath = scratch + "/stderr";
  std::fflush(nullptr);
  const int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  const int status = cmd::Execute(static_cast<int>(args.size()), argv.data());
  std::fflush(nullptr);
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  for (int fd : {savedOut, savedErr, out, err}) ::close(fd);
  return {status, outPath.starts_with(scratch) ? testsupport::fileText(outPath) : "",
          testsupport::fileText(errPath)};
}

std::string hostFile(const std::string& host) {
  return "{\n \"secret\": \"pw\",\n \"hostname\": \"" + host +
         "\",\n \"databaseName\": \"d\",\n \"username\": \"u\"\n}";
}

class Commands : public testing::Test {
 protected:
  // One home for the whole program, as the process remembers the first it finds; each test
  // starts on it empty.
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(home_.path())) fs::remove_all(entry.path());
    fs::create_directories(scratch());
  }
  std::string scratch() const { return home_.path() + "/scratch"; }
  std::string hosts() const { return home_.path() + "/.quillon/hosts"; }
  // Files of the user's alone, as quillon and the clients want them.
  void putFile(const std::string& path, const std::string& text) {
    ASSERT_TRUE(testsupport::writeFile(path, text));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }
  void putDefinition(const std::string& dir, const std::string& name) {
    putFile(dir + "/" + name, hostFile(name));
  }
  Ran run(std::vector<std::string> args, std::string outPath = "") {
    return execute(std::move(args), scratch(), std::move(outPath));
  }

  static testsupport::TempHome home_;
};

testsupport::TempHome Commands::home_;

// Each run of a tree reads the settings as they are when it starts.
TEST_F(Commands, EachRunReadsTheSettingsAfresh) {
  putDefinition(home_.path() + "/a", "one");
  putDefinition(home_.path() + "/b", "two");
  {
    testsupport::ScopedEnv dir("HOSTSDIRECTORY", (home_.path() + "/a").c_str());
    Ran r = run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "one\n");
  }
  testsupport::ScopedEnv dir("HOSTSDIRECTORY", (home_.path() + "/b").c_str());
  Ran r = run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "two\n");
  EXPECT_EQ(r.err, "");
}

// A command that refuses, or ends on the status of what it ran, returns that status: the
// next command runs in the same process, on what the last one left.
TEST_F(Commands, EachCommandReturnsItsStatus) {
  const std::string empty = home_.path() + "/empty";
  fs::create_directories(empty);
  putFile(scratch() + "/pass", "h2:5432:d:u:pw\n");
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Step> steps = {
      {{"show", "h1"}, 1, "", "no definition named h1\n"},
      {{"import", "postgres://u:pw@h1/d", "postgres://u:pw@h1/d", "postgres://:pw@nouser/d"},
       1,
       "imported h1\nunchanged h1\nblank value provided. unable to save config, please retry.\n",
       ""},
      {{"import", "--pgpass", scratch() + "/pass"}, 0, "imported h2\nimported 1, unchanged 0, skipped 0\n", ""},
      {{"url", "h2"}, 0, "postgresql://u@h2:5432/d\n", ""},
      {{"open", "h1"}, 127, "", "open: psql not found; install postgresql-client\n"},
      {{"remove", "h1"}, 0, "", ""},
      {{"remove", "h1"}, 1, "", "no definition named h1; did you mean h2?\n"},
      {{"list"}, 0, "h2\n", ""},
  };
  testsupport::ScopedEnv path("PATH", empty.c_str());
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(step.args));
    Ran r = run(step.args);
    EXPECT_EQ(r.status, step.status);
    EXPECT_EQ(r.out, step.out);
    EXPECT_EQ(r.err, step.err);
  }
}

// A failed edit returns with its copy removed and its lock let go, while the process goes
// on: not at its exit.
TEST_F(Commands, AFailedEditLeavesNothingBehindAtOnce) {
  putDefinition(hosts(), "db");
  const std::string tmp = home_.path() + "/tmp";
  fs::create_directories(tmp);
  ASSERT_TRUE(testsupport::writeFile(scratch() + "/editor", "#!/bin/sh\nexit 3\n"));
  fs::permissions(scratch() + "/editor", fs::perms::owner_all);
  testsupport::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
  testsupport::ScopedEnv editor("EDITOR", (scratch() + "/editor").c_str());
  Ran r = run({"edit", "db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "edit db: editor exited with status 3; definition unchanged\n");
  EXPECT_TRUE(fs::is_empty(tmp));
  r = run({"remove", "db"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(hosts() + "/db"));
}

// Output that cannot be written ends the command with status 1 and one line that says so,
// however many writes it had left.
TEST_F(Commands, AFailedWriteIsToldOnce) {
  putDefinition(hosts(), "db");
  const std::vector<std::vector<std::string>> runs = {
      {"list"},
      {"show", "db"},
      {"import", "--dry-run", "postgres://u:pw@a/d", "postgres://u:pw@b/d"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Ran r = run(args, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillon: write error: no space left on device\n");
  }
}

}  // namespace
