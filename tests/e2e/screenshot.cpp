// Regenerates the README's pictures from the real binary, run in a pseudo-terminal and
// read back cell by cell: the add form with values typed, the load menu with three hosts
// the main screen at 120x40, and the live screen at 140x40 against the tests' PostgreSQL,
// seeded as the live screen's tests seed it.
// Usage: quillon_screenshots [OUTPUT_DIR]   (default docs/img; QUILLON_BIN overrides the binary)
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/svg.h"
#include "support/browse_seed.h"
#include "support/quillon.h"
#include "support/servers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A home of its own for each picture, so the pictures never depend on the user's files.
struct Home {
  std::string path;
  Home() {
    std::string tmpl = (fs::temp_directory_path() / "quillon-screenshots-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~Home() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

std::string hostFile(const std::string& host, const std::string& database, const std::string& user) {
  return "{\n \"secret\": \"example\",\n \"hostname\": \"" + host + "\",\n \"databaseName\": \"" +
         database + "\",\n \"username\": \"" + user + "\"\n}";
}

bool addHosts(const Home& home) {
  return e2e::writeFile(home.path + "/.quillon/hosts/analytics.example.org",
                        hostFile("analytics.example.org", "events", "reporter")) &&
         e2e::writeFile(home.path + "/.quillon/hosts/billing-db", hostFile("billing-db", "ledger", "finance")) &&
         e2e::writeFile(home.path + "/.quillon/hosts/inventory.internal",
                        hostFile("inventory.internal", "stock", "warehouse"));
}

bool fail(const std::string& what, const e2e::Terminal& t) {
  std::fprintf(stderr, "quillon_screenshots: %s\n%s", what.c_str(), t.dump().c_str());
  return false;
}

bool save(const std::string& path, const std::string& svg) {
  if (!e2e::writeFile(path, svg)) {
    std::fprintf(stderr, "quillon_screenshots: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s\n", path.c_str());
  return true;
}

// The last row that shows anything, so an inline picture is not mostly empty.
int lastUsedRow(const e2e::Terminal& t) {
  int last = 0;
  for (int y = 0; y < t.rows(); ++y) {
    if (!t.row(y).empty()) last = y;
  }
  return last;
}

bool addForm(const std::string& out) {
  Home home;
  e2e::Options o;
  o.args = {"add"};
  o.cols = 90;
  o.rows = 16;
  o.home = home.path;
  e2e::Terminal t(o);
  if (!t.started()) return fail(t.startError(), t);
  if (!t.waitFor("define database")) return fail("the add form did not show", t);
  t.type("db.example.org");
  t.press(e2e::Special::Tab);
  t.type("inventory");
  t.press(e2e::Special::Tab);
  t.type("reporter");
  t.press(e2e::Special::Tab);
  t.type("s3cret-pass");
  if (!t.waitFor("***********")) return fail("the password field did not fill", t);
  t.settle(200ms);
  e2e::SvgStyle style;
  style.title = "quillon add: the define database form with four values typed";
  bool ok = save(out + "/add.svg", e2e::screenSvg(t, style));
  t.press(e2e::Special::Escape);
  t.type(e2e::keys::CtrlC);
  t.waitExit();
  return ok;
}

bool loadMenu(const std::string& out) {
  Home home;
  if (!addHosts(home)) return false;
  // A shell line above the menu shows where the inline menu appears.
  e2e::Options o;
  o.args = {"-c", "printf '$ quillon load\\n'; exec \"$0\" load", testsupport::quillonBinary()};
  o.binary = "/bin/sh";
  o.cols = 80;
  o.rows = 14;
  o.home = home.path;
  e2e::Terminal t(o);
  if (!t.started()) return fail(t.startError(), t);
  if (!t.waitFor("menu exits in 60 seconds")) return fail("the load menu did not show", t);
  t.settle(100ms, 500ms);
  e2e::SvgStyle style;
  style.title = "quillon load: the chooser menu with three definitions and its countdown";
  bool ok = save(out + "/load.svg", e2e::screenSvg(t, style, lastUsedRow(t)));
  t.type("q");
  t.waitExit();
  return ok;
}

bool mainScreen(const std::string& out) {
  Home home;
  if (!addHosts(home)) return false;
  e2e::Options o;
  o.args = {"load"};
  o.cols = 120;
  o.rows = 40;
  o.home = home.path;
  e2e::Terminal t(o);
  if (!t.started()) return fail(t.startError(), t);
  if (!t.waitFor("choose db to load")) return fail("the load menu did not show", t);
  t.type(e2e::keys::Enter);
  if (!t.waitUntil([&] { return t.altScreen() && t.contains("Side Bar") && t.contains("Footer"); }))
    return fail("the main screen did not show", t);
  t.settle(200ms);
  e2e::SvgStyle style;
  style.title = "quillon load: the main screen at 120x40";
  bool ok = save(out + "/main.svg", e2e::screenSvg(t, style));
  t.type(e2e::keys::CtrlC);
  t.waitExit();
  return ok;
}

bool liveScreen(const std::string& out) {
  Home home;
  try {
    const auto& server = testsupport::postgres();
    const auto& seed = testsupport::browseSeed(server);
    fs::create_directories(home.path + "/.quillon/hosts");
    testsupport::saveDefinition(home.path, "inventory", server, seed.user, seed.password, seed.database);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillon_screenshots: no server for the live screen: %s\n", e.what());
    return false;
  }
  e2e::Options o;
  o.args = {"browse", "inventory"};
  o.cols = 140;
  o.rows = 40;
  o.home = home.path;
  e2e::Terminal t(o);
  if (!t.started()) return fail(t.startError(), t);
  if (!t.waitFor(" relations", 15000ms)) return fail("the live screen showed no tree", t);
  // The table of odd values, its columns in the side bar.
  t.type("/people");
  t.settle(50ms, 500ms);
  t.type(e2e::keys::Enter);
  t.settle(50ms, 500ms);
  t.type(e2e::keys::Enter);
  if (!t.waitUntil([&] { return t.contains("row 1 of 5 rows") && t.contains("Constraints") && !t.contains("loading"); },
                   10000ms))
    return fail("people did not open", t);
  // The whole tree again, people still chosen in it, and the focus back on the rows.
  t.press(e2e::Special::BackTab);
  t.type("/");
  t.press(e2e::Special::Escape);
  t.press(e2e::Special::Tab);
  if (!t.waitUntil([&] { return !t.contains("(filtered)") && t.contains("adults"); }))
    return fail("the filter did not clear", t);
  t.settle(200ms);
  e2e::SvgStyle style;
  style.title = "quillon browse: the live screen at 140x40, a table open beside its columns";
  bool ok = save(out + "/browse.svg", e2e::screenSvg(t, style));
  t.type("q");
  t.waitExit();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = argc > 1 ? argv[1] : "docs/img";
  bool ok = addForm(out);
  ok = loadMenu(out) && ok;
  ok = mainScreen(out) && ok;
  ok = liveScreen(out) && ok;
  return ok ? 0 : 1;
}
