// The list command: the saved definitions' names, or a table of them with -l.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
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
    "its options make the connection use TLS, and under SSH the destination\n"
    "it is reached through; an entry that cannot be read as a definition\n"
    "shows \"invalid\" as its engine.\n";

constexpr std::size_t columns = 8;

// Each cell's text sits in one shared buffer, one after another, measured once as it is
// added; a cell holds at most a few MiB (a definition's 1 MiB, escaped).
struct Cell {
  std::uint32_t size;
  int width;
};

// Printable ASCII takes one column a byte; only the rest needs grapheme rules.
int cellWidth(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return base::displayWidth(text);
  }
  return static_cast<int>(text.size());
}

struct Table {
  std::string text;
  std::vector<Cell> cells;  // columns per row

  void add(std::string_view cell) {
    cells.push_back({static_cast<std::uint32_t>(cell.size()), cellWidth(cell)});
    text += cell;
  }
  // Columns two spaces apart, each as wide as its widest cell; no trailing blanks.
  std::string render() const {
    std::array<int, columns> widths{};
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i % columns] = std::max(widths[i % columns], cells[i].width);
    std::string out;
    out.reserve(text.size() + cells.size() * 4);
    // The next cell's text; the empty cells left out at the ends of rows take none.
    std::size_t at = 0;
    for (std::size_t row = 0; row < cells.size(); row += columns) {
      std::size_t last = columns;
      while (last > 1 && cells[row + last - 1].size == 0) --last;
      for (std::size_t i = 0; i < last; ++i) {
        const Cell& cell = cells[row + i];
        out.append(text, at, cell.size);
        at += cell.size;
        if (i + 1 < last) out.append(static_cast<std::size_t>(widths[i] - cell.width + 2), ' ');
      }
      out += '\n';
    }
    return out;
  }
};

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
  // Each file is opened relative to the directory (a failed open of it leaves whole paths).
  const base::Fd directory(::open(hosts.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Table rows;
  rows.cells.reserve((names.size() + 1) * columns);
  rows.text.reserve(listing.bytes().size() * 3);
  for (std::string_view heading : {"NAME", "ENGINE", "HOST", "PORT", "DATABASE", "USER", "TLS", "SSH"}) rows.add(heading);
  for (std::string_view name : names) {
    rows.add(base::visible(name, scratch));
    auto def = conn::readDefinition(hosts, name, directory.get());
    // As the other commands would: a definition others may change is not one to use.
    DefinitionAccess access;
    if (def && (def->fileMode & 066u) != 0) access = definitionAccess(hosts, std::string(name), def->fileMode);
    if (!access.line.empty()) {
      if (auto written = writeErr(access.line); !written) return refuse(written.error());
    }
    if (!def || access.refused) {
      rows.add("invalid");
      for (std::size_t i = 2; i < columns; ++i) rows.add("");
      continue;
    }
    rows.add(conn::engineName(def->engineOrDefault()));
    rows.add(base::visible(def->host.Hostname, scratch));
    char port[16];
    const auto printed = std::to_chars(port, port + sizeof port, def->portOrDefault());
    rows.add(std::string_view(port, static_cast<std::size_t>(printed.ptr - port)));
    rows.add(base::visible(def->host.DatabaseName, scratch));
    rows.add(base::visible(def->host.Username, scratch));
    rows.add(conn::requiresTls(*def) ? "required" : "");
    rows.add(def->ssh ? base::visible(*def->ssh, scratch) : std::string_view());
  }
  return statusOf(writeOut(rows.render()));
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
