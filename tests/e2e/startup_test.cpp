// Start-up as the user meets it: `quillon help` with a throw-away HOME, checking what is
// printed, the exit status, and the directories and files left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/help_texts.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempHome;
using testsupport::User;

using testsupport::writeFile;

// Runs the real quillon binary's `help` command against a throw-away home and compares its output,
// exit status and files on disk with exact expectations. The fixture fixes the umask and owns one
// temporary home; its run method builds each child's environment and returns the finished
// process's result. settingsFor gives the full text expected in the generated config.toml, so a
// changed key, order or default fails several tests at once. It inserts its arguments unescaped,
// so a home that TOML must escape has to be passed in already escaped. An empty hosts argument
// stands for the default directory below home.
std::string settingsFor(const std::string& home, const std::string& hosts = "") {
  return "configdirectory = \"" + home + "/.quillon/config\"\n"
         "confighome = \".quillon\"\n"
         "hostsdirectory = \"" + (hosts.empty() ? home + "/.quillon/hosts" : hosts) + "\"\n"
         "logfile = \"log\"\n"
         "loglevel = \"debug\"\n"
         "logsdirectory = \"" + home + "/.quillon/logs\"\n";
}

// Every path below root, so a run that creates nothing can be told apart.
std::set<std::string> tree(const std::string& root) {
  std::set<std::string> paths;
  // With an error code in place of exceptions, a missing root gives an empty set, and a failed
  // step turns the iterator into the end iterator, which ends the walk early instead of throwing.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    paths.insert(it->path().string());
  }
  return paths;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  // Zero stands for a failed stat, so a missing path fails a mode check without a separate
  // existence test. The mask below drops the file type bits and keeps the permission, set-id and
  // sticky bits.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child inherits this mask, and the modes 0755 and 0644 expected after a first run depend
    // on it. It belongs to the whole process, so TearDown must put the old one back for later
    // tests.
    oldMask_ = ::umask(022);
  }
  void TearDown() override { ::umask(oldMask_); }

  // quillon with args, HOME set to home (unset when nullopt), none of the configuration
  // variables unless env names them.
  ProcessResult run(std::vector<std::string> args, std::optional<std::string> home,
                    const std::map<std::string, std::string>& env = {}, std::optional<User> user = {}) {
    ProcessOptions o = testsupport::quillonOptions(home.value_or(""), std::move(args));
    // An unset HOME is not the same as an empty one, so the placeholder passed above has to be
    // erased. The caller's variables go in afterwards and therefore win over the defaults, PATH
    // included.
    if (!home) o.env.erase("HOME");
    for (const auto& [name, value] : env) o.env[name] = value;
    o.user = user;
    return testsupport::runProcess(o);
  }

  mode_t oldMask_ = 0;
  TempHome home_;
};

TEST_F(Startup, FirstRunCreatesTreeAndSettingsThenSecondRunNothing) {
  const std::string& h = home_.path();
  auto first = run({"help"}, h);
  ASSERT_TRUE(first.exited()) << first;
  EXPECT_EQ(first.status, 0) << first;
  EXPECT_EQ(first.out, testsupport::help::root);
  EXPECT_EQ(first.err, "");
  for (auto dir : {"/.quillon", "/.quillon/logs", "/.quillon/hosts", "/.quillon/config"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(fs::is_directory(h + dir));
    EXPECT_EQ(modeOf(h + dir), 0755u);
  }
  const std::string settings = h + "/.quillon/config/config.toml";
  EXPECT_EQ(testsupport::fileText(settings), settingsFor(h));
  EXPECT_EQ(modeOf(settings), 0644u);

  // Other values in the environment do not rewrite the file; nothing new appears.
  const auto before = tree(h);
  auto second = run({"help"}, h, {{"LOGLEVEL", "info"}, {"HOSTSDIRECTORY", "/srv/hosts"}});
  EXPECT_EQ(second.status, 0) << second;
  EXPECT_EQ(second.out, first.out);
  // The tree holds only paths, so a rewritten file would go unnoticed here; the comparison of the
  // settings text below covers that.
  EXPECT_EQ(tree(h), before);
  EXPECT_EQ(testsupport::fileText(settings), settingsFor(h));
}

TEST_F(Startup, EnvironmentValuesReachTheSettingsFile) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string hosts;  // empty: the default
  };
  const std::string elsewhere = home_.path() + "/srv/hosts";
  // A value in the upper-case variable reaches the file, an empty value counts as not set, and the
  // mixed-case spelling is ignored, so the last two cases expect the default directory.
  const std::vector<Case> cases = {
      {{{"HOSTSDIRECTORY", elsewhere}}, elsewhere},
      {{{"HOSTSDIRECTORY", ""}}, ""},
      {{{"hostsDirectory", elsewhere}}, ""},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh home, because an existing settings file is not rewritten from the
    // environment.
    TempHome home;
    SCOPED_TRACE(c.hosts);
    auto r = run({"help"}, home.path(), c.env);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(testsupport::fileText(home.path() + "/.quillon/config/config.toml"), settingsFor(home.path(), c.hosts));
  }
  // Start-up makes only the fixed tree, never the directory a key names.
  EXPECT_FALSE(fs::exists(home_.path() + "/srv"));
}

TEST_F(Startup, SearchedConfigurationFile) {
  const std::string& h = home_.path();
  const std::string dir = h + "/.quillon/config";
  struct Case {
    std::map<std::string, std::string> files;  // name -> content; "/" makes a directory
    std::string used;                          // empty: no line
  };
  // The cases fix the search: JSON comes before TOML, a directory with a matching name is passed
  // over, a malformed YAML file gives neither a line nor a failure, and a bare .config without
  // extension is not picked up.
  const std::vector<Case> cases = {
      {{{".config.toml", "hostsdirectory = \"/data/hosts\"\n"}}, ".config.toml"},
      {{{".config.json", "{\"hostsdirectory\": \"/data/hosts\"}"}, {".config.toml", "a = 1\n"}}, ".config.json"},
      {{{".config.json", "/"}, {".config.toml", "a = 1\n"}}, ".config.toml"},
      {{{".config.yaml", "a: [1, 2\n"}}, ""},
      {{{".config.env", "HOSTSDIRECTORY=/data/hosts\n"}, {".config", "a=1\n"}}, ".config.env"},
      {{{".config", "a=1\n"}}, ""},
  };
  const std::string& plain = testsupport::help::root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used.empty() ? "(none)" : c.used);
    // Leftovers would change the next result: the .config.toml of the third case would be found in
    // the fourth, which expects no line.
    fs::remove_all(h + "/.quillon");
    fs::create_directories(dir);
    for (const auto& [name, content] : c.files) {
      if (content == "/") {
        fs::create_directory(dir + "/" + name);
      } else {
        writeFile(dir + "/" + name, content);
      }
    }
    auto r = run({"help"}, h);
    EXPECT_EQ(r.status, 0) << r;
    const std::string line = c.used.empty() ? "" : "Using config file: " + dir + "/" + c.used + "\n";
    EXPECT_EQ(r.out, line + plain);
  }
}

TEST_F(Startup, HomeWithTrailingSlashKeepsDefaultsButCleansTheSearch) {
  const std::string h = home_.path() + "/";
  auto first = run({"help"}, h);
  EXPECT_EQ(first.status, 0) << first;
  EXPECT_EQ(testsupport::fileText(home_.path() + "/.quillon/config/config.toml"), settingsFor(h));
  // The default is home plus "/.quillon/hosts", so a home ending in a slash yields a double slash
  // in the file. The search path printed by the second run has a single one.
  EXPECT_NE(testsupport::fileText(home_.path() + "/.quillon/config/config.toml").find(home_.path() + "//.quillon/hosts"),
            std::string::npos);

  // The leading dot matters: this is the searched file, distinct from the generated config.toml
  // beside it.
  writeFile(home_.path() + "/.quillon/config/.config.toml", "loglevel = \"info\"\n");
  auto second = run({"help"}, h);
  EXPECT_EQ(second.status, 0) << second;
  // Only the first line is compared. Without a newline, npos + 1 wraps to 0 and the empty
  // substring fails the check.
  EXPECT_EQ(second.out.substr(0, second.out.find('\n') + 1),
            "Using config file: " + home_.path() + "/.quillon/config/.config.toml\n");
}

TEST_F(Startup, HomeWithCharactersTomlMustEscape) {
  // The directory name holds a quote, a backslash followed by the letter t, and a real tab.
  // Written unescaped, the backslash and t would read back as a tab.
  const std::string h = home_.path() + "/we\"ird\\ta\tb";
  fs::create_directory(h);
  auto r = run({"help"}, h);
  EXPECT_EQ(r.status, 0) << r;
  const std::string escaped = home_.path() + "/we\\\"ird\\\\ta\\tb";
  EXPECT_EQ(testsupport::fileText(h + "/.quillon/config/config.toml"), settingsFor(escaped));
}

TEST_F(Startup, TreeThatCannotBeMade) {
  const std::string& h = home_.path();
  const std::string message = "error occurred writing config files, may not have correct permissions\n";

  // A dangling link in place of the working directory: its status says missing, yet
  // nothing can be made there, even by root.
  fs::create_symlink(h + "/gone/away", h + "/.quillon");
  auto r = run({"help"}, h);
  EXPECT_EQ(r.status, 1) << r;
  // mkdir does not follow a link in the last component, so it reports the link itself as existing
  // although stat found nothing behind it.
  EXPECT_EQ(r.out, message + "mkdir " + h + "/.quillon: file exists\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Startup, HomeWithoutWritePermission) {
  const std::string& h = home_.path();
  const std::string message = "error occurred writing config files, may not have correct permissions\n";
  // Permission bits bind root only through another user.
  auto as = testsupport::permissionUser();
  ASSERT_EQ(as.error, "");
  // The home must belong to the user who runs the program, because the owner bits set below apply
  // to the owner alone.
  if (as.user) {
    ASSERT_TRUE(testsupport::handOver(h, *as.user));
  }
  // Read and search stay allowed, so looking up .quillon still works and the failure comes from
  // mkdir.
  fs::permissions(h, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = run({"help"}, h, {}, as.user);
  // Write permission comes back before the home is cleaned up, since removing entries from a
  // directory needs it.
  fs::permissions(h, fs::perms::owner_all);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, message + "mkdir " + h + "/.quillon: permission denied\n");
}

TEST_F(Startup, PathsThatAreNotDirectoriesAreLeftAlone) {
  const std::string& h = home_.path();
  const std::string& plain = testsupport::help::root;
  // Unlike the dangling link, a regular file has a status, so start-up takes the path as present,
  // does not try to create it and still succeeds.
  writeFile(h + "/.quillon", "not a directory");
  auto r = run({"help"}, h);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, plain);
  EXPECT_EQ(testsupport::fileText(h + "/.quillon"), "not a directory");

  // HOME below a regular file: every status fails with "not a directory"; start-up goes on.
  r = run({"help"}, h + "/.quillon/home");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, plain);
}

TEST_F(Startup, HomeFromUserDatabaseOrItsFailure) {
  const std::string& h = home_.path();
  const std::string bin = h + "/bin", home = h + "/from-passwd";
  fs::create_directories(bin);
  fs::create_directories(home);
  auto fakeGetent = [&](const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(bin + "/getent") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(bin + "/getent", fs::perms::owner_all);
  };
  // The home directory is the sixth colon-separated field of a passwd entry; the empty fifth one
  // must be kept for the position to be right.
  fakeGetent("echo \"user:x:1000:1000::" + home + ":/bin/sh\"");
  // PATH holds nothing but the fake getent, so the machine's own user database program cannot
  // answer instead.
  auto r = run({"help"}, std::nullopt, {{"PATH", bin}});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(testsupport::fileText(home + "/.quillon/config/config.toml"), settingsFor(home));

  fakeGetent("exit 2");
  r = run({"help"}, std::nullopt, {{"PATH", bin}});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "getent: exit status 2\n");
}

TEST_F(Startup, ConfigFlag) {
  const std::string& h = home_.path();
  const std::string good = h + "/mine.yaml";
  writeFile(good, "hostsdirectory: /data/hosts\n");
  writeFile(h + "/bad.json", "{");
  writeFile(h + "/odd.xml", "<a/>");
  writeFile(h + "/noext", "a=1\n");
  const std::string& plain = testsupport::help::root;

  auto r = run({"help", "--config", good}, h);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Using config file: " + good + "\n" + plain);
  // The tree and the settings file come first, as on any run.
  EXPECT_EQ(testsupport::fileText(h + "/.quillon/config/config.toml"), settingsFor(h));

  // The searched file is not read when a file is named.
  writeFile(h + "/.quillon/config/.config.toml", "a = 1\n");
  // The flag is accepted before the command and in its "=" form too, with the same output.
  r = run({"--config=" + good, "help"}, h);
  EXPECT_EQ(r.out, "Using config file: " + good + "\n" + plain);

  struct Case {
    std::string path, reason;
  };
  // The searched .config.toml written above is still there, so these cases also show that a named
  // file that fails does not fall back to it. The empty reason leaves the JSON parser's wording
  // open and checks only the prefix and the single line.
  const std::vector<Case> cases = {
      {h + "/missing.toml", "no such file or directory"},
      {h + "/odd.xml", "unsupported file extension \".xml\""},
      {h + "/noext", "no file extension"},
      {h + "/bad.json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    r = run({"help", "--config", c.path}, h);
    EXPECT_EQ(r.status, 1) << r;
    const std::string prefix = "unable to read config file " + c.path + ": ";
    ASSERT_TRUE(r.out.starts_with(prefix)) << r;
    if (!c.reason.empty()) {
      EXPECT_EQ(r.out, prefix + c.reason + "\n");
    }
    // The first newline must also be the last character, so a parser message spread over several
    // lines would fail.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  }
}

}  // namespace
