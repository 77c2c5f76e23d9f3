// The history file: masked statements appended a whole line at a time, trimmed from the
// front by a whole-or-nothing rewrite, read back from the end.
#include "history/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/files.h"
#include "database/database.h"

namespace history {
namespace {

bool wordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool wordChar(char c) { return wordStart(c) || (c >= '0' && c <= '9') || c == '$'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A statement's pieces as far as finding its literals needs: words, string literals
// (quoted and dollar-quoted) and single characters of punctuation; comments and spaces
// are skipped.
struct Token {
  enum class Kind { Word, Literal, Other } kind;
  std::size_t begin, end;
};

std::vector<Token> tokens(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      // PostgreSQL's comments nest.
      int depth = 0;
      while (i < n) {
        if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
    } else if (c == '\'' || c == '"' || c == '`') {
      // A backslash escapes the next character (MariaDB's strings, PostgreSQL's E''):
      // where it does not, the literal only reads as longer, and more is masked, never
      // less. A literal left open runs to the end.
      const std::size_t begin = i++;
      while (i < n) {
        if (s[i] == '\\' && c != '`') {
          i += 2;
        } else if (s[i] == c) {
          if (i + 1 < n && s[i + 1] == c) {
            i += 2;
          } else {
            ++i;
            break;
          }
        } else {
          ++i;
        }
      }
      i = std::min(i, n);
      // A double-quoted text is a string in MariaDB; after PASSWORD it is masked too.
      out.push_back({c == '`' ? Token::Kind::Other : Token::Kind::Literal, begin, i});
    } else if (c == '$' && (i == 0 || !wordChar(s[i - 1]))) {
      // $tag$ ... $tag$, the tag empty or a name; anything else is a '$'.
      std::size_t j = i + 1;
      if (j < n && wordStart(s[j]) && s[j] != '$')
        while (j < n && wordChar(s[j]) && s[j] != '$') ++j;
      if (j < n && s[j] == '$') {
        const std::string_view tag = s.substr(i, j + 1 - i);
        const std::size_t close = s.find(tag, j + 1);
        const std::size_t end = close == std::string_view::npos ? n : close + tag.size();
        out.push_back({Token::Kind::Literal, i, end});
        i = end;
      } else {
        out.push_back({Token::Kind::Other, i, i + 1});
        ++i;
      }
    } else if (wordStart(c)) {
      const std::size_t begin = i;
      while (i < n && wordChar(s[i])) ++i;
      // E'...', N'...', X'...', B'...' and U&'...': the prefix belongs to the literal.
      out.push_back({Token::Kind::Word, begin, i});
    } else {
      out.push_back({Token::Kind::Other, i, i + 1});
      ++i;
    }
  }
  return out;
}

bool isWord(std::string_view s, const Token& t, std::string_view word) {
  if (t.kind != Token::Kind::Word || t.end - t.begin != word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(s[t.begin + k]) != word[k]) return false;
  return true;
}
bool isChar(std::string_view s, const Token& t, char c) {
  return t.kind == Token::Kind::Other && s[t.begin] == c;
}

}  // namespace

std::string encode(std::string_view statement) {
  std::string out;
  out.reserve(statement.size());
  for (char c : statement) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string decode(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[i + 1];
      if (next == 'n' || next == 'r' || next == '\\') {
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
        ++i;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

std::string masked(std::string_view s) {
  const auto ts = tokens(s);
  std::vector<bool> mask(ts.size(), false);
  // The literal that follows PASSWORD (after an "=" or "(" if any), IDENTIFIED ... BY or
  // IDENTIFIED WITH plugin AS; in SET PASSWORD [FOR user] = '...', the first one after "=".
  bool identified = false;
  for (std::size_t k = 0; k < ts.size(); ++k) {
    if (isWord(s, ts[k], "identified")) identified = true;
    const bool password = isWord(s, ts[k], "password");
    const bool by = identified && (isWord(s, ts[k], "by") || isWord(s, ts[k], "as"));
    if (!password && !by) continue;
    std::size_t j = k + 1;
    if (password && k > 0 && isWord(s, ts[k - 1], "set")) {
      while (j < ts.size() && !isChar(s, ts[j], '=')) ++j;  // past FOR 'user'@'host'
    }
    while (j < ts.size() && (isChar(s, ts[j], '=') || isChar(s, ts[j], '('))) ++j;
    // A prefix glued to the literal (E'...') is part of it.
    if (j + 1 < ts.size() && ts[j].kind == Token::Kind::Word && ts[j].end == ts[j + 1].begin &&
        ts[j + 1].kind == Token::Kind::Literal)
      ++j;
    if (j < ts.size() && ts[j].kind == Token::Kind::Literal) mask[j] = true;
  }
  std::string out;
  std::size_t at = 0;
  for (std::size_t k = 0; k < ts.size(); ++k) {
    if (!mask[k]) continue;
    out.append(s.substr(at, ts[k].begin - at));
    out += "'***'";
    at = ts[k].end;
  }
  out.append(s.substr(at));
  return out;
}

std::vector<std::size_t> search(const std::vector<std::string>& entries, std::string_view needle) {
  std::vector<std::size_t> found;
  for (std::size_t i = entries.size(); i-- > 0;) {
    const auto& e = entries[i];
    auto it = std::search(e.begin(), e.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return lower(a) == lower(b); });
    if (it != e.end() || needle.empty()) found.push_back(i);
  }
  return found;
}

File::File(std::string directory, std::string name, Limits limits)
    : directory_(std::move(directory)), name_(std::move(name)), limits_(limits) {
  path_ = directory_ + "/" + name_;
}

namespace {

base::Error notPlain(const std::string& name) {
  return {"history: " + name + " is not a plain file name", 0};
}

// Makes directory (0700) and its parent when missing.
base::Status makeDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno == ENOENT) {
    const auto parent = base::parentOf(directory);
    if (parent != directory && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(base::systemError("mkdir", parent, errno));
    if (::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST) return {};
  }
  return std::unexpected(base::systemError("mkdir", directory, errno));
}

// The last `limit` bytes of the file fd, from the first whole line in them.
base::Result<std::string> tail(int fd, const std::string& path, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(base::systemError("stat", path, errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t from = size > limit ? size - limit : 0;
  std::string text(size - from, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t r = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(base::systemError("read", path, errno));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  text.resize(got);
  if (from > 0) {
    // Cut inside a line, unless the byte before is a line's end: read one to know.
    char before = 0;
    if (::pread(fd, &before, 1, static_cast<off_t>(from - 1)) != 1 || before != '\n') {
      const auto nl = text.find('\n');
      text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
  }
  return text;
}

}  // namespace

base::Status File::append(std::string_view statement) {
  if (!database::plainHostName(name_) || name_.empty()) return std::unexpected(notPlain(name_));
  if (std::all_of(statement.begin(), statement.end(),
                  [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }))
    return {};
  std::string line = encode(masked(statement));
  if (line.size() + 1 > limits_.entryBytes) return {};
  line += '\n';
  if (auto made = makeDirectory(directory_); !made) return made;
  // Appends and trims take the directory's lock, which stays with one inode whatever a
  // trim renames: a line never goes to a file that a trim has just put out of sight.
  base::Fd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(base::systemError("open", directory_, errno));
  while (::flock(dir.get(), LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(base::systemError("lock", directory_, errno));
  base::Fd fd(::openat(dir.get(), name_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(base::systemError("open", path_, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(base::systemError("stat", path_, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::Error{"open " + path_ + ": not a regular file", 0});
  if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
  if (!base::writeAll(fd.get(), line)) return std::unexpected(base::systemError("write", path_, errno));
  if (static_cast<std::size_t>(st.st_size) + line.size() > limits_.bytes) return trim(fd.get());
  return {};
}

// Called with the directory's lock held: the newest lines that fit in three quarters of the
// cap go to a new file that replaces it whole.
base::Status File::trim(int fd) {
  auto text = tail(fd, path_, limits_.bytes / 4 * 3);
  if (!text) return std::unexpected(text.error());
  if (auto done = database::replaceHostFile(directory_, name_, *text); !done) return done;
  return {};
}

base::Result<std::vector<std::string>> File::read() const {
  if (!database::plainHostName(name_) || name_.empty()) return std::unexpected(notPlain(name_));
  std::vector<std::string> entries;
  base::Fd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return entries;
    return std::unexpected(base::systemError("open", path_, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(base::systemError("stat", path_, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::Error{"read " + path_ + ": not a regular file", 0});
  auto text = tail(fd.get(), path_, limits_.bytes);
  if (!text) return std::unexpected(text.error());
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // A line without its end is one a writer has not finished: left out.
    if (nl == std::string_view::npos) break;
    if (nl > 0) entries.push_back(decode(rest.substr(0, nl)));
    rest.remove_prefix(nl + 1);
  }
  return entries;
}

}  // namespace history
