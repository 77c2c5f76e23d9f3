// The service file reader on arbitrary bytes: it must never crash, and every definition it
// reads, written back as a service section, must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connect/import/client_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto candidates = conn::parsePgService(text, "fuzz");
  if (!candidates) return 0;
  for (const auto& candidate : *candidates) {
    if (!candidate.definition) continue;
    const auto& def = *candidate.definition;
    const auto& h = def.host;
    std::string section = "[" + def.name + "]\nhost=" + h.Hostname + "\ndbname=" + h.DatabaseName +
                          "\nuser=" + h.Username + "\npassword=" + h.Secret + "\n";
    if (def.port) section += "port=" + std::to_string(*def.port) + "\n";
    auto again = conn::parsePgService(section, "fuzz");
    // Written back, a line may be longer than the one read (an escape added, a line end
    // where the file had none), past the longest the client reads.
    if (!again && again.error().message.ends_with(" reads (at most 1022 bytes with its line end)")) continue;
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
