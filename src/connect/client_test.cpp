/*
 * Runs the functions that prepare a database client for launch and checks the result piece by
 * piece: program, argv, environment and the files that carry the password and options. Nearly all
 * the tests put made-up shell scripts named psql or mariadb on a temporary PATH, call
 * conn::prepareClient or conn::defaultOptionFiles, and read back the file named in the prepared
 * argv or environment. Some hand the generated option file to the installed mariadb with
 * --print-defaults, so the escaping is judged by the client's own parser; those need that client
 * on the machine. Environment changes are held in scoped objects, so their place in a block
 * decides which calls see them.
 */
#include "connect/client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "connect/definition.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempHome;
using testsupport::fileText;

// The shared starting point: port and options stay unset, so expected strings show the engine's
// default port, 5432 or 3306. The "pw" in the host details is not what the tests look for; each
// call to prepareClient gets its password as an argument.
conn::Definition definition(conn::Engine engine) {
  conn::Definition d;
  d.name = "db1";
  d.host = {"pw", "db.example", "app", "ann"};
  d.engine = engine;
  return d;
}

// A directory `name` holding empty executables of the given names.
std::string fakePath(const TempHome& home, const std::string& name,
                     std::initializer_list<const char*> programs) {
  // The returned directory serves as the whole PATH or as one entry of it. The scripts are only
  // looked up here, so a first line and the execute bit are all they need. An empty list still
  // creates the directory, which gives a PATH where no client is found.
  const fs::path dir = fs::path(home.path()) / name;
  fs::create_directories(dir);
  for (const char* p : programs) {
    std::ofstream(dir / p) << "#!/bin/sh\n";
    fs::permissions(dir / p, fs::perms::owner_all);
  }
  return dir.string();
}

// Gives the rest of the first word that starts with the prefix. A missing word and a word with
// nothing after the prefix both give "", so callers that care check the result further.
std::string valueAfter(const std::vector<std::string>& words, const std::string& prefix) {
  for (const auto& w : words) {
    if (w.starts_with(prefix)) return w.substr(prefix.size());
  }
  return "";
}

// Compares the two encoders on the same passwords. In a pass-file line a colon separates fields
// and a backslash escapes, so both get a backslash; in the option file the value stands in double
// quotes, so the quote and the backslash are the ones escaped and a colon passes unchanged.
TEST(ClientFiles, PasswordEscapes) {
  struct Case {
    std::string password, passLine, optionValue;
  };
  // The second password is the five characters a:b\c. The pass file turns it into a\:b\\c, the
  // option file into "a:b\\c" with its quotes. The third shows that a # inside a line, quotes and
  // a non-ASCII letter need no escape in the pass file.
  const std::vector<Case> cases = {
      {"plain", "plain", "\"plain\""},
      {"a:b\\c", "a\\:b\\\\c", "\"a:b\\\\c\""},
      {"# q\"'é", "# q\"'é", "\"# q\\\"'é\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    auto d = definition(conn::Engine::Postgres);
    // The host and the user go through the same escaping as the password: h:1 would otherwise read
    // as host h with port 1.
    d.host.Hostname = "h:1";
    d.host.Username = "u\\x";
    EXPECT_EQ(conn::passFileText(d, c.password), "h\\:1:5432:*:u\\\\x:" + c.passLine + "\n");
    EXPECT_EQ(conn::optionFileText(c.password), "[client]\npassword=" + c.optionValue + "\n");
  }
  // A host that starts with a slash is a socket directory. libpq looks up its default socket
  // directory under the name localhost, so a second line with that name is needed for the password
  // to be found in that case too.
  auto socket = definition(conn::Engine::Postgres);
  socket.host.Hostname = "/run/pg";
  EXPECT_EQ(conn::passFileText(socket, "pw"), "/run/pg:5432:*:ann:pw\nlocalhost:5432:*:ann:pw\n");
  // A host that would start a comment line, and values that would match any user.
  auto odd = definition(conn::Engine::Postgres);
  // Escapes depend on position here: # matters only as the first character of the line, and * only
  // when it is the whole field. So #h and a lone * get a backslash, while h#, ** and the password
  // # stay as they are.
  odd.host.Hostname = "#h";
  odd.host.Username = "*";
  EXPECT_EQ(conn::passFileText(odd, "*"), "\\#h:5432:*:\\*:\\*\n");
  odd.host.Hostname = "h#";
  odd.host.Username = "**";
  EXPECT_EQ(conn::passFileText(odd, "#"), "h#:5432:*:**:#\n");
}

// The real mariadb reads the option file: a password that is refused is exactly one whose
// line it would take apart, and every other one reaches it byte for byte.
TEST(ClientFiles, APasswordIsRefusedExactlyWhenTheClientWouldMisreadItsLine) {
  TempHome home;
  const std::string file = home.path() + "/option.cnf";
  // The sizes below follow from one line of at most 4094 bytes: password= takes 9 and the two
  // quotes 2, which leaves 4083 for the escaped value.
  const auto mysql = definition(conn::Engine::Mysql);
  struct Case {
    const char* what;
    std::string password;
    bool fits;
  };
  // Each pair sits on both sides of the limit after escaping. 2041 backslashes double to 4082 and
  // the a makes 4083, which fits; 2042 double to 4084, which does not. The quotes and line ends
  // give 2040 + 2040 + 2 + 1 = 4083. In the last case password=" and 4084 letters fill exactly
  // 4094 bytes, so tee= would begin the next piece the client reads and be taken as an option of
  // its own.
  const std::vector<Case> cases = {
      {"longest plain", std::string(4083, 'a'), true},
      {"one more", std::string(4084, 'a'), false},
      {"longest escaped", std::string(2041, '\\') + "a", true},
      {"one more escaped", std::string(2042, '\\'), false},
      {"quotes and line ends", std::string(1020, '"') + std::string(1020, '\n') + "\ra", true},
      {"a quote past the end", std::string(4082, 'a') + "\"", false},
      {"an option in the tail", std::string(4084, 'a') + "tee=" + home.path() + "/tee", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = conn::clientFileProblem(mysql, c.password);
    // Both directions count: a problem reported for a password that fits is as much a failure as a
    // missing one.
    EXPECT_EQ(why.empty(), c.fits) << why;
    if (!c.fits) {
      EXPECT_EQ(why,
                "password too long for the mysql client's option file (at most 4083 bytes, "
                "a \\, \", CR or LF counting twice)");
    }
    // The file is written for the refused passwords too, since the test must show that the client
    // really misreads those.
    std::ofstream(file, std::ios::trunc) << conn::optionFileText(c.password);
    // The client ignores an option file that others may write to, so the mode must not depend on
    // the umask.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    testsupport::ProcessOptions o;
    o.program = "mariadb";
    // The client accepts --defaults-file only as its first argument. --print-defaults makes it
    // list the options it has read and exit without connecting.
    o.args = {"--defaults-file=" + file, "--print-defaults"};
    const auto r = testsupport::runProcess(o);
    ASSERT_EQ(r.status, 0) << r;
    // The client prints a space after each argument, hence the blank before the final line end.
    // Any extra option or lost byte makes the output differ from this text.
    const std::string whole =
        "mariadb would have been started with the following arguments:\n--password=" + c.password + " \n";
    // A refused password must give a different output, otherwise the limit would be stricter than
    // the client. Only the last 80 bytes are shown on failure, because the output can run to
    // thousands.
    EXPECT_EQ(r.out == whole, c.fits) << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 80));
  }

  // psql reads a pass-file line whole, however long; only a line end cannot be carried.
  const auto postgres = definition(conn::Engine::Postgres);
  // Each backslash doubles in the pass file, so this line is about 200000 bytes long and still
  // accepted.
  EXPECT_EQ(conn::clientFileProblem(postgres, std::string(100000, '\\')), "");
  for (const char* end : {"\n", "\r"}) {
    EXPECT_EQ(conn::clientFileProblem(postgres, std::string("p") + end + "w"),
              "password with a line end, which psql's pass file cannot carry");
    // The user and the host stand in the same line as the password, so a line end in either would
    // split it just as well. Each one is reported under its own name.
    auto d = postgres;
    d.host.Username = std::string("u") + end;
    EXPECT_EQ(conn::clientFileProblem(d, "pw"),
              "username with a line end, which psql's pass file cannot carry");
    d = postgres;
    d.host.Hostname = std::string(end) + "h";
    EXPECT_EQ(conn::clientFileProblem(d, "pw"),
              "hostname with a line end, which psql's pass file cannot carry");
  }
}

TEST(ClientRun, PsqlGetsAQuotedConnectionAndAPassFileOnADescriptor) {
  TempHome home;
  ScopedEnv path("PATH", fakePath(home, "bin", {"psql"}).c_str());
  // Set so that the test can show it is taken out: libpq prefers PGPASSWORD to a pass file, so a
  // leftover value would win over the password given here.
  ScopedEnv secret("PGPASSWORD", "from the environment");
  auto d = definition(conn::Engine::Postgres);
  // A value that tries to close its quote and add a host keyword. In the expected argv each inner
  // quote is escaped, so all of it remains the database name.
  d.host.DatabaseName = "app' host='elsewhere";
  d.port = 6543;
  auto run = conn::prepareClient(d, "s3:cret", conn::ClientUse::Open, {"-c", "select 1"});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->program, home.path() + "/bin/psql");
  EXPECT_EQ(run->argv, (std::vector<std::string>{
                           "psql", "-d",
                           "host='db.example' port='6543' user='ann' dbname='app\\' host=\\'elsewhere'",
                           "-c", "select 1"}));
  EXPECT_EQ(std::count_if(run->env.begin(), run->env.end(),
                          [](const std::string& e) { return e.starts_with("PGPASSWORD="); }),
            0);
  // The path works in this process as long as run is alive and holds the descriptor, which is why
  // the file can be read and checked below.
  const std::string passFile = valueAfter(run->env, "PGPASSFILE=");
  ASSERT_TRUE(passFile.starts_with("/proc/self/fd/")) << passFile;
  EXPECT_EQ(fileText(passFile), "db.example:6543:*:ann:s3\\:cret\n");
  struct stat st{};
  ASSERT_EQ(::stat(passFile.c_str(), &st), 0);
  // libpq ignores a pass file that the group or others can access, so the mode decides whether the
  // password is used at all.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The prefix /proc/self/fd/ is 14 characters long, so the rest is the descriptor number. It must
  // be above 2 to leave the client its standard input, output and error.
  EXPECT_GT(std::stoi(passFile.substr(14)), 2);

  // Check runs a fixed query and drops the caller's extra arguments. -X skips the user's psqlrc,
  // -w never prompts, -At prints the bare value, and the timeout of 5 seconds joins the connection
  // string.
  auto check = conn::prepareClient(d, "pw", conn::ClientUse::Check, {"ignored"});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->argv, (std::vector<std::string>{
                             "psql", "-X", "-w", "-At", "-d",
                             "host='db.example' port='6543' user='ann' dbname='app\\' host=\\'elsewhere' "
                             "connect_timeout=5",
                             "-c", "select version()"}));

  // Options follow in the same string, each quoted: a value adds no keyword of its own.
  d.options = {{"sslmode", "verify-full"}, {"application_name", "a' host='x"}};
  // The connection string is argv.at(2), after the program's name and -d.
  auto withOptions = conn::prepareClient(d, "pw", conn::ClientUse::Open);
  ASSERT_TRUE(withOptions);
  EXPECT_EQ(withOptions->argv.at(2),
            "host='db.example' port='6543' user='ann' dbname='app\\' host=\\'elsewhere' "
            "sslmode='verify-full' application_name='a\\' host=\\'x'");

  // readOnly is no libpq keyword: it joins the server options the definition may hold.
  d.options = {{"readOnly", "TRUE"}, {"options", "-c search_path=x"}};
  // The value is accepted in capitals, and the setting is appended after the definition's own
  // options text, so both reach the server through one options keyword.
  auto readOnly = conn::prepareClient(d, "pw", conn::ClientUse::Open);
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(readOnly->argv.at(2),
            "host='db.example' port='6543' user='ann' dbname='app\\' host=\\'elsewhere' "
            "options='-c search_path=x -c default_transaction_read_only=on'");
  d.options = {{"readOnly", "off"}};
  EXPECT_EQ(conn::prepareClient(d, "pw", conn::ClientUse::Open)->argv.at(2),
            "host='db.example' port='6543' user='ann' dbname='app\\' host=\\'elsewhere'");

  // Each run has a file of its own, and it goes with the run.
  const std::string checkFile = valueAfter(check->env, "PGPASSFILE=");
  // Both runs are alive at this point, so their descriptors must differ.
  EXPECT_NE(checkFile, passFile);
  { auto gone = std::move(*check); }
  EXPECT_NE(fileText(checkFile), "db.example:6543:*:ann:pw\n");
}

// A stand-in for mariadb that answers its help as the real one does, with `files` as the
// list of its default option files.
std::string fakeMariadb(const TempHome& home, const std::string& name, const std::string& program,
                        const std::string& files) {
  // The file list goes into the script between single quotes, so it must not hold one itself. A
  // second call with the same names overwrites the script in place.
  const fs::path dir = fs::path(home.path()) / name;
  fs::create_directories(dir);
  // Shell built-ins only: PATH may hold nothing else.
  std::ofstream(dir / program) << "#!/bin/sh\nprintf '%s\\n' 'Usage: mariadb [OPTIONS] [database]' '' "
                                  "'Default options are read from the following files in the given order:' '"
                               << files << "' 'The following groups are read: mysql client'\n";
  fs::permissions(dir / program, fs::perms::owner_all);
  return dir.string();
}

// The user's pass file follows our line where libpq itself would read it.
TEST(ClientRun, ThePassFileHoldsTheUsersOwnLinesAfterOurs) {
  TempHome home;
  ScopedEnv path("PATH", fakePath(home, "bin", {"psql"}).c_str());
  // A null value unsets the variable, so the search starts from the default place, .pgpass in the
  // home, until a case names another.
  ScopedEnv unset("PGPASSFILE", nullptr);
  const std::string ours = "db.example:5432:*:ann:pw\n";
  // There is no line end after the last line, so the comparison also shows that the text is copied
  // as it stands, comment included.
  const std::string theirs = "other:5432:*:bob:b\\:w\n# a note\n*:*:*:cy:c";
  const std::string inHome = home.path() + "/.pgpass", named = home.path() + "/named";
  struct Case {
    const char* what;
    std::string file;        // written with theirs
    unsigned mode;
    const char* pgpassfile;  // PGPASSFILE, if set
    bool appended;
  };
  // The modes follow libpq's rule that any permission for group or others, even execute alone,
  // makes it ignore the file. When PGPASSFILE is set it replaces the file in the home, so a valid
  // .pgpass is not used if the variable names a missing file. In the last row only the trailing
  // slash of the path is used.
  const std::vector<Case> cases = {
      {"in the home", inHome, 0600, nullptr, true},
      {"read only", inHome, 0400, nullptr, true},
      {"group may read", inHome, 0640, nullptr, false},
      {"others may execute", inHome, 0601, nullptr, false},
      {"PGPASSFILE", named, 0600, named.c_str(), true},
      {"PGPASSFILE names another", inHome, 0600, "/nonexistent/pass", false},
      {"not a regular file", home.path() + "/dir/", 0700, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting afresh is needed: the 0400 file of an earlier case could not be opened for writing
    // by an ordinary user, and a leftover .pgpass would change what a later case finds.
    fs::remove_all(inHome);
    fs::remove_all(named);
    if (c.file.ends_with('/')) {
      // A directory takes the place of .pgpass itself, so the name exists but holds nothing that
      // can be read as lines.
      fs::create_directories(inHome);
    } else {
      std::ofstream(c.file) << theirs;
      ::chmod(c.file.c_str(), c.mode);
    }
    ScopedEnv passFile("PGPASSFILE", c.pgpassfile);
    auto run = conn::prepareClient(definition(conn::Engine::Postgres), "pw", conn::ClientUse::Open);
    ASSERT_TRUE(run) << run.error().message;
    // Our line comes first in every case because libpq takes the first line that matches; a broad
    // entry of the user's placed before it would win.
    EXPECT_EQ(fileText(valueAfter(run->env, "PGPASSFILE=")), ours + (c.appended ? theirs : ""));
  }
}

// An empty password is none of ours: the client's own files and variables stay as they are.
TEST(ClientRun, WithoutAPasswordTheClientFindsItsOwn) {
  TempHome home;
  // Both engines are prepared in this test, so PATH holds a psql and a mariadb, each in its own
  // directory.
  ScopedEnv path("PATH", (fakePath(home, "bin", {"psql"}) + ":" +
                          fakeMariadb(home, "my", "mariadb", "/nonexistent/my.cnf ~/.my.cnf"))
                             .c_str());
  ScopedEnv pgpassword("PGPASSWORD", "theirs");
  ScopedEnv pgpassfile("PGPASSFILE", "/their/pass");
  auto pg = conn::prepareClient(definition(conn::Engine::Postgres), "", conn::ClientUse::Open);
  ASSERT_TRUE(pg) << pg.error().message;
  // Neither variable is removed or replaced here, in contrast to a run with a password, which
  // drops PGPASSWORD and sets PGPASSFILE.
  EXPECT_EQ(valueAfter(pg->env, "PGPASSFILE="), "/their/pass");
  EXPECT_EQ(valueAfter(pg->env, "PGPASSWORD="), "theirs");

  // mariadb is told to ask (open) only when its option files hold no password.
  const std::vector<std::string> connection = {"--host=db.example", "--port=3306", "--user=ann", "--database=app"};
  // A bare --password makes the client prompt. It must not be added when the client has a password
  // of its own, since the prompt would then override it.
  auto withAsk = connection;
  withAsk.push_back("--password");
  struct Case {
    const char* what;
    std::string myCnf;  // "" for none
    std::map<std::string, std::string> env;
    conn::ClientUse use;
    std::vector<std::string> tail;  // after the client's name
  };
  // A password under [mysqld] belongs to the server and does not count, so the client is still
  // told to ask. The shortened passw does count, because the client accepts an unambiguous prefix
  // of an option's name, and so does password with no value.
  const std::vector<Case> cases = {
      {"no file", "", {}, conn::ClientUse::Open, withAsk},
      {"a file without one", "[client]\nuser=bob\n[mysqld]\npassword=server\n", {}, conn::ClientUse::Open, withAsk},
      {"a [client] password", "[client]\npassword=x\n", {}, conn::ClientUse::Open, connection},
      {"a [mysql] prefix", "[mysql]\npassw=x\n", {}, conn::ClientUse::Open, connection},
      {"a bare password", "[client]\npassword\n", {}, conn::ClientUse::Open, connection},
      {"MYSQL_PWD", "", {{"MYSQL_PWD", "x"}}, conn::ClientUse::Open, connection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(home.path() + "/.my.cnf");
    if (!c.myCnf.empty()) std::ofstream(home.path() + "/.my.cnf") << c.myCnf;
    // The variable is restored at the end of each iteration. The optional holds one value at a
    // time, so a case can set a single variable.
    std::optional<ScopedEnv> pwd;
    for (const auto& [name, value] : c.env) pwd.emplace(name.c_str(), value.c_str());
    auto run = conn::prepareClient(definition(conn::Engine::Mysql), "", c.use);
    ASSERT_TRUE(run) << run.error().message;
    // With no password and no options there is nothing to put in a file, so the arguments begin
    // directly with the connection and no --defaults-file precedes them.
    EXPECT_EQ(std::vector<std::string>(run->argv.begin() + 1, run->argv.end()), c.tail);
  }
  // check never asks.
  auto check = conn::prepareClient(definition(conn::Engine::Mysql), "", conn::ClientUse::Check);
  ASSERT_TRUE(check);
  EXPECT_EQ(std::count(check->argv.begin(), check->argv.end(), "--password"), 0);
  EXPECT_EQ(check->argv.at(1), "--host=db.example");
}

TEST(ClientRun, MariadbTakesAnOptionFileThatIncludesItsOwnFirstAndFallsBackToMysql) {
  TempHome home;
  const auto d = definition(conn::Engine::Mysql);
  for (const char* present : {"mariadb", "mysql"}) {
    SCOPED_TRACE(present);
    // Each round has a directory with just one of the two programs, so the second can succeed only
    // by falling back to mysql.
    const std::string dir = fakeMariadb(home, present, present, "/etc/my.cnf /etc/mysql/my.cnf ~/.my.cnf ");
    // A missing directory and an empty entry come before the right one; the lookup has to get past
    // both.
    ScopedEnv path("PATH", ("/nonexistent::" + dir).c_str());
    auto run = conn::prepareClient(d, "p\"w", conn::ClientUse::Check);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->program, dir + "/" + present);
    ASSERT_GE(run->argv.size(), 2u);
    EXPECT_EQ(run->argv[0], present);
    // --defaults-file must be the first argument, and it makes the client read that file alone.
    // The user's usual files are therefore included by name, ahead of our [client] group, because
    // the last value given for an option wins.
    const std::string file = valueAfter({run->argv[1]}, "--defaults-file=");
    EXPECT_EQ(fileText(file), "!include /etc/my.cnf\n!include /etc/mysql/my.cnf\n!include " + home.path() +
                                  "/.my.cnf\n[client]\npassword=\"p\\\"w\"\n");
    // For Check, -N leaves out column names, -B prints plain rows and -e gives the query, so the
    // output is just the version.
    EXPECT_EQ(std::vector<std::string>(run->argv.begin() + 2, run->argv.end()),
              (std::vector<std::string>{"--host=db.example", "--port=3306", "--user=ann",
                                        "--database=app", "--connect-timeout=5", "-N", "-B", "-e",
                                        "select version()"}));
  }
}

// The list as the client prints it, "~/" in the home, and what it cannot be read from.
TEST(ClientRun, TheDefaultOptionFilesAreTheClientsOwnList) {
  TempHome home;
  struct Case {
    const char* what;
    std::string printed;  // the line after the heading; "-" for no heading at all
    std::optional<std::string> home;
    std::vector<std::string> files;  // none: an error
  };
  const std::string h = home.path();
  // The client separates the paths with spaces without quoting them, so /opt/my sql/my.cnf must
  // come out as one path, not two. Without HOME the entry that starts with ~/ has no meaning and
  // is left out, while the others stay.
  const std::vector<Case> cases = {
      {"as printed", "/etc/my.cnf /etc/mysql/my.cnf ~/.my.cnf ", h, {"/etc/my.cnf", "/etc/mysql/my.cnf", h + "/.my.cnf"}},
      {"a space in MYSQL_HOME", "/etc/my.cnf /opt/my sql/my.cnf ~/.my.cnf", h,
       {"/etc/my.cnf", "/opt/my sql/my.cnf", h + "/.my.cnf"}},
      {"no HOME", "/etc/my.cnf ~/.my.cnf ", std::nullopt, {"/etc/my.cnf"}},
      {"no heading", "-", h, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = fakeMariadb(home, "bin", "mariadb", c.printed);
    if (c.printed == "-") {
      // Overwriting keeps the execute bit set by fakeMariadb, so the program still runs and
      // succeeds but prints no list.
      std::ofstream(dir + "/mariadb", std::ios::trunc) << "#!/bin/sh\necho 'Usage: mariadb'\n";
    }
    ScopedEnv homeEnv("HOME", c.home ? c.home->c_str() : nullptr);
    auto files = conn::defaultOptionFiles(dir + "/mariadb");
    if (c.files.empty()) {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().message, "mariadb did not say which option files it reads");
    } else {
      ASSERT_TRUE(files) << files.error().message;
      EXPECT_EQ(*files, c.files);
    }
  }

  // A home the client would read from that an include line cannot name: no run.
  ScopedEnv path("PATH", fakeMariadb(home, "bin", "mariadb", "~/.my.cnf").c_str());
  // The paths begin with a space, hold a line end, or are too long: 4081 bytes of home, 8 of
  // /.my.cnf and 9 of the include word with its blank make 4098, over the 4094 a line may have.
  for (const std::string& bad : std::vector<std::string>{" /lead", "/line\nend", "/" + std::string(4080, 'h')}) {
    ScopedEnv homeEnv("HOME", bad.c_str());
    auto run = conn::prepareClient(definition(conn::Engine::Mysql), "pw", conn::ClientUse::Check);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message,
              "the mysql client's option file " + bad + "/.my.cnf cannot be named in an include line");
  }

  // The installed client's own list ends with the home's file.
  auto real = conn::defaultOptionFiles("/usr/bin/mariadb");
  ASSERT_TRUE(real) << real.error().message;
  ASSERT_FALSE(real->empty());
  EXPECT_EQ(real->back(), h + "/.my.cnf");
}

// The client's answer is kept in the user's cache, and asked again only when the binary
// or the variables that add a directory change, or when the kept answer is not ours alone.
TEST(ClientRun, TheClientIsAskedForItsOptionFilesOncePerBinary) {
  TempHome home;
  // With these unset, the cache lies under .cache in the temporary home and no extra directory
  // from the caller's environment enters the client's answer.
  ScopedEnv noXdg("XDG_CACHE_HOME", nullptr);
  ScopedEnv noMariadbHome("MARIADB_HOME", nullptr);
  ScopedEnv noMysqlHome("MYSQL_HOME", nullptr);
  const std::string dir = home.path() + "/bin", runs = home.path() + "/runs";
  fs::create_directories(dir);
  // Each run leaves a line in runs; a client installed anew is a new file (a new inode).
  auto install = [&](const std::string& files) {
    const std::string next = dir + "/next";
    std::ofstream(next) << "#!/bin/sh\necho run >> '" << runs << "'\nprintf '%s\\n' 'Usage: mariadb' "
                        << "'Default options are read from the following files in the given order:' '" << files
                        << "'\n";
    fs::permissions(next, fs::perms::owner_all);
    // The rename puts a different file under the name instead of rewriting the old one, as a
    // package upgrade does.
    fs::rename(next, dir + "/mariadb");
  };
  // Counts the lines the script has appended, which is the number of times it was really run.
  auto asked = [&] {
    const std::string text = fileText(runs);
    return std::count(text.begin(), text.end(), '\n');
  };
  const std::string cache = home.path() + "/.cache/quillon/mariadb-option-files";
  const std::vector<std::string> first = {"/etc/my.cnf", home.path() + "/.my.cnf"};
  install("/etc/my.cnf ~/.my.cnf ");

  // Three calls and a single run: the second and third are answered from the cache.
  for (int i = 0; i < 3; ++i) {
    auto files = conn::defaultOptionFiles(dir + "/mariadb");
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(*files, first);
  }
  EXPECT_EQ(asked(), 1);
  struct stat st{};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  {
    ScopedEnv mariadbHome("MARIADB_HOME", "/opt/db");
    EXPECT_TRUE(conn::defaultOptionFiles(dir + "/mariadb"));
    EXPECT_EQ(asked(), 2);
  }
  // Going back to the unset variable asks again, since the cache holds one answer, that of the
  // last run, and not one for each value.
  EXPECT_TRUE(conn::defaultOptionFiles(dir + "/mariadb"));
  EXPECT_EQ(asked(), 3);
  install("/usr/local/etc/my.cnf ~/.my.cnf");
  auto upgraded = conn::defaultOptionFiles(dir + "/mariadb");
  ASSERT_TRUE(upgraded);
  EXPECT_EQ(*upgraded, (std::vector<std::string>{"/usr/local/etc/my.cnf", home.path() + "/.my.cnf"}));
  EXPECT_EQ(asked(), 4);
  // Written by someone else, or cut short, it is not believed.
  fs::permissions(cache, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
  EXPECT_TRUE(conn::defaultOptionFiles(dir + "/mariadb"));
  EXPECT_EQ(asked(), 5);
  const std::string whole = fileText(cache);
  // One byte is missing at the end, the smallest cut there is. The next call must notice it, ask
  // again and write the same contents back, which the comparison with whole confirms.
  ASSERT_TRUE(testsupport::writeFile(cache, whole.substr(0, whole.size() - 1)));
  EXPECT_TRUE(conn::defaultOptionFiles(dir + "/mariadb"));
  EXPECT_EQ(asked(), 6);
  EXPECT_EQ(fileText(cache), whole);

  // The installed client's kept answer is its own answer, for each MARIADB_HOME.
  for (const char* value : {static_cast<const char*>(nullptr), "/opt/a//", "rel", "/etc/mysql/../"}) {
    SCOPED_TRACE(value != nullptr ? value : "unset");
    ScopedEnv mariadbHome("MARIADB_HOME", value);
    // Without the old file the first call must run the client and write the cache, and the second
    // can then be answered from it.
    fs::remove(cache);
    auto fresh = conn::defaultOptionFiles("/usr/bin/mariadb");
    ASSERT_TRUE(fs::exists(cache));
    auto kept = conn::defaultOptionFiles("/usr/bin/mariadb");
    ASSERT_TRUE(fresh && kept);
    EXPECT_EQ(*kept, *fresh);
  }
}

TEST(ClientRun, MariadbReadsTheOptionsFromTheOptionFileAsWritten) {
  TempHome home;
  auto d = definition(conn::Engine::Mysql);
  // One value with a space and quotes, one keyword spelled with underscores, and one empty value.
  // They come out in this order, after the password, and the empty one as a bare --ssl with no
  // equals sign.
  d.options = {{"ssl-ca", home.path() + "/ca \"1\".pem"}, {"ssl_verify_server_cert", "1"}, {"ssl", ""}};
  // A client that reads only ~/.my.cnf by default, which is not there.
  ScopedEnv path("PATH", fakeMariadb(home, "bin", "mariadb", "~/.my.cnf").c_str());
  // With a password and without (the interactive client then asks): the options are there.
  for (const std::string password : {"p\"w", ""}) {
    SCOPED_TRACE(password);
    auto run = conn::prepareClient(d, password, conn::ClientUse::Open);
    ASSERT_TRUE(run) << run.error().message;
    const std::string file = valueAfter({run->argv.at(1)}, "--defaults-file=");
    ASSERT_FALSE(file.empty()) << run->argv.at(1);
    EXPECT_EQ(std::count(run->argv.begin(), run->argv.end(), "--password"), password.empty() ? 1 : 0);
    testsupport::ProcessOptions o;
    o.program = "/usr/bin/mariadb";
    // The client starts its message with the name it was called by, so argv0 is fixed to keep the
    // expected text independent of the path.
    o.argv0 = "mariadb";
    o.args = {"--defaults-file=" + file, "--print-defaults"};
    const auto r = testsupport::runProcess(o);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "mariadb would have been started with the following arguments:\n" +
                         (password.empty() ? std::string() : "--password=p\"w ") + "--ssl-ca=" + home.path() +
                         "/ca \"1\".pem --ssl_verify_server_cert=1 --ssl \n");
  }
  // readOnly reaches the client as our init command, never as an option of that name.
  d.options = {{"readOnly", "1"}, {"ssl", ""}};
  {
    auto run = conn::prepareClient(d, "", conn::ClientUse::Open);
    ASSERT_TRUE(run) << run.error().message;
    testsupport::ProcessOptions o;
    o.program = "/usr/bin/mariadb";
    o.argv0 = "mariadb";
    // argv.at(1) is already the complete --defaults-file argument, so it is passed on as it is.
    // The file exists even without a password, because the options need it.
    o.args = {run->argv.at(1), "--print-defaults"};
    const auto r = testsupport::runProcess(o);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "mariadb would have been started with the following arguments:\n"
                     "--ssl --init-command=SET SESSION TRANSACTION READ ONLY \n");
  }
  // An option's line is held to the client's limit as the password's is.
  d.options = {{"ssl-ca", std::string(4094 - 9, 'a')}};
  EXPECT_EQ(conn::clientFileProblem(d, "pw"), "");
  d.options = {{"ssl-ca", std::string(4094 - 8, 'a')}};
  EXPECT_EQ(conn::clientFileProblem(d, "pw"),
            "option ssl-ca too long for the mysql client's option file (at most 4094 bytes a line, "
            "a \\ or \" counting twice)");
}

TEST(ClientRun, AMissingClientNamesItsPackageAndAnUnreadablePasswordIsNoRun) {
  TempHome home;
  // The directory exists but is empty, so both lookups fail. For mysql the message names mariadb,
  // the first choice, although a program called mysql would have been accepted.
  ScopedEnv path("PATH", fakePath(home, "bin", {}).c_str());
  const std::vector<std::pair<conn::Engine, std::string>> cases = {
      {conn::Engine::Postgres, "psql not found; install postgresql-client"},
      {conn::Engine::Mysql, "mariadb not found; install mariadb-client"},
  };
  for (const auto& [engine, message] : cases) {
    auto run = conn::prepareClient(definition(engine), "pw", conn::ClientUse::Open);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, message);
  }
  ScopedEnv clients("PATH", fakePath(home, "clients", {"psql", "mariadb"}).c_str());
  // One password that breaks each engine's file: a line end for psql and one byte over 4083 for
  // mariadb. This mariadb prints no list of option files, and still the error reported is the
  // password's.
  for (const auto& [engine, password] : {std::pair{conn::Engine::Postgres, std::string("p\nw")},
                                         std::pair{conn::Engine::Mysql, std::string(4084, 'a')}}) {
    auto run = conn::prepareClient(definition(engine), password, conn::ClientUse::Check);
    ASSERT_FALSE(run);
    // The caller sees the same words as from clientFileProblem, with EINVAL to mark bad input
    // instead of a failed system call.
    EXPECT_EQ(run.error().message, conn::clientFileProblem(definition(engine), password));
    EXPECT_EQ(run.error().errnum, EINVAL);
  }
}

}  // namespace
