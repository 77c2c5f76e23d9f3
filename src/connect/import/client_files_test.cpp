#include "connect/import/client_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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
             {"line 4: wildcard host", "line 5: wildcard database", "line 6: wildcard user"}},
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
            // quotes included; the first setting of a key counts; unknown keys pass.
            {"  [s1]  trailing\n  host=h  \n host=other\ndbname=\"d\"\nsslmode=require\n",
             {"s1 host=h db=\"d\" user= secret="}},
            // Settings before the first section are not looked at.
            {"host=x\n[a]\nhost=h\ndbname=d\nport=5432\n", {"a host=h db=d user= secret="}},
            {"[nohost]\ndbname=d\n[nodb]\nhost=h\n[multi]\nhost=a,b\ndbname=d\n[ok]\nhost=h\ndbname=d\n",
             {"line 1: no host", "line 3: no dbname", "line 5: several hosts", "ok host=h db=d user= secret="}},
            {"[a]\nhost = h\n", {"/h/.pg_service.conf: line 2: expected key=value, with no spaces around ="}},
            {"[a]\nhost\n", {"/h/.pg_service.conf: line 2: expected key=value"}},
            {"[a]\n=h\n", {"/h/.pg_service.conf: line 2: expected key=value"}},
            {"[a\nhost=h\n", {"/h/.pg_service.conf: line 1: a service name needs a closing ]"}},
            {"[]\n", {"/h/.pg_service.conf: line 1: empty service name"}},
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
