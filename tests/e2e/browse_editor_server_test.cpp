// The query editor of quillon browse against the real PostgreSQL, through a pty read
// back by libvterm: a query typed and run with F5 shows its rows in the grid, an UPDATE
// its tag, and both are in the definition's history afterwards.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/browse_seed.h"
#include "support/files.h"
#include "support/servers.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view F5 = "\x1b[15~";

TEST(BrowseEditor, AQueryRunWithF5ShowsItsRowsAndAnUpdateItsTag) {
  for (const testsupport::RealServer* s : testsupport::servers()) {
    if (!isPostgres(*s)) continue;
    const auto& seed = testsupport::browseSeed(*s);
    testsupport::TempHome home;
    std::filesystem::create_directories(home.path() + "/.quillon/hosts");
    testsupport::saveDefinition(home.path(), "live", *s, seed.user, seed.password, seed.database);
    e2e::Options o;
    o.args = {"browse", "live"};
    o.cols = 140;
    o.rows = 40;
    o.home = home.path();
    e2e::Terminal t(o);
    ASSERT_TRUE(t.started()) << t.startError();
    ASSERT_TRUE(t.waitFor(" relations", 15000ms)) << t.dump();

    const std::string big = s->identifier(seed.app) + "." + s->identifier(seed.big);
    t.type("e");
    t.type("select id, label from " + big + " where id <= 3 order by id");
    t.type(F5);
    // A frame may reach the terminal in more than one read: wait for each part of it.
    EXPECT_TRUE(t.waitFor("Result · 3 rows", 10000ms)) << t.dump();
    EXPECT_TRUE(t.waitFor("row 3", 10000ms)) << t.dump();
    EXPECT_TRUE(t.waitFor("SELECT 3", 10000ms)) << t.dump();

    // A second statement on its own line, run from there: only it runs.
    t.type(";\rupdate " + big + " set n = n where id <= 3");
    t.type(F5);
    EXPECT_TRUE(t.waitFor("UPDATE 3", 10000ms)) << t.dump();
    EXPECT_TRUE(t.waitFor("last query", 10000ms)) << t.dump();

    // An error marks its place and says the server's words.
    t.type(";\rselect nope from " + big);
    t.type(F5);
    EXPECT_TRUE(t.waitFor("column \"nope\" does not exist", 10000ms)) << t.dump();
    EXPECT_TRUE(t.waitFor("line 3:8", 10000ms)) << t.dump();

    t.type(e2e::keys::Escape);
    t.type("q");
    EXPECT_TRUE(t.waitExit(5000ms).has_value());
    const auto history = testsupport::fileText(home.path() + "/.quillon/history/live");
    EXPECT_EQ(history, "select id, label from " + big + " where id <= 3 order by id\n" +
                           "update " + big + " set n = n where id <= 3\n" +
                           "select nope from " + big + "\n");
  }
}

}  // namespace
