// The add command: the define-database form, then validating and saving its values.
#include "cmd/add_form.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "cmd/save.h"
#include "connect/definition.h"
#include "database/database.h"
#include "logger/logger.h"
#include "widgets/form.h"
#include "widgets/widgets.h"

namespace cmd {
namespace {

// Reads the four values in field order, validates them and creates the host file. Returns
// the exit status: 0 after a successful save, a refusal's status after its line; a failed
// write is the fatal report.
int configWriter(const std::string& hostsDirectory, const widgets::Form& form) {
  conn::Definition definition;
  database::HostDetails& details = definition.host;
  details.Hostname = form.field(0).text();
  details.DatabaseName = form.field(1).text();
  details.Username = form.field(2).text();
  details.Secret = form.field(3).text();
  definition.name = details.Hostname;

  SaveResult saved = saveDefinition(hostsDirectory, definition);
  if (saved.outcome == SaveOutcome::Saved) return 0;
  // A blank value leaves with status 0, as it always has; a refusal the user never saw is
  // a failure, whatever status the refusal has.
  return refuse(Refusal{saved.line, Stream::Out, saved.outcome == SaveOutcome::Blank ? 0 : 1});
}

// Runs the form full-screen until Save, Quit or Ctrl+C, then saves what it holds.
int loadForm(const std::string& hostsDirectory) {
  widgets::Application app;
  // Both buttons only end the loop: the values are saved either way.
  widgets::Form form = defineDatabaseForm([&app] { app.stop(); }, [&app] { app.stop(); });
  app.setRoot(&form);
  app.setFocus(&form);
  app.enableMouse(true);
  if (auto ran = app.run(); !ran) logger::fatalReport(ran.error());
  return configWriter(hostsDirectory, form);
}

}  // namespace

int addHandler(const Settings& settings) {
  keepMemoryPrivate();  // the typed password
  return loadForm(settings.hostsDirectory);
}

}  // namespace cmd
