// The add command: the define-database form, then validating and saving its values.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base.h"
#include "cmd/internal.h"
#include "database/database.h"
#include "logger/logger.h"
#include "widgets/form.h"
#include "widgets/widgets.h"

namespace cmd {
namespace {

[[noreturn]] void refuse(const logger::Log& event, const char* line, int status) {
  logger::Lgr(event);
  // A refusal the user never saw is a failure, whatever status the refusal has.
  errno = 0;
  if (std::fputs(line, stdout) == EOF || std::fflush(stdout) != 0) {
    const int err = errno != 0 ? errno : EIO;
    base::writeAll(STDERR_FILENO, "quillon: write error: " + base::errnoText(err) + "\n");
    std::exit(1);
  }
  std::exit(status);
}

// A host name becomes a file name in the hosts directory; one that would name the
// directory itself, its parent, or a path elsewhere cannot be a definition.
bool plainFileName(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Reads the four values in field order, validates them and creates the host file.
// Returns only after a successful save; every refusal and failure ends the process.
void configWriter(const widgets::Form& form) {
  database::HostDetails details;
  details.Hostname = form.field(0).text();
  details.DatabaseName = form.field(1).text();
  details.Username = form.field(2).text();
  details.Secret = form.field(3).text();

  for (const std::string* value : {&details.Hostname, &details.DatabaseName, &details.Username, &details.Secret}) {
    if (value->empty()) {
      refuse({"warn", {{"add config", "empty form"}}, "zero length input value not allowed"},
             "blank value provided. unable to save config, please retry.\n", 0);
    }
  }

  if (!plainFileName(details.Hostname)) {
    refuse({"warn", {{"invalid hostname", details.Hostname}}, "host name must be a plain file name"},
           "invalid hostname used. unable to save config, please retry.\n", 1);
  }

  std::string path = database::hostFilePath(details.Hostname);
  struct stat st {};
  // Anything but "no such file" counts as taken: an entry, a link to one, or a
  // directory that cannot be searched.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
    refuse({"warn", {{"duplicate file", details.Hostname}}, "duplicate configuration file names not allowed"},
           "duplicate hostname used. unable to save config, please retry.\n", 1);
  }

  if (auto written = database::writeHostFile(details); !written) {
    if (written.error().stage == database::WriteStage::Create) logger::fatalReport("unable to create file: " + path);
    logger::fatalReport(written.error().error);
  }
  logger::Lgr({"info", {{"file", details.Hostname}}, "created"});
}

// Runs the form full-screen until Save, Quit or Ctrl+C, then saves what it holds.
void loadForm() {
  widgets::Application app;
  widgets::Form form("define database");
  form.setBackground(8);
  form.setTitleColour(11);
  form.addInputField("hostname");
  form.addInputField("databaseName");
  form.addInputField("username");
  form.addPasswordField("password");
  // Both buttons only end the loop: the values are saved either way.
  form.addButton("Save", [&app] { app.stop(); });
  form.addButton("Quit", [&app] { app.stop(); });
  app.setRoot(&form);
  app.setFocus(&form);
  app.enableMouse(true);
  if (auto ran = app.run(); !ran) logger::fatalReport(ran.error());
  configWriter(form);
}

}  // namespace

void addHandler() { loadForm(); }

}  // namespace cmd
