// TOML configuration files, through toml++ in header-only mode without exceptions.
#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "config/internal.h"

namespace config {
namespace {

std::string textOf(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return std::string(node.as_string()->get());
    case toml::node_type::integer: return std::to_string(node.as_integer()->get());
    case toml::node_type::floating_point: return formatDouble(node.as_floating_point()->get());
    case toml::node_type::boolean: return node.as_boolean()->get() ? "true" : "false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: {
      // Dates and times are neither text nor numbers; they read as written in TOML.
      std::ostringstream out;
      node.visit([&out](const auto& n) { out << n; });
      return out.str();
    }
    default: return {};  // tables and arrays
  }
}

}  // namespace

base::Result<Layer> parseToml(std::string_view content) {
  toml::parse_result result = toml::parse(content);
  if (!result) {
    const toml::parse_error& error = result.error();
    return std::unexpected(base::Error{"line " + std::to_string(error.source().begin.line) + ", column " +
                                           std::to_string(error.source().begin.column) + ": " +
                                           std::string(error.description()),
                                       0});
  }
  Layer layer;
  for (const auto& [key, node] : result.table()) layer[lower(key.str())] = textOf(node);
  return layer;
}

}  // namespace config
