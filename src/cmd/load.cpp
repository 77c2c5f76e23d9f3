// The load command: choose a host file in the inline menu, check it, open the main screen.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "chooser/chooser.h"
#include "cmd/internal.h"
#include "database/database.h"
#include "gui/gui.h"
#include "logger/logger.h"

namespace cmd {

namespace {

database::HostListing openHostsOrExit() {
  auto listing = database::HostListing::open();
  if (listing) return std::move(*listing);
  // Nothing to choose from is no failure.
  logger::Lgr({"error", {{"filepath", database::hostsDirectory()}}, "unable to access directory"});
  std::exit(0);
}

// One read more of the listing; false at its end.
bool readHostsOrExit(database::HostListing& listing, base::NameList& names) {
  auto read = listing.readMore(names);
  if (!read) logger::fatalReport(read.error().error.message);
  return *read;
}

}  // namespace

base::NameList hostsOrExit() {
  auto listing = openHostsOrExit();
  base::NameList names;
  while (readHostsOrExit(listing, names)) {
  }
  return names;
}

void loadHandler() {
  keepMemoryPrivate();  // the chosen file's password
  // One read before the menu: in most terminals enough for its first frame, and the
  // failure of a directory that cannot be read at all comes before any menu. The menu
  // reads the rest while it runs.
  auto listing = openHostsOrExit();
  base::NameList first;
  chooser::MoreNames more;
  std::optional<base::Error> unreadable;  // the directory failed after its first names
  if (readHostsOrExit(listing, first)) {
    more = [&listing, &unreadable](base::NameList& names) -> base::Result<bool> {
      auto read = listing.readMore(names);
      if (read) return *read;
      unreadable = read.error().error;
      return std::unexpected(read.error().error);
    };
  }
  auto chosen = chooser::Choose("choose db to load, \"l\" or enter will load your choice", std::move(first), std::move(more));
  // As when the directory fails before the menu: the reason, and no event.
  if (unreadable) logger::fatalReport(unreadable->message);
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
