// Definitions on arbitrary bytes: decoding must never crash, accept only what the host
// file reader accepts (with the same four values), and encode back to the same definition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "connect/definition.h"
#include "database/database.h"

namespace {

bool same(const conn::Definition& a, const conn::Definition& b) {
  return a.host.Secret == b.host.Secret && a.host.Hostname == b.host.Hostname &&
         a.host.DatabaseName == b.host.DatabaseName && a.host.Username == b.host.Username &&
         a.port == b.port && a.engine == b.engine && a.secretCommand == b.secretCommand;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto def = conn::decodeDefinition(text);
  if (!def) return 0;
  auto host = database::decodeHostDetails(text);
  if (!host || host->Secret != def->host.Secret || host->Hostname != def->host.Hostname ||
      host->DatabaseName != def->host.DatabaseName || host->Username != def->host.Username) {
    std::abort();
  }
  auto again = conn::decodeDefinition(conn::encodeDefinition(*def));
  if (!again || !same(*again, *def)) std::abort();
  return 0;
}
