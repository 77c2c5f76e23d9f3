/*
 * Checks host definitions from text to disk. Encoding and decoding are tested on plain strings, by
 * fixed tables and by seeded random values, while listing, creating, batching and replacing run
 * against real entries in a directory that the fixture makes afresh for each test. Results are
 * mostly compared as printed text through one helper, so that a mismatch shows every field. Cases
 * that lower a resource limit or end a process early run in a forked child, whose exit status
 * tells which step went wrong; the parent then looks at what the child left in the directory.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "database/internal.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using database::HostDetails;

// Turns a decode result into text, so that two results compare without an equality operator on the
// struct. A refusal prints as a bare word and a value as a braced list of quoted strings, so a
// refusal cannot be mistaken for a definition with four empty fields.
std::string show(const std::optional<HostDetails>& d) {
  if (!d) return "failure";
  return testing::PrintToString(std::vector<std::string>{d->Secret, d->Hostname, d->DatabaseName,
                                                         d->Username});
}

// A hosts directory in a throw-away home, the one the host file code works in.
class HostsDir : public testing::Test {
 protected:
  // gtest builds a new fixture for each TEST_F, so each test starts with an empty hosts directory.
  // It lies one level below the home, which leaves room for scratch files that must not show up
  // when a test lists the hosts.
  void SetUp() override {
    hosts = home.path() + "/hosts";
    fs::create_directory(hosts);
  }
  testsupport::TempHome home;
  std::string hosts;
};

// What runChild brings back. After a timeout it keeps its initial state, status -1 and both texts
// empty; after a death by signal the status is -1 too, but the texts hold what was written until
// then.
struct ChildResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Runs fn in a forked child with its standard output and error caught in files; the child
// ends with fn's return value unless fn ends the process itself.
ChildResult runChild(const std::string& scratch, const std::function<int()>& fn) {
  const std::string outPath = scratch + "/child.out", errPath = scratch + "/child.err";
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending output of
  // the test run and could flush it into its own capture file. The child leaves through _exit,
  // which flushes nothing, so an fn that prints through stdio must flush what it wants to be seen.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::_exit(fn());
  }
  ChildResult r;
  int wstatus = 0;
  // The wait is a poll with WNOHANG every 5 ms, as a plain waitpid has no time limit and a hanging
  // child would hang the whole run. After 20 seconds the child is killed and then waited for once
  // more, so that it does not stay behind as a zombie.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pid_t got = ::waitpid(pid, &wstatus, WNOHANG);
    if (got == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "child did not end in time";
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = testsupport::fileText(outPath);
  r.err = testsupport::fileText(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return r;
}

// Directory order is up to the file system, so the names are sorted before they meet a literal
// list. The order is by byte: a leading dot (0x2e) comes before letters, which is why hidden names
// stand first in the expected lists.
std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The initialiser follows the member order Secret, Hostname, DatabaseName, Username. Many tests
// share this pair, so a change to one of the two must be made in the other as well.
const HostDetails example{"Xk3mP9qLw2Zr", "dbserver", "inventory", "reporter"};
const std::string exampleText =
    "{\n"
    " \"secret\": \"Xk3mP9qLw2Zr\",\n"
    " \"hostname\": \"dbserver\",\n"
    " \"databaseName\": \"inventory\",\n"
    " \"username\": \"reporter\"\n"
    "}";

TEST(HostFileEncode, Goldens) {
  EXPECT_EQ(database::encodeHostDetails(example), exampleText);
  // The fixed part of the layout is 72 bytes and the values here add 12 + 8 + 9 + 8 = 37, which
  // gives 109. The encoder reserves by the same sum, and the empty definition below pins the 72 by
  // itself.
  EXPECT_EQ(exampleText.size(), 109u);

  std::string empty = database::encodeHostDetails({});
  EXPECT_EQ(empty,
            "{\n \"secret\": \"\",\n \"hostname\": \"\",\n \"databaseName\": \"\",\n"
            " \"username\": \"\"\n}");
  EXPECT_EQ(empty.size(), 72u);

  // Each field holds another class of bytes: characters that need escaping, valid UTF-8 with the
  // two Unicode line separators, a NUL next to DEL, and a byte that is not UTF-8. The third value
  // needs its explicit length, as a C string would end at the NUL.
  HostDetails special{"a\"b\\c\n\r\t\b\f\x1b<>&", "caf\xC3\xA9\xE2\x80\xA8\xE2\x80\xA9",
                      std::string("\0\x7F", 2), "x\xFFy"};
  EXPECT_EQ(database::encodeHostDetails(special),
            "{\n"
            " \"secret\": \"a\\\"b\\\\c\\n\\r\\t\\u0008\\u000c\\u001b\\u003c\\u003e\\u0026\",\n"
            " \"hostname\": \"caf\xC3\xA9\\u2028\\u2029\",\n"
            " \"databaseName\": \"\\u0000\x7F\",\n"
            " \"username\": \"x\\ufffdy\"\n"
            "}");
}

// Pins which contents count as a definition. An empty object and a bare null are definitions with
// empty fields, whereas an empty file is none: the first two are complete JSON values and the last
// is not.
TEST(HostFileDecode, Rules) {
  const HostDetails none{};
  struct Case {
    std::string name;
    std::string content;
    std::optional<HostDetails> want;
  };
  // Members are applied in the order of the text, so the last string for a field wins and a null
  // leaves the earlier one. A wrong type in one of the four fields refuses the whole content, but
  // any type is fine under an unknown key. Syntax and depth are judged over the whole text first,
  // which is why brackets nested too deep are refused even in an ignored member. The long s
  // literal is split in two because a hex escape would swallow the letters "ec" that follow it.
  const std::vector<Case> cases = {
      {"written text", exampleText, example},
      {"line feed after the brace", exampleText + "\n", example},
      {"whitespace around", " \t\r\n" + exampleText + "\r\n\t ", example},
      {"character after the brace", exampleText + "x", std::nullopt},
      {"second value", exampleText + "{}", std::nullopt},
      {"truncated", exampleText.substr(0, 60), std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + exampleText, std::nullopt},
      {"empty", "", std::nullopt},
      {"only whitespace", " \n", std::nullopt},
      {"empty object", "{}", none},
      {"null", "null", none},
      {"null with whitespace", " null\n", none},
      {"empty array", "[]", std::nullopt},
      {"string", "\"dbserver\"", std::nullopt},
      {"number", "1", std::nullopt},
      {"true", "true", std::nullopt},
      {"false", "false", std::nullopt},
      {"number secret",
       R"({"secret": 12, "hostname": "h", "databaseName": "d", "username": "u"})", std::nullopt},
      {"true secret", R"({"secret": true})", std::nullopt},
      {"false username", R"({"username": false})", std::nullopt},
      {"object hostname", R"({"hostname": {}})", std::nullopt},
      {"array database", R"({"databaseName": ["x"]})", std::nullopt},
      {"bad value after a good one", R"({"hostname": "h", "username": 0})", std::nullopt},
      {"bad value, then more content", R"({"secret": 1, "hostname": "h", "x": [1,2,{}]})",
       std::nullopt},
      {"null field", R"({"hostname": null, "username": "u"})", HostDetails{"", "", "", "u"}},
      {"null after a value fills nothing", R"({"hostname": "a", "hostname": null})",
       HostDetails{"", "a", "", ""}},
      {"later duplicate wins", R"({"hostname": "a", "hostname": "b"})",
       HostDetails{"", "b", "", ""}},
      {"keys with other capitals",
       R"({"SECRET": "s", "HostName": "h", "DATABASENAME": "d", "userNAME": "u"})",
       HostDetails{"s", "h", "d", "u"}},
      {"long s folds to s", "{\"\xC5\xBF" "ecret\": \"s\", \"u\\u017Fername\": \"u\"}",
       HostDetails{"s", "", "", "u"}},
      {"folded key, later wins", R"({"Secret": "1", "secret": "2", "SECRET": "3"})",
       HostDetails{"3", "", "", ""}},
      {"no full folding", "{\"hostname\\u0307\": \"x\", \"user\xC3\x9F\": \"y\"}", none},
      {"unknown members skipped",
       R"({"port": 5432, "tags": ["a", {"b": null}], "opts": {"ssl": true}, "hostname": "h",)"
       R"( "hostname ": 1, "x": null})",
       HostDetails{"", "h", "", ""}},
      {"members of nested values fill nothing",
       R"({"x": {"hostname": "inner", "secret": 5}, "y": [{"username": "u"}], "hostname": "h"})",
       HostDetails{"", "h", "", ""}},
      {"members in any order", R"({"username": "u", "databaseName": "d", "secret": "s"})",
       HostDetails{"s", "", "d", "u"}},
      {"escapes and pairs", R"({"secret": "a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
       HostDetails{"a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80", "", "", ""}},
      {"unpaired surrogate", R"({"secret": "x\ud800y"})",
       HostDetails{"x\xEF\xBF\xBDy", "", "", ""}},
      {"invalid bytes", "{\"secret\": \"a\xC3(\xFF\"}",
       HostDetails{"a\xEF\xBF\xBD(\xEF\xBF\xBD", "", "", ""}},
      {"raw control character", "{\"secret\": \"a\x01\"}", std::nullopt},
      {"trailing comma", R"({"hostname": "h",})", std::nullopt},
      {"too deep inside an unknown member",
       R"({"hostname": "h", "x": )" + std::string(10001, '[') + std::string(10001, ']') + "}",
       std::nullopt},
      {"a million brackets", std::string(1000000, '['), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(database::decodeHostDetails(c.content)), show(c.want));
  }
}

// Apart from the first row, the cases take the non-ASCII branch of simpleFold. Both sigmas have a
// one-to-one folding to U+03C3. Capital sharp s fully folds to two letters, so its lower-case
// mapping U+00DF is used instead; the ff ligature also folds to two, but its lower case is itself.
TEST(HostFileDecode, SimpleCaseFolding) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"HostName", "hostname"},
      {"\xC5\xBF", "s"},                   // long s
      {"\xE2\x84\xAA", "k"},               // Kelvin sign
      {"\xCE\xA3\xCF\x82", "\xCF\x83\xCF\x83"},  // capital and final sigma
      {"\xE1\xBA\x9E", "\xC3\x9F"},         // capital sharp s: simple folding only
      {"\xC3\x9F", "\xC3\x9F"},             // sharp s stays, not "ss"
      {"\xC4\xB0", "\xC4\xB0"},             // dotted capital I has no simple folding
      {"\xEF\xAC\x80", "\xEF\xAC\x80"},     // ff ligature stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(database::detail::simpleFold(c.in), c.out);
  }
}

// Well-formed UTF-8 of random code points, leaning towards the ones that need care.
std::string randomText(std::mt19937& rng) {
  // Holds what the encoder escapes, the edges of the control range, and U+FFFD, which must survive
  // as an ordinary character although it also stands in for invalid input.
  static const std::vector<char32_t> special = {'"', '\\', '/', '\n', '\r', '\t', '\b', '\f',
                                                0, 0x1b, 0x1f, 0x7f, '<', '>', '&', 0x2028,
                                                0x2029, 0xfffd, 0xfeff, 0x10ffff};
  // The length counts code points, not bytes, so a text takes up to 24 * 4 = 96 bytes and may be
  // empty. Each of the six kinds is equally likely, which brings four-byte characters as often as
  // printable ASCII.
  std::uniform_int_distribution<int> length(0, 24), kind(0, 5);
  std::string out;
  int n = length(rng);
  for (int i = 0; i < n; ++i) {
    char32_t cp = 0;
    switch (kind(rng)) {
      case 0: cp = special[std::uniform_int_distribution<std::size_t>(0, special.size() - 1)(rng)]; break;
      case 1: cp = std::uniform_int_distribution<char32_t>(0, 0x7f)(rng); break;
      case 2: cp = std::uniform_int_distribution<char32_t>(0x80, 0x7ff)(rng); break;
      case 3:
        // Surrogates have no valid UTF-8 form. One let through would be decoded as U+FFFD and fail
        // the round trip for a reason that has nothing to do with the encoder, so the draw is
        // repeated.
        do cp = std::uniform_int_distribution<char32_t>(0x800, 0xffff)(rng);
        while (cp >= 0xd800 && cp <= 0xdfff);
        break;
      case 4: cp = std::uniform_int_distribution<char32_t>(0x10000, 0x10ffff)(rng); break;
      default: cp = std::uniform_int_distribution<char32_t>(0x20, 0x7e)(rng); break;
    }
    // Encodes by hand, with the shortest form for each range. U+2028, for example, takes the
    // three-byte branch: 0xe0 | 2 is 0xE2, the middle six bits are 0 and give 0x80, and the low
    // six bits 0x28 give 0xA8.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

TEST(HostFileEncode, RoundTripOfRandomText) {
  // The fixed seed makes a failing text come back on the next run with the same standard library.
  // Only well-formed text is drawn, since invalid bytes turn into U+FFFD on the way out and could
  // not compare equal.
  std::mt19937 rng(20261221);
  for (int i = 0; i < 3000; ++i) {
    HostDetails d{randomText(rng), randomText(rng), randomText(rng), randomText(rng)};
    std::string text = database::encodeHostDetails(d);
    // The layout stays six lines whatever the values hold.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    ASSERT_EQ(text.find('\r'), std::string::npos) << text;
    auto back = database::decodeHostDetails(text);
    ASSERT_EQ(show(back), show(d)) << text;
  }
}

// The join only concatenates: blanks and capitals stay, and an empty name still gets the slash.
// Whether a name is acceptable is decided elsewhere, by plainHostName, so nothing may rely on the
// path alone for that.
TEST_F(HostsDir, PathJoinsDirectoryAndNameUnchanged) {
  EXPECT_EQ(database::hostFilePath(hosts, "db1"), hosts + "/db1");
  EXPECT_EQ(database::hostFilePath(hosts, " My.Host "), hosts + "/ My.Host ");
  EXPECT_EQ(database::hostFilePath(hosts, ""), hosts + "/");
}

TEST_F(HostsDir, ListsEveryEntryButDotAndDotDotAndOurTemporaries) {
  // A new directory still returns "." and ".." from the kernel, so an empty result shows that both
  // are filtered out.
  EXPECT_TRUE(database::readHosts(hosts)->empty());
  std::ofstream(hosts + "/db1") << exampleText;
  std::ofstream(hosts + "/.hidden") << "";
  // A file being completed, or left by a writer killed before its rename: not offered.
  for (const char* ours : {".quillon-replace-0123456789abcdef", ".quillon-new-fedcba9876543210"}) {
    std::ofstream(hosts + "/" + ours) << exampleText;
  }
  // Names of another shape are the user's own.
  for (const char* theirs : {".quillon-replace-0123456789ABCDEF", ".quillon-new-0123", ".quillon-replace-0123456789abcdef0"}) {
    // The shape is the prefix and exactly 16 lower-case hex digits. These three miss it by capital
    // digits, by having four digits and by having seventeen, so they must be listed like any other
    // entry.
    std::ofstream(hosts + "/" + theirs) << exampleText;
  }
  // The listing neither looks at the type of an entry nor descends: the subdirectory is named,
  // what is in it is not, and a link that leads nowhere is listed as well.
  fs::create_directory(hosts + "/subdir");
  fs::create_directory(hosts + "/subdir/nested");
  fs::create_symlink("/nonexistent", hosts + "/dangling");
  auto listed = database::readHosts(hosts);
  ASSERT_TRUE(listed);
  std::vector<std::string> names(listed->begin(), listed->end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", ".quillon-new-0123", ".quillon-replace-0123456789ABCDEF",
                                             ".quillon-replace-0123456789abcdef0", "dangling", "db1", "subdir"}));
}

TEST_F(HostsDir, ListsManyNamesOfEveryLengthInDirectoryOrder) {
  // Well past the first 64 names, with lengths from 2 to the 255 bytes a name can have.
  std::vector<std::string> made;
  // The multiplier spreads the lengths: i = 0 gives "0-" with 2 bytes, i = 1 gives 2 + 37 = 39,
  // and i = 277 gives 4 + 249 = 253, the longest of the loop. The limit of 255 is therefore added
  // by itself.
  for (int i = 0; i < 300; ++i) made.push_back(std::to_string(i) + "-" + std::string(static_cast<size_t>(i * 37 % 250), 'x'));
  made.push_back(std::string(255, 'y'));
  for (const auto& name : made) std::ofstream(hosts + "/" + name) << "";
  auto listed = database::readHosts(hosts);
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  // The iterator walks the same unchanged directory, so it gives the order that the kernel
  // returns. Comparing before any sorting shows that names are neither reordered nor lost where
  // one buffer ends and the next begins.
  for (const auto& entry : fs::directory_iterator(hosts)) order.push_back(entry.path().filename().string());
  ASSERT_EQ(std::vector<std::string>(listed->begin(), listed->end()), order);
  // Read a part at a time, the first part small: the same names in the same order.
  auto listing = database::HostListing::open(hosts);
  ASSERT_TRUE(listing);
  base::NameList parts;
  auto more = listing->readMore(parts);
  ASSERT_TRUE(more);
  EXPECT_TRUE(*more);
  EXPECT_GT(parts.size(), 10u);
  // The first call reads into 4 KiB, which holds only a few dozen records of this average length;
  // the bound is 301 / 4 = 75. That read fills more than half of the buffer, so the later calls
  // switch to the large one.
  EXPECT_LT(parts.size(), order.size() / 4);
  while (*more) ASSERT_TRUE(more = listing->readMore(parts));
  EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()), order);
  // The end of the directory closes the descriptor, and a call after that answers false again
  // instead of failing, so a caller may ask once too often.
  EXPECT_EQ(listing->readMore(parts), false);
  std::sort(order.begin(), order.end());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(order, made);
}

TEST_F(HostsDir, ListingTellsAMissingDirectoryFromAnUnreadableOne) {
  auto listed = database::readHosts(home.path() + "/missing");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, database::ListFailure::Open);
  EXPECT_EQ(listed.error().error.errnum, ENOENT);

  // The directory is opened without insisting that it is one, so a plain file opens and only the
  // read of its entries fails. That is what separates the two kinds: a missing path fails at Open,
  // this one at Read.
  const std::string file = home.path() + "/plain";
  std::ofstream(file) << "x";
  listed = database::readHosts(file);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, database::ListFailure::Read);
  EXPECT_EQ(listed.error().error.message, "readdirent: not a directory");
}

TEST_F(HostsDir, ReadsBackWhatItWrote) {
  ASSERT_TRUE(database::createHost(hosts, "dbserver", database::encodeHostDetails(example)));
  EXPECT_EQ(testsupport::fileText(hosts + "/dbserver"), exampleText);
  EXPECT_EQ(show(database::readHostFile(hosts, "dbserver")), show(example));

  // readHostFile folds every failure into an empty optional, be it a missing file, a directory or
  // content that does not parse. A caller that needs the reason must use readHostText, which keeps
  // the error number and message, as the last two checks show.
  EXPECT_FALSE(database::readHostFile(hosts, "absent"));
  fs::create_directory(hosts + "/dir");
  EXPECT_FALSE(database::readHostFile(hosts, "dir"));
  std::ofstream(hosts + "/empty") << "";
  EXPECT_FALSE(database::readHostFile(hosts, "empty"));
  EXPECT_EQ(database::readHostText(hosts, "absent").error().errnum, ENOENT);
  EXPECT_EQ(database::readHostText(hosts, "dir").error().message,
            "read " + hosts + "/dir: not a regular file");
}

TEST_F(HostsDir, CreateRefusesUnsafeAndTakenNamesBeforeWriting) {
  using database::CreateRefusal;
  fs::create_directory(hosts + "/dir");
  std::ofstream(hosts + "/taken") << "kept";
  fs::create_symlink(hosts + "/target", hosts + "/dangling");
  const struct {
    const char* name;
    CreateRefusal kind;
  } cases[] = {
      {".", CreateRefusal::BadName},    {"..", CreateRefusal::BadName},
      {"a/b", CreateRefusal::BadName},  {"/tmp/x", CreateRefusal::BadName},
      {"taken", CreateRefusal::Exists}, {"dir", CreateRefusal::Exists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = database::createHost(hosts, c.name, "new");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, c.kind);
    // createHost runs checkNewHost before it writes, so asking the check directly must give the
    // same refusal for each of these names.
    EXPECT_EQ(database::checkNewHost(hosts, c.name).error().kind, c.kind);
  }
  EXPECT_EQ(testsupport::fileText(hosts + "/taken"), "kept");
  // The existence check follows links, as it always has; the exclusive write then
  // refuses the dangling link without following it: the name is taken after all.
  auto dangling = database::createHost(hosts, "dangling", "new");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind, CreateRefusal::Taken);
  EXPECT_FALSE(fs::exists(hosts + "/target"));
  EXPECT_FALSE(fs::exists(hosts + "/a"));

  // An entry under the name appears only through the write: a hosts directory that is
  // gone is a failure to create.
  fs::remove_all(hosts);
  // With the directory gone, stat answers ENOENT just as for a free name, so the check lets it
  // pass and the failure arises only when the file is opened.
  auto created = database::createHost(hosts, "db", "x");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, CreateRefusal::Create);
}

TEST_F(HostsDir, CreatesNewFilesOnlyWithOwnerPermissions) {
  using database::detail::CreateMode;
  for (CreateMode mode : {CreateMode::Tmpfile, CreateMode::Exclusive}) {
    SCOPED_TRACE(mode == CreateMode::Tmpfile ? "unnamed file" : "exclusive create");
    fs::remove_all(hosts);
    fs::create_directory(hosts);
    const std::string path = hosts + "/db1";
    // With the mask cleared, the mode seen below is the one the code asked for, not one that the
    // environment trimmed. The mask belongs to the whole process, so it is put back before any
    // assertion can leave the test.
    mode_t old = ::umask(0);
    auto first = database::detail::writeNewFile(path, "first", mode);
    ::umask(old);
    ASSERT_TRUE(first) << first.error().error.message;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    auto second = database::detail::writeNewFile(path, "second", mode);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().stage, database::WriteStage::Create);
    EXPECT_EQ(second.error().error.errnum, EEXIST);
    EXPECT_EQ(testsupport::fileText(path), "first");

    // A dangling symbolic link counts as an existing name and is not followed.
    fs::create_symlink(hosts + "/target", hosts + "/link");
    auto linked = database::detail::writeNewFile(hosts + "/link", "x", mode);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().stage, database::WriteStage::Create);
    EXPECT_FALSE(fs::exists(hosts + "/target"));

    auto noDir = database::detail::writeNewFile(hosts + "/none/db2", "x", mode);
    ASSERT_FALSE(noDir);
    EXPECT_EQ(noDir.error().stage, database::WriteStage::Create);
  }
}

TEST_F(HostsDir, FailedWriteLeavesNoFile) {
  using database::detail::CreateMode;
  for (CreateMode mode : {CreateMode::Tmpfile, CreateMode::Exclusive}) {
    SCOPED_TRACE(mode == CreateMode::Tmpfile ? "unnamed file" : "exclusive create");
    const std::string path = hosts + "/dbserver";
    // The limit is lowered in a child because it holds for the whole process, and a lowered hard
    // limit cannot be raised again without privilege. The capture files go to the home, so that
    // the hosts directory shows only what the write left.
    auto r = runChild(home.path(), [&] {
      rlimit limit{0, 0};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
      std::signal(SIGXFSZ, SIG_IGN);  // as quillon sets it at start: the write fails instead
      base::Error error;
      // createHost chooses the unnamed file itself, so the exclusive way can only be reached
      // directly through writeNewFile. The two report through different types, hence the two
      // branches.
      if (mode == CreateMode::Tmpfile) {
        auto written = database::createHost(hosts, "dbserver", exampleText);
        if (written) return 91;
        if (written.error().kind != database::CreateRefusal::Write) return 92;
        error = written.error().error;
      } else {
        auto written = database::detail::writeNewFile(path, exampleText, mode);
        if (written) return 91;
        if (written.error().stage != database::WriteStage::Write) return 92;
        error = written.error().error;
      }
      // The limit also stops the child's output files, so the exit status tells.
      return error.message == "write " + path + ": file too large" ? 0 : 93;
    });
    EXPECT_EQ(r.status, 0) << "90 setrlimit, 91 success, 92 wrong stage, 93 wrong message";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(hosts)) left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
  }
}

// Where the file system has no unnamed files, a writer killed between creating and
// writing leaves no file under the name (which would block the name for ever), only a
// hidden temporary that a later write removes once it is a minute old.
TEST_F(HostsDir, KillDuringTheFallbackWriteLeavesNothingUnderTheName) {
  using database::detail::CreateMode;
  // Exclusive mode is asked for outright, so the fallback runs even where the file system under
  // the test does offer unnamed files.
  const int sig = testsupport::killedAtFirstFileWrite(
      [&] { (void)database::detail::writeNewFile(hosts + "/db1", exampleText, CreateMode::Exclusive); });
  EXPECT_EQ(sig, SIGXFSZ);
  auto left = sortedNames(hosts);
  ASSERT_EQ(left.size(), 1u) << testing::PrintToString(left);
  const std::string temporary = left[0];
  EXPECT_TRUE(temporary.starts_with(".quillon-new-")) << temporary;
  EXPECT_EQ(fs::file_size(hosts + "/" + temporary), 0u);

  // A young temporary may have a writer at work: kept.
  ASSERT_TRUE(database::detail::writeNewFile(hosts + "/db1", exampleText, CreateMode::Exclusive));
  EXPECT_EQ(sortedNames(hosts), (std::vector<std::string>{temporary, "db1"}));
  EXPECT_EQ(testsupport::readFile(hosts + "/db1"), exampleText);
  // Two minutes old: removed by the next write.
  fs::last_write_time(hosts + "/" + temporary, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  ASSERT_TRUE(database::detail::writeNewFile(hosts + "/db2", exampleText, CreateMode::Exclusive));
  EXPECT_EQ(sortedNames(hosts), (std::vector<std::string>{"db1", "db2"}));
}

// A batch: nothing appears under a name before the commit, then each file in order, whole;
// a name taken meanwhile is Taken and keeps what took it; what is never committed, in
// the process or by a process that ends, leaves nothing under a name.
TEST_F(HostsDir, ABatchOfNewFilesAppearsWholeAtTheCommit) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "hidden temporaries");
    fs::remove_all(hosts);
    fs::create_directory(hosts);
    std::ofstream(hosts + "/old") << "kept";
    {
      database::NewHostFiles batch(hosts, unnamed);
      for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(batch.add(name, std::string("text of ") + name));
      EXPECT_EQ(batch.add("old", "x").error().kind, database::CreateRefusal::Exists);
      EXPECT_EQ(batch.add("a/b", "x").error().kind, database::CreateRefusal::BadName);
      EXPECT_EQ(batch.size(), 3u);
      for (const auto& name : sortedNames(hosts)) EXPECT_TRUE(name == "old" || base::isTemporaryName(name)) << name;
      // Takes the name after add has found it free and before the commit links it. The link then
      // fails with EEXIST, which is told for this file alone, and the commit goes on to "c".
      std::ofstream(hosts + "/b") << "another's";
      const auto results = batch.commit();
      ASSERT_EQ(results.size(), 3u);
      EXPECT_TRUE(results[0]);
      ASSERT_FALSE(results[1]);
      EXPECT_EQ(results[1].error().kind, database::CreateRefusal::Taken);
      EXPECT_TRUE(results[2]);
      EXPECT_EQ(batch.size(), 0u);
      // A commit empties the batch but leaves it usable. This file is added and not committed, so
      // the destructor has to drop it when the scope ends, and "d" must be absent from the listing
      // below.
      ASSERT_TRUE(batch.add("d", "dropped"));
    }
    EXPECT_EQ(sortedNames(hosts), (std::vector<std::string>{"a", "b", "c", "old"}));
    EXPECT_EQ(testsupport::fileText(hosts + "/a"), "text of a");
    EXPECT_EQ(testsupport::fileText(hosts + "/b"), "another's");
    EXPECT_EQ(testsupport::fileText(hosts + "/c"), "text of c");
    struct stat st {};
    ASSERT_EQ(::stat((hosts + "/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    auto r = runChild(home.path(), [&] {
      database::NewHostFiles batch(hosts, unnamed);
      if (!batch.add("e", exampleText)) return 90;
      ::_exit(0);  // ends without a commit and without the destructor
    });
    EXPECT_EQ(r.status, 0);
    for (const auto& name : sortedNames(hosts)) EXPECT_NE(name, "e");
  }
}

TEST_F(HostsDir, ABatchTellsAFailedWriteForItsFileAndKeepsTheOthers) {
  auto r = runChild(home.path(), [&] {
    database::NewHostFiles batch(hosts);
    if (!batch.add("first", exampleText)) return 90;
    // The limit comes after the first file's text is written, so only the second add fails. That
    // file never joins the batch, which is why commit returns one result; syncing and linking the
    // first need no further write to it, so they work under a limit of zero.
    rlimit limit{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 91;
    std::signal(SIGXFSZ, SIG_IGN);  // as quillon sets it at start: the write fails instead
    auto failed = batch.add("second", exampleText);
    if (failed || failed.error().kind != database::CreateRefusal::Write) return 92;
    if (failed.error().error.message != "write " + hosts + "/second: file too large") return 93;
    const auto results = batch.commit();
    return results.size() == 1 && results[0] ? 0 : 94;
  });
  EXPECT_EQ(r.status, 0) << "90 add, 91 setrlimit, 92 not a write failure, 93 its message, 94 the commit";
  EXPECT_EQ(sortedNames(hosts), std::vector<std::string>{"first"});
  EXPECT_EQ(testsupport::fileText(hosts + "/first"), exampleText);
}

TEST_F(HostsDir, ReplaceIsWholeOrNothing) {
  ASSERT_TRUE(database::createHost(hosts, "dbserver", exampleText));
  const std::string path = hosts + "/dbserver";
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  mode_t old = ::umask(0);
  auto replaced = database::replaceHostFile(hosts, "dbserver", "{\"hostname\": \"other\"}\n");
  ::umask(old);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(testsupport::fileText(path), "{\"hostname\": \"other\"}\n");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // The old file keeps its inode until the rename puts the new one in its place, so both exist for
  // a moment and cannot share a number. Equal numbers would mean that the old text was overwritten
  // where it stood.
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";

  // A write that fails half-way leaves the old text and no hidden file.
  auto r = runChild(home.path(), [this] {
    // Four bytes are let through rather than none, so the 109-byte text breaks off in the middle.
    // This is the case where writing in place would have destroyed the old definition.
    rlimit limit{4, 4};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
    std::signal(SIGXFSZ, SIG_IGN);
    auto failed = database::replaceHostFile(hosts, "dbserver", exampleText);
    return failed ? 91 : 0;
  });
  EXPECT_EQ(r.status, 0) << "90 setrlimit, 91 success";
  EXPECT_EQ(testsupport::fileText(path), "{\"hostname\": \"other\"}\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(hosts)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"dbserver"});
}

// A replace killed between its link and its rename leaves a whole definition (with its
// password) under a hidden name: the next replace removes it once it is a minute old.
TEST_F(HostsDir, ReplaceRemovesTheTemporariesOfAKilledReplace) {
  ASSERT_TRUE(database::createHost(hosts, "db1", exampleText));
  // Removal needs both the exact shape of the name and the age. The first name has both, the
  // second is too young, and the third is old but does not end in 16 hex digits, so only the first
  // may go.
  const std::string stale = ".quillon-replace-00000000deadbeef", young = ".quillon-replace-00000000cafe0000",
                    theirs = ".quillon-replace-old";
  for (const auto& name : {stale, young, theirs}) std::ofstream(hosts + "/" + name) << exampleText;
  for (const auto& name : {stale, theirs}) {
    fs::last_write_time(hosts + "/" + name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }
  ASSERT_TRUE(database::replaceHostFile(hosts, "db1", "{}"));
  EXPECT_EQ(sortedNames(hosts), (std::vector<std::string>{young, theirs, "db1"}));
}

}  // namespace
