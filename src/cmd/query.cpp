// The query command: one statement on a saved definition, its rows on standard output for
// scripts. quillon-browse runs it, as it holds the client libraries; the statement goes to
// it on the handoff's memory file with the definition and the password.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/arguments.h"
#include "cmd/browse.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "connect/handoff.h"

namespace cmd {
namespace {

const char queryLong[] =
    "Query runs the one SQL argument after \"--\" on the saved definition NAME,\n"
    "without a screen, and writes its rows on standard output as they arrive:\n"
    "CSV as psql --csv writes it (the default), TSV in the text format of COPY\n"
    "(\\N for NULL), or JSON lines (one object a row, null for NULL). A\n"
    "statement without rows writes nothing there and its tag (\"UPDATE 3\") on\n"
    "standard error. Several statements, separated by \";\" as the server reads\n"
    "them, run one after another, each result in turn. The server's error goes\n"
    "to standard error with status 1 and ends the run.\n"
    "It connects with the database's client library itself, and the password\n"
    "comes from where open takes it.\n";

struct QueryOptions {
  // The same default is given to textFlag in queryCommand; keep the two equal.
  std::string format = "csv";  // --format
};

// Checks run from the command line inwards: the separator, the format and the SQL count are
// settled before the definition is looked up, so a usage error never depends on the hosts folder.
int runQuery(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts,
             const QueryOptions& options) {
  const int dash = self.argsLenAtDash();
  if (dash < 0) return refuse(usageError(self, "takes the SQL after --, as in query NAME -- 'select 1'"));
  // The dash index counts the arguments before the separator, which is itself not in args: for
  // query db -- 'select 1', args holds two entries and dash is 1, so names is {db} and sql is
  // {select 1}.
  const std::vector<std::string> names(args.begin(), args.begin() + dash);
  const std::vector<std::string> sql(args.begin() + dash, args.end());
  // The match is exact, so "CSV" is refused as well.
  if (options.format != "csv" && options.format != "tsv" && options.format != "json") {
    return refuse(usageError(self, "--format must be csv, tsv or json, not " + shown(options.format)));
  }
  // Unquoted SQL arrives split by the shell: -- select 1 gives two arguments and is refused rather
  // than joined.
  if (sql.size() != 1) {
    return refuse(usageError(self, "takes one SQL argument after --, received " + std::to_string(sql.size())));
  }
  const auto def = namedDefinition(hosts, self, names);
  if (!def) return refuse(def.error());
  return browseDefinition("query", *def, conn::QueryRequest{options.format, sql.front()});
}

}  // namespace

// The handler keeps a reference to settings and reads hostsDirectory only when it runs, so
// settings must outlive the command.
HiddenCommand queryCommand(const Settings& settings) {
  auto options = std::make_shared<QueryOptions>();
  auto run = [options, &settings](cli::Command& self, const std::vector<std::string>& args) {
    return runQuery(self, args, settings.hostsDirectory, *options);
  };
  auto command = std::make_unique<cli::Command>("query NAME -- SQL", "Run SQL on a definition, rows on standard output",
                                                queryLong, run);
  // The flag writes through a raw pointer into options; the handler's shared pointer and the one
  // returned with the command keep that target alive.
  command->textFlag("format", 0, &options->format, "csv", "csv, tsv or json");
  return {std::move(command), options};
}

}  // namespace cmd
