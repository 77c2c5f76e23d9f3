// The live sessions' figures against the tests' own servers: connecting and a first page
// beside the engine's client doing the same, rows per second streamed, and what a
// read-only statement costs over a plain one. Medians of interleaved runs.
// Usage: live_figures [RUNS]
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "live/catalog.h"
#include "live/live.h"
#include "support/servers.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::RealServer;

// Used for the login created on each server, the sessions' target and the client's password file,
// so both sides log in with the same credentials.
const std::string password = "bench pw";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The process's resident memory now and at its peak since the peak was last reset, in KiB.
long statusKib(const char* field) {
  // Returns -1 if the file can't be opened or no line starts with the field.
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  const std::size_t n = std::strlen(field);
  while (f && std::fgets(line, sizeof line, f)) {
    // The field is passed with its colon, so for "VmRSS:" n is 6 and the number is read from
    // offset 7, past the separator; atol skips leading blanks and stops at the unit.
    if (std::strncmp(line, field, n) == 0) kib = std::atol(line + n + 1);
  }
  if (f) std::fclose(f);
  return kib;
}

// Writing 5 to clear_refs makes the kernel set VmHWM back to the current resident size, so a later
// reading covers only what happened since.
void resetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// Takes a copy, because sorting would disturb the caller's order. An even count gives the upper of
// the two middle values: for 1, 2, 3, 4 the index is 2 and the result 3. No values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the session until stop() says so.
void drive(live::Session& s, const std::function<bool(const live::Event&)>& stop) {
  for (;;) {
    // Events already queued are handled before any waiting, otherwise poll could sleep while the
    // awaited event is at hand. Once stop() returns true, the rest of the batch is not passed to
    // it.
    for (const live::Event& e : s.take()) {
      if (stop(e)) return;
    }
    const live::Wait w = s.wants();
    // What to wait for is asked again on each round, since the last ready() may have changed it.
    pollfd p{s.socket(), 0, 0};
    if (w == live::Wait::Read || w == live::Wait::ReadWrite) p.events |= POLLIN;
    if (w == live::Wait::Write || w == live::Wait::ReadWrite) p.events |= POLLOUT;
    // Without a timeout from the session the wait ends after 1000 ms. With no socket or nothing to
    // wait for, poll gets zero descriptors and merely sleeps.
    const auto t = s.timeout();
    ::poll(&p, p.fd >= 0 && p.events ? 1 : 0, t ? static_cast<int>(t->count()) : 1000);
    // poll reports hang-up and error unasked. Both count as readable, and an error as writable
    // too, so the session gets to notice them. After a plain time-out both arguments are false,
    // and the session is still called.
    s.ready(p.revents & (POLLIN | POLLHUP | POLLERR), p.revents & (POLLOUT | POLLERR));
  }
}

// A failure ends the whole process with status 1, so no figure is printed from a statement that
// failed. Where failing is an expected end, as after cancel(), drive() needs another predicate.
bool ended(const live::Event& e) {
  if (auto* f = std::get_if<live::Failed>(&e)) {
    std::fprintf(stderr, "failed: %s\n", f->message.c_str());
    std::exit(1);
  }
  return std::holds_alternative<live::Done>(e);
}

live::Target target(const RealServer& s) {
  live::Target t;
  t.engine = testsupport::isPostgres(s) ? live::Engine::Postgres : live::Engine::Mysql;
  t.host = s.host();
  t.port = s.port();
  t.user = "bench";
  t.database = "bench";
  t.password = password;
  return t;
}

std::unique_ptr<live::Session> connected(const RealServer& s) {
  auto session = live::Session::open(target(s));
  // Connected is tested first; anything else goes to ended(), which turns a failed connection into
  // an exit.
  drive(*session, [](const live::Event& e) { return std::holds_alternative<live::Connected>(e) || ended(e); });
  return session;
}

void runAll(live::Session& s, const std::string& sql, bool readOnly = false) {
  live::Statement st{sql, readOnly};
  s.run(st);
  drive(s, ended);
}

// The engine's client, run once for the same statement: its whole run, start to exit.
double client(const RealServer& s, const std::string& sql, const std::string& secretFile) {
  const std::string port = std::to_string(s.port());
  std::vector<std::string> args;
  if (testsupport::isPostgres(s)) {
    // -X skips the user's psqlrc and -w forbids a password prompt, which would hang the run; -At
    // prints bare rows without alignment.
    args = {"psql", "-X", "-w", "-At", "-h", s.host(), "-p", port, "-U", "bench", "-d", "bench", "-c", sql};
  } else {
    // The client accepts --defaults-extra-file only as its first option, so it must stay ahead of
    // the others.
    args = {"mariadb", "--defaults-extra-file=" + secretFile, "-N", "-B", "-h", s.host(), "-P", port,
            "-u", "bench", "-D", "bench", "-e", sql};
  }
  // The pointers refer to the strings in args, which must not change until execvp has used them.
  // execvp also needs the closing null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Taken before fork, so process creation and program loading count towards the client's time.
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Rows go to /dev/null so that no terminal or pipe slows the client; its error output stays
    // visible.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    // Set in the child only, which leaves the benchmark's own environment as it was.
    if (testsupport::isPostgres(s)) ::setenv("PGPASSFILE", secretFile.c_str(), 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  // The default is odd, so the median is a true middle value. Text that isn't a number gives 0
  // runs.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 31;
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/live-figures-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  for (const RealServer* s : testsupport::servers()) {
    const bool pg = testsupport::isPostgres(*s);
    const char* engine = pg ? "postgres" : "mariadb";
    s->createLogin("bench", password, "bench");
    const std::string secretFile = std::string(dir) + (pg ? "/pgpass" : "/my.cnf");
    {
      FILE* f = std::fopen(secretFile.c_str(), "w");
      // The first form is a libpq password line matching any host, port and database for the user
      // bench; the second is an option file, with quotes around the value. libpq ignores a
      // password file that others can read, hence the mode set below.
      std::fputs(pg ? ("*:*:*:bench:" + password + "\n").c_str() : ("[client]\npassword=\"" + password + "\"\n").c_str(), f);
      std::fclose(f);
      ::chmod(secretFile.c_str(), 0600);
    }
    auto setup = connected(*s);
    runAll(*setup, "create table big (id bigint primary key, name text, amount numeric(12,2))");
    runAll(*setup, pg ? "insert into big select g, 'name ' || g, g * 1.5 from generate_series(1, 1000000) g"
                      : "insert into big select seq, concat('name ', seq), seq * 1.5 from seq_1_to_1000000");
    // Refreshes the table's statistics after the bulk insert, before anything is timed.
    runAll(*setup, pg ? "analyze big" : "analyze table big");

    // Connecting and the first page of the big table, beside the client doing the same.
    const std::string page = "select * from big order by id limit 50 offset 0";
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      {
        // The session is destroyed at the end of this block, before the clock is read, so closing
        // it counts just as the client's exit does.
        auto session = connected(*s);
        live::Relation big{pg ? "public" : "bench", "big", live::RelationKind::Table, std::nullopt, {"id"}};
        session->run(live::pageStatement(*session, big, 0, 50));
        drive(*session, ended);
      }
      ours.push_back(ms(Clock::now() - start));
      theirs.push_back(client(*s, page, secretFile));
    }
    std::printf("%s: connect + first page of 50 rows: %.2f ms; the client (%s -c): %.2f ms\n", engine,
                median(ours), pg ? "psql" : "mariadb", median(theirs));

    // The tree's statement over this small catalog, on an open session.
    std::vector<double> tree;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      setup->run(live::treeStatement(*setup));
      drive(*setup, ended);
      tree.push_back(ms(Clock::now() - start));
    }
    std::printf("%s: tree statement on an open session: %.2f ms\n", engine, median(tree));

    // Read-only statements beside plain ones, interleaved.
    std::vector<double> plain, readOnly;
    // Ten times the usual rounds, as one statement is so short: 31 runs give 310 samples of each
    // kind.
    for (int i = 0; i < runs * 10; ++i) {
      for (bool ro : {false, true}) {
        const auto start = Clock::now();
        runAll(*setup, "select 1", ro);
        (ro ? readOnly : plain).push_back(ms(Clock::now() - start) * 1000);
      }
    }
    std::printf("%s: select 1: %.0f us plain, %.0f us read-only\n", engine, median(plain), median(readOnly));

    // From cancel() to the statement's end, a sleep found running on the server.
    std::vector<double> cancels;
    // A third of the runs but at least five: 31 gives 10, while 6 would give 2 and is raised to 5.
    for (int i = 0; i < std::max(5, runs / 3); ++i) {
      const std::string sleep = pg ? "select pg_sleep(10)" : "select sleep(10)";
      setup->run(live::Statement{sleep});
      // Compares the whole statement text, so this query, which merely contains the sleep's text,
      // doesn't count itself.
      const std::string running =
          pg ? "select count(*) from pg_stat_activity where state = 'active' and query = '" + sleep + "'"
             : "select count(*) from information_schema.processlist where info = '" + sleep + "'";
      while (s->admin(running) == "0\n") setup->ready(false, false);
      // Started only once the server lists the sleep, so the time to send and start it is left
      // out.
      const auto start = Clock::now();
      setup->cancel();
      // Failed is accepted as an end here, because ended() would exit the process on it.
      drive(*setup, [](const live::Event& e) {
        return std::holds_alternative<live::Failed>(e) || std::holds_alternative<live::Done>(e);
      });
      cancels.push_back(ms(Clock::now() - start));
    }
    std::printf("%s: cancel to the statement's end: %.2f ms\n", engine, median(cancels));

    // Streaming a million rows in batches of 256.
    std::vector<double> rate, clientRate;
    // Read before the peak is reset, as the baseline that the peak is compared with.
    const long before = statusKib("VmRSS:");
    resetPeak();
    for (int i = 0; i < 5; ++i) {
      // A million rows over the run's seconds: a run of 250 ms gives 4,000,000 rows/s.
      clientRate.push_back(1e6 / (client(*s, "select * from big", secretFile) / 1000));
      std::size_t rows = 0;
      const auto start = Clock::now();
      live::Statement st{"select * from big", true, 256};
      setup->run(st);
      drive(*setup, [&](const live::Event& e) {
        // Counts the rows that really arrived, so the rate below doesn't rest on the table's
        // expected size.
        if (auto* r = std::get_if<live::Rows>(&e)) rows += r->rows.size();
        return ended(e);
      });
      rate.push_back(static_cast<double>(rows) / (ms(Clock::now() - start) / 1000));
    }
    // The tree of many tables: connecting and the tree, beside the client's whole run of
    // the same statement.
    const int many = pg ? 10000 : 1000;
    // Creates 500 tables per round, numbered from up to from + 499: 20 rounds for Postgres, 2 for
    // MariaDB.
    for (int from = 0; from < many; from += 500) {
      runAll(*setup, pg ? "DO $$ BEGIN FOR i IN " + std::to_string(from) + ".." + std::to_string(from + 499) +
                              " LOOP EXECUTE format('CREATE TABLE %I (id integer PRIMARY KEY, v text)', 'm' || i);"
                              " END LOOP; END $$"
                        : [&] {
                            std::string sql;
                            for (int i = from; i < from + 500; ++i) {
                              sql += "create table m" + std::to_string(i) + " (id int primary key, v text);";
                            }
                            return sql;
                          }());
    }
    // The text is taken from a session because the client needs the same SQL as a plain argument.
    std::string treeSql = live::treeStatement(*setup).sql;
    std::vector<double> manyOurs, manyTheirs;
    for (int i = 0; i < std::max(5, runs / 3); ++i) {
      const auto start = Clock::now();
      {
        auto session = connected(*s);
        session->run(live::treeStatement(*session));
        drive(*session, ended);
      }
      manyOurs.push_back(ms(Clock::now() - start));
      manyTheirs.push_back(client(*s, treeSql, secretFile));
    }
    // The extra one is the table big, which gives 10001 or 1001.
    std::printf("%s: connect + tree of %d tables: %.2f ms; the client -c, same statement: %.2f ms\n", engine,
                many + 1, median(manyOurs), median(manyTheirs));

    const long peak = statusKib("VmHWM:");
    std::printf("%s: streamed %.0f rows/s (3 columns, batches of 256); the client to /dev/null: %.0f rows/s;"
                " resident memory at most %ld KiB above the %ld KiB before\n",
                engine, median(rate), median(clientRate), peak - before, before);
  }
  // With an error code given, a failed removal doesn't throw, and the figures already printed
  // still end in status 0.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
