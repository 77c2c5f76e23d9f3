#pragma once
// The process-wide configuration store (defaults < configuration file < environment), the
// home directory lookup, the configuration file readers and the first-run TOML writer.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace config {

// Reads key as text, case-insensitively: the environment variable named by the key in
// upper case (once the environment layer is on, read afresh each time, empty ignored),
// then the configuration file layer, then the defaults. Empty when no layer holds the key
// or it holds a table or a list. Never fails.
std::string getString(std::string_view key);

// Sets the default of key (lower-cased).
void setDefault(std::string_view key, std::string value);

// Turns on the environment layer.
void enableEnvironment();

// The home directory: HOME when set and not empty, else the user database entry through
// `getent passwd UID`, else `sh -c "cd && pwd"`. A non-empty result is remembered for
// the rest of the process; a failure is not.
base::Result<std::string> homeDir();

// path made absolute (relative to the current directory) and cleaned: repeated "/"
// collapsed, a trailing "/" removed, "." and ".." resolved.
std::string cleanPath(std::string_view path);

// The first-run settings file: every key of the store in ascending order of its
// lower-case name, one `key = "value"` line each, values as they read now.
std::string settingsToml();

// Creates path exclusively (0644 before the mask) holding settingsToml(), syncs and
// closes it. An existing file is left alone; every failure is ignored.
void writeConfigFile(const std::string& path);

// The first of dir/baseName.json, .toml, .yaml, .yml, .properties, .props, .prop, .hcl,
// .dotenv, .env, .ini that exists and is not a directory.
std::optional<std::string> findConfigFile(std::string_view dir, std::string_view baseName);

// Reads path in the format its extension names and makes its top-level keys the
// configuration file layer. On failure the layer is left as it was and the error's
// message is the reason: the system's description ("no such file or directory"),
// an unsupported extension, or the parser's complaint.
base::Status readConfigFile(const std::string& path);

// Parses the text of one configuration file in the format extension names ("json",
// "toml", "yaml", ...; case-insensitive) into its top-level keys (lower-cased) and their
// text values; tables and lists read as "", null values are left out.
base::Result<std::map<std::string, std::string>> parseConfig(std::string_view extension,
                                                             std::string_view content);

// text as a TOML basic string with its double quotes.
std::string tomlBasicString(std::string_view text);

}  // namespace config
