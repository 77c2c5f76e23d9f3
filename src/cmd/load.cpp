// The load command: choose a host file in the inline menu, check it, open the main screen.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/base.h"
#include "chooser/chooser.h"
#include "cmd/internal.h"
#include "database/database.h"
#include "gui/gui.h"
#include "logger/logger.h"

namespace cmd {

base::NameList hostsOrExit() {
  auto listed = database::readHosts();
  if (listed) return std::move(*listed);
  if (listed.error().kind == database::ListFailure::Open) {
    // Nothing to choose from is no failure.
    logger::Lgr({"error", {{"filepath", database::hostsDirectory()}}, "unable to access directory"});
    std::exit(0);
  }
  logger::fatalReport(listed.error().error.message);
}

void loadHandler() {
  keepMemoryPrivate();  // the chosen file's password
  auto names = hostsOrExit();
  auto chosen = chooser::Choose("choose db to load, \"l\" or enter will load your choice", std::move(names));
  // The menu's own output is all the user sees of a failed menu, unless the process ran
  // out of something: then one line says what.
  if (!chosen) {
    if (ranOutOfResources(chosen.error())) base::writeAll(2, "quillon: " + base::visible(chosen.error().message) + "\n");
    std::exit(1);
  }
  if (!*chosen) return;  // left without a choice
  const std::string& name = **chosen;

  auto details = database::readHostFile(name);
  if (!details) {
    logger::Lgr({"error", {{"loadFailed", name}}, "config not loaded"});
    std::fflush(stdout);
    base::writeAll(1, "invalid config file. \n");
    std::exit(1);
  }
  logger::Lgr({"info", {{"loaded", name}}, "config loading to ui"});
  gui::Gui(std::move(*details));
}

}  // namespace cmd
