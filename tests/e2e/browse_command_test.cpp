// quillon browse and load's mainScreen setting, up to the exec of the live screen's
// program: its lookup beside the binary or under libexec, the name and setting errors, and
// the handoff, where the password travels in a memory file alone. A stand-in program that
// waits shows what the real one is given (browse_server_test runs the real one).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/files.h"
#include "support/leak_scan.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempHome;
using testsupport::fileText;

const std::string password = "br:ow\\se#9 \xc3\xa9-handoff";

// text as a JSON string's content.
std::string json(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// In two pieces: the command's own text, in a setting's environment variable, must not
// hold the password whole.
const std::string printsPassword = "printf '%s%s\\n' '" + password.substr(0, 6) + "' '" + password.substr(6) + "'";

std::string definition(const std::string& secret, const std::string& extra = "") {
  return "{\n \"secret\": \"" + json(secret) + "\",\n \"hostname\": \"db.example.org\",\n \"databaseName\": \"inv\",\n"
         " \"username\": \"me\"" + extra + "\n}\n";
}

void define(const TempHome& home, const std::string& name, const std::string& text) {
  const std::string dir = home.path() + "/.quillon/hosts";
  fs::create_directories(dir);
  ASSERT_TRUE(testsupport::writeFile(dir + "/" + name, text));
  fs::permissions(dir + "/" + name, fs::perms::owner_read | fs::perms::owner_write);
}

// A copy of quillon in PREFIX/bin, and (unless withProgram is false) a stand-in
// PREFIX/libexec/quillon/quillon-browse that writes its arguments to HOME/browse-args and
// waits; PREFIX is under home.
std::string installed(const TempHome& home, bool withProgram = true) {
  const std::string prefix = home.path() + "/prefix";
  fs::create_directories(prefix + "/bin");
  fs::copy_file(testsupport::quillonBinary(), prefix + "/bin/quillon");
  if (withProgram) {
    const std::string libexec = prefix + "/libexec/quillon";
    fs::create_directories(libexec);
    std::ofstream(libexec + "/quillon-browse") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/browse-args\"\nexec sleep 30\n";
    fs::permissions(libexec + "/quillon-browse", fs::perms::owner_all);
  }
  return prefix + "/bin/quillon";
}

testsupport::ProcessResult run(const TempHome& home, const std::string& binary, std::vector<std::string> args,
                               const std::map<std::string, std::string>& env = {}) {
  auto o = testsupport::quillonOptions(home.path(), std::move(args));
  o.program = binary;
  for (const auto& [k, v] : env) o.env[k] = v;
  return testsupport::runProcess(o);
}

TEST(Browse, NameAndProgramErrors) {
  TempHome home;
  define(home, "shop", definition("pw"));
  define(home, "far", definition("pw", ",\n \"ssh\": \"bastion\""));
  const std::string bare = installed(home, false);
  const std::string prefix = home.path() + "/prefix";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"browse", "shp"}, "no definition named shp; did you mean shop?\n"},
      {{"browse", "nothing-like-it"}, "no definition named nothing-like-it\n"},
      {{"browse", "shop"}, "browse: quillon-browse not found beside " + prefix + "/bin/quillon or in " + prefix +
                               "/libexec/quillon\n"},
      // The live screen would go round the tunnel: it is refused, not bypassed.
      {{"browse", "far"}, "browse: far is reached through ssh (bastion), which the live screen does not do; use "
                          "quillon open\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = run(home, bare, c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Without a NAME, the usage; the program is never looked for.
  auto usage = run(home, bare, {"browse"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_TRUE(usage.err.starts_with("Error: requires exactly one NAME, received 0\nUsage:\n  quillon browse NAME [flags]\n"))
      << usage.err;
}

// The stand-in has started when its argument file is whole.
bool started(e2e::Terminal& t, const TempHome& home) {
  return t.waitUntil([&] { return fileText(home.path() + "/browse-args").ends_with("\n") &&
                                  fileText("/proc/" + std::to_string(t.pid()) + "/cmdline").find("sleep") != std::string::npos; });
}

// What the stand-in holds on the descriptor its arguments name.
std::string handedOver(const e2e::Terminal& t, const TempHome& home) {
  const std::string args = fileText(home.path() + "/browse-args");
  EXPECT_TRUE(args.starts_with("--handoff\n")) << args;
  const std::string fd = args.substr(10, args.size() - 11);
  return fileText("/proc/" + std::to_string(t.pid()) + "/fd/" + fd);
}

TEST(Browse, PasswordReachesTheProgramOnItsDescriptorOnly) {
  struct Case {
    std::string how, text;
    std::map<std::string, std::string> env;
  };
  const std::vector<Case> cases = {
      {"stored", definition(password), {}},
      {"secret command", definition("stale", ",\n \"secretCommand\": \"" + json(printsPassword) + "\""), {}},
      {"setting", definition(""), {{"SECRETCOMMAND", printsPassword}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempHome home;
    define(home, "shop", c.text);
    e2e::Options o;
    o.binary = installed(home);
    o.home = home.path();
    o.args = {"browse", "shop"};
    o.env = c.env;
    e2e::Terminal t(o);
    ASSERT_TRUE(started(t, home)) << fileText(home.path() + "/browse-args");
    const std::string handoff = handedOver(t, home);
    EXPECT_NE(handoff.find(password), std::string::npos) << "the password was not handed over";
    EXPECT_EQ(handoff.find("stale"), std::string::npos);
    EXPECT_NE(handoff.find("db.example.org"), std::string::npos);
    EXPECT_EQ(testsupport::leaksOf({password, t.pid(), false, home.path(), c.how == "stored" ? "shop" : ""}),
              std::vector<std::string>{});
    t.sendSignal(SIGTERM);
    t.waitExit();
  }
}

TEST(Browse, MainScreenSettingChoosesWhatLoadOpens) {
  TempHome home;
  define(home, "shop", definition("pw"));
  const std::string binary = installed(home);
  {
    e2e::Options o;
    o.binary = binary;
    o.home = home.path();
    o.args = {"load"};
    o.env = {{"MAINSCREEN", "browse"}};
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor("choose db to load"));
    t.type(e2e::keys::Enter);
    ASSERT_TRUE(started(t, home));
    EXPECT_NE(handedOver(t, home).find("db.example.org"), std::string::npos);
    t.sendSignal(SIGTERM);
    t.waitExit();
  }
  // A bad value ends load before its menu, with one line; the file never holds the setting.
  for (const std::string value : {"browser", "Panels "}) {
    auto r = run(home, binary, {"load"}, {{"MAINSCREEN", value}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "load: mainScreen must be panels or browse, not " + value + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(fileText(home.path() + "/.quillon/config.toml").find("mainScreen"), std::string::npos);
  EXPECT_EQ(fileText(home.path() + "/.quillon/config.toml").find("mainscreen"), std::string::npos);
}

}  // namespace
