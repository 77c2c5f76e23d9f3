// Host file decoding on arbitrary bytes: it must never crash, and whatever it accepts must
// encode and decode back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/database.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto details = database::decodeHostDetails(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!details) return 0;
  fuzz::requireRoundTrip(*details, database::encodeHostDetails, database::decodeHostDetails);
  return 0;
}
