// The option file reader on arbitrary bytes, where the first 64 included files are the
// input itself, so includes nest to the limit: it must never crash, and the definition it
// reads (one for the plain groups, one for each group suffix), written back with each
// value quoted as the client's option file is written, must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connect/client.h"
#include "connect/import/client_files.h"
#include "round_trip.h"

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
  // A suffix's definition is written back under a group of that suffix alone: [mysql-S]
  // is never a plain group, as [client-S] is for S "server".
  auto fileIn = [](const std::string& section) {
    return [section](const conn::Definition& def) {
      const auto& h = def.host;
      std::string text = (section.empty() ? "[client]" : "[mysql-" + section + "]") + "\nhost=" + conn::optionFileValue(h.Hostname) + "\ndatabase=" +
                       conn::optionFileValue(h.DatabaseName) + "\nuser=" + conn::optionFileValue(h.Username) +
                       "\npassword=" + conn::optionFileValue(h.Secret) + "\n";
      if (def.port) text += "port=" + std::to_string(*def.port) + "\n";
      return text + conn::optionLines(def);
    };
  };
  auto read = [](const std::string& text) {
    return fuzz::onlyDefinition(conn::parseMyCnf(text, "fuzz", conn::OptionFiles{}));
  };
  for (const auto& candidate : *candidates) {
    if (!candidate.definition) std::abort();
    fuzz::requireRoundTrip(*candidate.definition, fileIn(candidate.section), read, fuzz::longerThanTheClientReads);
  }
  return 0;
}
