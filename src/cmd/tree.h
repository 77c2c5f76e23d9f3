#pragma once
// The program's command tree as one object: the root with add, load and the hidden
// commands, the --config and --toggle flags, and the start-up as the on-initialise hook.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace cmd {

struct HiddenCommand;

// What the start-up reads for the commands of one tree, before any of them runs.
struct Settings {
  std::string hostsDirectory;  // the directory of the saved definitions
  std::string configFile;      // the value of --config, "" when not given
};

class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  cli::Command& root() { return root_; }
  const std::string& configFile() const { return configFile_; }  // the value of --config

  // Replaces the start-up and the handler of every runnable command, hidden ones too, so
  // that tests and the fuzz target run the tree's parsing, help and errors and nothing
  // else. The start-up given never stops the run.
  void replaceActions(std::function<void()> startUp, const cli::Handler& handler);

 private:
  std::function<int()> startUp_;  // 0, or the status the run ends with
  std::string configFile_;
  Settings settings_;
  bool toggle_ = false;  // declared for the help listing; nothing reads it
  cli::Command root_, add_, load_;
  std::vector<HiddenCommand> more_;  // the hidden commands and their options
};

}  // namespace cmd
