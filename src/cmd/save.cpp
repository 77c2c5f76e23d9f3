#include "cmd/save.h"

#include <utility>
#include <variant>
#include <vector>

#include "database/database.h"
#include "logger/logger.h"

namespace cmd {

namespace {

// A refusal: its outcome, the event it records and the line add prints.
struct Refused {
  SaveOutcome outcome;
  logger::Log event;
  const char* line;
};

// The blank value refused first, if any, for a save in mode.
std::optional<Refused> blankValue(const conn::Definition& def, SaveMode mode) {
  const database::HostDetails& host = def.host;
  for (const std::string* value : {&host.Hostname, &host.DatabaseName, &host.Username, &host.Secret}) {
    // A definition with a secret command keeps no password of its own, and an imported
    // one may leave it to the client's own files.
    if (value == &host.Secret && (def.secretCommand || mode != SaveMode::Write)) continue;
    if (value->empty()) {
      return Refused{SaveOutcome::Blank,
                     {"warn", {{"add config", "empty form"}}, "zero length input value not allowed"},
                     "blank value provided. unable to save config, please retry.\n"};
    }
  }
  return std::nullopt;
}

// The refusal for a name that is not plain or is taken.
Refused nameRefused(const database::CreateFailure& failure, const std::string& name) {
  if (failure.kind == database::CreateRefusal::BadName) {
    return {SaveOutcome::BadName,
            {"warn", {{"invalid hostname", name}}, "host name must be a plain file name"},
            "invalid hostname used. unable to save config, please retry.\n"};
  }
  return {SaveOutcome::Duplicate,
          {"warn", {{"duplicate file", name}}, "duplicate configuration file names not allowed"},
          "duplicate hostname used. unable to save config, please retry.\n"};
}

// add's fatal report for a file that could not be made or written.
[[noreturn]] void createFailed(const std::string& hosts, const std::string& name,
                               const database::CreateFailure& failure) {
  if (failure.kind == database::CreateRefusal::Write) logger::fatalReport(failure.error);
  logger::fatalReport("unable to create file: " + database::hostFilePath(hosts, name));
}

logger::Log createdEvent(const std::string& name) { return {"info", {{"file", name}}, "created"}; }

}  // namespace

SaveResult saveDefinition(const std::string& hosts, const conn::Definition& def, SaveMode mode) {
  const bool write = mode != SaveMode::Check;
  auto refuse = [write](const Refused& refused) {
    if (write) logger::Lgr(refused.event);
    return SaveResult{refused.outcome, refused.line};
  };
  if (auto blank = blankValue(def, mode)) return refuse(*blank);

  if (!write) {
    if (auto checked = database::checkNewHost(hosts, def.name); !checked) return refuse(nameRefused(checked.error(), def.name));
    return {SaveOutcome::Saved, ""};
  }
  if (auto created = database::createHost(hosts, def.name, conn::encodeDefinition(def)); !created) {
    switch (created.error().kind) {
      case database::CreateRefusal::BadName:
      case database::CreateRefusal::Exists:
        return refuse(nameRefused(created.error(), def.name));
      case database::CreateRefusal::Taken:
        // add keeps its fatal report for a save lost to another one.
        if (mode == SaveMode::Import) return refuse(nameRefused(created.error(), def.name));
        [[fallthrough]];
      case database::CreateRefusal::Create:
      case database::CreateRefusal::Write:
        createFailed(hosts, def.name, created.error());
    }
  }
  logger::Lgr(createdEvent(def.name));
  return {SaveOutcome::Saved, ""};
}

struct SaveBatch::Impl {
  struct File {
    std::string name;
    std::function<void(const SaveResult&)> linked;
  };
  using Item = std::variant<logger::Log, std::string, std::function<void()>, File>;

  explicit Impl(const std::string& directory) : hosts(directory), files(directory) {}

  const std::string& hosts;
  database::NewHostFiles files;
  std::vector<Item> queue;
  bool committing = false;
  std::optional<Refusal> writeFailed;  // the lines could not be written: told once, the rest dropped
};

SaveBatch::SaveBatch(const std::string& hosts) : impl_(std::make_unique<Impl>(hosts)) {}

SaveBatch::~SaveBatch() = default;

bool SaveBatch::full() const { return impl_->files.size() >= impl_->files.capacity(); }

namespace {

// An event at its turn: logged at once while committing, else queued.
void record(SaveBatch::Impl& impl, logger::Log event) {
  if (impl.committing)
    logger::Lgr(event);
  else
    impl.queue.emplace_back(std::move(event));
}

}  // namespace

SaveResult SaveBatch::save(const conn::Definition& def, std::function<void(const SaveResult&)> linked) {
  auto refuse = [this](Refused refused) {
    record(*impl_, std::move(refused.event));
    return SaveResult{refused.outcome, refused.line};
  };
  if (auto blank = blankValue(def, SaveMode::Import)) return refuse(std::move(*blank));
  if (auto added = impl_->files.add(def.name, conn::encodeDefinition(def)); !added) {
    switch (added.error().kind) {
      case database::CreateRefusal::BadName:
      case database::CreateRefusal::Exists:
      case database::CreateRefusal::Taken:
        return refuse(nameRefused(added.error(), def.name));
      case database::CreateRefusal::Create:
      case database::CreateRefusal::Write:
        // What came before is saved and told first, as it would have been one by one.
        (void)commit();
        createFailed(impl_->hosts, def.name, added.error());
    }
  }
  impl_->queue.emplace_back(Impl::File{def.name, std::move(linked)});
  return {SaveOutcome::Saved, ""};
}

void SaveBatch::then(std::function<void()> step) {
  if (impl_->committing)
    step();
  else
    impl_->queue.emplace_back(std::move(step));
}

void SaveBatch::print(std::string line) {
  if (!impl_->committing) {
    impl_->queue.emplace_back(std::move(line));
    return;
  }
  if (impl_->writeFailed) return;
  if (auto written = writeOutLater(line); !written) impl_->writeFailed = written.error();
}

Outcome<void> SaveBatch::commit() {
  Impl& impl = *impl_;
  const auto linked = impl.files.commit();
  std::vector<Impl::Item> queue = std::move(impl.queue);
  impl.queue.clear();
  impl.committing = true;
  std::size_t next = 0;
  for (Impl::Item& item : queue) {
    if (auto* event = std::get_if<logger::Log>(&item)) {
      logger::Lgr(*event);
    } else if (auto* line = std::get_if<std::string>(&item)) {
      print(std::move(*line));
    } else if (auto* step = std::get_if<std::function<void()>>(&item)) {
      (*step)();
    } else {
      auto& file = std::get<Impl::File>(item);
      // The files after a failure to create or write one are never linked: the process
      // ends at that one, as it would have one by one.
      if (next >= linked.size()) break;
      const auto& result = linked[next++];
      if (result) {
        logger::Lgr(createdEvent(file.name));
        file.linked({SaveOutcome::Saved, ""});
      } else if (result.error().kind == database::CreateRefusal::Taken) {
        const Refused refused = nameRefused(result.error(), file.name);
        logger::Lgr(refused.event);
        file.linked({refused.outcome, refused.line});
      } else {
        createFailed(impl.hosts, file.name, result.error());
      }
    }
  }
  impl.committing = false;
  if (impl.writeFailed) {
    Refusal failed = *impl.writeFailed;
    impl.writeFailed.reset();
    return std::unexpected(failed);
  }
  return flushOut();
}

}  // namespace cmd
