// The add command: the define-database form, then validating and saving its values.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/files.h"
#include "cmd/add_form.h"
#include "cmd/internal.h"
#include "cmd/save.h"
#include "connect/definition.h"
#include "database/database.h"
#include "logger/logger.h"
#include "widgets/form.h"
#include "widgets/widgets.h"

namespace cmd {
namespace {

[[noreturn]] void refuse(const std::string& line, int status) {
  // A refusal the user never saw is a failure, whatever status the refusal has.
  errno = 0;
  if (std::fputs(line.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    const int err = errno != 0 ? errno : EIO;
    base::writeAll(STDERR_FILENO, "quillon: write error: " + base::errnoText(err) + "\n");
    std::exit(1);
  }
  std::exit(status);
}

// Reads the four values in field order, validates them and creates the host file.
// Returns only after a successful save; every refusal and failure ends the process.
void configWriter(const widgets::Form& form) {
  conn::Definition definition;
  database::HostDetails& details = definition.host;
  details.Hostname = form.field(0).text();
  details.DatabaseName = form.field(1).text();
  details.Username = form.field(2).text();
  details.Secret = form.field(3).text();
  definition.name = details.Hostname;

  SaveResult saved = saveDefinition(definition);
  if (saved.outcome != SaveOutcome::Saved) {
    // A blank value leaves with status 0, as it always has.
    refuse(saved.line, saved.outcome == SaveOutcome::Blank ? 0 : 1);
  }
}

// Runs the form full-screen until Save, Quit or Ctrl+C, then saves what it holds.
void loadForm() {
  widgets::Application app;
  // Both buttons only end the loop: the values are saved either way.
  widgets::Form form = defineDatabaseForm([&app] { app.stop(); }, [&app] { app.stop(); });
  app.setRoot(&form);
  app.setFocus(&form);
  app.enableMouse(true);
  if (auto ran = app.run(); !ran) logger::fatalReport(ran.error());
  configWriter(form);
}

}  // namespace

void addHandler() {
  keepMemoryPrivate();  // the typed password
  loadForm();
}

}  // namespace cmd
