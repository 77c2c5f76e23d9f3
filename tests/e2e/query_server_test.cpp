// Against the real servers: a readOnly definition makes the server refuse every change,
// through the clients quillon hands it to; query writes a statement's rows as CSV (byte
// for byte what psql --csv writes), TSV and JSON lines, streamed in bounded memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/quillon.h"
#include "support/servers.h"
#include "support/temp_home.h"

namespace {

using testsupport::isPostgres;
using testsupport::ProcessResult;
using testsupport::RealServer;
using testsupport::servers;
using testsupport::TempHome;

ProcessResult quillon(const TempHome& home, const std::vector<std::string>& args) {
  return testsupport::runQuillon(home.path(), args);
}

// open NAME -- with the client's words that run sql and print its rows bare.
ProcessResult runSql(const TempHome& home, const RealServer& s, const std::string& name, const std::string& sql) {
  if (isPostgres(s)) return quillon(home, {"open", name, "--", "-X", "-At", "-c", sql});
  return quillon(home, {"open", name, "--", "-N", "-B", "-e", sql});
}

TEST(ReadOnly, TheServerRefusesAChangeThroughOpenAndCheckStillConnects) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("ro", "pw of ro", "shop");
    testsupport::saveDefinition(home.path(), "rw", *s, "ro", "pw of ro", "shop");
    testsupport::saveDefinition(home.path(), "safe", *s, "ro", "pw of ro", "shop", "",
                                R"({"readOnly": "true", "connect_timeout": "5"})");
    testsupport::saveDefinition(home.path(), "off", *s, "ro", "pw of ro", "shop", "",
                                R"({"readOnly": "false"})");
    ProcessResult made = runSql(home, *s, "rw", "create table t (n int); insert into t values (1)");
    ASSERT_EQ(made.status, 0) << made;

    ProcessResult refused = runSql(home, *s, "safe", "update t set n = 2");
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_NE(refused.err.find(isPostgres(*s) ? "cannot execute UPDATE in a read-only transaction" : "ERROR 1792"),
              std::string::npos)
        << refused;
    // Reading works, and the row is as it was.
    ProcessResult read = runSql(home, *s, "safe", "select n from t");
    EXPECT_EQ(read.status, 0) << read;
    EXPECT_EQ(read.out, "1\n");

    for (const char* name : {"rw", "off"}) {
      ProcessResult changed = runSql(home, *s, name, "update t set n = n + 1");
      EXPECT_EQ(changed.status, 0) << name << changed;
    }
    EXPECT_EQ(runSql(home, *s, "safe", "select n from t").out, "3\n");

    ProcessResult checked = quillon(home, {"check", "safe"});
    EXPECT_EQ(checked.status, 0) << checked;
    EXPECT_EQ(checked.out, "safe: ok (" + s->version() + ")\n");
    // show and url tell it as any other option.
    EXPECT_NE(quillon(home, {"show", "safe"}).out.find("options.readOnly: true\n"), std::string::npos);
    EXPECT_NE(quillon(home, {"url", "safe"}).out.find("readOnly=true"), std::string::npos);
  }
}

// A table of the values a format must take care of, made through query itself.
void seedValues(const TempHome& home, const RealServer& s, const std::string& name) {
  const bool pg = isPostgres(s);
  const std::string e = pg ? "E" : "";
  const std::string made =
      pg ? "create table v (id int primary key, \"v, \"\"w\"\"\" text)"
         : "create table v (id int primary key, `v, \"w\"` text character set utf8mb4)";
  ProcessResult created = quillon(home, {"query", name, "--", made});
  ASSERT_EQ(created.status, 0) << created;
  EXPECT_EQ(created.out, "");
  ProcessResult filled = quillon(
      home, {"query", name, "--",
             "insert into v values (1, null), (2, ''), (3, 'a,b'), (4, 'say \"hi\"'), (5, " + e +
                 "'line1\\nline2'), (6, '\xc5\xbelu\xc5\xa5 \xe6\x97\xa5\xe6\x9c\xac'), (7, " + e +
                 "'\\\\.'), (8, " + e + "'tab\\there'), (9, " + e + "'back\\\\slash'), (10, " + e +
                 "'cr\\r<')"});
  ASSERT_EQ(filled.status, 0) << filled;
  EXPECT_EQ(filled.out, "");
  if (pg) {
    EXPECT_EQ(filled.err, "INSERT 0 10\n");
  }
}

TEST(Query, WritesCsvTsvAndJsonLines) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("qa", "pw of qa", "shop");
    testsupport::saveDefinition(home.path(), "shop", *s, "qa", "pw of qa", "shop");
    seedValues(home, *s, "shop");
    const std::string select = "select * from v order by id";
    const struct {
      std::string format, want;
    } cases[] = {
        {"csv",
         "id,\"v, \"\"w\"\"\"\n1,\n2,\n3,\"a,b\"\n4,\"say \"\"hi\"\"\"\n5,\"line1\nline2\"\n"
         "6,\xc5\xbelu\xc5\xa5 \xe6\x97\xa5\xe6\x9c\xac\n7,\"\\.\"\n8,tab\there\n9,back\\slash\n10,\"cr\r<\"\n"},
        {"tsv",
         "id\tv, \"w\"\n1\t\\N\n2\t\n3\ta,b\n4\tsay \"hi\"\n5\tline1\\nline2\n"
         "6\t\xc5\xbelu\xc5\xa5 \xe6\x97\xa5\xe6\x9c\xac\n7\t\\\\.\n8\ttab\\there\n9\tback\\\\slash\n10\tcr\\r<\n"},
        {"json",
         "{\"id\":\"1\",\"v, \\\"w\\\"\":null}\n{\"id\":\"2\",\"v, \\\"w\\\"\":\"\"}\n"
         "{\"id\":\"3\",\"v, \\\"w\\\"\":\"a,b\"}\n{\"id\":\"4\",\"v, \\\"w\\\"\":\"say \\\"hi\\\"\"}\n"
         "{\"id\":\"5\",\"v, \\\"w\\\"\":\"line1\\nline2\"}\n"
         "{\"id\":\"6\",\"v, \\\"w\\\"\":\"\xc5\xbelu\xc5\xa5 \xe6\x97\xa5\xe6\x9c\xac\"}\n"
         "{\"id\":\"7\",\"v, \\\"w\\\"\":\"\\\\.\"}\n{\"id\":\"8\",\"v, \\\"w\\\"\":\"tab\\there\"}\n"
         "{\"id\":\"9\",\"v, \\\"w\\\"\":\"back\\\\slash\"}\n{\"id\":\"10\",\"v, \\\"w\\\"\":\"cr\\r\\u003c\"}\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.format);
      std::vector<std::string> args = {"query", "shop", "--", select};
      if (c.format != "csv") args.insert(args.begin() + 1, {"--format", c.format});
      ProcessResult r = quillon(home, args);
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, c.want);
      EXPECT_EQ(r.err, "");
    }
    // CSV is psql's own, byte for byte, on the same server.
    if (isPostgres(*s)) {
      ProcessResult psql = quillon(home, {"open", "shop", "--", "-X", "--csv", "-c", select});
      ASSERT_EQ(psql.status, 0) << psql;
      EXPECT_EQ(quillon(home, {"query", "shop", "--", select}).out, psql.out);
    } else {
      // Bytes outside UTF-8 are U+FFFD in JSON, as they are in a host file.
      ProcessResult binary = quillon(home, {"query", "--format", "json", "shop", "--", "select x'ff41' as b"});
      EXPECT_EQ(binary.out, "{\"b\":\"\\ufffdA\"}\n") << binary;
    }

    // A statement without rows: nothing on standard output, its tag beside it.
    ProcessResult updated = quillon(home, {"query", "shop", "--", "update v set id = id + 100 where id = 3"});
    EXPECT_EQ(updated.status, 0) << updated;
    EXPECT_EQ(updated.out, "");
    if (isPostgres(*s)) {
      EXPECT_EQ(updated.err, "UPDATE 1\n");
    }
    // The server's error: its message and status 1.
    ProcessResult failed = quillon(home, {"query", "shop", "--", "select * from nowhere"});
    EXPECT_EQ(failed.status, 1) << failed;
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("query: ")) << failed;
    EXPECT_NE(failed.err.find("nowhere"), std::string::npos) << failed;
    // Output that cannot be written ends the run with the others' write error, status 1.
    ProcessResult full = testsupport::runQuillon(home.path(), {"query", "shop", "--", select}, {}, "/dev/full");
    EXPECT_EQ(full.status, 1) << full;
    EXPECT_EQ(full.err, "quillon: write error: no space left on device\n");
    // A readOnly definition's session refuses a change on the server's side.
    testsupport::saveDefinition(home.path(), "safe", *s, "qa", "pw of qa", "shop", "", R"({"readOnly": "on"})");
    ProcessResult refused = quillon(home, {"query", "safe", "--", "delete from v"});
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_NE(refused.err.find(isPostgres(*s) ? "read-only transaction" : "READ ONLY"), std::string::npos) << refused;
    EXPECT_EQ(quillon(home, {"query", "safe", "--", "select count(*) from v"}).out, isPostgres(*s) ? "count\n10\n" : "count(*)\n10\n");
  }
}

// Statements run one after another, split where the server's own lexer splits them: a
// wrong split would reach the server as a syntax error.
TEST(Query, RunsSeveralStatementsEachInTurn) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("qm", "pw of qm", "shop");
    testsupport::saveDefinition(home.path(), "shop", *s, "qm", "pw of qm", "shop");
    const bool pg = isPostgres(*s);
    const std::string sql =
        pg ? "create function f() returns text as $body$ begin return 'in;side'; end $body$ language plpgsql;\n"
             "select 'a;b' as x /* c; /* nested; */ d; */; -- e;\n select f() as \"y;\"; ;\n"
             "create table n (v int); insert into n values (1), (2)"
           : "select 'a\\';b' as x; # c;\n select 1 as `c;d` /* e; */; -- f;\n"
             "create table n (v int); insert into n values (1), (2)";
    ProcessResult r = quillon(home, {"query", "shop", "--", sql});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, pg ? "x\na;b\ny;\nin;side\n" : "x\na';b\nc;d\n1\n");
    EXPECT_EQ(r.err, pg ? "CREATE FUNCTION\nCREATE TABLE\nINSERT 0 2\n" : "CREATE TABLE\nINSERT 2\n");
    // The first error ends the run: what follows it is not run.
    ProcessResult failed = quillon(home, {"query", "shop", "--", "select 1 as a; select * from nowhere; delete from n"});
    EXPECT_EQ(failed.status, 1) << failed;
    EXPECT_EQ(failed.out, "a\n1\n");
    EXPECT_EQ(quillon(home, {"query", "shop", "--", "select count(*) as c from n"}).out, "c\n2\n");
  }
}

TEST(Query, RefusesBadWordsBeforeConnecting) {
  TempHome home;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"query", "shop", "select 1"}, "Error: takes the SQL after --, as in query NAME -- 'select 1'\n"},
      {{"query", "shop", "--", "select", "1"}, "Error: takes one SQL argument after --, received 2\n"},
      {{"query", "--format", "xml", "shop", "--", "select 1"}, "Error: --format must be csv, tsv or json, not xml\n"},
      {{"query", "shop", "--", "select 1"}, "no definition named shop\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = quillon(home, c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r;
  }
}

// The largest resident set of quillon query (and the program it becomes) over a result
// far larger than it, written to a file.
long peakKb(const TempHome& home, const std::vector<std::string>& args, const std::string& outFile, int& status) {
  std::vector<std::string> words = {"quillon"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string homeVar = "HOME=" + home.path();
  std::vector<char*> env = {homeVar.data(), const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LANG=C.UTF-8"),
                            nullptr};
  const std::string binary = testsupport::quillonBinary();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(127);
    ::execve(binary.c_str(), argv.data(), env.data());
    ::_exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  ::wait4(pid, &wstatus, 0, &usage);
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return usage.ru_maxrss;
}

TEST(Query, AMillionRowsStreamInBoundedMemory) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("big", "pw of big", "shop");
    testsupport::saveDefinition(home.path(), "big", *s, "big", "pw of big", "shop");
    const std::string sql = isPostgres(*s) ? "select g, repeat('x', 100) as pad from generate_series(1, 1000000) g"
                                           : "select seq as g, repeat('x', 100) as pad from seq_1_to_1000000";
    const std::string out = home.path() + "/rows.csv";
    int status = -1;
    const long kb = peakKb(home, {"query", "big", "--", sql}, out, status);
    EXPECT_EQ(status, 0);
    // 1,000,001 lines of about 108 bytes: some 108 MB, never held at once.
    const auto size = std::filesystem::file_size(out);
    EXPECT_GT(size, 100'000'000u);
    std::ifstream file(out);
    std::string line, last;
    std::size_t lines = 0;
    while (std::getline(file, line)) {
      ++lines;
      last = std::move(line);
    }
    EXPECT_EQ(lines, 1'000'001u);
    EXPECT_EQ(last, "1000000," + std::string(100, 'x'));
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine and shadow grow with every block freed: the bound is
    // the program's, not that build's.
    EXPECT_LT(kb, 48 * 1024) << "peak resident set " << kb << " kB";
#endif
    // A reader that goes away: the write error of the other commands, status 1, no signal.
    testsupport::ProcessOptions o;
    o.program = "/bin/bash";
    o.args = {"-c", "set -o pipefail; \"$0\" query big -- \"$1\" | head -c 10 >/dev/null",
              testsupport::quillonBinary(), sql};
    o.inheritEnv = false;
    o.env = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    o.timeout = std::chrono::seconds(20);
    ProcessResult closed = testsupport::runProcess(o);
    EXPECT_EQ(closed.status, 1) << closed;
    EXPECT_EQ(closed.err, "quillon: write error: broken pipe\n");
    std::cerr << s->version() << ": peak resident set " << kb << " kB for " << size << " bytes\n";
  }
}

}  // namespace
