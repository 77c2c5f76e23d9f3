// The leak scan finds a planted secret in each place it reads, and nowhere else: a scan
// that read nothing would let every leak test pass.
#include "support/leak_scan.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(LeakScan, FindsThePlantedSecretWhereItIs) {
  // This run's own, so that no other process of the machine shows it.
  const std::string secret = "leak-scan-" + std::to_string(::getpid());
  // One process each, so that nothing outlives the test: the secret on the command line
  // is the name the sleep runs under.
  const std::vector<std::string> named = {"/bin/bash", "-c", "exec -a \"sleep $0\" sleep 30", secret};
  enum class Plant { Nowhere, CommandLine, Environment, HomeFile, Definition, DeletedFileHeldOpen, OtherProcess };
  struct Case {
    Plant plant;
    bool everyProcess;
    std::vector<std::string> found;  // what the places found contain, one each
  };
  const std::vector<Case> cases = {
      {Plant::Nowhere, true, {}},
      {Plant::CommandLine, false, {"/cmdline"}},
      {Plant::Environment, false, {"/environ"}},
      {Plant::HomeFile, false, {"/notes/today"}},
      {Plant::Definition, false, {}},  // the one file that holds it by design
      {Plant::DeletedFileHeldOpen, false, {"(deleted))"}},
      {Plant::OtherProcess, true, {"/cmdline"}},
      {Plant::OtherProcess, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "plant " << static_cast<int>(c.plant) << " every process " << c.everyProcess);
    testsupport::TempHome home;
    std::vector<std::string> argv = {"/bin/sleep", "30"};
    std::optional<testsupport::ScopedEnv> env;
    const std::string held = home.path() + ".held";  // outside the home
    switch (c.plant) {
      case Plant::CommandLine: argv = named; break;
      case Plant::Environment: env.emplace("LEAK_SCAN_SECRET", secret.c_str()); break;
      case Plant::HomeFile: ASSERT_TRUE(testsupport::writeFile(home.path() + "/notes/today", "x " + secret)); break;
      case Plant::Definition: ASSERT_TRUE(testsupport::writeFile(home.path() + "/db1", "x " + secret)); break;
      case Plant::DeletedFileHeldOpen:
        ASSERT_TRUE(testsupport::writeFile(held, secret));
        argv = {"/bin/bash", "-c", "exec 3<\"$0\"; rm \"$0\"; exec sleep 30", held};
        break;
      default: break;
    }
    testsupport::Background scanned(argv);
    ASSERT_TRUE(scanned.started());
    std::optional<testsupport::Background> other;
    if (c.plant == Plant::OtherProcess) other.emplace(named);
    // Each is asleep, past the shell's last word and the end of its exec.
    auto asleep = [](const testsupport::Background& p) {
      const std::string proc = "/proc/" + std::to_string(p.pid());
      return testsupport::fileText(proc + "/comm") == "sleep\n" && !testsupport::fileText(proc + "/cmdline").empty();
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return asleep(scanned) && (!other || asleep(*other)); }));
    ASSERT_FALSE(fs::exists(held));

    const auto found = testsupport::leaksOf({secret, scanned.pid(), c.everyProcess, home.path(), "db1"});
    ASSERT_EQ(found.size(), c.found.size()) << testing::PrintToString(found);
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NE(found[i].find(c.found[i]), std::string::npos) << found[i];
  }
}

TEST(LeakScan, AProcessThatIsGoneIsAFinding) {
  testsupport::TempHome home;
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  const auto found = testsupport::leaksOf({"pw", pid, false, home.path(), ""});
  ASSERT_EQ(found.size(), 2u) << testing::PrintToString(found);
  EXPECT_EQ(found[0], "/proc/" + std::to_string(pid) + ": no command line to read");
}

}  // namespace
