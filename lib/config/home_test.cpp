#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/internal.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempHome;

// A directory of stand-in commands that becomes the whole search path.
class FakeBin {
 public:
  explicit FakeBin(const std::string& dir) : dir_(dir) { fs::create_directories(dir_); }
  void script(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

class Home : public ::testing::Test {
 protected:
  void SetUp() override { config::resetForTests(); }
  void TearDown() override { config::resetForTests(); }
  TempHome temp_;
  FakeBin bin_{temp_.path() + "/bin"};
};

TEST_F(Home, HomeVariableWins) {
  ScopedEnv home("HOME", "/home/someone/");
  ScopedEnv path("PATH", bin_.dir().c_str());
  auto got = config::lookupHomeDir();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "/home/someone/");
}

TEST_F(Home, UserDatabaseEntryWhenHomeUnsetOrEmpty) {
  const std::string args = temp_.path() + "/args";
  bin_.script("getent", "echo \"$@\" > '" + args + "'\necho 'oops' >&2\n"
                        "printf '  user:x:1000:1000:A User:/from/passwd:/bin/sh:extra\\n\\n'");
  ScopedEnv path("PATH", bin_.dir().c_str());
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv home("HOME", value);
    auto got = config::lookupHomeDir();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, "/from/passwd");
  }
  EXPECT_EQ(testsupport::fileText(args), "passwd " + std::to_string(::getuid()) + "\n");
}

TEST_F(Home, ShellWhenEntryIsShortOrGetentMissing) {
  bin_.script("sh", "printf '\\t /from/shell \\n'");
  ScopedEnv home("HOME", nullptr);
  ScopedEnv path("PATH", bin_.dir().c_str());
  // No getent at all.
  auto got = config::lookupHomeDir();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "/from/shell");
  // An entry with fewer than six fields, and blank output.
  for (const char* output : {"user:x:1000:1000:gecos", "   "}) {
    SCOPED_TRACE(output);
    bin_.script("getent", std::string("echo '") + output + "'");
    got = config::lookupHomeDir();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, "/from/shell");
  }
}

TEST_F(Home, Failures) {
  ScopedEnv home("HOME", nullptr);
  ScopedEnv path("PATH", bin_.dir().c_str());
  struct Case {
    std::string getent, sh, want;
  };
  const std::vector<Case> cases = {
      {"exit 2", "echo /unused", "getent: exit status 2"},
      {"", "exit 1", "sh: exit status 1"},
      {"", "printf ' \\n\\t'", "blank output when reading home directory"},
      {"kill -9 $$", "echo /unused", "getent: killed by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    fs::remove(bin_.dir() + "/getent");
    if (!c.getent.empty()) bin_.script("getent", c.getent);
    bin_.script("sh", c.sh);
    auto got = config::lookupHomeDir();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.want);
  }
  // Neither command exists.
  fs::remove(bin_.dir() + "/getent");
  fs::remove(bin_.dir() + "/sh");
  auto got = config::lookupHomeDir();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "exec sh: no such file or directory");
}

TEST_F(Home, SuccessIsRememberedFailureIsNot) {
  ScopedEnv path("PATH", bin_.dir().c_str());
  {
    ScopedEnv home("HOME", nullptr);
    bin_.script("sh", "exit 1");
    EXPECT_FALSE(config::homeDir());
  }
  {
    ScopedEnv home("HOME", "/first");
    auto got = config::homeDir();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "/first");
  }
  ScopedEnv home("HOME", "/second");
  auto got = config::homeDir();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "/first");
}

}  // namespace
