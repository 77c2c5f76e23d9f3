/*
 * Sends definitions through writeHandoff and readHandoff and compares what comes back, then feeds
 * readHandoff texts and descriptors it must refuse. Each descriptor goes over by release(),
 * because readHandoff closes the number it is given. The password is compared apart from the
 * definition, which arrives without its secret and secret command.
 */
#include "connect/handoff.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "connect/client.h"

namespace conn {
namespace {

Definition sample() {
  Definition def;
  // The line end inside the name must not end its field: it is written as "13", a line end and 13
  // bytes.
  def.name = "shop\nline two";
  def.host = {"stored secret", "db.example.org", "inventory", "reporter"};
  def.port = 6543;
  def.engine = Engine::Postgres;
  def.secretCommand = "pass show db/shop";
  def.options = {{"sslmode", "verify-full"}, {"application_name", "q"}};
  return def;
}

TEST(Handoff, RoundTripsEveryMemberButTheSecrets) {
  // The second password holds "17" and a line end, which would pass for a length if bytes were
  // scanned; the third needs its explicit 3 to keep the NUL.
  for (const std::string& password : {std::string(), std::string("p:w\\d#x \xc3\xa9\n17\n"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(password);
    auto fd = writeHandoff(sample(), password);
    ASSERT_TRUE(fd) << fd.error().message;
    EXPECT_GT(fd->get(), STDERR_FILENO);
    EXPECT_EQ(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0) << "the descriptor must survive exec";
    const int number = fd->release();
    auto read = readHandoff(number);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "readHandoff leaves the descriptor open";
    Definition want = sample();
    want.host.Secret.clear();
    want.secretCommand.reset();
    EXPECT_EQ(read->definition, want);
    EXPECT_EQ(read->password, password);
    EXPECT_FALSE(read->query);
  }
  // A query's statement may hold any byte, line ends and digits first included.
  const QueryRequest query{"json", "12\nselect 'a\0b' -- x\n"};
  auto fd = writeHandoff(sample(), "pw", query);
  ASSERT_TRUE(fd);
  auto read = readHandoff(fd->release());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->query, query);
  EXPECT_EQ(read->password, "pw");
  EXPECT_EQ(read->definition.options, sample().options);
}

TEST(Handoff, RefusesWhatIsNoHandoff) {
  const std::string good = [] {
    auto fd = writeHandoff(sample(), "pw");
    std::string text(4096, '\0');
    text.resize(static_cast<size_t>(::pread(fd->get(), text.data(), text.size(), 0)));
    return text;
  }();
  // The first line is 18 bytes and the name's length 3 more, so 30 bytes cut the 13-byte name
  // after 9. The last text loses only the definition's end: both fields are taken, and
  // decodeDefinition is what fails.
  for (const std::string& text : {std::string(), std::string("hello\n"), good.substr(0, 30),
                                 "quillon-handoff 2" + good.substr(17), good.substr(0, good.size() - 3)}) {
    SCOPED_TRACE(text);
    auto fd = secretFile(text);
    ASSERT_TRUE(fd);
    auto read = readHandoff(fd->release());
    ASSERT_FALSE(read);
    // By the last text the password has been read, and the error must not repeat it.
    EXPECT_EQ(read.error().message.find("pw"), std::string::npos);
  }
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  // An open descriptor, but not a regular file; readHandoff closes this end itself.
  EXPECT_FALSE(readHandoff(ends[0]));
  EXPECT_FALSE(readHandoff(-1));
}

}  // namespace
}  // namespace conn
