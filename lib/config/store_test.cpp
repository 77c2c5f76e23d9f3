/*
 * Tests the layered store, the settings file written on a first run, the search for a
 * configuration file and the path and quoting helpers. Most tests set defaults, load a file or
 * switch the environment layer on, and then look at the result through getString or settingsToml.
 * The store is one object for the whole process, so the fixture empties it around each of its
 * tests. Files are made under a TempHome directory.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/internal.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempHome;

// Resets on both sides: before, so that a test does not depend on what ran earlier, and after, so
// that defaults, file layer and the environment switch do not leak into tests without this
// fixture. Tests of functions that do not use the store are plain TESTs.
class Store : public ::testing::Test {
 protected:
  void SetUp() override { config::resetForTests(); }
  void TearDown() override { config::resetForTests(); }
};

using testsupport::writeFile;

// Key A has a default only, B also has a file value, and C has all three, so each lookup ends in a
// different layer.
TEST_F(Store, LayersEnvironmentOverFileOverDefaults) {
  TempHome home;
  config::setDefault("qtLayerA", "default-a");
  config::setDefault("qtLayerB", "default-b");
  config::setDefault("qtLayerC", "default-c");
  // The keys are spelled in two other cases than the defaults; they meet because both sides are
  // lowered before they are stored.
  writeFile(home.path() + "/c.toml", "qtlayerb = \"file-b\"\nQTLAYERC = \"file-c\"\n");
  ASSERT_TRUE(config::readConfigFile(home.path() + "/c.toml"));

  // Set before the layer is enabled, so the next check shows that a variable which is present is
  // still ignored.
  ScopedEnv c("QTLAYERC", "env-c");
  // The environment layer is off until start-up turns it on.
  EXPECT_EQ(config::getString("qtLayerC"), "file-c");
  config::enableEnvironment();
  EXPECT_EQ(config::getString("qtLayerA"), "default-a");
  EXPECT_EQ(config::getString("qtLayerB"), "file-b");
  EXPECT_EQ(config::getString("qtLayerC"), "env-c");
  // An unknown key gives the empty string, not an error.
  EXPECT_EQ(config::getString("qtLayerMissing"), "");
}

TEST_F(Store, KeysIgnoreCaseAndEnvironmentIsReadAfreshEveryTime) {
  config::setDefault("hostsDirectory", "/home/user/.quillon/hosts");
  config::enableEnvironment();
  for (auto key : {"hostsDirectory", "hostsdirectory", "HOSTSDIRECTORY", "HostsDirectory"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(config::getString(key), "/home/user/.quillon/hosts");
  }
  {
    ScopedEnv env("HOSTSDIRECTORY", "/srv/hosts");
    EXPECT_EQ(config::getString("hostsdirectory"), "/srv/hosts");
    // Works without any reload because getString asks getenv on each call once the layer is on.
    ScopedEnv again("HOSTSDIRECTORY", "/srv/other");
    EXPECT_EQ(config::getString("hostsDirectory"), "/srv/other");
  }
  {
    // An empty variable counts as not set, so the lookup goes on to the default.
    ScopedEnv empty("HOSTSDIRECTORY", "");
    EXPECT_EQ(config::getString("hostsDirectory"), "/home/user/.quillon/hosts");
  }
  {
    // Only the upper-case spelling is the variable.
    ScopedEnv mixed("hostsDirectory", "/mixed");
    // The key is put in upper case before the environment is asked, so a variable spelled like the
    // key is not seen.
    EXPECT_EQ(config::getString("hostsDirectory"), "/home/user/.quillon/hosts");
  }
  // Keys the store has never heard of are read from the environment too.
  ScopedEnv unknown("QTNEVERSET", "from-env");
  EXPECT_EQ(config::getString("qtNeverSet"), "from-env");
}

// The YAML list and map are stored as empty values. getString finds the key in the file layer and
// stops there, so the default does not show through.
TEST_F(Store, TableInFileShadowsDefault) {
  TempHome home;
  config::setDefault("logLevel", "debug");
  config::setDefault("logfile", "log");
  writeFile(home.path() + "/c.yaml", "loglevel: [a, b]\nlogfile: {x: 1}\n");
  ASSERT_TRUE(config::readConfigFile(home.path() + "/c.yaml"));
  EXPECT_EQ(config::getString("logLevel"), "");
  EXPECT_EQ(config::getString("logfile"), "");
}

// The order comes from the sorted map of lower-cased keys, not from the order of the calls. Values
// go through getString, so the variable's "info" is written in place of the default "debug".
TEST_F(Store, SettingsFileListsSortedKeysWithCurrentValues) {
  config::setDefault("configHome", ".quillon");
  config::setDefault("hostsDirectory", "/home/user/.quillon/hosts");
  config::setDefault("logsDirectory", "/home/user/.quillon/logs");
  config::setDefault("configDirectory", "/home/user/.quillon/config");
  config::setDefault("logLevel", "debug");
  config::setDefault("logfile", "log");
  config::enableEnvironment();
  ScopedEnv env("LOGLEVEL", "info");
  EXPECT_EQ(config::settingsToml(),
            "configdirectory = \"/home/user/.quillon/config\"\n"
            "confighome = \".quillon\"\n"
            "hostsdirectory = \"/home/user/.quillon/hosts\"\n"
            "logfile = \"log\"\n"
            "loglevel = \"info\"\n"
            "logsdirectory = \"/home/user/.quillon/logs\"\n");
}

TEST(TomlBasicString, Escapes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"/home/user", "\"/home/user\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001B\\u001F\""},
      {"caf\xC3\xA9 \x7f ~", "\"caf\xC3\xA9 \x7f ~\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(config::tomlBasicString(c.in), c.want);
  }
}

TEST_F(Store, WriteConfigFileCreatesOnceWithMode0644) {
  TempHome home;
  config::setDefault("logfile", "log");
  const std::string path = home.path() + "/config.toml";
  // The mask takes bits off the mode of a new file, so it is fixed for the check below and put
  // back right after the call; 0644 loses nothing to 022.
  mode_t old = ::umask(022);
  config::writeConfigFile(path);
  ::umask(old);
  EXPECT_EQ(testsupport::fileText(path), "logfile = \"log\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An existing file is never touched, whatever the store says now.
  config::setDefault("logfile", "other");
  // The store would now give "other", but the file is found to exist and the call returns before
  // writing.
  config::writeConfigFile(path);
  EXPECT_EQ(testsupport::fileText(path), "logfile = \"log\"\n");

  // A directory that does not exist: nothing happens, nothing is thrown.
  config::writeConfigFile(home.path() + "/missing/config.toml");
  // The missing file does lead to an attempt to create it; the failure is dropped, and the parent
  // directory is not made.
  EXPECT_FALSE(fs::exists(home.path() + "/missing"));
}

// A first run killed between creating config.toml and writing it leaves no empty file
// that every later run would keep: the next run writes the whole file.
TEST_F(Store, KillDuringTheFirstWriteLeavesNoConfigFile) {
  TempHome home;
  const std::string path = home.path() + "/config.toml";
  config::setDefault("logfile", "log");
  // SIGXFSZ is the signal for a write beyond the file size limit, so the process ended in the
  // middle of writing the settings.
  EXPECT_EQ(testsupport::killedAtFirstFileWrite([&] { config::writeConfigFile(path); }), SIGXFSZ);
  EXPECT_FALSE(fs::exists(path));
  // Works as a later run would: the path is absent, so the file is written. An empty leftover
  // would have made this call return at once.
  config::writeConfigFile(path);
  EXPECT_EQ(testsupport::readFile(path), "logfile = \"log\"\n");
}

TEST_F(Store, SearchOrderSkipsDirectories) {
  TempHome home;
  const std::string& dir = home.path();
  // With no candidate at all the result is nullopt, not an empty path.
  EXPECT_EQ(config::findConfigFile(dir, ".config"), std::nullopt);

  // ini is the last extension tried, so every candidate added below must take over from it.
  writeFile(dir + "/.config.ini", "a=1\n");
  writeFile(dir + "/config.toml", "a = 1\n");  // the written file is not a candidate
  writeFile(dir + "/.config", "a=1\n");        // nor is the bare base name
  EXPECT_EQ(config::findConfigFile(dir, ".config"), dir + "/.config.ini");

  writeFile(dir + "/.config.toml", "a = 1\n");
  EXPECT_EQ(config::findConfigFile(dir, ".config"), dir + "/.config.toml");

  // json comes before toml, but a directory of that name is passed over and the search goes on.
  fs::create_directory(dir + "/.config.json");
  EXPECT_EQ(config::findConfigFile(dir, ".config"), dir + "/.config.toml");

  fs::remove(dir + "/.config.json");
  writeFile(dir + "/.config.json", "{}");
  EXPECT_EQ(config::findConfigFile(dir, ".config"), dir + "/.config.json");

  // A dangling symbolic link has no readable status: absent.
  fs::remove(dir + "/.config.json");
  // stat follows the link to a target that is not there and fails, so this name is skipped like an
  // absent one.
  fs::create_symlink(dir + "/nowhere", dir + "/.config.json");
  EXPECT_EQ(config::findConfigFile(dir, ".config"), dir + "/.config.toml");
}

TEST_F(Store, SearchTriesTheElevenNamesInTheirOrder) {
  TempHome home;
  const std::string& dir = home.path();
  // Written out here rather than taken from searchExtensions(), so that a change to the order
  // there fails this test.
  const std::vector<std::string> order = {"json", "toml", "yaml", "yml", "properties", "props",
                                          "prop", "hcl", "dotenv", "env", "ini"};
  // Empty files will do, because the search looks at whether a name exists and not at what it
  // holds.
  for (const auto& ext : order) writeFile(dir + "/.config." + ext, "");
  // Each name wins while it is there; taking it away hands the search to the next one.
  for (const auto& ext : order) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(config::findConfigFile(dir, ".config"), dir + "/.config." + ext);
    fs::remove(dir + "/.config." + ext);
  }
  EXPECT_EQ(config::findConfigFile(dir, ".config"), std::nullopt);
}

TEST_F(Store, ReadConfigFileReasons) {
  TempHome home;
  const std::string& dir = home.path();
  writeFile(dir + "/bad.yaml", "a: [1, 2\n");
  writeFile(dir + "/c.xml", "<a/>");
  writeFile(dir + "/noext", "a=1");
  // Has a known extension, so it passes that check and fails when it is read; c.xml and noext are
  // refused before any reading.
  fs::create_directory(dir + "/d.toml");

  struct Case {
    std::string path, reason;
  };
  // The reasons are compared whole and hold no path, since naming the file is left to the caller.
  const std::vector<Case> cases = {
      {dir + "/missing.toml", "no such file or directory"},
      {dir + "/d.toml", "is a directory"},
      {dir + "/c.xml", "unsupported file extension \".xml\""},
      {dir + "/noext", "no file extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto status = config::readConfigFile(c.path);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, c.reason);
  }
  // This message comes from the YAML parser, so it is only required not to be empty.
  auto bad = config::readConfigFile(dir + "/bad.yaml");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message.empty());

  // A failed read leaves the layer that was there.
  writeFile(dir + "/good.env", "QTKEEP=kept\n");
  ASSERT_TRUE(config::readConfigFile(dir + "/good.env"));
  // The file layer is replaced only after a parse has succeeded, so the value from good.env is
  // still there afterwards.
  ASSERT_FALSE(config::readConfigFile(dir + "/bad.yaml"));
  EXPECT_EQ(config::getString("qtkeep"), "kept");

  // The extension is matched without regard to case.
  writeFile(dir + "/upper.TOML", "qtupper = 1\n");
  ASSERT_TRUE(config::readConfigFile(dir + "/upper.TOML"));
  EXPECT_EQ(config::getString("qtupper"), "1");
}

TEST(CleanPath, CollapsesAndResolves) {
  struct Case {
    std::string in, want;
  };
  // Repeated and trailing slashes go, "." is dropped, and ".." removes the part before it. At the
  // root there is nothing to remove, so "/../..//x" is "/x".
  const std::vector<Case> cases = {
      {"/home/user//.quillon/config/", "/home/user/.quillon/config"},
      {"/home/./user/../other/.quillon", "/home/other/.quillon"},
      {"/../..//x", "/x"},
      {"/", "/"},
      {"///", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(config::cleanPath(c.in), c.want);
  }
  // With a null buffer getcwd allocates the result, which has to be freed here once it is copied.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  std::string here = cwd;
  std::free(cwd);
  // The working directory differs from run to run, so a relative path is checked against the same
  // path written out in full.
  EXPECT_EQ(config::cleanPath("rel/./x/"), config::cleanPath(here + "/rel/x"));
  // The empty path stands for the working directory itself.
  EXPECT_EQ(config::cleanPath(""), config::cleanPath(here));
}

}  // namespace
