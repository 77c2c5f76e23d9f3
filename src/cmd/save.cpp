#include "cmd/save.h"

#include "database/database.h"
#include "logger/logger.h"

namespace cmd {

SaveResult saveDefinition(const std::string& hosts, const conn::Definition& def, SaveMode mode) {
  const bool write = mode != SaveMode::Check;
  auto refuse = [write](SaveOutcome outcome, const logger::Log& event, const char* line) {
    if (write) logger::Lgr(event);
    return SaveResult{outcome, line};
  };
  const database::HostDetails& host = def.host;
  for (const std::string* value : {&host.Hostname, &host.DatabaseName, &host.Username, &host.Secret}) {
    // A definition with a secret command keeps no password of its own, and an imported
    // one may leave it to the client's own files.
    if (value == &host.Secret && (def.secretCommand || mode != SaveMode::Write)) continue;
    if (value->empty()) {
      return refuse(SaveOutcome::Blank,
                    {"warn", {{"add config", "empty form"}}, "zero length input value not allowed"},
                    "blank value provided. unable to save config, please retry.\n");
    }
  }

  auto refusal = [&](const database::CreateFailure& failure) {
    if (failure.kind == database::CreateRefusal::BadName) {
      return refuse(SaveOutcome::BadName,
                    {"warn", {{"invalid hostname", def.name}}, "host name must be a plain file name"},
                    "invalid hostname used. unable to save config, please retry.\n");
    }
    return refuse(SaveOutcome::Duplicate,
                  {"warn", {{"duplicate file", def.name}}, "duplicate configuration file names not allowed"},
                  "duplicate hostname used. unable to save config, please retry.\n");
  };

  if (!write) {
    if (auto checked = database::checkNewHost(hosts, def.name); !checked) return refusal(checked.error());
    return {SaveOutcome::Saved, ""};
  }
  if (auto created = database::createHost(hosts, def.name, conn::encodeDefinition(def)); !created) {
    switch (created.error().kind) {
      case database::CreateRefusal::BadName:
      case database::CreateRefusal::Exists:
        return refusal(created.error());
      case database::CreateRefusal::Taken:
        // add keeps its fatal report for a save lost to another one.
        if (mode == SaveMode::Import) return refusal(created.error());
        [[fallthrough]];
      case database::CreateRefusal::Create:
        logger::fatalReport("unable to create file: " + database::hostFilePath(hosts, def.name));
      case database::CreateRefusal::Write:
        logger::fatalReport(created.error().error);
    }
  }
  logger::Lgr({"info", {{"file", def.name}}, "created"});
  return {SaveOutcome::Saved, ""};
}

}  // namespace cmd
