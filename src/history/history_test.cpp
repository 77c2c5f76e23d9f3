/*
 * Runs the history functions against real files in a temporary home and checks the bytes, modes
 * and names on disk as well as the calls' results. Most file tests append through one
 * history::File and read back through it or through a second one on the same path, so whatever
 * agrees has passed through the file. Encoding, masking and search are also tested alone, as plain
 * functions on strings. One test forks several writers, because appends and trims by separate
 * processes have to work together through the file itself.
 */
#include "history/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "support/files.h"
#include "support/temp_home.h"

namespace {

// Uses lstat, so a link would show its own mode and not its target's. The mask drops the file type
// bits, which lets the result compare directly with values such as 0700u. If lstat fails, the
// failure is recorded and the zeroed struct gives 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(History, WrittenAndReadBackAsStatements) {
  testsupport::TempHome home;
  const std::string dir = home.path() + "/.quillon/history";
  history::File file(dir, "prod");
  // Holds a real line break, a CR LF pair and a backslash followed by the letter n. The last must
  // come back as two characters, not as a line break.
  const std::string many = "select 1,\n  'a\\nb' -- not a break\r\nfrom t";
  ASSERT_TRUE(file.append("select 1"));
  ASSERT_TRUE(file.append(many));
  ASSERT_TRUE(file.append("  \n\t"));  // blank: not kept
  ASSERT_TRUE(file.append("select 2"));
  EXPECT_EQ(modeOf(home.path() + "/.quillon"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/prod"), 0600u);
  // One line each, the statement of many lines escaped.
  EXPECT_EQ(testsupport::fileText(dir + "/prod"),
            "select 1\nselect 1,\\n  'a\\\\nb' -- not a break\\r\\nfrom t\nselect 2\n");
  // Another screen reads what this one wrote.
  auto read = history::File(dir, "prod").read();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (std::vector<std::string>{"select 1", many, "select 2"}));
  // No history yet: none, and no file made by reading.
  auto none = history::File(dir, "other").read();
  // A missing file is a success with no statements, not an error, so a caller needs no special
  // case for a first run.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(std::filesystem::exists(dir + "/other"));
}

TEST(History, EncodingRoundTrips) {
  // A backslash followed by n is the hard case: it is encoded as two backslashes and n, so a
  // decoder must read pairs from the left. The value ending in a backslash checks that the last
  // pair is taken whole.
  for (std::string s : {"", "\\", "\\n", "a\nb", "\r\n\\\\\n", "tail\\"}) {
    EXPECT_EQ(history::encode(s).find('\n'), std::string::npos) << s;
    EXPECT_EQ(history::decode(history::encode(s)), s) << s;
  }
}

TEST(History, CappedByDroppingTheOldestWholeLines) {
  testsupport::TempHome home;
  const std::string dir = home.path() + "/h";
  history::File file(dir, "db", {.bytes = 400, .entryBytes = 100});
  // The lines take 9, 10 or 11 bytes with their line break, 2,090 in all, so the 400 byte cap is
  // passed several times and not just once.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(file.append("select " + std::to_string(i)));
  const auto text = testsupport::fileText(dir + "/db");
  EXPECT_LE(text.size(), 400u);
  auto read = file.read();
  ASSERT_TRUE(read);
  // Trimming to three quarters leaves up to 300 bytes, room for 27 lines of 11 bytes. A count of
  // 20 or less would mean that far too much was dropped.
  ASSERT_GT(read->size(), 20u);
  EXPECT_EQ(read->back(), "select 199");
  // What is left is the newest, in order, every line whole.
  for (std::size_t k = 0; k < read->size(); ++k)
    EXPECT_EQ((*read)[k], "select " + std::to_string(200 - read->size() + k));
  EXPECT_EQ(modeOf(dir + "/db"), 0600u);
  // Nothing left behind by the rewrites.
  for (auto& e : std::filesystem::directory_iterator(dir)) EXPECT_EQ(e.path().filename().string(), "db");
  // A statement longer than an entry may be is not kept, and pushes nothing out.
  ASSERT_TRUE(file.append(std::string(200, 'x')));
  EXPECT_EQ(file.read()->back(), "select 199");
}

TEST(History, ScreensAppendingAtOnceNeverMixLines) {
  testsupport::TempHome home;
  const std::string dir = home.path() + "/h";
  const history::Limits limits{.bytes = 8 << 10, .entryBytes = 4 << 10};
  // The four writers send about 40,000 bytes against a cap of 8,192, so trims happen while others
  // append. A writer's last i is 299, and 299 % 50 = 49, so its last line has 7 + 49 + 1 = 57
  // characters.
  constexpr int writers = 4, each = 300;
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; ++w) {
    // The child leaves through _exit on both paths, so it never returns into the test runner or
    // runs the destructors of objects it shares by copy with the parent, such as home.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      history::File file(dir, "db", limits);
      for (int i = 0; i < each; ++i)
        if (auto done = file.append("select " + std::string(static_cast<std::size_t>(i % 50), char('a' + w)) + ";");
            !done) {
          std::fprintf(stderr, "%s\n", done.error().message.c_str());
          ::_exit(1);
        }
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto read = history::File(dir, "db", limits).read();
  ASSERT_TRUE(read);
  ASSERT_FALSE(read->empty());
  for (const auto& line : *read) {
    ASSERT_TRUE(line.starts_with("select ") && line.ends_with(";")) << line;
    // Strips the 7 characters of "select " and the final semicolon. The check above guarantees at
    // least 8 characters, so the length cannot wrap below zero.
    const auto body = line.substr(7, line.size() - 8);
    // Each writer repeats one letter of its own, so a second letter in a body means two writers'
    // lines were mixed. An empty body, from i % 50 == 0, passes with any letter.
    EXPECT_EQ(body.find_first_not_of(body.empty() ? 'a' : body[0]), std::string::npos) << line;
  }
  // The newest line is a writer's last: no append went to a file already replaced.
  EXPECT_EQ(read->back().size(), 8u + 49u) << read->back();
}

TEST(History, PasswordLiteralsMasked) {
  // The kept column also fixes the form of the mask: dollar quoted and double quoted literals
  // become '***', while an E prefix and the text after the literal stay. A literal that is never
  // closed is masked to the end of the statement.
  const struct { const char* statement; const char* kept; } cases[] = {
      {"CREATE USER bob PASSWORD 'hunter2'", "CREATE USER bob PASSWORD '***'"},
      {"create role r with login encrypted password 'it''s'", "create role r with login encrypted password '***'"},
      {"ALTER USER bob WITH PASSWORD E'a\\'b' VALID UNTIL '2030-01-01'",
       "ALTER USER bob WITH PASSWORD E'***' VALID UNTIL '2030-01-01'"},
      {"alter role x password $$dollar'd$$", "alter role x password '***'"},
      {"alter role x password $pw$a$$b$pw$;", "alter role x password '***';"},
      {"CREATE USER 'u'@'%' IDENTIFIED BY 'secret'", "CREATE USER 'u'@'%' IDENTIFIED BY '***'"},
      {"ALTER USER u IDENTIFIED BY \"dq\"", "ALTER USER u IDENTIFIED BY '***'"},
      {"CREATE USER u IDENTIFIED WITH mysql_native_password BY 'x'",
       "CREATE USER u IDENTIFIED WITH mysql_native_password BY '***'"},
      {"CREATE USER u IDENTIFIED WITH ed25519 AS PASSWORD('x')",
       "CREATE USER u IDENTIFIED WITH ed25519 AS PASSWORD('***')"},
      {"SET PASSWORD = 'x'", "SET PASSWORD = '***'"},
      {"SET PASSWORD FOR 'bob'@'%' = PASSWORD('x')", "SET PASSWORD FOR 'bob'@'%' = PASSWORD('***')"},
      {"set password for bob = 'a\\'b'", "set password for bob = '***'"},
      {"CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', password 'pw')",
       "CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', password '***')"},
      {"ALTER USER bob PASSWORD 'never closed", "ALTER USER bob PASSWORD '***'"},
      {"CREATE USER bob /* c */ PASSWORD -- c\n 'x'", "CREATE USER bob /* c */ PASSWORD -- c\n '***'"},
      // Not a password: left alone.
      {"select 'password' from t where password = 'x'", "select 'password' from t where password = '***'"},
      {"select '-- PASSWORD ''x''' as c", "select '-- PASSWORD ''x''' as c"},
      {"ALTER USER bob PASSWORD NULL", "ALTER USER bob PASSWORD NULL"},
      {"select * from users where name = 'bob'", "select * from users where name = 'bob'"},
  };
  for (const auto& c : cases) EXPECT_EQ(history::masked(c.statement), c.kept) << c.statement;
  // Through the file: the literal never reaches it.
  testsupport::TempHome home;
  history::File file(home.path() + "/h", "db");
  // The line break before PASSWORD shows that the keyword is still found when the statement spans
  // lines.
  ASSERT_TRUE(file.append("CREATE USER bob\nPASSWORD 'hunter2'"));
  const auto text = testsupport::fileText(file.path());
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST(History, SearchedNewestFirst) {
  const std::vector<std::string> entries{"select 1", "SELECT * FROM t", "update t set a = 1", "select 2"};
  // The results are indexes into entries, not the texts, so a caller can go on to the entry
  // itself.
  EXPECT_EQ(history::search(entries, "select"), (std::vector<std::size_t>{3, 1, 0}));
  EXPECT_EQ(history::search(entries, " t"), (std::vector<std::size_t>{2, 1}));
  // An empty needle matches every entry, which gives the whole history newest first.
  EXPECT_EQ(history::search(entries, ""), (std::vector<std::size_t>{3, 2, 1, 0}));
  EXPECT_TRUE(history::search(entries, "delete").empty());
}

TEST(History, NameThatIsNoPlainFileNameHasNone) {
  testsupport::TempHome home;
  const std::string dir = home.path() + "/q/history";
  for (std::string name : {"", ".", "..", "../escape", "a/b", "/etc/passwd"}) {
    history::File file(dir, name);
    auto appended = file.append("select 1");
    ASSERT_FALSE(appended) << name;
    EXPECT_EQ(appended.error().message, "history: " + name + " is not a plain file name");
    EXPECT_FALSE(file.read()) << name;
  }
  // The refused names must fail before any directory is made, so not even the parent of dir may
  // exist here.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/q"));
  // Names the hosts directory takes are taken here too, odd as they look.
  for (std::string name : {"x\"; drop table t; --", "-rf", ".hidden", "名前"}) {
    history::File file(dir, name);
    ASSERT_TRUE(file.append("select 1")) << name;
    EXPECT_EQ(file.read()->size(), 1u) << name;
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
  }
  // A link standing where the file goes is not followed.
  ASSERT_EQ(::symlink((home.path() + "/target").c_str(), (dir + "/linked").c_str()), 0);
  // The directory exists by now through the appends in the loop above. The link's target does not
  // exist, so an open that followed the link and created the file would leave one there, which the
  // next check would find.
  EXPECT_FALSE(history::File(dir, "linked").append("select 1"));
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/target"));
}

}  // namespace
