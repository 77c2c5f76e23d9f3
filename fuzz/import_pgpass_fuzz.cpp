// The pass file reader on arbitrary bytes: it must never crash, and every definition it
// reads, written back as a pass file line with the file's escapes, must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connect/client.h"
#include "connect/import/client_files.h"

namespace {

std::string field(const std::string& value, bool first) {
  if (value == "*") return "\\*";  // a bare * would be a wildcard
  std::string out;
  if (first && value.starts_with('#')) out += '\\';  // a leading # would be a comment
  for (char c : value) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto candidates = conn::parsePgpass(text, "fuzz");
  if (!candidates) return 0;
  for (const auto& candidate : *candidates) {
    if (!candidate.definition) continue;
    const auto& def = *candidate.definition;
    const auto& h = def.host;
    // A line end in the password cannot be written back, as import refuses it.
    if (!conn::clientFileProblem(def, h.Secret).empty()) continue;
    const std::string line = field(h.Hostname, true) + ":" +
                             (def.port ? std::to_string(*def.port) : "*") + ":" +
                             field(h.DatabaseName, false) + ":" + field(h.Username, false) + ":" +
                             field(h.Secret, false) + "\n";
    auto again = conn::parsePgpass(line, "fuzz");
    if (!again || again->size() != 1 || !(*again)[0].definition) std::abort();
    const auto& back = *(*again)[0].definition;
    if (back.name != def.name || back.port != def.port || back.host.Hostname != h.Hostname ||
        back.host.DatabaseName != h.DatabaseName || back.host.Username != h.Username ||
        back.host.Secret != h.Secret) {
      std::abort();
    }
  }
  return 0;
}
