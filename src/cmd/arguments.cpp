#include "cmd/arguments.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "base/errors.h"
#include "cli/cli.h"
#include "database/database.h"

namespace cmd {

Outcome<std::string> nameArgument(const cli::Command& command, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    return usageError(command, "requires exactly one NAME, received " + std::to_string(args.size()));
  }
  const std::string& name = args.front();
  // An empty name would stand for the hosts directory itself.
  if (name.empty() || !database::plainHostName(name)) {
    return refusal("invalid name " + cli::quote(name) +
                   ": a definition's name is not empty, has no \"/\" and is not \".\" or \"..\"\n");
  }
  return name;
}

namespace {

constexpr std::size_t nearBy = 2;  // the largest edit distance a hint bridges

// The edit distance of a and b, or nearBy + 1 for any larger one. Only the cells within
// nearBy of the diagonal are worked out: a hosts directory may hold 100,000 names.
std::size_t boundedDistance(std::string_view a, std::string_view b) {
  constexpr std::size_t far = nearBy + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > nearBy) return far;
  // row[j - i + nearBy] is the distance of a's first i bytes and b's first j.
  constexpr std::size_t width = 2 * nearBy + 1;
  std::array<std::size_t, width> row{}, next{};
  for (std::size_t k = 0; k < width; ++k) row[k] = k >= nearBy ? k - nearBy : far;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t best = far;
    for (std::size_t k = 0; k < width; ++k) {
      next[k] = far;
      if (i + k < nearBy) continue;
      const std::size_t j = i + k - nearBy;
      if (j > b.size()) continue;
      std::size_t d = far;
      if (j == 0) {
        d = i;
      } else {
        d = row[k] + (a[i - 1] == b[j - 1] ? 0 : 1);                 // replace or keep
        if (k + 1 < width) d = std::min(d, row[k + 1] + 1);          // delete from a
        if (k > 0) d = std::min(d, next[k - 1] + 1);                 // insert into a
      }
      next[k] = std::min(d, far);
      best = std::min(best, next[k]);
    }
    if (best >= far) return far;
    row = next;
  }
  return row[b.size() - a.size() + nearBy];
}

}  // namespace

std::string nearestName(const base::NameList& names, std::string_view name) {
  std::size_t best = nearBy + 1, atBest = 0, prefixed = 0;
  std::string_view nearest, prefix;
  for (std::string_view saved : names) {
    if (saved.starts_with(name) && saved != name) {
      ++prefixed;
      prefix = saved;
    }
    const std::size_t d = boundedDistance(name, saved);
    if (d == 0 || d > nearBy) continue;
    if (d < best) {
      best = d;
      atBest = 0;
      nearest = saved;
    }
    if (d == best) ++atBest;
  }
  if (atBest == 1) return std::string(nearest);
  if (atBest == 0 && prefixed == 1) return std::string(prefix);
  return "";
}

std::unexpected<Refusal> noDefinition(const std::string& hosts, const std::string& name) {
  std::string line = "no definition named " + shown(name);
  // The hint is a courtesy: a directory that cannot be read leaves it out.
  if (auto names = database::readHosts(hosts)) {
    if (const std::string near = nearestName(*names, name); !near.empty()) line += "; did you mean " + shown(near) + "?";
  }
  return refusal(line + "\n");
}

DefinitionAccess definitionAccess(const std::string& hosts, const std::string& name, unsigned mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode & 07777u);
  const std::string file = shown(database::hostFilePath(hosts, name));
  const std::string should = "permissions should be u=rw (0600) or less\n";
  // A hostname changed by someone else sends the password to their server.
  if ((mode & 022u) != 0) {
    return {true, file + " can be changed by group or others (mode " + octal +
                      "): anyone could repoint its hostname and receive the password; " + should};
  }
  if ((mode & 044u) != 0) return {false, "warning: " + file + " can be read by group or others (mode " + octal + "); " + should};
  return {};
}

Outcome<void> checkDefinitionAccess(const std::string& hosts, const std::string& name, unsigned mode) {
  const DefinitionAccess access = definitionAccess(hosts, name, mode);
  if (!access.line.empty()) {
    if (auto written = writeErr(access.line); !written) return written;
  }
  if (access.refused) return refusal("");
  return {};
}

Outcome<conn::Definition> savedDefinition(const std::string& hosts, const std::string& name) {
  auto def = conn::readDefinition(hosts, name);
  if (def) {
    if (auto access = checkDefinitionAccess(hosts, name, def->fileMode); !access)
      return std::unexpected(access.error());
    return std::move(*def);
  }
  if (def.error().errnum == ENOENT) return noDefinition(hosts, name);
  if (def.error().errnum != 0) {
    return refusal("cannot read " + shown(name) + ": " + shown(def.error().message) + "\n");
  }
  return refusal("invalid config file. " + shown(name) + ": " + shown(def.error().message) + "\n");
}

Outcome<conn::Definition> namedDefinition(const std::string& hosts, const cli::Command& command,
                                          const std::vector<std::string>& args) {
  auto name = nameArgument(command, args);
  if (!name) return std::unexpected(std::move(name.error()));
  return savedDefinition(hosts, *name);
}

Outcome<std::string> regularDefinition(const std::string& hosts, const char* verb, const std::string& name) {
  std::string path = database::hostFilePath(hosts, name);
  struct stat st {};
  std::string why;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return noDefinition(hosts, name);
    why = base::systemErrorText("stat", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file, left alone";
  } else {
    return path;
  }
  return refusal(std::string(verb) + " " + shown(name) + ": " + shown(why) + "\n");
}

Outcome<LockedDefinition> lockDefinition(const std::string& hosts, const char* verb,
                                         const std::string& name) {
  // An edit that ends between the open and the lock has renamed a new file over the one
  // opened: then the new one is locked instead.
  for (int attempt = 0;; ++attempt) {
    auto path = regularDefinition(hosts, verb, name);
    if (!path) return std::unexpected(std::move(path.error()));
    LockedDefinition held{std::move(*path), {}, {}};
    held.fd.reset(::open(held.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int err = errno;
    if (held.fd && ::fstat(held.fd.get(), &held.st) != 0) err = errno;
    if (held.fd && S_ISREG(held.st.st_mode)) {
      if (::flock(held.fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return refusal(shown(name) + " is being edited\n");
      }
      struct stat now {};
      if (::lstat(held.path.c_str(), &now) == 0 && now.st_dev == held.st.st_dev && now.st_ino == held.st.st_ino) {
        return held;
      }
      err = ESTALE;
    }
    // The next pass tells what the entry has become (gone, a link, a directory).
    if (attempt < 8) continue;
    return refusal(std::string(verb) + " " + shown(name) + ": " +
                   shown(base::systemErrorText("open", held.path, err)) + "\n");
  }
}

}  // namespace cmd
