// The menu runtime's input path on arbitrary bytes: the UTF-8 check that decides how much
// of a read is whole, then the key name of that part. Neither may crash; the whole part
// must be well-formed UTF-8 with at most an unfinished character left over; a name never
// carries a control byte to the menu; plain typed text names itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mvu/internal.h"
#include "mvu/mvu.h"

namespace {

// Length of the well-formed UTF-8 character at the start of s, 0 when there is none,
// written apart from the runtime's check so that the two can disagree.
size_t charLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t len = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
  if (len == 0 || s.size() < len) return 0;
  std::uint32_t cp = c & (0x7fu >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3fu);
  }
  static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

bool wellFormed(std::string_view s) {
  while (!s.empty()) {
    size_t len = charLength(s);
    if (len == 0) return false;
    s.remove_prefix(len);
  }
  return true;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto whole = mvu::utf8Complete(bytes);
  if (whole) {
    if (*whole > bytes.size()) std::abort();
    if (!wellFormed(bytes.substr(0, *whole))) std::abort();
    // What is held back is the start of one character, never more than three bytes.
    if (bytes.size() - *whole > 3) std::abort();
  } else if (wellFormed(bytes)) {
    std::abort();  // refused text that is well-formed
  }

  const std::string name = mvu::keyName(bytes);
  for (char c : name)
    if (isControl(static_cast<unsigned char>(c))) std::abort();

  bool plain = !bytes.empty() && bytes[0] != '\x1b';
  for (char c : bytes) plain = plain && !isControl(static_cast<unsigned char>(c));
  if (plain && name != bytes) std::abort();
  // One control byte is always a named key.
  if (size == 1 && isControl(data[0]) && name.empty()) std::abort();
  return 0;
}
