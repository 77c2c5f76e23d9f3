// The pass file reader on arbitrary bytes: it must never crash, and every definition it
// reads that import takes, written back as a pass file line with the fields the client's
// pass file is written with, must read the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connect/client.h"
#include "connect/import/client_files.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto candidates = conn::parsePgpass(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
  if (!candidates) return 0;
  auto line = [](const conn::Definition& def) {
    const auto& h = def.host;
    return conn::passFileField(h.Hostname, true) + ":" + (def.port ? std::to_string(*def.port) : "*") + ":" +
           conn::passFileField(h.DatabaseName) + ":" + conn::passFileField(h.Username) + ":" +
           conn::passFileField(h.Secret) + "\n";
  };
  auto read = [](const std::string& text) { return fuzz::onlyDefinition(conn::parsePgpass(text, "fuzz")); };
  for (const auto& candidate : *candidates) {
    if (!candidate.definition) continue;
    const conn::Definition& def = *candidate.definition;
    // A line end in the password cannot be written back, as import refuses it.
    if (conn::clientFileProblem(def, def.host.Secret).empty()) fuzz::requireRoundTrip(def, line, read);
  }
  return 0;
}
