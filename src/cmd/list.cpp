// The list command: the saved definitions' names, or a table of them with -l.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "cli/cli.h"
#include "cmd/arguments.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "database/database.h"

namespace cmd {
namespace {

struct ListOptions {
  bool longListing = false;  // -l
};

const char listLong[] =
    "List prints the names of the saved definitions, one a line, sorted by\n"
    "bytes: the entries that the load menu offers. Control characters and\n"
    "bytes that are not UTF-8 in a name are shown as escapes, as in the menu.\n"
    "\n"
    "With -l it prints a table of each definition's engine, host, port,\n"
    "database and user, never the password, and \"required\" under TLS when\n"
    "its options make the connection use TLS; an entry that cannot be read\n"
    "as a definition shows \"invalid\" as its engine.\n";

using Row = std::array<std::string, 7>;

// Columns two spaces apart, each as wide as its widest cell; no trailing blanks.
std::string table(const std::vector<Row>& rows) {
  std::array<int, 7> widths{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], base::displayWidth(row[i]));
  }
  std::string out;
  for (const Row& row : rows) {
    std::size_t last = row.size();
    while (last > 1 && row[last - 1].empty()) --last;
    for (std::size_t i = 0; i < last; ++i) {
      out += row[i];
      if (i + 1 < last) out.append(static_cast<std::size_t>(widths[i] - base::displayWidth(row[i]) + 2), ' ');
    }
    out += '\n';
  }
  return out;
}

int runList(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts,
            const ListOptions& options) {
  if (!args.empty())
    return refuse(usageError(self, "accepts no arguments, received " + std::to_string(args.size())));
  // As for the menu, a hosts directory that cannot be opened is nothing to list.
  const auto listed = hostNames(hosts);
  if (!listed) return refuse(listed.error());
  const base::NameList& listing = *listed;
  std::vector<std::string_view> names(listing.begin(), listing.end());
  std::sort(names.begin(), names.end());
  std::string scratch;
  if (!options.longListing) {
    std::string out;
    out.reserve(listing.bytes().size());
    for (std::string_view name : names) {
      out += base::visible(name, scratch);
      out += '\n';
    }
    return statusOf(writeOut(out));
  }
  std::vector<Row> rows;
  rows.reserve(names.size() + 1);
  rows.push_back({"NAME", "ENGINE", "HOST", "PORT", "DATABASE", "USER", "TLS"});
  for (std::string_view name : names) {
    Row row{shown(name), "invalid", "", "", "", "", ""};
    auto def = conn::readDefinition(hosts, name);
    // As the other commands would: a definition others may change is not one to use.
    const DefinitionAccess access =
        def ? definitionAccess(hosts, std::string(name), def->fileMode) : DefinitionAccess{};
    if (!access.line.empty()) {
      if (auto written = writeErr(access.line); !written) return refuse(written.error());
    }
    if (def && !access.refused) {
      row = {row[0], std::string(conn::engineName(def->engineOrDefault())), shown(def->host.Hostname),
             std::to_string(def->portOrDefault()), shown(def->host.DatabaseName), shown(def->host.Username),
             conn::requiresTls(*def) ? "required" : ""};
    }
    rows.push_back(std::move(row));
  }
  return statusOf(writeOut(table(rows)));
}

}  // namespace

HiddenCommand listCommand(const Settings& settings) {
  auto options = std::make_shared<ListOptions>();
  auto run = [options, &settings](cli::Command& self, const std::vector<std::string>& args) {
    return runList(self, args, settings.hostsDirectory, *options);
  };
  auto command = std::make_unique<cli::Command>("list", "List the saved definitions", listLong, run);
  command->truthFlag("long", 'l', &options->longListing, false, "show engine, host, port, database and user");
  return {std::move(command), options};
}

}  // namespace cmd
