// Connection URIs on arbitrary bytes: reading one must never crash, and whatever it accepts
// must write back to a URI that reads as the same definition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "connect/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto def = conn::fromUri(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!def) return 0;
  auto again = conn::fromUri(conn::toUri(*def, true));
  if (!again || again->host.Secret != def->host.Secret || again->host.Hostname != def->host.Hostname ||
      again->host.DatabaseName != def->host.DatabaseName || again->host.Username != def->host.Username ||
      again->port != def->port || again->engine != def->engine) {
    std::abort();
  }
  return 0;
}
