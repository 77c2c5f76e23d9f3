// The hidden commands list, show, url, import, remove and rename, run as the built binary.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::string hostFile(const std::string& password, const std::string& host, const std::string& db,
                     const std::string& user, const std::string& more = "") {
  return "{\n \"secret\": \"" + password + "\",\n \"hostname\": \"" + host + "\",\n \"databaseName\": \"" +
         db + "\",\n \"username\": \"" + user + "\"" + more + "\n}";
}

class More : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(hosts()); }
  std::string hosts() const { return home_.path() + "/.quillon/hosts"; }
  std::string log() const { return e2e::readFile(home_.path() + "/.quillon/logs/log").value_or(""); }
  void put(const std::string& name, const std::string& content) {
    ASSERT_TRUE(e2e::writeFile(hosts() + "/" + name, content));
    ::chmod((hosts() + "/" + name).c_str(), 0600);
  }
  // A file that claims a terabyte and holds nothing.
  void putSparseTerabyte(const std::string& name) {
    base::Fd fd(::open((hosts() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 40), 0);
  }

  testsupport::ProcessResult run(std::vector<std::string> args, std::optional<std::string> input = {},
                                 std::map<std::string, std::string> env = {}, std::string stdoutFile = "") {
    testsupport::ProcessOptions o = testsupport::quillonOptions(home_.path(), std::move(args));
    o.env["LANG"] = "C";
    for (auto& [k, v] : env) o.env[k] = v;
    o.input = std::move(input);
    o.workdir = home_.path();
    o.stdoutFile = std::move(stdoutFile);
    auto r = testsupport::runProcess(o);
    EXPECT_TRUE(r.exited()) << r;
    return r;
  }

  testsupport::TempHome home_;
};

TEST_F(More, ListSortsByBytesAndEscapesAsTheMenu) {
  for (const char* name : {"b", "a", "B", "\x1b]0;owned\x07", "caf\xc3\xa9", "\xff", "x\xc2\x85y"}) {
    put(name, hostFile("pw", "h", "d", "u"));
  }
  fs::create_directory(hosts() + "/dir");
  // A replace killed before its rename leaves a whole definition under a hidden name.
  put(".quillon-replace-0123456789abcdef", hostFile("pw", "h", "d", "u"));
  auto r = run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\\x1b]0;owned\\x07\nB\na\nb\ncaf\xc3\xa9\ndir\nx\\u0085y\n\\xff\n");
  EXPECT_EQ(r.err, "");

  // As for the menu: a missing hosts directory is nothing to list.
  r = run({"list"}, {}, {{"HOSTSDIRECTORY", home_.path() + "/none"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  r = run({"list", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: accepts no arguments, received 1");
}

TEST_F(More, LongListIsATableWithoutPasswords) {
  put("db1", hostFile("s3cret", "db1.example", "inventory", "reporter"));
  put("shop", hostFile("s3cret", "::1", "shop", "b\\u001b", ",\n \"port\": \"3307\",\n \"engine\": \"mysql\""));
  put("broken", hostFile("s3cret", "h", "d", "u", ",\n \"port\": \"99999\""));
  put("tls", hostFile("s3cret", "h", "d", "u", ",\n \"options\": {\"sslmode\": \"verify-full\"}"));
  put("tlsmy", hostFile("s3cret", "h", "d", "u", ",\n \"engine\": \"mysql\", \"options\": {\"ssl\": \"0\"}"));
  put("garbage", "not json");
  put(".quillon-new-0123456789abcdef", hostFile("s3cret", "h", "d", "u"));
  // At most 1 MiB of a definition is read: one byte more, or a sparse terabyte (once the
  // end of the listing: out of memory), is invalid at once, and the rest still list.
  const std::size_t frame = hostFile("", "h", "d", "u").size();
  put("edge", hostFile(std::string(1024 * 1024 - frame, 'x'), "h", "d", "u"));
  put("over", hostFile(std::string(1024 * 1024 + 1 - frame, 'x'), "h", "d", "u"));
  putSparseTerabyte("huge");
  auto r = run({"list", "-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "NAME     ENGINE    HOST         PORT  DATABASE   USER      TLS       SSH\n"
            "broken   invalid\n"
            "db1      postgres  db1.example  5432  inventory  reporter\n"
            "edge     postgres  h            5432  d          u\n"
            "garbage  invalid\n"
            "huge     invalid\n"
            "over     invalid\n"
            "shop     mysql     ::1          3307  shop       b\\x1b\n"
            "tls      postgres  h            5432  d          u         required\n"
            "tlsmy    mysql     h            3306  d          u\n");
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
}

TEST_F(More, LongListAlignsWideAndCombiningText) {
  // Columns are as wide as the terminal shows them, not as long in bytes.
  put("mark", hostFile("pw", "cafe\xcc\x81", "d", "u"));
  put("wide", hostFile("pw", "\xe6\x97\xa5\xe6\x9c\xac.example", "d", "u"));
  auto r = run({"list", "-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "NAME  ENGINE    HOST          PORT  DATABASE  USER  TLS  SSH\n"
            "mark  postgres  cafe\xcc\x81          5432  d         u\n"
            "wide  postgres  \xe6\x97\xa5\xe6\x9c\xac.example  5432  d         u\n");
}

TEST_F(More, ShowMasksThePasswordAndRefusesBadDefinitions) {
  put("db1", hostFile("p\\\"w", "db1.example", "inventory", "reporter", ",\n \"engine\": \"mysql\""));
  const std::string fields =
      "name: db1\nengine: mysql\nhostname: db1.example\nport: 3306\n"
      "databaseName: inventory\nusername: reporter\n";
  auto r = run({"show", "db1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fields + "password: ********\n");
  r = run({"show", "--password", "db1"});
  EXPECT_EQ(r.out, fields + "password: p\"w\n");

  // Options follow in their order, shown as the other values are; url writes them back.
  put("tls", hostFile("pw", "h", "d", "u",
                      ",\n \"options\": {\"sslmode\": \"verify-full\", \"application_name\": \"a b/\\u00fc\"}"));
  r = run({"show", "tls"});
  EXPECT_EQ(r.out.substr(r.out.find("password:")),
            "password: ********\noptions.sslmode: verify-full\noptions.application_name: a b/\u00fc\n");
  r = run({"url", "tls"});
  EXPECT_EQ(r.out, "postgresql://u@h:5432/d?sslmode=verify-full&application_name=a%20b%2F%C3%BC\n");

  put("bad", hostFile("pw", "h", "d", "u", ",\n \"engine\": \"oracle\""));
  put("nul", hostFile("pw", "db1\\u0000.evil", "d", "u"));
  put("top", hostFile("pw", "h", "d", "u", ",\n\n \"sslmode\": \"verify-full\""));
  put("typo", hostFile("pw", "h", "d", "u", ",\n \"prot\": \"5433\""));
  put("moved", hostFile("pw", "h", "d", "u", ",\n \"options\": {\"passfile\": \"/tmp/p\"}"));
  putSparseTerabyte("huge");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {{"show", "bad"}, "invalid config file. bad: line 6: engine must be \"postgres\" or \"mysql\"\n"},
      {{"url", "nul"}, "invalid config file. nul: line 3: hostname must not contain a NUL character (\\u0000)\n"},
      {{"url", "huge"}, "invalid config file. huge: longer than 1 MiB, more than a definition holds\n"},
      // A member no definition has, or an option that moves the password, reaches no client.
      {{"open", "top"}, "invalid config file. top: line 7: unknown member \"sslmode\"; connection settings go under "
                        "\"options\"\n"},
      {{"check", "typo"}, "invalid config file. typo: line 6: unknown member \"prot\"; the members are secret, "
                          "hostname, databaseName, username, port, engine, secretCommand, ssh, options\n"},
      {{"show", "top"}, "invalid config file. top: line 7: unknown member \"sslmode\"; connection settings go under "
                        "\"options\"\n"},
      {{"url", "moved"}, "invalid config file. moved: line 6: option \"passfile\" is refused: it would move the "
                         "password or the identity elsewhere\n"},
      {{"url", "absent"}, "no definition named absent\n"},
      {{"show", ".."}, "invalid name \"..\": a definition's name is not empty, has no \"/\" and is not \".\" or \"..\"\n"},
      {{"remove", ""}, "invalid name \"\": a definition's name is not empty, has no \"/\" and is not \".\" or \"..\"\n"},
      {{"url", "../.quillon/hosts/db1"},
       "invalid name \"../.quillon/hosts/db1\": a definition's name is not empty, has no \"/\" and is not \".\" or \"..\"\n"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.args.back());
    r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A definition others may read draws a warning; one they may change is refused by every
// command that would use it: anyone could repoint its hostname and receive the password.
TEST_F(More, DefinitionsOthersMayReadOrChangeAreWarnedOfOrRefused) {
  const std::string text = hostFile("s3cret", "127.0.0.1", "inventory", "reporter", ",\n \"port\": \"1\"");
  auto warning = [&](const std::string& name, const char* mode) {
    return "warning: " + hosts() + "/" + name + " can be read by group or others (mode " + mode +
           "); permissions should be u=rw (0600) or less\n";
  };
  auto refusal = [&](const std::string& name, const char* mode) {
    return hosts() + "/" + name + " can be changed by group or others (mode " + mode +
           "): anyone could repoint its hostname and receive the password; permissions should be u=rw (0600) or less\n";
  };
  enum Kind { Quiet, Warned, Refused };
  const struct {
    const char* mode;
    Kind kind;
  } modes[] = {{"0600", Quiet}, {"0640", Warned}, {"0604", Warned}, {"0620", Refused}, {"0602", Refused}, {"0666", Refused}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    put("db1", text);
    ::chmod((hosts() + "/db1").c_str(), static_cast<mode_t>(std::stoul(m.mode, nullptr, 8)));
    auto r = run({"show", "db1"});
    EXPECT_EQ(r.status, m.kind == Refused ? 1 : 0);
    EXPECT_EQ(r.out.empty(), m.kind == Refused);
    EXPECT_EQ(r.err, m.kind == Quiet ? "" : m.kind == Warned ? warning("db1", m.mode) : refusal("db1", m.mode));
  }
  // db1 is 0666 now: each command that would use it refuses it, before anything else.
  for (const std::string command : {"url", "open", "check", "edit"}) {
    SCOPED_TRACE(command);
    auto r = run({command, "db1"}, {}, {{"EDITOR", "true"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal("db1", "0666"));
  }
  // list -l shows the refused one as invalid, and warns of the one others may read.
  put("ok", text);
  put("shared", text);
  ::chmod((hosts() + "/shared").c_str(), 0644);
  auto r = run({"list", "-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "NAME    ENGINE    HOST       PORT  DATABASE   USER      TLS  SSH\n"
            "db1     invalid\n"
            "ok      postgres  127.0.0.1  1     inventory  reporter\n"
            "shared  postgres  127.0.0.1  1     inventory  reporter\n");
  EXPECT_EQ(r.err, refusal("db1", "0666") + warning("shared", "0644"));
}

TEST_F(More, ImportThenUrlRoundTrips) {
  const std::vector<std::string> urls = {
      "postgresql://o%27brien%40corp%3Ax:p%3A%5C%23%20%22%C3%BC@db1.example:6543/app%2Fv2",
      "mysql://root:pw@[2001:db8::7]:3306/shop",
      "mysql://r%C3%B6b:pw@[fe80::1%25lo]:3307/x?ssl-ca=%2Fetc%2Fca%20a.pem&ssl-verify-server-cert=1",
      "postgresql://ann:pw@[::1]:5432/d?sslmode=verify-full&connect_timeout=5",
  };
  auto r = run({"import", urls[0], urls[1], urls[2], "-"}, urls[3] + "\n\n");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "imported db1.example\nimported 2001:db8::7\nimported fe80::1%lo\nimported ::1\n");
  for (auto [name, url] : {std::pair{"db1.example", urls[0]}, {"2001:db8::7", urls[1]},
                           {"fe80::1%lo", urls[2]}, {"::1", urls[3]}}) {
    SCOPED_TRACE(name);
    r = run({"url", "--password", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, url + "\n");
  }
  r = run({"url", "db1.example"});
  EXPECT_EQ(r.out, "postgresql://o%27brien%40corp%3Ax@db1.example:6543/app%2Fv2\n");

  // Only what differs from the defaults is stored, after the four members.
  EXPECT_EQ(e2e::readFile(hosts() + "/2001:db8::7"),
            hostFile("pw", "2001:db8::7", "shop", "root", ",\n \"engine\": \"mysql\""));
  EXPECT_EQ(e2e::readFile(hosts() + "/::1"),
            hostFile("pw", "::1", "d", "ann",
                     ",\n \"options\": {\"sslmode\": \"verify-full\", \"connect_timeout\": \"5\"}"));
  struct stat st {};
  ASSERT_EQ(::stat((hosts() + "/::1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(More, ImportRefusesAsAddDoesAndSaysSoInItsStatus) {
  put("taken", hostFile("kept", "taken", "d", "u"));
  auto r = run({"import", "postgres://u:pw@new/d", "postgres://u@nopw/d", "postgres://:pw@nouser/d",
                "postgres://u:pw@taken/d", "postgres://u:pw@../d", "postgres://u:secret@h/d?sslmode=require&host=evil",
                "mysql://u:pw@[::1", "postgres://u:pw@new:5432/d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "imported new\n"
            "imported nopw (password from the client's own files)\n"
            "blank value provided. unable to save config, please retry.\n"
            "imported d@taken\n"
            "invalid hostname used. unable to save config, please retry.\n"
            "invalid URL 6: parameter \"host\" is refused: it would move the password or the identity elsewhere\n"
            "invalid URL 7: an IPv6 address lacks its \"]\"\n"
            "unchanged new\n");
  EXPECT_EQ(e2e::sortedEntries(hosts()), (std::vector<std::string>{"d@taken", "new", "nopw", "taken"}));
  EXPECT_EQ(e2e::readFile(hosts() + "/taken"), hostFile("kept", "taken", "d", "u"));
  EXPECT_EQ(e2e::readFile(hosts() + "/nopw"), hostFile("", "nopw", "d", "u"));
  const std::string events = log();
  EXPECT_NE(events.find("level=info msg=created file=new\n"), std::string::npos) << events;
  EXPECT_NE(events.find("msg=\"zero length input value not allowed\" add config=\"empty form\"\n"),
            std::string::npos);
  EXPECT_NE(events.find("msg=\"host name must be a plain file name\" invalid hostname=..\n"),
            std::string::npos)
      << events;
  EXPECT_EQ(events.find("duplicate"), std::string::npos) << events;
  EXPECT_EQ(events.find("secret"), std::string::npos);
  EXPECT_EQ(r.out.find("secret"), std::string::npos);

  r = run({"import", "postgres://u:pw@only/d"});
  EXPECT_EQ(r.status, 0);
  r = run({"import"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: requires at least one URL");
}

// What the client could not be handed whole is never saved: a mariadb option line past
// what it reads, a line end in a psql pass-file line.
TEST_F(More, ImportRefusesAPasswordTheClientWouldMisread) {
  const std::string longest(4083, 'a');
  const std::string tooLong =
      "password too long for the mysql client's option file (at most 4083 bytes, a \\, \", "
      "CR or LF counting twice)";
  auto r = run({"import", "mysql://u:" + longest + "@fits/d", "mysql://u:" + longest + "%5C@long/d",
                "postgres://u:p%0Dw@cr/d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "imported fits\nURL 2: " + tooLong +
                       "\nURL 3: password with a line end, which psql's pass file cannot carry\n");
  ASSERT_TRUE(e2e::writeFile(home_.path() + "/my.cnf",
                             "[client]\nhost=h\nuser=u\ndatabase=d\npassword=" + longest + "b\n"));
  r = run({"import", "--my-cnf", home_.path() + "/my.cnf"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "skipped h: " + tooLong + "\nimported 0, unchanged 0, skipped 1\n");
  EXPECT_EQ(e2e::sortedEntries(hosts()), std::vector<std::string>{"fits"});
}

// The three client files, each from where the client itself would look for it.
TEST_F(More, ImportsTheClientFilesWithTheirLinesAndCounts) {
  const std::string pass = home_.path() + "/pass";
  ASSERT_TRUE(e2e::writeFile(pass, "# host:port:db:user:password\n"
                                   "db1:5433:app:ann:p\\:w\\\\\n"
                                   "*:*:app:ann:pw\n"
                                   "db1:*:other:bob:pw\n"
                                   "taken:*:d:u:pw\n"
                                   "blank:*:d:u:\n"
                                   "db1:5433:*:ann:pw\n"));
  ::chmod(pass.c_str(), 0600);
  put("taken", hostFile("kept", "taken", "d", "u"));
  auto r = run({"import", "--pgpass"}, {}, {{"PGPASSFILE", pass}});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "imported db1\n"
            "skipped line 3: wildcard host\n"
            "imported other@db1\n"
            "imported d@taken\n"
            "imported blank (password from the client's own files)\n"
            "imported ann@db1 (database * read as the user name)\n"
            "imported 5, unchanged 0, skipped 1\n");
  // Run again, nothing is saved twice.
  r = run({"import", "--pgpass", pass});
  EXPECT_EQ(r.out,
            "unchanged db1\n"
            "skipped line 3: wildcard host\n"
            "unchanged other@db1\n"
            "unchanged d@taken\n"
            "unchanged blank (password from the client's own files)\n"
            "unchanged ann@db1 (database * read as the user name)\n"
            "imported 0, unchanged 5, skipped 1\n");
  EXPECT_EQ(e2e::sortedEntries(hosts()),
            (std::vector<std::string>{"ann@db1", "blank", "d@taken", "db1", "other@db1", "taken"}));
  EXPECT_EQ(e2e::readFile(hosts() + "/ann@db1"), hostFile("pw", "db1", "ann", "ann", ",\n \"port\": \"5433\""));
  EXPECT_EQ(e2e::readFile(hosts() + "/db1"), hostFile("p:w\\\\", "db1", "app", "ann", ",\n \"port\": \"5433\""));
  EXPECT_EQ(e2e::readFile(hosts() + "/taken"), hostFile("kept", "taken", "d", "u"));

  ASSERT_TRUE(e2e::writeFile(home_.path() + "/.pg_service.conf",
                             "[prod]\nhost=db.example\nport=5432\ndbname=app\nuser=ann\npassword=pw1\n"
                             "[nodb]\nhost=h\n[nopw]\nhost=h\ndbname=d\nuser=u\n"));
  r = run({"import", "--pg-service"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "imported prod\n"
            "skipped line 7: no dbname\n"
            "imported nopw (password from the client's own files)\n"
            "imported 2, unchanged 0, skipped 1\n");
  EXPECT_EQ(e2e::readFile(hosts() + "/prod"), hostFile("pw1", "db.example", "app", "ann"));

  // Includes relative to the working directory, as the client takes them.
  ASSERT_TRUE(e2e::writeFile(home_.path() + "/extra.cnf", "[mysql]\npassword=\"p w#2\"\nport=3307\n"));
  ASSERT_TRUE(e2e::writeFile(home_.path() + "/.my.cnf",
                             "[client]\nhost=maria\nuser=ann\n!include extra.cnf\ndatabase=app\n"
                             "[mysqld]\nuser=mysql\n[client-ro]\nuser=ro\n"));
  r = run({"import", "--my-cnf"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "imported maria\nimported ro\nimported 2, unchanged 0, skipped 0\n");
  EXPECT_EQ(e2e::readFile(hosts() + "/ro"),
            hostFile("p w#2", "maria", "app", "ro", ",\n \"port\": \"3307\",\n \"engine\": \"mysql\""));
  EXPECT_EQ(e2e::readFile(hosts() + "/maria"),
            hostFile("p w#2", "maria", "app", "ann", ",\n \"port\": \"3307\",\n \"engine\": \"mysql\""));

  const std::string all = log() + r.out + r.err;
  for (const char* secret : {"p:w", "pw1", "p w#2"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  EXPECT_NE(log().find("level=info msg=created file=maria\n"), std::string::npos) << log();
}

// The lines of an import are written out together, yet each stays in its place among
// what the log's failures print on the same stream.
TEST_F(More, ImportLinesKeepTheirPlaceAmongTheLogsFailures) {
  const std::string pass = home_.path() + "/pass";
  ASSERT_TRUE(e2e::writeFile(pass, "a:1:d:u:p\nblank:1:d::p\nb:1:d:u:p\n"));
  ::chmod(pass.c_str(), 0600);
  ASSERT_TRUE(run({"help"}).exited());
  const std::string logPath = home_.path() + "/.quillon/logs/log";
  fs::remove(logPath);
  fs::create_directories(logPath);  // the log cannot be opened
  auto r = run({"import", "--pgpass", pass});
  EXPECT_EQ(r.status, 0) << r;
  const std::string failed = "open " + logPath + ": is a directory\n";
  EXPECT_EQ(r.out, failed + "imported a\n" + failed + "blank value provided. unable to save config, please retry.\n" +
                       failed + "imported b\nimported 2, unchanged 0, skipped 1\n");
  EXPECT_EQ(e2e::sortedEntries(hosts()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(More, ImportDryRunPrintsTheSameLinesAndWritesNothing) {
  const std::string file = home_.path() + "/pass";
  ASSERT_TRUE(e2e::writeFile(file, "a:1:d:u:p\na:2:d:u:p\nb:1:d:u:p\na:1:d:u:p\nb:5432:d:u:kept\n"));
  ::chmod(file.c_str(), 0600);
  put("b", hostFile("kept", "b", "d", "u"));
  auto dry = run({"import", "--pgpass", "--dry-run", file});
  EXPECT_EQ(dry.status, 0) << dry;
  EXPECT_EQ(dry.out,
            "would import a\nwould import d@a\nwould import d@b\nunchanged a\nunchanged b\n"
            "would import 3, unchanged 2, skipped 0\n");
  EXPECT_EQ(e2e::sortedEntries(hosts()), std::vector<std::string>{"b"});
  EXPECT_EQ(log(), "");
  auto real = run({"import", "--pgpass", file});
  EXPECT_EQ(real.out,
            "imported a\nimported d@a\nimported d@b\nunchanged a\nunchanged b\n"
            "imported 3, unchanged 2, skipped 0\n");
  EXPECT_EQ(e2e::sortedEntries(hosts()), (std::vector<std::string>{"a", "b", "d@a", "d@b"}));
}

TEST_F(More, ImportNamesByATemplate) {
  put("app@h", hostFile("kept", "h", "app", "u"));
  auto r = run({"import", "--name", "{db}@{host}", "postgres://u:pw@h/app", "postgres://u:pw@h/app%2Fv2",
                "postgres://u:pw@h/other", "postgres://u:kept@elsewhere/app"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "skipped app@h: another definition has that name\n"
            "invalid hostname used. unable to save config, please retry.\n"
            "imported other@h\n"
            "imported app@elsewhere\n");
  EXPECT_EQ(e2e::readFile(hosts() + "/app@h"), hostFile("kept", "h", "app", "u"));

  const std::string svc = home_.path() + "/svc";
  ASSERT_TRUE(e2e::writeFile(svc, "[ro]\nhost=h\nport=6432\ndbname=app\nuser=u\npassword=pw\n"));
  r = run({"import", "--pg-service", "--name", "{section}-{engine}-{port}-{user}", svc});
  EXPECT_EQ(r.out, "imported ro-postgres-6432-u\nimported 1, unchanged 0, skipped 0\n");

  for (const auto& [name, err] : {std::pair{"{nope}", "Error: --name: unknown field {nope}; the fields are "
                                                      "{host} {port} {db} {user} {engine} {section}\n"},
                                  {"{db", "Error: --name: a \"{\" without its \"}\"\n"},
                                  {"", "Error: --name needs a template\n"}}) {
    r = run({"import", "--name", name, "postgres://u:pw@h/d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), err);
  }
}

TEST_F(More, ImportOfAFileThatCannotBeReadOrParsedImportsNothing) {
  const std::string pass = home_.path() + "/.pgpass";
  ASSERT_TRUE(e2e::writeFile(pass, "h:1:d:u:p\n"));
  ::chmod(pass.c_str(), 0640);
  const std::string svc = home_.path() + "/svc";
  ASSERT_TRUE(e2e::writeFile(svc, "[ok]\nhost=h\ndbname=d\nuser=u\npassword=p\n[bad]\nhost = h\n"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"import", "--pgpass"},
       "import: " + pass + ": the password file has group or world access; permissions should be u=rw (0600) or less\n"},
      {{"import", "--pg-service", svc}, "import: " + svc + ": line 7: expected key=value, with no spaces around =\n"},
      {{"import", "--my-cnf"}, "import: open " + home_.path() + "/.my.cnf: no such file or directory\n"},
      {{"import", "--my-cnf", "--pgpass"}, "Error: give one of --pgpass, --pg-service and --my-cnf\n"},
      {{"import", "--my-cnf", "a", "b"}, "Error: give at most one FILE\n"},
      {{"import", "--pgpass", "--secret-command", "pass x"}, "Error: --secret-command goes with URLs only\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
  }
  EXPECT_EQ(e2e::sortedEntries(hosts()), std::vector<std::string>{});
}

TEST_F(More, RemoveDeletesOnlyAPlainFileAndTheNameCanBeAddedAgain) {
  put("db1", hostFile("pw", "db1", "d", "u"));
  auto r = run({"remove", "db1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(fs::exists(hosts() + "/db1"));
  EXPECT_NE(log().find("level=info msg=\"definition removed\" removed=db1\n"), std::string::npos) << log();

  r = run({"remove", "db1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no definition named db1\n");

  fs::create_directory(hosts() + "/dir");
  put("target", "kept");
  fs::create_symlink(hosts() + "/target", hosts() + "/link");
  for (const char* name : {"dir", "link"}) {
    r = run({"remove", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("remove ") + name + ": not a regular file, left alone\n");
  }
  EXPECT_TRUE(fs::is_symlink(hosts() + "/link"));
  EXPECT_EQ(e2e::readFile(hosts() + "/target"), "kept");
  r = run({"remove", "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(hosts()));

  // The same name through the form, where the removed file was.
  e2e::Options o;
  o.args = {"add"};
  o.home = home_.path();
  e2e::Terminal t(o);
  ASSERT_TRUE(t.waitFor("define database"));
  for (const char* value : {"db1", "d2", "u2"}) {
    t.type(value);
    t.type(e2e::keys::Tab);
  }
  t.type("pw2");
  t.type(e2e::keys::CtrlC);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_EQ(e2e::readFile(hosts() + "/db1"), hostFile("pw2", "db1", "d2", "u2"));
}

TEST_F(More, RenameMovesOneDefinitionAndReplacesNothing) {
  put("db1", hostFile("pw", "db1", "d", "u"));
  put("db2", hostFile("other", "db2", "d", "u"));
  auto r = run({"rename", "db1", "prod"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(e2e::sortedEntries(hosts()), (std::vector<std::string>{"db2", "prod"}));
  EXPECT_EQ(e2e::readFile(hosts() + "/prod"), hostFile("pw", "db1", "d", "u"));
  EXPECT_NE(log().find("level=info msg=\"definition renamed\" renamed=db1 to=prod\n"), std::string::npos) << log();

  const std::string invalid = ": a definition's name is not empty, has no \"/\" and is not \".\" or \"..\"\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"rename", "db1", "x"}, "no definition named db1; did you mean db2?\n"},
      {{"rename", "prod", "db2"}, "a definition named db2 exists\n"},
      {{"rename", "prod", "prod"}, "a definition named prod exists\n"},
      {{"rename", "prod", "../x"}, "invalid name \"../x\"" + invalid},
      {{"rename", "prod", ""}, "invalid name \"\"" + invalid},
      {{"rename", "prod"}, "Error: requires OLD and NEW, received 1\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.back());
    r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
  }
  EXPECT_EQ(e2e::readFile(hosts() + "/db2"), hostFile("other", "db2", "d", "u"));

  // The lock an edit holds on the file while it runs.
  const int fd = ::open((hosts() + "/prod").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  r = run({"rename", "prod", "free"});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "prod is being edited\n");
  EXPECT_EQ(e2e::sortedEntries(hosts()), (std::vector<std::string>{"db2", "prod"}));
}

TEST_F(More, EveryCommandThatTakesANameSuggestsTheOneCloseToIt) {
  put("db.example.org", hostFile("pw", "db.example.org", "d", "u"));
  put("db.example.com", hostFile("pw", "db.example.com", "d", "u"));
  put("production", hostFile("pw", "production", "d", "u"));
  struct Case {
    std::string typed, err;
  };
  const std::vector<Case> cases = {
      {"db.exmple.org", "no definition named db.exmple.org; did you mean db.example.org?\n"},
      {"prod", "no definition named prod; did you mean production?\n"},
      {"db.example.net", "no definition named db.example.net\n"},  // .org and .com are as close
      {"elsewhere", "no definition named elsewhere\n"},
  };
  for (const char* command : {"show", "url", "remove", "rename", "edit", "open", "check"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.typed);
      std::vector<std::string> args{command, c.typed};
      if (std::string(command) == "rename") args.push_back("new-name");
      auto r = run(args, {}, {{"EDITOR", "false"}, {"VISUAL", "false"}});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(run({"list"}).out, "db.example.com\ndb.example.org\nproduction\n");
}

TEST_F(More, OutputThatCannotBeWrittenFails) {
  put("db1", hostFile("pw", "db1", "d", "u"));
  for (std::vector<std::string> args : {std::vector<std::string>{"list"}, {"list", "-l"}, {"show", "db1"},
                                        {"url", "db1"}, {"import", "postgres://u:pw@new/d"}}) {
    SCOPED_TRACE(args.front());
    auto r = run(args, {}, {}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillon: write error: no space left on device\n");
  }
}

TEST_F(More, EachCommandHasItsHelpInTheUsualLayout) {
  for (const char* name : {"list", "show", "url", "import", "remove", "rename", "edit"}) {
    SCOPED_TRACE(name);
    auto viaHelp = run({"help", name});
    auto viaFlag = run({name, "--help"});
    EXPECT_EQ(viaHelp.status, 0);
    EXPECT_EQ(viaHelp.out, viaFlag.out);
    EXPECT_NE(viaHelp.out.find("\n\nUsage:\n  quillon " + std::string(name)), std::string::npos);
    EXPECT_NE(viaHelp.out.find("\n\nFlags:\n"), std::string::npos);
    EXPECT_NE(viaHelp.out.find("\n  -h, --help "), std::string::npos);
    EXPECT_TRUE(viaHelp.out.ends_with(
        "\n\nGlobal Flags:\n      --config string   config file (default is $HOME/.quillon.toml)\n"));
  }
}

}  // namespace
