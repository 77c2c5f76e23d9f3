// quillon browse against the real servers, seeded once for the program (browse_seed.h),
// in a pseudo-terminal read back by libvterm: what the tree, the grid, the side bar and
// the footer show beside what the catalog holds, paging with bounded memory, a query that
// waits on a lock while the keys stay live, a wrong password, a table named to break
// quoting, and the terminal restored however the program ends.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "e2e/harness.h"
#include "support/browse_seed.h"
#include "support/process.h"
#include "support/servers.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using testsupport::BrowseSeed;
using testsupport::RealServer;

// One HOME per server with two definitions of the seeded login: "live" with its
// password, "wrong" with another.
struct Seeded {
  const RealServer* server = nullptr;
  const BrowseSeed* seed = nullptr;
  std::unique_ptr<testsupport::TempHome> home;
};

const Seeded& seeded(const RealServer& s) {
  static std::map<const RealServer*, Seeded> made;
  Seeded& m = made[&s];
  if (m.server) return m;
  m.server = &s;
  m.seed = &testsupport::browseSeed(s);
  m.home = std::make_unique<testsupport::TempHome>();
  std::filesystem::create_directories(m.home->path() + "/.quillon/hosts");
  testsupport::saveDefinition(m.home->path(), "live", s, m.seed->user, m.seed->password, m.seed->database);
  testsupport::saveDefinition(m.home->path(), "wrong", s, m.seed->user, "not the password", m.seed->database);
  return m;
}

e2e::Options browseAt(const Seeded& d, const std::string& name, int cols, int rows) {
  e2e::Options o;
  o.args = {"browse", name};
  o.cols = cols;
  o.rows = rows;
  o.home = d.home->path();
  return o;
}

std::string label(const RealServer& s, int cols, int rows) {
  return std::string(isPostgres(s) ? "postgres" : "mariadb") + " " + std::to_string(cols) + "x" +
         std::to_string(rows);
}

// The footer says how many relations the tree holds once the catalog has answered.
bool treeShown(e2e::Terminal& t) {
  if (!t.started()) {
    ADD_FAILURE() << t.startError();
    return false;
  }
  return t.waitFor(" relations", 15000ms);
}

// Filters the tree down to `name` and opens it.
void open(e2e::Terminal& t, const std::string& filter) {
  t.type("/");
  t.type(filter);
  t.settle(50ms, 500ms);
  t.type(e2e::keys::Enter);  // keeps the filter, the cursor on the first match
  t.settle(50ms, 500ms);
  t.type(e2e::keys::Enter);  // opens it
}

// The footer's "row N of M rows" (M with a "+" while more may come); -1 when absent.
struct Position { long row = -1, known = -1; bool more = false; };
Position position(const e2e::Terminal& t) {
  static const std::regex pattern(R"(row (\d+) of (\d+)(\+?) rows)");
  for (const auto& line : t.lines()) {
    std::smatch m;
    if (std::regex_search(line, m, pattern)) return {std::stol(m[1]), std::stol(m[2]), m[3] == "+"};
  }
  return {};
}

// A screen row that shows every one of the texts.
bool rowWith(const e2e::Terminal& t, const std::vector<std::string>& texts) {
  for (const auto& line : t.lines()) {
    bool all = true;
    for (const auto& x : texts) all = all && line.find(x) != std::string::npos;
    if (all) return true;
  }
  return false;
}

long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// The side bar's text (the last panel of the rows that show three), its lines joined and
// every run of spaces made one, so that a line it wraps reads as one.
std::string sideBar(const e2e::Terminal& t) {
  std::string joined = " ";
  for (const auto& line : t.lines()) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (auto bar = line.find("│"); bar != std::string::npos; bar = line.find("│", at)) {
      parts.push_back(line.substr(at, bar - at));
      at = bar + std::string("│").size();
    }
    // The grid draws bars between its columns too: the side bar is the last panel.
    if (parts.size() >= 4) joined += parts.back() + " ";
  }
  std::string out;
  for (char c : joined) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// Every relation the catalog holds in the seed's two schemas, as the tree names them.
std::vector<std::string> catalogNames(const Seeded& d) {
  const RealServer& s = *d.server;
  const std::string in = "(" + s.literal(d.seed->app) + ", " + s.literal(d.seed->other) + ")";
  return lines(s.admin("select table_name from information_schema.tables where table_schema in " + in +
                           " order by table_name",
                       isPostgres(s) ? d.seed->database : ""));
}

TEST(Browse, TheTreeListsWhatTheCatalogHolds) {
  for (const RealServer* s : testsupport::servers()) {
    const Seeded& d = seeded(*s);
    const auto names = catalogNames(d);
    ASSERT_GE(names.size(), 8u);
    for (auto [cols, rows] : {std::pair{140, 40}, std::pair{80, 24}}) {
      SCOPED_TRACE(label(*s, cols, rows));
      e2e::Terminal t(browseAt(d, "live", cols, rows));
      ASSERT_TRUE(treeShown(t));
      EXPECT_TRUE(t.contains(std::to_string(names.size()) + " relations"));
      EXPECT_TRUE(t.contains(d.seed->app));
      EXPECT_TRUE(t.contains(d.seed->other));
      if (cols >= 140) {
        // Every name at once, escaped as the menu escapes outside text.
        for (const auto& n : names) EXPECT_TRUE(t.contains(base::visible(n))) << n;
        // The escape sequence in a name is shown, not obeyed: the screen was not cleared.
        EXPECT_TRUE(t.contains("esc\\x1b[2Jclear"));
        EXPECT_TRUE(t.contains(d.seed->accented));
        // The planner's estimate of big's rows (InnoDB's is near, not exact).
        static const std::regex estimate(R"(big +~(1\.0M|9\d\dk))");
        bool shown = false;
        for (const auto& line : t.lines()) shown = shown || std::regex_search(line, estimate);
        EXPECT_TRUE(shown) << t.dump();
      } else {
        // A few lines of tree: each name is found by the filter.
        for (const auto& n : names) {
          t.type("/");
          t.type(n.substr(0, 4) == "esc\x1b" ? "esc" : n);
          EXPECT_TRUE(t.waitFor(base::visible(n), 2000ms)) << n;
          t.type(e2e::keys::Escape);
          t.settle(30ms, 300ms);
        }
      }
    }
  }
}

TEST(Browse, TheBigTableOpensAtItsFirstRowsAndPagesWithBoundedMemory) {
  for (const RealServer* s : testsupport::servers()) {
    const Seeded& d = seeded(*s);
    for (auto [cols, rows] : {std::pair{140, 40}, std::pair{80, 24}}) {
      SCOPED_TRACE(label(*s, cols, rows));
      e2e::Terminal t(browseAt(d, "live", cols, rows));
      ASSERT_TRUE(treeShown(t));
      open(t, "big");
      ASSERT_TRUE(t.waitUntil([&] { return position(t).row == 1; }, 10000ms)) << t.dump();
      // Its columns, its first rows in key order, and a count of what is loaded so far.
      EXPECT_TRUE(rowWith(t, {"id", "label", "n"}));
      EXPECT_TRUE(rowWith(t, {"1", "row 1"}));
      EXPECT_TRUE(rowWith(t, {"2", "row 2"}));
      EXPECT_FALSE(t.contains("row 1000000"));
      const Position first = position(t);
      EXPECT_TRUE(first.more);
      EXPECT_GT(first.known, 0);
      EXPECT_LT(first.known, 100000);
      // n is NULL where id is a multiple of 7, shown as no value could be.
      if (cols >= 140) {
        EXPECT_TRUE(rowWith(t, {"7", "row 7", "∅"})) << t.dump();
      }

      // Down a page at a time to row 10,000: each key moves the cursor, and pages come as
      // it nears the end of what is loaded. Memory after the first 2,000 rows is what the
      // window of pages takes; 8,000 rows later it has not grown with them.
      long hwmAt2000 = -1;
      Position at = first;
      for (int keys = 0; at.row < 10000 && keys < 2000; ++keys) {
        const Position before = at;
        t.press(e2e::Special::PageDown);
        // A key that finds the cursor on the last row loaded leaves it there; the next
        // page is on its way, and the key after it goes on.
        const bool moved = t.waitUntil([&] {
          at = position(t);
          return at.row > before.row || (at.row == before.known && at.known > before.known);
        }, 10000ms);
        ASSERT_TRUE(moved) << t.dump();
        if (hwmAt2000 < 0 && at.row >= 2000) hwmAt2000 = statusKb(t.pid(), "VmHWM");
      }
      ASSERT_GE(at.row, 10000) << t.dump();
      EXPECT_GE(at.known, 10000);
      EXPECT_TRUE(rowWith(t, {std::to_string(at.row), "row " + std::to_string(at.row)})) << t.dump();
      t.settle(100ms, 1000ms);
      ASSERT_GT(hwmAt2000, 0);
#if !defined(__SANITIZE_ADDRESS__)
      // 8,000 rows held as they arrived are well over a megabyte on the heap. (AddressSanitizer
      // keeps freed blocks in quarantine and shadows them, so there the peak grows with every
      // page that came and went: the bound holds for the program, not for that build.)
      const long hwm = statusKb(t.pid(), "VmHWM");
      EXPECT_LT(hwm - hwmAt2000, 512) << "VmHWM " << hwmAt2000 << " kB at row 2,000, " << hwm
                                      << " kB at row " << at.row;
#endif
      t.type("q");
      ASSERT_TRUE(t.waitExit());
    }
  }
}

TEST(Browse, TheSideBarShowsTheColumnsInformationSchemaHolds) {
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(label(*s, 140, 40));
    const Seeded& d = seeded(*s);
    e2e::Terminal t(browseAt(d, "live", 140, 40));
    ASSERT_TRUE(treeShown(t));
    open(t, "people");
    // The details come in parts: all of them once nothing loads.
    ASSERT_TRUE(t.waitUntil([&] { return t.contains("Constraints") && !t.contains("loading"); }, 10000ms));
    // PostgreSQL's data_type is also format_type's name for these; MariaDB's column_type
    // is the type as declared.
    const std::string type = isPostgres(*s) ? "data_type" : "column_type";
    const auto cols = lines(s->admin(
        "select concat_ws('|', column_name, " + type + ", is_nullable, coalesce(column_default, ''))"
        " from information_schema.columns where table_schema = " + s->literal(d.seed->app) +
            " and table_name = 'people' order by ordinal_position",
        isPostgres(*s) ? d.seed->database : ""));
    ASSERT_EQ(cols.size(), 6u);
    const std::string side = sideBar(t);
    for (const auto& c : cols) {
      std::vector<std::string> f;
      std::size_t at = 0;
      for (int i = 0; i < 3; ++i) {
        auto bar = c.find('|', at);
        f.push_back(c.substr(at, bar - at));
        at = bar + 1;
      }
      f.push_back(c.substr(at));
      SCOPED_TRACE(c);
      // Name, type and "not null", then the default on a line of its own.
      const std::string line = f[0] + " " + f[1] + (f[2] == "NO" ? " not null" : "");
      EXPECT_NE(side.find(" " + line + " "), std::string::npos) << side;
      if (!f[3].empty()) {
        EXPECT_NE(side.find(" " + f[3] + " "), std::string::npos) << side;
      }
    }
    EXPECT_TRUE(t.contains("people_name_idx"));
    // The grid: NULL apart from the empty string, control characters escaped, and the
    // letters as they are.
    EXPECT_TRUE(t.contains("Zoë Ångström"));
    EXPECT_TRUE(t.contains("日本語の名前"));
    EXPECT_TRUE(t.contains("bell\\x07 and tab\\x09here"));
    EXPECT_TRUE(t.contains("\\u202e"));
    EXPECT_TRUE(t.contains("∅"));
  }
}

// The screen's page queries (its login's, with a LIMIT) that the server is running now.
int pageQueries(const Seeded& d) {
  const RealServer& s = *d.server;
  if (isPostgres(s)) {
    return std::stoi(s.admin("select count(*) from pg_stat_activity where usename = " + s.literal(d.seed->user) +
                             " and state = 'active' and query ilike '%limit%'"));
  }
  return std::stoi(s.admin("select count(*) from information_schema.processlist where user = " +
                           s.literal(d.seed->user) + " and command = 'Query' and info like '%limit%'"));
}

// Another session holds a lock on big until it is ended: the page query waits on it.
class Lock {
 public:
  explicit Lock(const Seeded& d) : d_(d) {
    const RealServer& s = *d.server;
    const std::string table = s.identifier(d.seed->app) + "." + s.identifier(d.seed->big);
    const std::string sql = isPostgres(s)
        ? "begin; lock table " + table + " in access exclusive mode; select pg_sleep(120)"
        : "lock tables " + table + " write; select sleep(120)";
    const RealServer* server = &s;
    const std::string database = isPostgres(s) ? d.seed->database : "";
    holder_ = std::thread([server, sql, database] {
      try {
        server->admin(sql, database);
      } catch (const std::exception&) {
        // Ended on purpose below.
      }
    });
  }
  ~Lock() {
    const RealServer& s = *d_.server;
    try {
      if (isPostgres(s)) {
        s.admin("select pg_terminate_backend(pid) from pg_stat_activity where query like '%pg_sleep(120)%'"
                " and pid <> pg_backend_pid()");
      } else {
        for (const auto& id : lines(s.admin("select id from information_schema.processlist where info like"
                                            " '%sleep(120)%' and id <> connection_id()"))) {
          s.admin("kill " + id);
        }
      }
    } catch (const std::exception&) {
    }
    holder_.join();
  }
  // Waits until the lock is held.
  bool held() const {
    const RealServer& s = *d_.server;
    return testsupport::waitUntil([&] {
      const std::string q = isPostgres(s)
          ? "select count(*) from pg_locks l join pg_class c on c.oid = l.relation where c.relname = 'big'"
            " and l.mode = 'AccessExclusiveLock' and l.granted"
          : "select count(*) from information_schema.processlist where info like '%sleep(120)%'"
            " and id <> connection_id()";
      return std::stoi(s.admin(q, isPostgres(s) ? d_.seed->database : "")) > 0;
    });
  }

 private:
  const Seeded& d_;
  std::thread holder_;
};

TEST(Browse, AQueryWaitingOnALockKeepsTheKeysLiveAndEscCancelsIt) {
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(label(*s, 140, 40));
    const Seeded& d = seeded(*s);
    e2e::Terminal t(browseAt(d, "live", 140, 40));
    ASSERT_TRUE(treeShown(t));
    Lock lock(d);
    ASSERT_TRUE(lock.held());
    open(t, "big");
    ASSERT_TRUE(t.waitFor("loading", 5000ms));
    ASSERT_TRUE(testsupport::waitUntil([&] { return pageQueries(d) == 1; })) << pageQueries(d);
    // Still waiting, the screen answers keys: the help comes and goes.
    t.type("?");
    EXPECT_TRUE(t.waitFor("this help"));
    t.type("?");
    EXPECT_TRUE(t.waitUntil([&] { return !t.contains("this help"); }));
    EXPECT_EQ(pageQueries(d), 1);
    // Esc cancels the query on the server; the screen stays.
    t.type(e2e::keys::Escape);
    EXPECT_TRUE(t.waitFor("cancelled", 5000ms)) << t.dump();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pageQueries(d) == 0; })) << pageQueries(d);
    // The table's details, queued behind the page, went with it rather than wait on the
    // same lock: one Esc leaves the screen idle.
    EXPECT_TRUE(t.waitUntil([&] { return !t.contains("loading"); })) << t.dump();
    EXPECT_FALSE(t.waitExit(200ms));
    EXPECT_TRUE(t.altScreen());
  }
}

TEST(Browse, AWrongPasswordShowsTheServersMessage) {
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(label(*s, 140, 40));
    const Seeded& d = seeded(*s);
    e2e::Terminal t(browseAt(d, "wrong", 140, 40));
    ASSERT_TRUE(t.started()) << t.startError();
    const std::string message = isPostgres(*s)
        ? "password authentication failed for user \"" + d.seed->user + "\""
        : "Access denied for user '" + d.seed->user + "'";
    EXPECT_TRUE(t.waitFor(message, 15000ms)) << t.dump();
    EXPECT_FALSE(t.contains("not the password"));
    EXPECT_TRUE(t.contains("not connected"));
    t.type("q");
    EXPECT_TRUE(t.waitExit());
  }
}

TEST(Browse, ATableNamedAfterAStatementOpensAndDropsNothing) {
  for (const RealServer* s : testsupport::servers()) {
    const Seeded& d = seeded(*s);
    for (const std::string& name : d.seed->hostile) {
      SCOPED_TRACE(label(*s, 140, 40) + " " + name);
      e2e::Terminal t(browseAt(d, "live", 140, 40));
      ASSERT_TRUE(treeShown(t));
      EXPECT_TRUE(t.contains(name));
      open(t, name);
      EXPECT_TRUE(t.waitFor("still here", 10000ms)) << t.dump();
      EXPECT_TRUE(t.waitFor("row 1 of 1 rows", 5000ms)) << t.dump();
      t.type("q");
      EXPECT_TRUE(t.waitExit());
      const std::string in = isPostgres(*s) ? d.seed->database : "";
      EXPECT_EQ(s->admin("select count(*) from " + s->identifier(d.seed->other) + ".t", in), "1\n");
      EXPECT_EQ(s->admin("select count(*) from " + s->identifier(d.seed->other) + "." + s->identifier(name), in),
                "1\n");
    }
  }
}

TEST(Browse, TheTerminalIsRestoredHoweverItEnds) {
  // No core files from SIGSEGV.
  const rlimit noCore{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
  struct Ending {
    const char* name;
    std::function<void(e2e::Terminal&)> end;
    int signal;  // the signal the program ends by; 0: it exits
  };
  const std::vector<Ending> endings = {
      {"q", [](e2e::Terminal& t) { t.type("q"); }, 0},
      {"Ctrl+C", [](e2e::Terminal& t) { t.type(e2e::keys::CtrlC); }, 0},
      {"SIGTERM", [](e2e::Terminal& t) { t.sendSignal(SIGTERM); }, SIGTERM},
      {"SIGSEGV", [](e2e::Terminal& t) { t.sendSignal(SIGSEGV); }, SIGSEGV},
  };
  for (const RealServer* s : testsupport::servers()) {
    const Seeded& d = seeded(*s);
    for (const auto& e : endings) {
      SCOPED_TRACE(label(*s, 80, 24) + " " + e.name);
      e2e::Terminal t(browseAt(d, "live", 80, 24));
      ASSERT_TRUE(treeShown(t));
      EXPECT_TRUE(t.altScreen());
      e.end(t);
      auto exit = t.waitExit();
      ASSERT_TRUE(exit);
      if (e.signal == 0) {
        EXPECT_TRUE(exit->exited());
        EXPECT_EQ(exit->code, 0);
      } else {
        EXPECT_EQ(exit->signal, e.signal);
      }
      EXPECT_FALSE(t.altScreen());
      EXPECT_TRUE(t.cursorVisible());
      EXPECT_EQ(t.mouseMode(), 0);
      auto tio = t.ptyTermios();
      ASSERT_TRUE(tio);
      e2e::expectSameTermios(*tio, e2e::pristineTermios());
    }
  }
}

}  // namespace
