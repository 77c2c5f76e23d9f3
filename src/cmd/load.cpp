// The load command: choose a host file in the inline menu, check it, open the main screen.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "chooser/chooser.h"
#include "cmd/arguments.h"
#include "cmd/browse.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "database/database.h"
#include "gui/gui.h"
#include "logger/logger.h"

namespace cmd {

namespace {

// The hosts directory opened for reading. One that cannot be opened is nothing to choose
// from, which is no failure: the "unable to access directory" event, and status 0.
Outcome<database::HostListing> openHosts(const std::string& hosts) {
  auto listing = database::HostListing::open(hosts);
  if (listing) return std::move(*listing);
  logger::Lgr({"error", {{"filepath", hosts}}, "unable to access directory"});
  return std::unexpected(Refusal{"", Stream::Out, 0});
}

// One read more of the listing; false at its end. Entries that cannot be read are the
// fatal report.
bool readMoreHosts(database::HostListing& listing, base::NameList& names) {
  auto read = listing.readMore(names);
  if (!read) logger::fatalReport(read.error().error.message);
  return *read;
}

}  // namespace

Outcome<base::NameList> hostNames(const std::string& hostsDirectory) {
  auto listing = openHosts(hostsDirectory);
  if (!listing) return std::unexpected(std::move(listing.error()));
  base::NameList names;
  while (readMoreHosts(*listing, names)) {
  }
  return names;
}

int loadHandler(const Settings& settings) {
  keepMemoryPrivate();  // the chosen file's password
  // A bad value is told before the menu: nothing chosen is then lost to it.
  const auto screen = mainScreenSetting("load");
  if (!screen) return refuse(screen.error());
  // One read before the menu: in most terminals enough for its first frame, and the
  // failure of a directory that cannot be read at all comes before any menu. The menu
  // reads the rest while it runs.
  auto opened = openHosts(settings.hostsDirectory);
  if (!opened) return refuse(opened.error());
  database::HostListing& listing = *opened;
  base::NameList first;
  chooser::MoreNames more;
  std::optional<base::Error> unreadable;  // the directory failed after its first names
  if (readMoreHosts(listing, first)) {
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
    return 1;
  }
  if (!*chosen) return 0;  // left without a choice
  const std::string& name = **chosen;
  if (*screen == MainScreen::Browse) {
    // The live screen connects: the definition is read and checked as browse reads it.
    const auto def = savedDefinition(settings.hostsDirectory, name);
    if (!def) return refuse(def.error());
    return browseDefinition("load", *def);
  }

  auto details = database::readHostFile(settings.hostsDirectory, name);
  if (!details) {
    logger::Lgr({"error", {{"loadFailed", name}}, "config not loaded"});
    std::fflush(stdout);
    base::writeAll(1, "invalid config file. \n");
    return 1;
  }
  logger::Lgr({"info", {{"loaded", name}}, "config loading to ui"});
  gui::Gui(std::move(*details));
  return 0;
}

}  // namespace cmd
