// The service file reader on arbitrary bytes: it must never crash, and every definition it
// reads, written back as a service section, must read the same. The format has no
// escapes, so the values are written as they are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connect/import/client_files.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto candidates = conn::parsePgService(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
  if (!candidates) return 0;
  auto section = [](const conn::Definition& def) {
    const auto& h = def.host;
    std::string text = "[" + def.name + "]\nhost=" + h.Hostname + "\ndbname=" + h.DatabaseName + "\nuser=" +
                       h.Username + "\npassword=" + h.Secret + "\n";
    if (def.port) text += "port=" + std::to_string(*def.port) + "\n";
    for (const auto& [key, value] : def.options) text += key + "=" + value + "\n";
    return text;
  };
  auto read = [](const std::string& text) { return fuzz::onlyDefinition(conn::parsePgService(text, "fuzz")); };
  for (const auto& candidate : *candidates) {
    if (candidate.definition) {
      fuzz::requireRoundTrip(*candidate.definition, section, read, fuzz::longerThanTheClientReads);
    }
  }
  return 0;
}
