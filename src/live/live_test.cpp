// Sessions and catalog statements against the real servers, driven by a small poll()
// loop as the screen drives them.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include "live/catalog.h"
#include "live/live.h"
#include "support/servers.h"
#include "support/temp_home.h"

namespace {

using testsupport::RealServer;
using Clock = std::chrono::steady_clock;

// One character for each way a password can be damaged on its way: a colon and a backslash are
// special in .pgpass, a double quote and a backslash inside a quoted .my.cnf value, and a hash
// starts a comment there when unquoted. The letter outside ASCII checks that the bytes pass
// unchanged.
const std::string password = "pw:\\ é'\"#";
// The spaces in the login and the database name would split a connection string that was put
// together without quoting.
const std::string login = "live user";
const std::string database = "live db";

live::Target targetFor(const RealServer& s) {
  live::Target t;
  t.engine = testsupport::isPostgres(s) ? live::Engine::Postgres : live::Engine::Mysql;
  t.host = s.host();
  t.port = s.port();
  t.user = login;
  t.database = database;
  t.password = password;
  return t;
}

// One wait for what the session asks, then ready(): the caller's loop, once.
void waitOnce(live::Session& s, int idleMs = 1000) {
  // The session is asked again on each pass, because what it waits for and how long can change
  // with every ready() and every take().
  const live::Wait wants = s.wants();
  const auto timeout = s.timeout();
  pollfd p{s.socket(), 0, 0};
  if (wants == live::Wait::Read || wants == live::Wait::ReadWrite) p.events |= POLLIN;
  if (wants == live::Wait::Write || wants == live::Wait::ReadWrite) p.events |= POLLOUT;
  // The session's own timer wins over idleMs, which bounds the wait only when there is none. With
  // no socket or no events the poll below watches zero descriptors and simply sleeps for ms.
  const int ms = timeout ? static_cast<int>(timeout->count()) : idleMs;
  ::poll(&p, p.fd >= 0 && p.events ? 1 : 0, ms);
  // ready() is called even when poll() timed out, since that is how the session gets to notice its
  // own deadline. An error counts as both readable and writable, so a session waiting for either
  // one goes on and meets the failure.
  s.ready(p.revents & (POLLIN | POLLHUP | POLLERR), p.revents & (POLLOUT | POLLERR));
}

// Polls the session as its caller would, handing what each take() gives to `stop` until
// it says so; fails when a minute passes or the session waits for nothing with nothing
// to say.
void driveTakes(live::Session& s, const std::function<bool(const std::vector<live::Event>&)>& stop) {
  // The limit is looked at between passes, so a single long wait can overrun it by the length of
  // that wait.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const auto events = s.take();
    // The callback also sees empty takes, so it must not assume that there is an event in the
    // vector.
    if (stop(events)) return;
    // Checked only after take() came back empty: a finished session also waits for nothing, but it
    // still has its last events to hand over. Without this test a stalled session would sleep here
    // until the minute is up.
    if (events.empty() && s.wants() == live::Wait::Nothing && !s.timeout()) {
      ADD_FAILURE() << "the session waits for nothing";
      return;
    }
    waitOnce(s);
  }
  ADD_FAILURE() << "no end within a minute";
}

// Hands over events one at a time. Once `stop` returns true, the later events of the same take()
// are dropped, so a test that counts what arrives together must use driveTakes() instead.
void drive(live::Session& s, const std::function<bool(const live::Event&)>& stop) {
  driveTakes(s, [&](const std::vector<live::Event>& events) {
    for (const live::Event& e : events) {
      if (stop(e)) return true;
    }
    return false;
  });
}

// Opens a session and waits for the first event that is not a heading, which ends the attempt
// either way. A failure is recorded without stopping the test, and the session is still returned,
// so callers can dereference the pointer even then.
std::unique_ptr<live::Session> connect(live::Target target) {
  auto s = live::Session::open(std::move(target));
  drive(*s, [](const live::Event& e) {
    if (auto* f = std::get_if<live::Failed>(&e)) ADD_FAILURE() << "connecting failed: " << f->message;
    return !std::holds_alternative<live::Columns>(e);
  });
  EXPECT_TRUE(s->connected());
  return s;
}

// What one run() gathered. It stops at the first take() holding an end, so normally one of done
// and failed is set; both stay empty when driveTakes() gave up.
struct Result {
  std::vector<live::Column> columns;
  std::vector<live::Row> rows;
  std::optional<live::Done> done;
  std::optional<live::Failed> failed;
  std::size_t largestTake = 0;  // rows in one take()
};

// Runs a statement to its end and gathers everything it gave. With several statements in one text
// the rows add up, while the columns are those of the last heading.
Result run(live::Session& s, live::Statement statement) {
  Result r;
  EXPECT_TRUE(s.run(std::move(statement)));
  driveTakes(s, [&](const std::vector<live::Event>& events) {
    std::size_t taken = 0;
    for (const live::Event& e : events) {
      if (auto* c = std::get_if<live::Columns>(&e)) r.columns = c->columns;
      if (auto* rows = std::get_if<live::Rows>(&e)) {
        // Counted over the whole take() and not per event, because one take() may carry several
        // Rows events and the batch limit is about what the caller receives at once.
        taken += rows->rows.size();
        for (auto& row : rows->rows) r.rows.push_back(row);
      }
      if (auto* d = std::get_if<live::Done>(&e)) r.done = *d;
      if (auto* f = std::get_if<live::Failed>(&e)) r.failed = *f;
    }
    r.largestTake = std::max(r.largestTake, taken);
    return r.done || r.failed;
  });
  // By the time the end has been taken the session must be free again, so that a test can start
  // its next statement right after this returns.
  EXPECT_FALSE(s.busy());
  return r;
}

Result run(live::Session& s, std::string sql, bool readOnly = false) {
  live::Statement st;
  st.sql = std::move(sql);
  st.readOnly = readOnly;
  return run(s, std::move(st));
}

// Runs a statement that must succeed.
std::vector<live::Row> must(live::Session& s, const std::string& sql) {
  Result r = run(s, sql);
  // An expectation and not an assertion, since a function that returns a value cannot use ASSERT.
  // A failed statement is therefore reported with its text, and the test goes on with whatever
  // rows came.
  EXPECT_TRUE(r.done) << sql << ": " << (r.failed ? r.failed->message : "no end");
  return r.rows;
}

// Creates the shared login and database on each server of servers() once, before the first test.
// The tests share that database, so what one leaves behind is there for the next; this is why they
// drop their tables.
class Live : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const RealServer* s : testsupport::servers()) s->createLogin(login, password, database);
  }
};

TEST_F(Live, ConnectsAndQueries) {
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    auto session = live::Session::open(targetFor(*s));
    std::optional<live::Connected> info;
    drive(*session, [&](const live::Event& e) {
      if (auto* c = std::get_if<live::Connected>(&e)) info = *c;
      // Stops at the very first event, so `info` stays empty, and the assertion below fails, if
      // anything comes before Connected.
      return true;
    });
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->serverVersion.empty());
    // The server's full version text must contain what the session reports, which may be only a
    // part of it.
    EXPECT_NE(s->version().find(info->serverVersion), std::string::npos) << info->serverVersion;
    EXPECT_FALSE(info->tls);

    // Idle: nothing to wait for, not even a timer.
    EXPECT_EQ(session->wants(), live::Wait::Nothing);
    EXPECT_EQ(session->timeout(), std::nullopt);
    // The three columns tell apart a value, a NULL and an empty string. The last two look alike to
    // code that only checks a length, but here they must come back as nullopt and "".
    Result r = run(*session, "select 1 as one, NULL as n, '' as e");
    ASSERT_TRUE(r.done) << r.failed->message;
    EXPECT_EQ(session->wants(), live::Wait::Nothing);
    EXPECT_EQ(session->timeout(), std::nullopt);
    EXPECT_EQ(r.done->tag, "SELECT 1");
    ASSERT_EQ(r.columns.size(), 3u);
    EXPECT_EQ(r.columns[0].name, "one");
    // The type is the server's own name for it, so the same literal 1 is "integer" on one engine
    // and "int" on the other.
    EXPECT_EQ(r.columns[0].type, isPostgres(*s) ? "integer" : "int");
    if (isPostgres(*s)) {
      EXPECT_EQ(must(*session, "select application_name from pg_stat_activity where pid = pg_backend_pid()"),
                (std::vector<live::Row>{{"quillon"}}));
    }
    EXPECT_EQ(r.columns[2].name, "e");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0], (live::Row{"1", std::nullopt, ""}));

    // A command's tag, and a result with no rows that still has its heading.
    EXPECT_TRUE(must(*session, "create table tags (a int)").empty());
    Result insert = run(*session, "insert into tags values (1), (2)");
    ASSERT_TRUE(insert.done);
    // PostgreSQL's own tag has a zero between the word and the count; the MariaDB session builds
    // its tag from the first word and the number of affected rows.
    EXPECT_EQ(insert.done->tag, isPostgres(*s) ? "INSERT 0 2" : "INSERT 2");
    // Run as read-only, so on MariaDB the select stands between two statements of the session's
    // own. The tag and the heading must still be those of the select.
    Result none = run(*session, "select a from tags where a > 5", true);
    ASSERT_TRUE(none.done);
    EXPECT_EQ(none.done->tag, "SELECT 0");
    ASSERT_EQ(none.columns.size(), 1u);
    EXPECT_EQ(none.columns[0].name, "a");
    // Over the Unix socket: its directory (postgres) or its path (mariadb) as the host.
    live::Target local = targetFor(*s);
    local.host = s->socket();
    auto overSocket = connect(local);
    EXPECT_EQ(must(*overSocket, "select 7"), (std::vector<live::Row>{{"7"}}));

    // A notice the server sends is not the terminal's: nothing reaches standard error.
    int pipeFds[2];
    // Non-blocking, so that the read further down returns at once instead of hanging the test if
    // the pipe is empty and some writer is still open.
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK), 0);
    // Keeps the real standard error to put back afterwards. Between the two dup2() calls, anything
    // this process writes to descriptor 2 lands in the pipe.
    const int savedErr = ::dup(2);
    ::dup2(pipeFds[1], 2);
    // The first drop removes the table, so the second finds nothing and, thanks to "if exists",
    // draws a notice instead of an error.
    must(*session, "drop table tags; drop table if exists tags");
    ::dup2(savedErr, 2);
    ::close(savedErr);
    ::close(pipeFds[1]);
    char byte;
    // Zero means the pipe ended and -1 that it is empty; a result of 1 means that some byte was
    // written.
    EXPECT_LE(::read(pipeFds[0], &byte, 1), 0) << "something was written on standard error";
    ::close(pipeFds[0]);
  }
}

TEST_F(Live, NamesAndValuesSurviveWhole) {
  // Empty text, multibyte characters, control bytes, an escape sequence, each kind of quote,
  // backslashes and pattern characters: text that goes wrong when quoting, transport or decoding
  // changes a single byte.
  const std::vector<std::string> values = {"", "é ü 中文 🦆", "tab\there", "line\nend\r", "\x1b[31mred",
                                           "quote ' \" ` \\ \\' end", "\x7f\x01", "%_*"};
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    auto session = connect(targetFor(*s));
    // Holds both quote characters, the double quote of PostgreSQL and the backtick of MariaDB, so
    // on either engine identifier() has one that it must double.
    const std::string table = "tä\tb\"l`e ✓";
    const std::string column = "cöl\x01\"`";
    const std::string t = session->identifier(table), c = session->identifier(column);
    must(*session, "create table " + t + " (id int primary key, " + c + " text)");
    // Row 0 is a NULL, so values[i] is stored under id i + 1 and comes back at r.rows[i + 1]. The
    // NULL must also stay distinct from the empty string in row 1.
    std::string insert = "insert into " + t + " values (0, NULL)";
    for (std::size_t i = 0; i < values.size(); ++i) {
      insert += ", (" + std::to_string(i + 1) + ", " + session->literal(values[i]) + ")";
    }
    must(*session, insert);
    Result r = run(*session, "select " + c + " from " + t + " order by id", true);
    ASSERT_TRUE(r.done) << r.failed->message;
    ASSERT_EQ(r.columns.size(), 1u);
    // The heading must carry the bare name: the quotes and doubling added by identifier() belong
    // to the SQL text only.
    EXPECT_EQ(r.columns[0].name, column);
    ASSERT_EQ(r.rows.size(), values.size() + 1);
    EXPECT_EQ(r.rows[0][0], std::nullopt);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(r.rows[i + 1][0], values[i]) << i;
    must(*session, "drop table " + t);
  }
}

TEST_F(Live, FailuresSayWhatAndWhere) {
  struct Case {
    std::string sql;
    // Counted from 1 in characters, not bytes. In "select 'é', from" the word from is the 13th
    // character, though it is the 14th byte, because é takes two.
    std::optional<int> position;  // the same for both servers
    bool postgresOnly = false;
  };
  // The second case points one past the end: ten characters, position 11. In the fourth, line one
  // takes 10 characters with its line end and line two takes 4, so the 3 after two spaces on line
  // three is at 17.
  const std::vector<Case> cases = {
      {"selec 1", 1},
      {"select 1 +", 11},
      {"select 'é', from", 13},
      {"select 1,\n  2\n  3 x", 17},
      {"select * from no_such_table", 15, true},
  };
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    auto session = connect(targetFor(*s));
    for (const Case& c : cases) {
      // The same position is expected in both modes, so any text a session puts in front of a
      // read-only statement must be taken off the position again.
      for (bool readOnly : {false, true}) {
        SCOPED_TRACE(c.sql + (readOnly ? " (read-only)" : ""));
        Result r = run(*session, c.sql, readOnly);
        ASSERT_TRUE(r.failed);
        EXPECT_FALSE(r.failed->message.empty());
        // Messages are to be one line, even where the server's own text has line ends.
        EXPECT_EQ(r.failed->message.find('\n'), std::string::npos);
        EXPECT_FALSE(r.failed->connection);
        EXPECT_FALSE(r.failed->cancelled);
        // For a missing table only PostgreSQL gives a place; the MariaDB session derives a
        // position from syntax errors alone.
        if (isPostgres(*s) || !c.postgresOnly) {
          EXPECT_EQ(r.failed->position, c.position) << r.failed->message;
        }
        // The session is whole again, outside any transaction.
        Result after = run(*session, "select 2");
        ASSERT_TRUE(after.done);
        EXPECT_EQ(after.rows, (std::vector<live::Row>{{"2"}}));
      }
    }

    // A refused login must come out as a failure of the connection, with the server's own words,
    // and leave a session that takes no statement.
    live::Target wrong = targetFor(*s);
    wrong.password = "wrong";
    auto refused = live::Session::open(wrong);
    std::optional<live::Failed> failed;
    drive(*refused, [&](const live::Event& e) {
      if (auto* f = std::get_if<live::Failed>(&e)) failed = *f;
      return true;
    });
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->connection);
    EXPECT_FALSE(refused->connected());
    EXPECT_NE(failed->message.find(isPostgres(*s) ? "password authentication failed" : "Access denied"),
              std::string::npos)
        << failed->message;
    // run() answers false here and queues nothing, so a caller must look at its result before
    // waiting for an end.
    EXPECT_FALSE(refused->run(live::Statement{"select 1"}));

    // Given up while connecting: at once, and said so.
    auto abandoned = live::Session::open(targetFor(*s));
    // Called before the session was polled even once. The failure must be both cancelled and a
    // connection failure, since there is no connection left to use, and afterwards the session
    // must ask for no more waiting.
    abandoned->cancel();
    std::optional<live::Failed> gaveUp;
    drive(*abandoned, [&](const live::Event& e) {
      if (auto* f = std::get_if<live::Failed>(&e)) gaveUp = *f;
      return true;
    });
    ASSERT_TRUE(gaveUp);
    EXPECT_TRUE(gaveUp->cancelled);
    EXPECT_TRUE(gaveUp->connection);
    EXPECT_FALSE(abandoned->busy());
    EXPECT_EQ(abandoned->wants(), live::Wait::Nothing);
  }
}

TEST_F(Live, CancelEndsTheRunningStatementOnly) {
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    auto session = connect(targetFor(*s));
    // Both modes, because a cancelled read-only statement also leaves a transaction that has to be
    // ended before the session is free.
    for (bool readOnly : {false, true}) {
      const std::string sleep = isPostgres(*s) ? "select pg_sleep(30)" : "select sleep(30)";
      live::Statement st{sleep, readOnly};
      ASSERT_TRUE(session->run(st));
      EXPECT_TRUE(session->busy());
      // The cancel must find the statement running on the server, not yet on its way.
      const std::string running =
          isPostgres(*s) ? "select count(*) from pg_stat_activity where state = 'active' and query like '%" + sleep + "'"
                         : "select count(*) from information_schema.processlist where info like '%" + sleep + "%'";
      // Bounds the wait for the server to show the statement; when it runs out the cancel is sent
      // anyway, and the checks below decide.
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      while (s->admin(running) == "0\n" && Clock::now() < deadline) session->ready(false, false);
      session->cancel();
      std::optional<live::Failed> failed;
      drive(*session, [&](const live::Event& e) {
        if (auto* f = std::get_if<live::Failed>(&e)) failed = *f;
        // A sleep that was interrupted may end without an error on the server. The session must
        // still report that as a cancelled failure, so Done is wrong here.
        if (std::holds_alternative<live::Done>(e)) ADD_FAILURE() << "the statement ended well";
        return std::holds_alternative<live::Failed>(e) || std::holds_alternative<live::Done>(e);
      });
      ASSERT_TRUE(failed);
      EXPECT_TRUE(failed->cancelled) << failed->message;
      EXPECT_FALSE(failed->connection);
      // The cancel must be used up by the statement it was meant for: a late one would strike this
      // query instead.
      Result after = run(*session, "select 3");
      ASSERT_TRUE(after.done) << after.failed->message;
      EXPECT_EQ(after.rows, (std::vector<live::Row>{{"3"}}));
    }

    // A result streaming to a caller that has stopped taking: the rest is given up.
    live::Statement stream{isPostgres(*s) ? "select g from generate_series(1, 10000000) g"
                                          : "select seq from seq_1_to_10000000",
                           true, 100};
    ASSERT_TRUE(session->run(stream));
    // Waits for the first rows, so that the cancel comes in the middle of the result and not
    // before it.
    drive(*session, [](const live::Event& e) { return std::holds_alternative<live::Rows>(e); });
    session->cancel();
    // Counts only the rows delivered after the cancel. Some may already have been on their way, so
    // the test asks for fewer than the full ten million and not for none.
    std::size_t rows = 0;
    std::optional<live::Failed> failed;
    drive(*session, [&](const live::Event& e) {
      if (auto* r = std::get_if<live::Rows>(&e)) rows += r->rows.size();
      if (auto* f = std::get_if<live::Failed>(&e)) failed = *f;
      return std::holds_alternative<live::Failed>(e) || std::holds_alternative<live::Done>(e);
    });
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->cancelled) << failed->message;
    EXPECT_LT(rows, 10000000u);
    EXPECT_EQ(must(*session, "select 8"), (std::vector<live::Row>{{"8"}}));
  }
}

TEST_F(Live, RowsWaitForTheCaller) {
  // The total has to agree with the 1000000 written in both SQL texts below, since the tag and the
  // last row are checked against it.
  constexpr std::size_t batch = 100, total = 1000000;
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    auto session = connect(targetFor(*s));
    live::Statement st;
    st.sql = isPostgres(*s) ? "select g, repeat('x', 20) from generate_series(1, 1000000) g"
                            : "select seq, repeat('x', 20) from seq_1_to_1000000";
    st.batch = batch;
    ASSERT_TRUE(session->run(st));
    // However often the socket is ready, a caller that takes nothing gets one batch.
    for (int i = 0; i < 200; ++i) waitOnce(*session, 5);
    // The loop above gave the session up to 200 chances to read on. One take() must now hold
    // exactly 100 rows: more would mean that it kept filling memory for a caller that was not
    // taking.
    std::size_t first = 0;
    for (const live::Event& e : session->take()) {
      if (auto* r = std::get_if<live::Rows>(&e)) first += r->rows.size();
    }
    EXPECT_EQ(first, batch);
    std::size_t rows = first, largest = first;
    std::optional<live::Cell> last;
    std::optional<live::Done> done;
    driveTakes(*session, [&](const std::vector<live::Event>& events) {
      std::size_t taken = 0;
      for (const live::Event& e : events) {
        if (auto* r = std::get_if<live::Rows>(&e)) {
          taken += r->rows.size();
          // Keeps the first cell of the newest row; back() relies on a Rows event holding at least
          // one row. In the end it must be 1000000, which shows that the tail was not lost between
          // batches.
          last = r->rows.back()[0];
        }
        if (auto* d = std::get_if<live::Done>(&e)) done = *d;
        if (auto* f = std::get_if<live::Failed>(&e)) ADD_FAILURE() << f->message;
      }
      rows += taken;
      largest = std::max(largest, taken);
      // A failure has to stop the loop as well, because no Done would follow it and the drive
      // would run into its other limits.
      return done || std::any_of(events.begin(), events.end(),
                                 [](const live::Event& e) { return std::holds_alternative<live::Failed>(e); });
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->tag, "SELECT " + std::to_string(total));
    EXPECT_EQ(rows, total);
    EXPECT_EQ(last, "1000000");
    EXPECT_LE(largest, batch);

    // Gone in the middle of a result: the rest is not read to its end first.
    auto streaming = connect(targetFor(*s));
    // The statement is passed as a copy and so can serve a second time, now on a session that is
    // dropped halfway.
    ASSERT_TRUE(streaming->run(st));
    drive(*streaming, [](const live::Event& e) { return std::holds_alternative<live::Rows>(e); });
    // Destroys the session while the server is still sending. The other session's query afterwards
    // shows that the server goes on serving.
    streaming.reset();
    EXPECT_EQ(must(*session, "select 6"), (std::vector<live::Row>{{"6"}}));
  }
}

TEST_F(Live, ReadOnlyIsTheServersRefusal) {
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    auto session = connect(targetFor(*s));
    must(*session, "create table ro (a int)");
    must(*session, "insert into ro values (1)");
    // Here only the statement is marked read-only, on a session that may otherwise write. The
    // refusal must be an ordinary error that keeps the connection.
    Result statement = run(*session, "update ro set a = 2", true);
    ASSERT_TRUE(statement.failed);
    EXPECT_FALSE(statement.failed->connection);

    live::Target target = targetFor(*s);
    target.readOnly = true;
    auto readOnly = connect(target);
    // The other way round: the statement carries no mark and the target does, so the refusal has
    // to come from a setting of the whole session.
    Result sessionWide = run(*readOnly, "update ro set a = 3");
    ASSERT_TRUE(sessionWide.failed);
    EXPECT_NE(sessionWide.failed->message.find(isPostgres(*s) ? "read-only transaction" : "READ ONLY"),
              std::string::npos)
        << sessionWide.failed->message;
    // Still the inserted 1, so neither the update to 2 nor the one to 3 took effect.
    EXPECT_EQ(must(*readOnly, "select a from ro"), (std::vector<live::Row>{{"1"}}));
    // The statement's own transaction is gone: the next one may write.
    must(*session, "update ro set a = 4");
    EXPECT_EQ(must(*session, "select a from ro"), (std::vector<live::Row>{{"4"}}));
    must(*session, "drop table ro");
  }
}

// A catalog over hostile names: each reaches the server as a name, whole, and nothing
// else runs.
TEST_F(Live, CatalogOfHostileNames) {
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    const bool pg = isPostgres(*s);
    auto session = connect(targetFor(*s));
    auto& q = *session;
    // In MariaDB a schema is a database, so the existing one is used; PostgreSQL gets a schema of
    // its own whose name needs quoting too.
    const std::string schema = pg ? "sch\"ema é" : database;
    // Each name closes a quote and then tries to drop table t. If any statement let the name out
    // of its quotes, the real table t created below would be gone, and the count at the end would
    // fail.
    const std::vector<std::string> tables = pg ? std::vector<std::string>{"x\"; drop table t; --"}
                                               : std::vector<std::string>{"x\"; drop table t; --", "x`; drop table t; --"};
    const std::string key = "k\"`ey';--";
    if (pg) must(q, "create schema " + q.identifier(schema));
    const std::string qs = q.identifier(schema) + ".";
    must(q, "create table " + qs + "t (id int primary key)");
    for (const std::string& name : tables) {
      const std::string t = qs + q.identifier(name);
      // The primary key lists b before the hostile column, the reverse of the order in which they
      // are declared. Code that reports key columns in table order is caught by this.
      must(q, "create table " + t + " (" + q.identifier(key) + " int not null, b varchar(20) default 'd''v',"
              " n numeric(6,2), primary key (b, " + q.identifier(key) + "), constraint " + q.identifier(name + "_c") +
              " check (n > 0), constraint " + q.identifier(name + "_u") + " unique (n))");
      must(q, "create index " + q.identifier(name + "_i") + " on " + t + " (n, b)");
      must(q, "insert into " + t + " values (2, 'a', 1), (1, 'b', 2), (1, 'a', 3)");
    }
    must(q, "create view " + qs + q.identifier("v ✓") + " as select 1 as one");

    Result tree = run(q, live::treeStatement(q));
    ASSERT_TRUE(tree.done) << tree.failed->message;
    const auto relations = live::treeFrom(q.engine(), tree.rows);
    std::vector<std::string> names;
    for (const live::Relation& r : relations) {
      // Only our schema is compared by name, as other tests may have left relations elsewhere. The
      // system schemas must not show up at all.
      if (r.schema == schema) names.push_back(r.name);
      EXPECT_NE(r.schema, pg ? "pg_catalog" : "mysql");
      EXPECT_NE(r.schema, "information_schema");
    }
    std::vector<std::string> want = tables;
    want.push_back("t");
    want.push_back("v ✓");
    // The names are expected back in plain byte order, as std::sort gives it, whatever collation
    // the server sorts by.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);

    for (const std::string& name : tables) {
      SCOPED_TRACE(name);
      auto it = std::find_if(relations.begin(), relations.end(),
                             [&](const live::Relation& r) { return r.schema == schema && r.name == name; });
      ASSERT_NE(it, relations.end());
      EXPECT_EQ(it->kind, live::RelationKind::Table);
      EXPECT_EQ(it->primaryKey, (std::vector<std::string>{"b", key}));

      std::vector<std::vector<live::Row>> results;
      // The results are gathered in the order of the statements, because detailsFrom() gets them
      // as a bare list.
      for (live::Statement& st : live::detailStatements(q, schema, name)) {
        Result r = run(q, std::move(st));
        ASSERT_TRUE(r.done) << r.failed->message;
        results.push_back(r.rows);
      }
      const live::Details details = live::detailsFrom(q.engine(), results);
      // The columns as information_schema has them.
      const auto columns = must(q, "select column_name, is_nullable, column_default, " +
                                       std::string(pg ? "data_type" : "column_type") +
                                       " from information_schema.columns where table_schema = " +
                                       q.literal(schema) + " and table_name = " + q.literal(name) +
                                       " order by ordinal_position");
      ASSERT_EQ(details.columns.size(), columns.size());
      for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(details.columns[i].name, columns[i][0]);
        EXPECT_EQ(details.columns[i].nullable, columns[i][1] == "YES");
        EXPECT_EQ(details.columns[i].defaultValue, columns[i][2]);
        // Compared as a prefix, since information_schema in PostgreSQL gives the type without its
        // length or precision while the details may add them, as in numeric and numeric(6,2).
        EXPECT_EQ(details.columns[i].type.substr(0, columns[i][3]->size()), *columns[i][3]);
      }
      ASSERT_EQ(details.indexes.size(), 3u);
      EXPECT_TRUE(details.indexes[0].primary);
      EXPECT_TRUE(details.indexes[0].unique);
      std::vector<std::string> indexes;
      for (const auto& i : details.indexes) indexes.push_back(i.name);
      // The primary key's index comes first and the others follow by name, so _i precedes _u.
      // PostgreSQL names the first after the table; MariaDB calls it PRIMARY.
      EXPECT_EQ(indexes, (std::vector<std::string>{pg ? name + "_pkey" : "PRIMARY", name + "_i", name + "_u"}));
      EXPECT_FALSE(details.indexes[1].unique);
      EXPECT_FALSE(details.indexes[1].primary);
      EXPECT_TRUE(details.indexes[2].unique);
      EXPECT_NE(details.indexes[1].definition.find("(n, b)"), std::string::npos) << details.indexes[1].definition;
      std::vector<std::string> constraints;
      for (const auto& c : details.constraints) constraints.push_back(c.type + " " + c.name);
      // Constraints come by kind: primary key, unique, check. The NOT NULL on the key column must
      // not be listed as a constraint.
      EXPECT_EQ(constraints, (std::vector<std::string>{"PRIMARY KEY " + std::string(pg ? name + "_pkey" : "PRIMARY"),
                                                       "UNIQUE " + name + "_u", "CHECK " + name + "_c"}));

      // Pages in the key's order, whatever order the rows went in.
      std::vector<live::Row> seen;
      // Pages of two over three rows: offset 0 gives two rows and offset 2 the one that is left.
      for (std::int64_t offset : {0, 2}) {
        Result page = run(q, live::pageStatement(q, *it, offset, 2));
        ASSERT_TRUE(page.done) << page.failed->message;
        ASSERT_EQ(page.columns.size(), 3u);
        EXPECT_EQ(page.columns[0].name, key);
        for (auto& row : page.rows) seen.push_back({row[0], row[1]});
      }
      // Ordered by b and then by the hostile column, (2,a), (1,b), (1,a) becomes (1,a), (2,a),
      // (1,b). Ordering by the first column alone would put (1,b) ahead of (2,a).
      EXPECT_EQ(seen, (std::vector<live::Row>{{"1", "a"}, {"2", "a"}, {"1", "b"}}));
    }
    // The canary table is still there and still empty after the names went through every statement
    // above.
    EXPECT_EQ(must(q, "select count(*) from " + qs + "t"), (std::vector<live::Row>{{"0"}}));
    // The tables and the view must go before the schema, which is dropped without cascade and so
    // has to be empty.
    for (const std::string& name : tables) must(q, "drop table " + qs + q.identifier(name));
    must(q, "drop table " + qs + "t");
    must(q, "drop view " + qs + q.identifier("v ✓"));
    if (pg) must(q, "drop schema " + q.identifier(schema));
  }
}

// Without a password of ours, the client library's own files are read, as the clients do.
TEST_F(Live, EmptyPasswordUsesTheClientsFiles) {
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    // A fresh home for each server, so no password file of the user running the tests, nor that of
    // the previous pass, is found.
    testsupport::TempHome home;
    live::Target target = targetFor(*s);
    target.password.clear();
    {
      // First without any file: the login must fail. Otherwise the success further down would
      // prove nothing about the file being read.
      auto refused = live::Session::open(target);
      std::optional<live::Failed> failed;
      drive(*refused, [&](const live::Event& e) {
        if (auto* f = std::get_if<live::Failed>(&e)) failed = *f;
        return true;
      });
      ASSERT_TRUE(failed);
      EXPECT_TRUE(failed->connection);
    }
    std::string escaped;
    for (char c : password) {
      // Each format has its own specials: .pgpass separates fields with colons, and a quoted
      // option file value ends at a double quote. The backslash is the escape character in both.
      if (isPostgres(*s) ? (c == ':' || c == '\\') : (c == '"' || c == '\\')) escaped += '\\';
      escaped += c;
    }
    const std::string file = home.path() + (isPostgres(*s) ? "/.pgpass" : "/.my.cnf");
    // The .pgpass fields are host, port, database, user and password, with stars matching
    // anything. In the option file the quotes keep the hash in the password from starting a
    // comment.
    std::ofstream(file) << (isPostgres(*s) ? "*:*:*:" + login + ":" + escaped + "\n"
                                           : "[client]\npassword=\"" + escaped + "\"\n");
    // libpq ignores a .pgpass that the group or others may read, so the mode must be narrowed
    // before connecting.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto session = connect(target);
    EXPECT_EQ(must(*session, "select 5"), (std::vector<live::Row>{{"5"}}));
  }
}

TEST_F(Live, TlsOptionsReachTheLibrary) {
  for (const RealServer* s : {&testsupport::tlsPostgres(), &testsupport::tlsMariadb()}) {
    SCOPED_TRACE(s->version());
    // The fixture sets up only the servers of servers(); these two are fetched by name, so their
    // login is made here.
    s->createLogin(login, password, database);
    const bool pg = isPostgres(*s);
    // The same server is tried with the authority that signed its certificate and with another
    // one. Only if the second attempt fails is it shown that the options reached the library and
    // were acted upon.
    for (const std::string& ca : {s->caFile(), s->otherCaFile()}) {
      SCOPED_TRACE(ca);
      live::Target target = targetFor(*s);
      // The underscores in ssl_verify_server_cert are deliberate input: option files allow them,
      // and the session has to treat them like hyphens.
      target.options = pg ? decltype(target.options){{"sslmode", "verify-full"}, {"sslrootcert", ca}}
                          : decltype(target.options){{"ssl-ca", ca}, {"ssl_verify_server_cert", "on"}};
      auto session = live::Session::open(target);
      std::optional<live::Event> first;
      drive(*session, [&](const live::Event& e) {
        first = e;
        return true;
      });
      ASSERT_TRUE(first);
      if (ca == s->caFile()) {
        // If the variant holds something else, the message reads the Failed from it, so the trace
        // shows why the connection was refused.
        ASSERT_TRUE(std::holds_alternative<live::Connected>(*first)) << std::get<live::Failed>(*first).message;
        EXPECT_TRUE(std::get<live::Connected>(*first).tls);
      } else {
        ASSERT_TRUE(std::holds_alternative<live::Failed>(*first));
        EXPECT_TRUE(std::get<live::Failed>(*first).connection);
      }
    }
  }
}

// A server may ask a client to send it a file of the client's machine (LOAD DATA LOCAL):
// a session never does.
TEST_F(Live, NoLocalFileGoesToTheServer) {
  const RealServer& s = testsupport::mariadb();
  auto session = connect(targetFor(s));
  must(*session, "create table leak (line text)");
  // Allows local files on the server's side, so that the refusal checked below has to come from
  // the client.
  s.admin("set global local_infile = 1");
  Result load = run(*session, "load data local infile '/etc/hostname' into table leak");
  EXPECT_TRUE(load.failed);
  EXPECT_EQ(must(*session, "select count(*) from leak"), (std::vector<live::Row>{{"0"}}));
  must(*session, "drop table leak");
}

// A server that takes the connection and never answers: the definition's connect timeout
// ends the attempt, through the session's own wake-up.
TEST(LiveTimeout, SilentServer) {
  // Nothing ever calls accept(): the kernel completes the TCP handshake from the listen queue, so
  // the client sees a connection that stays silent.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so bind() picks a free one; getsockname() below reads it back for
  // the targets.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  for (live::Engine engine : {live::Engine::Postgres, live::Engine::Mysql}) {
    live::Target target;
    target.engine = engine;
    target.host = "127.0.0.1";
    target.port = ntohs(address.sin_port);
    target.user = login;
    target.password = password;
    // Two seconds, each key in its own engine's spelling. That is far below the minute that
    // drive() allows, so a failure reported here comes from the session and not from the test's
    // limit.
    target.options = {{engine == live::Engine::Postgres ? "connect_timeout" : "connect-timeout", "2"}};
    auto session = live::Session::open(target);
    std::optional<live::Failed> failed;
    drive(*session, [&](const live::Event& e) {
      if (auto* f = std::get_if<live::Failed>(&e)) failed = *f;
      return true;
    });
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->connection);
    EXPECT_FALSE(failed->message.empty());
  }
  ::close(listener);
}

}  // namespace
