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

// Standard output and error go to files for the run and come back afterwards.
Ran execute(std::vector<std::string> args, const std::string& scratch) {
  args.insert(args.begin(), "quillon");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outPath = scratch + "/stdout", errPath = scratch + "/stderr";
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
  return {status, testsupport::fileText(outPath), testsupport::fileText(errPath)};
}

std::string hostFile(const std::string& host) {
  return "{\n \"secret\": \"pw\",\n \"hostname\": \"" + host +
         "\",\n \"databaseName\": \"d\",\n \"username\": \"u\"\n}";
}

class Commands : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(scratch()); }
  std::string scratch() const { return home_.path() + "/scratch"; }
  std::string hosts() const { return home_.path() + "/.quillon/hosts"; }
  void put(const std::string& dir, const std::string& name) {
    ASSERT_TRUE(testsupport::writeFile(dir + "/" + name, hostFile(name)));
  }
  Ran run(std::vector<std::string> args) { return execute(std::move(args), scratch()); }

  testsupport::TempHome home_;
};

// Each run of a tree reads the settings as they are when it starts.
TEST_F(Commands, EachRunReadsTheSettingsAfresh) {
  put(home_.path() + "/a", "one");
  put(home_.path() + "/b", "two");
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

}  // namespace
