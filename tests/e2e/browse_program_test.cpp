// The live screen's program as quillon starts it, against the real PostgreSQL: browse and
// load (with mainScreen browse) open it on the seeded database, whose tree it shows, the
// password in no command line, environment or file while it runs; and the program refuses
// to run other than through quillon. browse_server_test covers the screen itself.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/browse_seed.h"
#include "support/leak_scan.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/servers.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempHome;

std::string program() {
  const std::string quillon = testsupport::quillonBinary();
  return quillon.substr(0, quillon.rfind('/')) + "/quillon-browse";
}

// A home with the definition "live" of the seeded login.
const testsupport::BrowseSeed& defineLive(const TempHome& home) {
  const auto& s = testsupport::postgres();
  const auto& seed = testsupport::browseSeed(s);
  std::filesystem::create_directories(home.path() + "/.quillon/hosts");
  testsupport::saveDefinition(home.path(), "live", s, seed.user, seed.password, seed.database);
  return seed;
}

bool treeShown(e2e::Terminal& t, const testsupport::BrowseSeed& seed) {
  return t.waitUntil([&] { return t.altScreen() && t.contains(seed.people) && t.contains(seed.big); }, 15000ms);
}

TEST(BrowseProgram, BrowseAndLoadShowTheTreeWithThePasswordNowhereElse) {
  TempHome home;
  const auto& seed = defineLive(home);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const std::vector<Case> cases = {{{"browse", "live"}, {}}, {{"load"}, {{"MAINSCREEN", "browse"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    e2e::Options o;
    o.args = c.args;
    o.env = c.env;
    o.home = home.path();
    o.cols = 120;
    o.rows = 30;
    e2e::Terminal t(o);
    ASSERT_TRUE(t.started()) << t.startError();
    if (c.args.front() == "load") {
      ASSERT_TRUE(t.waitFor("choose db to load"));
      t.type(e2e::keys::Enter);
    }
    ASSERT_TRUE(treeShown(t, seed));
    EXPECT_NE(testsupport::fileText("/proc/" + std::to_string(t.pid()) + "/cmdline").find("quillon-browse"),
              std::string::npos);
    // The handoff's descriptor is closed once read: nothing the program holds has it.
    EXPECT_EQ(testsupport::leaksOf({seed.password, t.pid(), false, home.path(), "live"}), std::vector<std::string>{});
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(t.pid()) + "/fd", ec)) {
      EXPECT_EQ(std::filesystem::read_symlink(fd.path(), ec).string().find("memfd:"), std::string::npos) << fd.path();
    }
    t.type("q");
    auto exit = t.waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    EXPECT_FALSE(t.altScreen());
    if (auto tio = t.ptyTermios()) e2e::expectSameTermios(*tio, e2e::pristineTermios());
  }
}

// The first child of pid, or -1.
pid_t firstChild(pid_t pid) {
  const std::string text = testsupport::fileText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// A stop, under a shell with job control, gives the terminal back as the other screens do;
// brought back, the screen is whole again and the session still answers.
TEST(BrowseProgram, StopAndContinueUnderAShell) {
  TempHome home;
  const auto& seed = defineLive(home);
  e2e::Options o;
  o.binary = "/bin/dash";
  o.args = {"-mc", "'" + testsupport::quillonBinary() + "' browse live; echo \"stopped $?\"; sleep 1; fg %1 >/dev/null; echo \"end $?\""};
  o.home = home.path();
  o.cols = 120;
  o.rows = 30;
  e2e::Terminal t(o);
  ASSERT_TRUE(t.started()) << t.startError();
  ASSERT_TRUE(treeShown(t, seed));
  const pid_t program = firstChild(t.pid());
  ASSERT_GT(program, 0);
  ASSERT_EQ(::kill(program, SIGTSTP), 0);
  ASSERT_TRUE(t.waitFor("stopped 148")) << t.dump();
  EXPECT_FALSE(t.altScreen());
  EXPECT_TRUE(t.cursorVisible());
  if (auto tio = t.ptyTermios()) e2e::expectSameTermios(*tio, e2e::pristineTermios());
  ASSERT_TRUE(treeShown(t, seed)) << t.dump();
  // The session answers still: a table opens on its first rows.
  t.type("/" + seed.big);
  t.type(e2e::keys::Enter);
  t.type(e2e::keys::Enter);
  EXPECT_TRUE(t.waitFor("row 1")) << t.dump();
  t.type("q");
  EXPECT_TRUE(t.waitFor("end 0")) << t.dump();
  EXPECT_TRUE(t.waitExit());
  if (auto tio = t.ptyTermios()) e2e::expectSameTermios(*tio, e2e::pristineTermios());
}

TEST(BrowseProgram, RunsOnlyWithAHandoff) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 2, "quillon-browse: started by quillon browse NAME, not on its own\n"},
      {{"--handoff", "x"}, 2, "quillon-browse: started by quillon browse NAME, not on its own\n"},
      {{"--handoff", "1"}, 2, "quillon-browse: started by quillon browse NAME, not on its own\n"},
      {{"--handoff", "57"}, 1, "quillon-browse: read descriptor 57: bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testsupport::ProcessOptions o;
    o.program = program();
    o.args = c.args;
    auto r = testsupport::runProcess(o);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
