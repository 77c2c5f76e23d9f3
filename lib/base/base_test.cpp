#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "support/temp_home.h"

namespace {

TEST(DecodeUtf8, CharactersNonCharactersAndCutEnds) {
  struct Case {
    std::string bytes;
    std::uint32_t cp;
    std::size_t length;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"a", 'a', 1, false},
      {std::string("\0", 1), 0, 1, false},
      {"\x7f", 0x7f, 1, false},
      {"\xc2\x80", 0x80, 2, false},
      {"\xdf\xbf" "x", 0x7ff, 2, false},
      {"\xe0\xa0\x80", 0x800, 3, false},
      {"\xed\x9f\xbf", 0xd7ff, 3, false},
      {"\xee\x80\x80", 0xe000, 3, false},
      {"\xef\xbf\xbd", 0xfffd, 3, false},
      {"\xf0\x90\x80\x80", 0x10000, 4, false},
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4, false},
      // Not characters: stray continuation, bytes that start nothing, overlong forms,
      // surrogates, past U+10FFFF, a wrong continuation byte.
      {"\x80", 0, 0, false},
      {"\xbf", 0, 0, false},
      {"\xc0\x80", 0, 0, false},
      {"\xc1\xbf", 0, 0, false},
      {"\xe0\x9f\xbf", 0, 0, false},
      {"\xf0\x8f\xbf\xbf", 0, 0, false},
      {"\xed\xa0\x80", 0, 0, false},
      {"\xed\xbf\xbf", 0, 0, false},
      {"\xf4\x90\x80\x80", 0, 0, false},
      {"\xf5\x80\x80\x80", 0, 0, false},
      {"\xff", 0, 0, false},
      {"\xc3(", 0, 0, false},
      {"\xe2\x82(", 0, 0, false},
      {"", 0, 0, false},
      // The text ends inside a character that is valid so far; a prefix that is already
      // wrong is no cut character.
      {"\xc3", 0, 0, true},
      {"\xe2\x82", 0, 0, true},
      {"\xf0\x9f\x98", 0, 0, true},
      {"\xe0\x80", 0, 0, false},
      {"\xed\xa0", 0, 0, false},
      {"\xf4\x90", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    auto got = base::decodeUtf8(c.bytes);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.cut, c.cut);
    if (c.length > 0) {
      EXPECT_EQ(got.cp, c.cp);
    }
  }
}

TEST(DecodeUtf8, EveryCodePointEncodedComesBack) {
  for (std::uint32_t cp = 0; cp <= 0x10ffff; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    std::string bytes;
    base::appendUtf8(bytes, cp);
    auto got = base::decodeUtf8(bytes);
    ASSERT_EQ(got.length, bytes.size()) << cp;
    ASSERT_EQ(got.cp, cp);
  }
}

// The limit holds against the size a file claims and against what it turns out to hold:
// a /proc file says 0 bytes and has more.
TEST(ReadFile, RefusesMoreThanTheLimit) {
  char dir[] = "/tmp/base-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/ten";
  std::ofstream(file) << "0123456789";
  struct Case {
    std::string path;
    std::size_t limit;
    bool read;
  };
  for (const Case& c : {Case{file, 10, true}, Case{file, 9, false}, Case{file, 0, false},
                        Case{"/proc/self/maps", 16, false}, Case{"/proc/self/maps", SIZE_MAX, true}}) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    auto got = base::readFile(c.path, {.regularOnly = true, .limit = c.limit});
    if (c.read) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_GT(got->text.size(), 9u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().errnum, EFBIG);
      EXPECT_EQ(got.error().message, "read " + c.path + ": file too large");
    }
  }
  EXPECT_EQ(base::readFile(file, {.regularOnly = true, .limit = 10})->text, "0123456789");
  std::remove(file.c_str());
  ::rmdir(dir);
}

TEST(Graphemes, WidthsOfWideCombiningControlAndInvalid) {
  struct Case {
    std::string text;
    std::vector<std::string> units;
    int width;
  };
  const std::vector<Case> cases = {
      {"ab", {"a", "b"}, 2},
      {"e\u0301x", {"e\u0301", "x"}, 2},             // a combining accent joins its base
      {"\u4e16\u754c", {"\u4e16", "\u754c"}, 4},      // wide characters take two cells
      {"\u0301", {" \u0301"}, 1},                      // a lone mark stands on a space
      {"a\tb", {"a", "\ufffd", "b"}, 3},               // controls are shown as a replacement
      {"a\xff" "b", {"a", "\ufffd", "b"}, 3},          // so are invalid bytes
      {"\xc0\xaf", {"\ufffd", "\ufffd"}, 2},           // an overlong form is invalid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> units;
    for (const auto& g : base::splitGraphemes(c.text)) units.push_back(g.text);
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(base::displayWidth(c.text), c.width);
  }
  EXPECT_EQ(base::fitWidth("a\u4e16b", 2), "a");  // the wide character does not fit half
}

// One reader serves the host files (regular only), the copy an editor hands back (regular
// only, no link followed) and the configuration file (any file, up to a limit).
TEST(ReadFile, OptionsRefuseWhatTheyShould) {
  testsupport::TempHome home;
  const std::string dir = home.path();
  std::ofstream(dir + "/five") << "12345";
  ::chmod((dir + "/five").c_str(), 0640);
  std::filesystem::create_symlink(dir + "/five", dir + "/link");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    base::ReadOptions options;
    std::string text;     // when read
    std::string message;  // when refused
    int errnum;
  };
  const std::vector<Case> cases = {
      {dir + "/five", {}, "12345", "", 0},
      // An endless source ends at the limit.
      {"/dev/zero", {.limit = 100000}, "", "read /dev/zero: file too large", EFBIG},
      {"/dev/zero", {.regularOnly = true}, "", "read /dev/zero: not a regular file", 0},
      {dir, {.regularOnly = true}, "", "read " + dir + ": not a regular file", 0},
      // A FIFO neither blocks the open nor waits for a writer.
      {dir + "/fifo", {.regularOnly = true}, "", "read " + dir + "/fifo: not a regular file", 0},
      {dir + "/fifo", {}, "", "", 0},
      {dir + "/link", {.regularOnly = true}, "12345", "", 0},
      {dir + "/link", {.regularOnly = true, .noFollow = true}, "",
       "open " + dir + "/link: too many levels of symbolic links", ELOOP},
      {dir + "/none", {}, "", "open " + dir + "/none: no such file or directory", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = base::readFile(c.path, c.options);
    if (c.message.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->text, c.text);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_EQ(got.error().errnum, c.errnum);
    }
  }
  EXPECT_EQ(base::readFile(dir + "/five")->mode, 0640u);
}

// Through a descriptor of its directory, a file is opened by its name there (the path is
// not walked again: here it no longer exists), and the messages still name the path.
TEST(ReadFile, ThroughTheDirectoryDescriptor) {
  testsupport::TempHome home;
  const std::string dir = home.path() + "/hosts";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::ofstream(dir + "/five") << "12345";
  base::Fd at(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at);
  ASSERT_EQ(::rename(dir.c_str(), (home.path() + "/moved").c_str()), 0);
  auto got = base::readFile(dir + "/five", {.regularOnly = true, .directory = at.get()});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->text, "12345");
  auto missing = base::readFile(dir + "/none", {.directory = at.get()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + dir + "/none: no such file or directory");
}

}  // namespace
