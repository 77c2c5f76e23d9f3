// Definitions whose password comes from a command: writing them with import.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/temp_home.h"

namespace {

// Runs the quillon binary's import command in a temporary home and checks its output, its exit
// status and the definition files it leaves under .quillon/hosts. Each test gets a fresh home, but
// runs within one test share it, so files from an earlier import are still there for later checks.
class PasswordCommand : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(hosts()); }
  std::string hosts() const { return home_.path() + "/.quillon/hosts"; }
  testsupport::ProcessResult run(std::vector<std::string> args) {
    // The expectation is not fatal: a run ended by a signal is reported here, and its result still
    // goes back to the caller.
    auto r = testsupport::runQuillon(home_.path(), std::move(args), {{"LANG", "C"}});
    EXPECT_TRUE(r.exited()) << r;
    return r;
  }
  testsupport::TempHome home_;
};

TEST_F(PasswordCommand, ImportWritesTheCommandAndNoPassword) {
  const std::string command = "printf '%s\\n' \"$(pass show db)\"";
  auto r = run({"import", "--secret-command", command, "mysql://ann@db1:3307/inv"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "imported db1\n");
  // The command holds a backslash and an n, not a newline, so JSON doubles the backslash and
  // escapes the quotes.
  EXPECT_EQ(e2e::readFile(hosts() + "/db1"),
            "{\n \"secret\": \"\",\n \"hostname\": \"db1\",\n \"databaseName\": \"inv\",\n"
            " \"username\": \"ann\",\n \"port\": \"3307\",\n \"engine\": \"mysql\",\n"
            " \"secretCommand\": \"printf '%s\\\\n' \\\"$(pass show db)\\\"\"\n}");

  // A password in the URL beside the command would be stored in the clear for nothing.
  r = run({"import", "--secret-command", "pass show db", "postgres://ann:pw@db2/inv", "postgres://ann@db3/inv"});
  // One refused URL makes the status 1, yet the URL after it is still imported.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "URL 1 carries a password; with --secret-command it must not\nimported db3\n");
  // db1 is left from the first import; db2 must be absent.
  EXPECT_EQ(e2e::sortedEntries(hosts()), (std::vector<std::string>{"db1", "db3"}));

  r = run({"import", "--secret-command", "", "postgres://ann@db4/inv"});
  EXPECT_EQ(r.status, 1);
  // Only the first line of the error is compared.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: --secret-command needs a command");
  // The byte 0xff never occurs in valid UTF-8.
  r = run({"import", "--secret-command", "pass show \xff", "postgres://ann@db4/inv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: --secret-command must be valid UTF-8");
  // Covers both refused runs, since each named db4.
  EXPECT_FALSE(std::filesystem::exists(hosts() + "/db4"));
}

}  // namespace
