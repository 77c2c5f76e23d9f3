// Definitions on arbitrary bytes: decoding must never crash, accept only what the host
// file reader accepts (with the same four values), and encode back to the same definition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "connect/definition.h"
#include "database/database.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto def = conn::decodeDefinition(text);
  if (!def) return 0;
  if (database::decodeHostDetails(text) != def->host) std::abort();
  fuzz::requireRoundTrip(*def, conn::encodeDefinition, conn::decodeDefinition);
  return 0;
}
