#pragma once
// What the files of the config package share; not for other packages.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace config {

using Layer = std::map<std::string, std::string>;

// Where a configuration file's extension leads.
inline const std::vector<std::string_view>& searchExtensions() {
  static const std::vector<std::string_view> list = {
      "json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "dotenv", "env", "ini"};
  return list;
}

std::string lower(std::string_view text);

// Shortest decimal text that reads back as v, never with an exponent ("1.5", "100").
std::string formatDouble(double v);
// A decimal floating-point literal read without regard to the process's locale.
std::optional<double> parseDecimal(std::string_view text);
// An optionally signed run of decimal digits without "+" or leading zeros ("-0" is "0").
std::string normaliseInteger(std::string_view text);

// The home directory lookup itself, without the remembered result.
base::Result<std::string> lookupHomeDir();

base::Result<Layer> parseToml(std::string_view content);
base::Result<Layer> parseYaml(std::string_view content);
base::Result<Layer> parseIni(std::string_view content);
base::Result<Layer> parseJson(std::string_view content);
base::Result<Layer> parseProperties(std::string_view content);
base::Result<Layer> parseDotenv(std::string_view content);
base::Result<Layer> parseHcl(std::string_view content);

// Drops the remembered home directory.
void forgetHomeDir();

// Tests start from an empty store and no remembered home directory.
void resetForTests();

}  // namespace config
