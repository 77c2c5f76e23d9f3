#include "connect/tunnel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_home.h"

namespace {

TEST(Tunnel, SplitsTheSshCommandAsGitDoes) {
  testsupport::TempHome home;
  using Words = std::vector<std::string>;
  const struct {
    std::string text;
    Words words;
  } cases[] = {
      {"ssh", {"ssh"}},
      {"ssh -F ~/work/ssh_config", {"ssh", "-F", home.path() + "/work/ssh_config"}},
      {"  ssh\t-o 'ProxyCommand=ssh -W %h:%p jump'  ", {"ssh", "-o", "ProxyCommand=ssh -W %h:%p jump"}},
      {"ssh \"a\\\"b\" c\\ d 'e\\f'", {"ssh", "a\"b", "c d", "e\\f"}},
      // Only an unquoted word that starts with it has its "~" made the home directory.
      {"ssh '~/k' -i~/k ~", {"ssh", "~/k", "-i~/k", home.path()}},
      {"ssh ''", {"ssh", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto words = conn::splitCommandLine(c.text);
    ASSERT_TRUE(words) << words.error().message;
    EXPECT_EQ(*words, c.words);
  }
  const struct {
    std::string text, error;
  } bad[] = {
      {"ssh -F 'x", "sshCommand has an unclosed quote"},
      {"ssh \"x", "sshCommand has an unclosed quote"},
      {"ssh x\\", "sshCommand ends with \\"},
      {" \t", "sshCommand names no program"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto words = conn::splitCommandLine(c.text);
    ASSERT_FALSE(words);
    EXPECT_EQ(words.error().message, c.error);
  }
}

TEST(Tunnel, GivesSshAPortInTheDestinationAsAnSshUri) {
  const struct {
    const char *destination, *argument;
  } cases[] = {
      {"bastion", "bastion"},
      {"deploy@jump.example", "deploy@jump.example"},
      {"deploy@jump.example:2222", "ssh://deploy@jump.example:2222"},
      {"jump:22", "ssh://jump:22"},
      {"[::1]:2222", "ssh://[::1]:2222"},
      {"::1", "::1"},
      {"jump:ssh", "jump:ssh"},
      {"jump:", "jump:"},
  };
  for (const auto& c : cases) EXPECT_EQ(conn::sshDestination(c.destination), c.argument) << c.destination;
}

}  // namespace
