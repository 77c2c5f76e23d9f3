// The JSON reader on arbitrary bytes: it must never crash, and a string it reads must
// come back unchanged through the host file quoting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::parse(text);
  if (!doc) return 0;
  if (doc->value.kind != json::Kind::Object && !doc->members.empty()) std::abort();
  std::string quoted;
  json::appendQuoted(quoted, doc->value.text);
  auto again = json::parse(quoted);
  if (!again || again->value.kind != json::Kind::String || again->value.text != doc->value.text) {
    std::abort();
  }
  for (const auto& member : doc->members) {
    quoted.clear();
    json::appendQuoted(quoted, member.key);
    again = json::parse(quoted);
    if (!again || again->value.text != member.key) std::abort();
  }
  return 0;
}
