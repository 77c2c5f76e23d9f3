// The option file reader on arbitrary bytes, where the first 64 included files are the
// input itself, so includes nest to the limit: it must never crash, and the
// definition it reads, written back with each value double-quoted and escaped, must read
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connect/import/client_files.h"

namespace {

std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  conn::OptionFiles self;
  int reads = 0;  // a cap, as each level may include the input more than once
  self.read = [&](const std::string&) -> base::Result<std::optional<std::string>> {
    if (++reads > 64) return std::optional<std::string>();
    return std::optional<std::string>(input);
  };
  self.list = [](const std::string& dir) -> base::Result<std::vector<std::string>> {
    return std::vector<std::string>{dir + "/a.cnf", dir + "/b.cnf"};
  };
  auto candidates = conn::parseMyCnf(input, "fuzz", self);
  if (!candidates) return 0;
  if (candidates->size() > 1) std::abort();
  for (const auto& candidate : *candidates) {
    if (!candidate.definition) std::abort();
    const auto& def = *candidate.definition;
    const auto& h = def.host;
    std::string file = "[client]\nhost=" + quoted(h.Hostname) + "\ndatabase=" +
                       quoted(h.DatabaseName) + "\nuser=" + quoted(h.Username) +
                       "\npassword=" + quoted(h.Secret) + "\n";
    if (def.port) file += "port=" + std::to_string(*def.port) + "\n";
    auto again = conn::parseMyCnf(file, "fuzz", conn::OptionFiles{});
    // Written back, a line may be longer than the one read (an escape added, a line end
    // where the file had none), past the longest the client reads.
    if (!again && again.error().message.ends_with(" reads (at most 4094 bytes)")) return 0;
    if (!again || again->size() != 1 || !(*again)[0].definition) std::abort();
    const auto& back = *(*again)[0].definition;
    if (back.name != def.name || back.port != def.port || back.host.Hostname != h.Hostname ||
        back.host.DatabaseName != h.DatabaseName || back.host.Username != h.Username ||
        back.host.Secret != h.Secret || back.engine != def.engine) {
      std::abort();
    }
  }
  return 0;
}
