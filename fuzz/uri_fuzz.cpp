// Connection URIs on arbitrary bytes: reading one must never crash, and whatever it accepts
// must write back to a URI that reads as the same definition.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "connect/uri.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto def = conn::fromUri(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!def) return 0;
  fuzz::requireRoundTrip(*def, [](const conn::Definition& d) { return conn::toUri(d, true); }, conn::fromUri);
  return 0;
}
