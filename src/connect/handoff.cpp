// The handoff's text: a first line naming the format, then the definition's name and the
// password each as a decimal length, a line end and the bytes, then the definition as a
// host file holds it. Lengths, so that any byte may be in either. A query's handoff has
// its own first line, and the format's word and the statement as two more fields after
// the password.
#include "connect/handoff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "connect/client.h"

namespace conn {
namespace {

constexpr std::string_view magic = "quillon-handoff 1\n";
constexpr std::string_view queryMagic = "quillon-handoff 1 query\n";

void appendField(std::string& out, std::string_view value) {
  out += std::to_string(value.size());
  out += '\n';
  out += value;
}

// The next field of text; false when it is not there whole.
bool takeField(std::string_view& text, std::string& value) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos || end == 0 || end > 9) return false;
  size_t length = 0;
  for (char c : text.substr(0, end)) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  text.remove_prefix(end + 1);
  if (length > text.size()) return false;
  value.assign(text.substr(0, length));
  text.remove_prefix(length);
  return true;
}

base::Error notHandoff() { return base::Error{"the descriptor holds no definition from quillon", EINVAL}; }

}  // namespace

void wipe(std::string& text) {
  // The whole buffer: a string moved from keeps its short text in its own buffer.
  ::explicit_bzero(text.data(), text.capacity());
  text.clear();
}

base::Result<base::Fd> writeHandoff(const Definition& def, std::string_view password,
                                    const std::optional<QueryRequest>& query) {
  Definition kept = def;
  kept.host.Secret.clear();
  kept.secretCommand.reset();
  std::string text(query ? queryMagic : magic);
  appendField(text, def.name);
  appendField(text, password);
  if (query) {
    appendField(text, query->format);
    appendField(text, query->sql);
  }
  text += encodeDefinition(kept);
  auto fd = secretFile(text);
  wipe(text);
  if (!fd) return std::unexpected(fd.error());
  if (::lseek(fd->get(), 0, SEEK_SET) != 0) return std::unexpected(base::systemError("lseek", "", errno));
  return fd;
}

base::Result<Handoff> readHandoff(int fd) {
  base::Fd owned(fd);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::unexpected(base::systemError("read", "descriptor " + std::to_string(fd), EBADF));
  if (!S_ISREG(st.st_mode)) return std::unexpected(notHandoff());
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(base::systemError("lseek", "", errno));
  auto read = base::readAll(fd, "descriptor " + std::to_string(fd), maxDefinitionBytes * 2 + 4096);
  owned.reset();
  if (!read) return std::unexpected(read.error());
  std::string& text = *read;
  Handoff out;
  std::string_view rest(text);
  const bool isQuery = rest.starts_with(queryMagic);
  bool ok = isQuery || rest.starts_with(magic);
  if (ok) rest.remove_prefix(isQuery ? queryMagic.size() : magic.size());
  ok = ok && takeField(rest, out.definition.name) && takeField(rest, out.password);
  if (ok && isQuery) {
    QueryRequest query;
    ok = takeField(rest, query.format) && takeField(rest, query.sql);
    out.query = std::move(query);
  }
  if (!ok) {
    wipe(text);
    wipe(out.password);
    return std::unexpected(notHandoff());
  }
  auto decoded = decodeDefinition(rest);
  wipe(text);
  if (!decoded) {
    wipe(out.password);
    return std::unexpected(base::Error{"the definition handed over does not decode: " + decoded.error().message, EINVAL});
  }
  decoded->name = std::move(out.definition.name);
  out.definition = std::move(*decoded);
  return out;
}

}  // namespace conn
