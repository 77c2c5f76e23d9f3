#include "connect/import/client_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_home.h"

namespace {

// One line a candidate: "NAME host=H port=P db=D user=U secret=S engine=E" (port and
// engine only when set), or "line N: reason" for a skip.
std::vector<std::string> describe(const conn::Candidates& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    if (!c.definition) {
      out.push_back("line " + std::to_string(c.line) + ": " + c.skipped);
      continue;
    }
    const auto& d = *c.definition;
    std::string s = d.name + " host=" + d.host.Hostname;
    if (d.port) s += " port=" + std::to_string(*d.port);
    s += " db=" + d.host.DatabaseName + " user=" + d.host.Username + " secret=" + d.host.Secret;
    if (d.engine) s += " engine=" + std::string(conn::engineName(*d.engine));
    for (std::size_t i = 0; i < d.options.size(); ++i) {
      s += (i == 0 ? " options=" : ",") + d.options[i].first + "=" + d.options[i].second;
    }
    if (!c.section.empty() && c.section != d.name) s += " section=" + c.section;
    if (!c.note.empty()) s += " (" + c.note + ")";
    out.push_back(s);
  }
  return out;
}

struct Case {
  std::string text;
  std::vector<std::string> want;  // the candidates, or the one error message
};

using Parser = std::function<base::Result<conn::Candidates>(std::string_view)>;

void check(const Parser& parse, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse(c.text);
    if (got) {
      EXPECT_EQ(describe(*got), c.want);
    } else {
      EXPECT_EQ(std::vector<std::string>{got.error().message}, c.want);
    }
  }
}

TEST(ImportPgpass, FieldsEscapesCommentsAndWildcards) {
  check([](std::string_view t) { return conn::parsePgpass(t, "/h/.pgpass"); },
        {
            {"db1:5433:app:ann:pw\r\r\n", {"db1 host=db1 port=5433 db=app user=ann secret=pw"}},
            // The default port is left to the default; "*" as port is the default too.
            {"db1:5432:app:ann:pw\ndb2:*:app:ann:pw",
             {"db1 host=db1 db=app user=ann secret=pw", "db2 host=db2 db=app user=ann secret=pw"}},
            // \: and \\ in every field; a bare ':' ends the password, as the client
            // reads it, and what follows is passed over; a trailing backslash is itself.
            {R"(db\:1:*:a\\pp:an\n:p\:w\\x:y:z)", {R"(db:1 host=db:1 db=a\pp user=ann secret=p:w\x)"}},
            {R"(h:1:d:u:p\)", {R"(h host=h port=1 db=d user=u secret=p\)"}},
            // Comment lines, empty and blank lines, CRLF endings; line numbers count them all.
            {"# host:port:db:user:pw\n\n   \r\n*:*:app:ann:pw\r\nh:*:*:ann:pw\nh:*:app:*:pw\n",
             {"line 4: wildcard host", "h host=h db=ann user=ann secret=pw (database * read as the user name)",
              "line 6: wildcard user"}},
            // Only a bare "*" is a wildcard; an escaped one is a literal name.
            {R"(\*:1:*x:u*:p)", {"* host=* port=1 db=*x user=u* secret=p"}},
            // Empty fields pass through: the save refuses blank values as add does.
            {"h::d:u:\n", {"/h/.pgpass: line 1: port must be * or a decimal number from 1 to 65535"}},
            {"h:5432:d::", {"h host=h db=d user= secret="}},
            {"ok:1:d:u:p\nh:1:d:u\n", {"/h/.pgpass: line 2: expected host:port:database:username:password"}},
            {"h:65536:d:u:p", {"/h/.pgpass: line 1: port must be * or a decimal number from 1 to 65535"}},
            {std::string("h:1:d:u:p\0q", 11), {"/h/.pgpass: line 1: NUL byte in line"}},
            // A definition keeps UTF-8 text only; a line that is skipped anyway may hold anything.
            {"ok:1:d:u:p\nh:1:d:u:\xff\xfe", {"/h/.pgpass: line 2: password is not valid UTF-8"}},
            {"h:1:d:\xc3:p", {"/h/.pgpass: line 1: username is not valid UTF-8"}},
            {"*:1:d:u:\xff\n", {"line 1: wildcard host"}},
            {"", {}},
        });
}

TEST(ImportPgService, SectionsKeysAndSkips) {
  check([](std::string_view t) { return conn::parsePgService(t, "/h/.pg_service.conf"); },
        {
            {"# comment\n[prod]\nhost=db.example\nport=6432\ndbname=app\nuser=ann\npassword=a b#c\n",
             {"prod host=db.example port=6432 db=app user=ann secret=a b#c"}},
            // Leading and trailing white space go; the value's inner text is kept whole,
            // quotes included; the first setting of a key counts; options are carried.
            {"  [s1]  trailing\n  host=h  \n host=other\ndbname=\"d\"\nsslmode=require\n",
             {"s1 host=h db=\"d\" user= secret= options=sslmode=require"}},
            // Settings before the first section are not looked at.
            {"host=x\n[a]\nhost=h\ndbname=d\nport=5432\n", {"a host=h db=d user= secret="}},
            {"[nohost]\ndbname=d\n[nodb]\nhost=h\n[multi]\nhost=a,b\ndbname=d\n[ok]\nhost=h\ndbname=d\n",
             {"line 1: no host", "line 3: no dbname", "line 5: several hosts", "ok host=h db=d user= secret="}},
            {"[a]\nhost = h\n", {"/h/.pg_service.conf: line 2: expected key=value, with no spaces around ="}},
            {"[a]\nhost\n", {"/h/.pg_service.conf: line 2: expected key=value"}},
            {"[a]\n=h\n", {"/h/.pg_service.conf: line 2: expected key=value"}},
            {"[]\nhost=h\ndbname=d\n", {"line 1: empty service name"}},
            {"[a]\nhost=h\ndbname=d\nuser=\xfe\n", {"/h/.pg_service.conf: line 4: user is not valid UTF-8"}},
            // A comment line is passed over whatever it holds; a NUL elsewhere is refused.
            {std::string("# \0\n[a]\nhost=h\ndbname=d\n", 24), {"a host=h db=d user= secret="}},
            {std::string("[a]\nhost=h\0\n", 12), {"/h/.pg_service.conf: line 2: NUL byte in line"}},
            {"[a]\npassword=\xff\ndbname=d\n", {"line 1: no host"}},
            {"[a]\nhost=h\ndbname=d\nport=x\n[b]\n",
             {"/h/.pg_service.conf: line 4: port must be a decimal number from 1 to 65535"}},
        });
}

// Option files in memory, for the include tests.
struct MemoryFiles {
  std::map<std::string, std::string> files;
  conn::OptionFiles reader() const {
    conn::OptionFiles out;
    out.read = [this](const std::string& path) -> base::Result<std::optional<std::string>> {
      auto it = files.find(path);
      if (it == files.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    };
    out.list = [this](const std::string& dir) -> base::Result<std::vector<std::string>> {
      if (dir == "/unreadable") return std::unexpected(base::Error{"opendir /unreadable: permission denied", 13});
      std::vector<std::string> paths;
      for (const auto& [path, text] : files) {
        if (path.starts_with(dir + "/") && path.ends_with(".cnf")) paths.push_back(path);
      }
      return paths;
    };
    return out;
  }
};

TEST(ImportMyCnf, GroupsQuotingEscapesAndComments) {
  MemoryFiles none;
  auto files = none.reader();
  check([&](std::string_view t) { return conn::parseMyCnf(t, "/h/.my.cnf", files); },
        {
            {"[client]\nhost=db1\nport=3307\nuser=ann\npassword=pw\ndatabase=app\n",
             {"db1 host=db1 port=3307 db=app user=ann secret=pw engine=mysql"}},
            // Later settings win across the client groups; server groups are not read;
            // names fold case, "_" and "-", and a "loose-" prefix.
            {"[client]\nuser=ann\nhost=h1\n[mysqld]\nuser=mysql\n[MariaDB]\nuser=srv\n"
             "[mysql]\nHost = h2\n[client-server]\nLOOSE_password=pw\ndatabase=app\nport=3306\n",
             {"h2 host=h2 db=app user=ann secret=pw engine=mysql"}},
            // No host: the client's localhost. A bare "password" is asked at the prompt.
            {"[client]\nuser=ann\npassword\n", {"localhost host=localhost db= user=ann secret= engine=mysql"}},
            {"# only comments\n; and these\n[mysqld]\nuser=mysql\n", {}},
            // Quotes: one enclosing pair goes; '#' inside quotes is no comment, outside it is;
            // ';' counts only at the start of a line.
            {"[client]\nhost=\"h#1\" # c\nuser='a\"#b'\npassword=x#y\ndatabase=d ; e\n",
             {"h#1 host=h#1 db=d ; e user=a\"#b secret=x engine=mysql"}},
            {"[client]\nhost='x' 'y'\nuser=\"  pad  \"  \npassword=\"open\ndatabase=a\"b#c\"d\n",
             {"x' 'y host=x' 'y db=a\"b#c\"d user=  pad   secret=\"open engine=mysql"}},
            // Escapes, quoted or not; an unknown one keeps its backslash; a trailing one stays.
            {R"([client]
host=h
user=a\sb\tc\\d\qe\
password="it\"s\#"
database='x\'y'
)",
             {"h host=h db=x'y user=a b\tc\\d\\qe\\ secret=it\"s\\# engine=mysql"}},
            // Outside quotes a backslash does not hide a '#' or a quote from the comment rule.
            {"[client]\nhost=h\nuser=x\\#y\npassword=x\\\"#y\ndatabase=\"a\\\\\"#x\n",
             {"h host=h db=a\\ user=x\\ secret=x\"#y engine=mysql"}},
            {"[client]\nport=0\nhost=h\n", {"h host=h db= user= secret= engine=mysql"}},
            // The client's other options: those a definition carries become its options (a
            // later setting winning), the rest are named as not carried.
            {"[client]\nhost=h\nssl-ca=/ca.pem\nSSL_Verify_Server_Cert\nloose-ssl=1\nsocket=/run/s\n"
             "pager=less\nssl-ca=\"/other ca.pem\"\n[client-prod]\nhost=p\nssl=0\n",
             {"h host=h db= user= secret= engine=mysql options=ssl-verify-server-cert=,ssl=1,ssl-ca=/other ca.pem "
              "(not carried: socket, pager)",
              "prod host=p db= user= secret= engine=mysql options=ssl-verify-server-cert=,ssl-ca=/other ca.pem,ssl=0 "
              "(not carried: socket, pager)"}},
            // Only the setting that counts must be UTF-8 text.
            {"[client]\nuser=\xff\nuser=ann\npassword=\"\xc3(\"\n",
             {"/h/.my.cnf: line 4: password is not valid UTF-8"}},
            {"[client]\nuser=\xff\nuser=ann\n", {"localhost host=localhost db= user=ann secret= engine=mysql"}},
            {"user=ann\n", {"/h/.my.cnf: line 1: an option before the first [group]"}},
            {std::string("; \0\n[client]\n#\0\nuser=\0x\n", 24), {"/h/.my.cnf: line 4: NUL byte in line"}},
            {"[client\nuser=ann\n", {"/h/.my.cnf: line 1: a group name needs a closing ]"}},
            {"[client]\nport=33x\nport=3307\n[mysql]\nport=abc\n",
             {"/h/.my.cnf: line 5: port must be a decimal number from 1 to 65535"}},
        });
}

TEST(ImportMyCnf, IncludesNestWithALimit) {
  MemoryFiles mem;
  mem.files = {
      {"/etc/a.cnf", "[client]\nuser=from-a\n!include /etc/b.cnf\n"},
      {"/etc/b.cnf", "[client]\npassword=from-b\n"},
      {"/etc/d/2.cnf", "[client]\nhost=from-d2\n"},
      {"/etc/d/1.cnf", "[client]\nhost=from-d1\ndatabase=from-d1\n"},
      {"/etc/d/3.txt", "[client]\ndatabase=not-read\n"},
      {"/etc/loop.cnf", "[client]\n!include /etc/loop.cnf\n"},
      {"/etc/nogroup.cnf", "user=x\n"},
  };
  // Ten files, each including the next eight times: within the depth limit, but 8^10 reads.
  std::string fanOut = "[client]\n";
  for (int i = 0; i < 8; ++i) fanOut += "!include /f1.cnf\n";
  for (int n = 1; n <= 10; ++n) {
    std::string text = "[client]\n";
    for (int i = 0; i < 8 && n < 10; ++i) text += "!include /f" + std::to_string(n + 1) + ".cnf\n";
    mem.files["/f" + std::to_string(n) + ".cnf"] = text + (n == 10 ? "user=u\n" : "");
  }
  auto files = mem.reader();
  check([&](std::string_view t) { return conn::parseMyCnf(t, "/h/.my.cnf", files); },
        {
            // An included file starts outside any group; the includer's group goes on after
            // it. Directories are read in order, *.cnf only; missing files are passed over.
            {"[client]\n!include /etc/a.cnf\nhost=h\n!include /etc/missing.cnf\n  ! includedir /etc/d\n"
             "[mysql]\n!include /etc/b.cnf\n",
             {"from-d2 host=from-d2 db=from-d1 user=from-a secret=from-b engine=mysql"}},
            // Directives are case-sensitive and need white space before the path; others pass.
            {"[client]\n!INCLUDE /etc/a.cnf\n!include/etc/a.cnf\n!other thing\nhost=h\n",
             {"h host=h db= user= secret= engine=mysql"}},
            {"[client]\n!include /etc/loop.cnf\n",
             {"/etc/loop.cnf: line 2: includes nested deeper than 10"}},
            // The 1,001st file read, depth first, is the one too many.
            {fanOut, {"/f9.cnf: line 7: more than 1000 files included"}},
            {"[client]\n!include /etc/nogroup.cnf\n",
             {"/etc/nogroup.cnf: line 1: an option before the first [group]"}},
            {"[client]\n!include   \n", {"/h/.my.cnf: line 2: include names no file"}},
            {"[client]\n!includedir /unreadable\n",
             {"/h/.my.cnf: line 2: opendir /unreadable: permission denied"}},
        });
}

// The clients themselves on each file: a row says what the client makes of it beside what
// the reader makes of it. The files are written at FILE, which stands for their path in
// both.
struct ClientCase {
  std::string text;
  std::string client;             // what the client says or sets
  std::vector<std::string> want;  // as in Case
};

std::string atFile(std::string text, const std::string& path) {
  for (auto at = text.find(path); at != std::string::npos; at = text.find(path, at)) text.replace(at, path.size(), "FILE");
  return text;
}

void checkWithClient(const std::function<std::string(const std::string& path)>& client, const Parser& parse,
                     const std::vector<ClientCase>& cases) {
  testsupport::TempHome home;
  const std::string file = home.path() + "/file";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    std::ofstream(file, std::ios::trunc | std::ios::binary) << c.text;
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(atFile(client(file), file), c.client);
    auto got = parse(c.text);
    EXPECT_EQ(got ? describe(*got) : std::vector<std::string>{got.error().message}, c.want);
  }
}

// The first line psql prints when asked for the service, without its "psql: error: ".
std::string psqlOnService(const std::string& path, const std::string& service) {
  testsupport::ProcessOptions o;
  o.program = "psql";
  o.args = {"-X", "-w", "-d", "service=" + service, "-c", "select 1"};
  o.inheritEnv = false;
  o.env = {{"PATH", std::getenv("PATH")}, {"HOME", "/nonexistent"}, {"LC_ALL", "C"},
           {"PGSERVICEFILE", path},       {"PGSYSCONFDIR", "/nonexistent"}};
  const auto r = testsupport::runProcess(o);
  std::string line = r.err.substr(0, r.err.find('\n'));
  return line.starts_with("psql: error: ") ? line.substr(13) : line;
}

TEST(ImportPgService, AsPsqlReadsIt) {
  // psql connects to a socket in a directory that is not there: its error shows the
  // host and port it read, or the refusal of the file comes first.
  const std::string connects = "connection to server on socket \"/nonexistent/.s.PGSQL.";
  const std::string refused = "syntax error in service file \"FILE\", line ";
  const std::string longLine = "password=" + std::string(1012, 'x') + "\n";
  auto psqlOn = [](const std::string& service) {
    return [service](const std::string& path) { return psqlOnService(path, service); };
  };
  auto parse = [](std::string_view t) { return conn::parsePgService(t, "FILE"); };
  checkWithClient(psqlOn("a"), parse,
                  {
                      // Keywords the client knows pass: the definition's own members, the
                      // options it carries (the first setting counting), and what it cannot
                      // carry, named in the note.
                      {"[a]\nhost=/nonexistent\nport=6432\ndbname=app\nuser=ann\nconnect_timeout=5\n"
                       "application_name=x y\ntarget_session_attrs=any\nhost=/other\npassfile=/nonexistent/p\n"
                       "connect_timeout=9\nsslpassword=x\npassfile=/other\n",
                       connects + "6432\" failed: No such file or directory",
                       {"a host=/nonexistent port=6432 db=app user=ann secret= options=connect_timeout=5,"
                        "application_name=x y,target_session_attrs=any (not carried: passfile, sslpassword)"}},
                      {"# services\n[a]\nhost=/nonexistent\ndbname=app\nuser=ann\ncolour=blue\n", refused + "6",
                       {"FILE: line 6: unknown keyword \"colour\", which psql refuses"}},
                      // Case counts; a keyword of a later libpq is one this one does not know.
                      {"[a]\nHOST=/nonexistent\n", refused + "2",
                       {"FILE: line 2: unknown keyword \"HOST\", which psql refuses"}},
                      {"[a]\nhost=/nonexistent\nload_balance_hosts=random\n", refused + "3",
                       {"FILE: line 3: unknown keyword \"load_balance_hosts\", which psql refuses"}},
                      {"[a]\nhost = /nonexistent\n", refused + "2",
                       {"FILE: line 2: expected key=value, with no spaces around ="}},
                      {"[a]\nhost\n", refused + "2", {"FILE: line 2: expected key=value"}},
                      {"[a]\n=x\n", refused + "2", {"FILE: line 2: expected key=value"}},
                      {"[a]\nhost=/nonexistent\nservice=b\n",
                       "nested service specifications not supported in service file \"FILE\", line 3",
                       {"FILE: line 3: a service inside a service, which psql refuses"}},
                      // The client looks at nothing before the first section, nor in one it
                      // cannot find by name: without a "]", or after one of the same name.
                      {"colour=blue\nno equals sign\n[a\ncolour=blue\n[a]\nhost=/nonexistent\nport=6432\n"
                       "dbname=d\n[a]\nhost=/other\ncolour=blue\n",
                       connects + "6432\" failed: No such file or directory",
                       {"line 3: a service name needs a closing ]", "a host=/nonexistent port=6432 db=d user= secret=",
                        "line 9: the same name as an earlier service, which psql reads instead"}},
                      // White space around lines goes, and after the "]"; around a port
                      // number too, and no number is the default.
                      {"  # c\n\f\v \n[a] note\r\n\thost=/nonexistent \t\r\n  port= 6432\r\ndbname=d\n",
                       connects + "6432\" failed: No such file or directory",
                       {"a host=/nonexistent port=6432 db=d user= secret="}},
                      {"[a]\nhost=/nonexistent\nport=\ndbname=d\n",
                       connects + "5432\" failed: No such file or directory",
                       {"a host=/nonexistent db=d user= secret="}},
                      // 1,022 bytes with the line end is the longest line it reads.
                      {"[a]\nhost=/nonexistent\ndbname=d\n" + longLine,
                       connects + "5432\" failed: No such file or directory",
                       {"a host=/nonexistent db=d user= secret=" + std::string(1012, 'x')}},
                      {"[a]\nhost=/nonexistent\ndbname=d\nx" + longLine, "line 4 too long in service file \"FILE\"",
                       {"FILE: line 4: a line longer than psql reads (at most 1022 bytes with its line end)"}},
                      // A line that starts with "ldap" is a lookup, which import cannot make.
                      {"[a]\nhost=/nonexistent\ndbname=d\nldapx=1\n", "invalid LDAP URL \"ldapx=1\": scheme must be ldap://",
                       {"line 1: settings looked up in LDAP"}},
                  });
  // Every section is read as the client reads the one it is asked for.
  checkWithClient(psqlOn("b"), parse,
                  {
                      {"[a]\nhost=/nonexistent\ndbname=d\n[b]\ncolour=blue\n", refused + "5",
                       {"FILE: line 5: unknown keyword \"colour\", which psql refuses"}},
                  });
}

// What mariadb sets from an option file: host, port, user and database as its --help
// lists them after reading it, or the first error it prints.
// With a suffix, as it reads them given --defaults-group-suffix=-SUFFIX.
std::string mariadbReads(const std::string& path, const std::string& suffix) {
  testsupport::ProcessOptions o;
  o.program = "mariadb";
  o.args = {"--defaults-file=" + path, "--help"};
  if (!suffix.empty()) o.args.insert(o.args.begin() + 1, "--defaults-group-suffix=-" + suffix);
  o.inheritEnv = false;
  o.env = {{"PATH", std::getenv("PATH")}, {"HOME", "/nonexistent"}, {"LC_ALL", "C"}};
  const auto r = testsupport::runProcess(o);
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) {
    if (!line.starts_with("Info: ")) return line;
  }
  std::map<std::string, std::string> values;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    for (const char* name : {"host", "port", "user", "database"}) {
      const std::string key = std::string(name) + " ";
      if (!line.starts_with(key) || line.find_first_not_of(' ', key.size()) < 34) continue;
      std::string value = line.size() > 34 ? line.substr(34) : "";
      values[name] = value == "(No default value)" ? "" : value;
    }
  }
  return "host=" + values["host"] + " port=" + values["port"] + " user=" + values["user"] +
         " database=" + values["database"];
}

std::string mariadbOnOptionFile(const std::string& path) { return mariadbReads(path, ""); }

// Each [client-SUFFIX] group is a definition of its own, over the plain groups, as the
// client reads the file with that suffix.
TEST(ImportMyCnf, SuffixedGroupsAsMariadbReadsThem) {
  testsupport::TempHome home;
  const std::string file = home.path() + "/my.cnf";
  std::ofstream(file) << "[client]\nhost=h1\nuser=ann\n[client-prod]\nhost=h2\n[mysql-prod]\ndatabase=app\n"
                         "[MariaDB-Client-ro]\nuser=ro\n[mysql]\nport=3307\n[client-server-prod]\nuser=p\n[client-RO]\ndatabase=r\n"
                         "[mysqld-x]\nuser=srv\n";
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto got = conn::parseMyCnf(text, file, conn::systemOptionFiles());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(describe(*got), (std::vector<std::string>{
                                "h1 host=h1 port=3307 db= user=ann secret= engine=mysql",
                                "prod host=h2 port=3307 db=app user=p secret= engine=mysql",
                                "ro host=h1 port=3307 db=r user=ro secret= engine=mysql",
                            }));
  const std::pair<std::string, std::string> asRead[] = {
      {"", "host=h1 port=3307 user=ann database="},
      {"prod", "host=h2 port=3307 user=p database=app"},
      {"ro", "host=h1 port=3307 user=ro database=r"},
  };
  for (const auto& [suffix, want] : asRead) EXPECT_EQ(mariadbReads(file, suffix), want) << suffix;
  EXPECT_EQ((*got)[1].line, 4u);
  EXPECT_EQ((*got)[2].section, "ro");
}

TEST(ImportMyCnf, AsMariadbReadsIt) {
  const auto files = conn::systemOptionFiles();
  auto parse = [&](std::string_view t) { return conn::parseMyCnf(t, "FILE", files); };
  auto ambiguous = [](const std::string& name, const std::string& others) -> ClientCase {
    return {"[client]\n" + name + "=x\n", "mariadb: ambiguous option '--" + name + "=x' (" + others + ")",
            {"FILE: line 2: ambiguous option \"" + name + "\", which mariadb refuses"}};
  };
  const std::string user4094 = "user=" + std::string(4089, 'u');
  checkWithClient(mariadbOnOptionFile, parse,
                  {
                      // An option by the shortest prefix that no other of its options shares,
                      // in any case, "_" for "-", with "loose-" or not.
                      {"[client]\nHO=h1\nus=ann\nda=app\npo=3307\npas=pw\n",
                       "host=h1 port=3307 user=ann database=app",
                       {"h1 host=h1 port=3307 db=app user=ann secret=pw engine=mysql"}},
                      {"[client]\nLoose_Hos=h1\nloose-user=ann\nloose-datab=app\n", "host=h1 port=0 user=ann database=app",
                       {"h1 host=h1 db=app user=ann secret= engine=mysql"}},
                      ambiguous("h", "help, html"),
                      ambiguous("p", "pager, protocol"),
                      ambiguous("pa", "pager, password"),
                      ambiguous("u", "unbuffered, user"),
                      ambiguous("d", "database, delimiter"),
                      {"[client]\nhost\n", "mariadb: option '--host' requires an argument",
                       {"FILE: line 2: host needs a value, which mariadb refuses"}},
                      {"[client]\nus\n", "mariadb: option '--user' requires an argument",
                       {"FILE: line 2: user needs a value, which mariadb refuses"}},
                      // An empty host is localhost, an empty port the default.
                      {"[client]\nhost=\nport=\nuser=ann\n", "host= port=0 user=ann database=",
                       {"localhost host=localhost db= user=ann secret= engine=mysql"}},
                      // The client groups, in any case, white space after the name but not
                      // before it; later settings win.
                      {"[client]\nuser=a\n[ client]\nuser=b\n[mysqld]\nuser=c\n[MariaDB]\nuser=d\n"
                       "[CLIENT-SERVER ]\nhost=h\n[client-mariadb]\ndatabase=x\n[mariadb-client]\nport=3307\n"
                       "[mysql]\ndatabase=y\n",
                       "host=h port=3307 user=a database=y", {"h host=h port=3307 db=y user=a secret= engine=mysql"}},
                      {"[client]\nhost = 'h#1' # c\nuser = \"a b\" c\ndatabase=d ; e\n!include /nonexistent.cnf\n",
                       "host=h#1 port=0 user=\"a b\" c database=d ; e",
                       {"h#1 host=h#1 db=d ; e user=\"a b\" c secret= engine=mysql"}},
                      // 4,094 bytes is the longest line it reads whole; the rest of a longer
                      // one is a line of its own.
                      {"[client]\n" + user4094 + "\n", "host= port=0 user=" + std::string(4089, 'u') + " database=",
                       {"localhost host=localhost db= user=" + std::string(4089, 'u') + " secret= engine=mysql"}},
                      {"[client]\n" + user4094 + "u\n", "mariadb: ambiguous option '--u' (unbuffered, user)",
                       {"FILE: line 2: a line longer than mariadb reads (at most 4094 bytes)"}},
                      {"user=a\n", "error: Found option without preceding group in config file: FILE at line: 1",
                       {"FILE: line 1: an option before the first [group]"}},
                      {"[client\nuser=a\n", "error: Wrong group definition in config file: FILE at line 1",
                       {"FILE: line 1: a group name needs a closing ]"}},
                  });
}

TEST(ImportFiles, PermissionsAndFileKinds) {
  testsupport::TempHome home;
  const std::string pass = home.path() + "/.pgpass";
  std::ofstream(pass) << "h:1:d:u:p\n";
  ::chmod(pass.c_str(), 0600);
  auto ok = conn::readImportFile(pass, conn::FileKind::PassFile);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "h:1:d:u:p\n");
  for (mode_t mode : {0640u, 0604u, 0610u}) {
    SCOPED_TRACE(mode);
    ::chmod(pass.c_str(), mode);
    auto refused = conn::readImportFile(pass, conn::FileKind::PassFile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              pass + ": the password file has group or world access; permissions should be u=rw (0600) or less");
    EXPECT_TRUE(conn::readImportFile(pass, conn::FileKind::ServiceFile));
  }
  ::chmod(pass.c_str(), 0646);
  EXPECT_FALSE(conn::readImportFile(pass, conn::FileKind::OptionFile));
  ::chmod(pass.c_str(), 0644);
  EXPECT_TRUE(conn::readImportFile(pass, conn::FileKind::OptionFile));

  auto missing = conn::readImportFile(home.path() + "/none", conn::FileKind::ServiceFile);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + home.path() + "/none: no such file or directory");
  auto dir = conn::readImportFile(home.path(), conn::FileKind::ServiceFile);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "read " + home.path() + ": not a regular file");

  // The system reader: a missing include is no error, a directory lists *.cnf in order.
  std::filesystem::create_directory(home.path() + "/d");
  for (const char* name : {"b.cnf", "a.cnf", "c.txt", ".cnf"}) std::ofstream(home.path() + "/d/" + name) << "";
  auto files = conn::systemOptionFiles();
  auto absent = files.read(home.path() + "/none.cnf");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto listed = files.list(home.path() + "/d");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::string>{home.path() + "/d/a.cnf", home.path() + "/d/b.cnf"}));
}

}  // namespace

TEST(ImportNames, DefaultNamesAndTemplates) {
  conn::Definition pg;
  pg.host = {"pw", "db1", "app", "ann"};
  conn::Definition maria = pg;
  maria.host.Hostname = "::1";
  maria.engine = conn::Engine::Mysql;
  maria.port = 3307;
  const auto pgFields = conn::nameFields(pg, "");
  EXPECT_EQ(conn::defaultNames(pgFields),
            (std::vector<std::string>{"db1", "app@db1", "ann@app@db1", "ann@app@db1:5432"}));
  EXPECT_EQ(conn::numberedName(pgFields, 2), "db1-2");
  EXPECT_EQ(conn::defaultNames(conn::nameFields(maria, "")),
            (std::vector<std::string>{"::1", "app@::1", "ann@app@::1", "ann@app@[::1]:3307"}));
  // A socket directory cannot be part of a file name; a mysql host is never one.
  conn::Definition socket = pg;
  socket.host.Hostname = "/var/run/postgresql";
  EXPECT_EQ(conn::defaultNames(conn::nameFields(socket, "")),
            (std::vector<std::string>{"local", "app@local", "ann@app@local", "ann@app@local:5432"}));
  EXPECT_EQ(conn::numberedName(conn::nameFields(socket, ""), 2), "local-2");
  socket.engine = conn::Engine::Mysql;
  EXPECT_EQ(conn::defaultNames(conn::nameFields(socket, "")).front(), "/var/run/postgresql");
  EXPECT_EQ(conn::defaultNames(conn::nameFields(pg, "prod")), std::vector<std::string>{"prod"});
  EXPECT_EQ(conn::numberedName(conn::nameFields(pg, "prod"), 3), "prod-3");

  const auto mariaFields = conn::nameFields(maria, "ro");
  const struct {
    std::string text, want;
  } cases[] = {
      {"{db}@{host}", "app@::1"},
      {"{engine}-{user}-{port}-{section}", "mysql-ann-3307-ro"},
      {"{{literal}}{db}", "{literal}app"},
      {"plain", "plain"},
      {"{nope}", "--name: unknown field {nope}; the fields are {host} {port} {db} {user} {engine} {section}"},
      {"{db", "--name: a \"{\" without its \"}\""},
      {"db}", "--name: a \"}\" without its \"{\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = conn::expandNameTemplate(c.text, mariaFields);
    EXPECT_EQ(got ? *got : got.error().message, c.want);
  }
}
