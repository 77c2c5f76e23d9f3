#include "connect/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "config/config.h"
#include "connect/definition.h"
#include "connect/import/client_files.h"
#include "connect/run.h"
#include "connect/tunnel.h"
#include "term/signals.h"

extern char** environ;

namespace conn {
namespace {

// The clients are asked for no more than this; what is left over is a hung connection.
constexpr const char* checkTimeoutSeconds = "5";
constexpr const char* versionQuery = "select version()";
// Output of a check beyond this is read and dropped: only its first line is shown.
constexpr std::size_t checkOutputLimit = 64 * 1024;
// mariadb reads an option file in pieces of at most this many bytes and takes what follows
// a piece for a line of its own: the rest of a longer line would be read as more options.
constexpr std::size_t optionLineLimit = 4094;
constexpr std::string_view passwordKey = "password=";
constexpr std::string_view passwordPrompt = "Enter password: ";
// The client cuts the last byte of an "!include" line that fills the whole piece it reads,
// taking it for the line end.
constexpr std::size_t includeLineLimit = optionLineLimit - 1;
constexpr std::string_view includeKey = "!include ";
// What the client prints before the list of the option files it reads by default.
constexpr std::string_view defaultFilesHeading =
    "Default options are read from the following files in the given order:\n";
// What a readOnly definition gives each session: every transaction of it read-only, as
// the server enforces it whatever the statement.
constexpr std::string_view readOnlySession = "SET SESSION TRANSACTION READ ONLY";
constexpr std::string_view readOnlyServerOption = "-c default_transaction_read_only=on";
// Asking the client for that list takes a few milliseconds; past this it is hung.
constexpr std::chrono::seconds askClientLimit{5};

struct ClientName {
  const char* program;
  const char* package;
};

std::vector<ClientName> clientsFor(Engine engine) {
  if (engine == Engine::Postgres) return {{"psql", "postgresql-client"}};
  return {{"mariadb", "mariadb-client"}, {"mysql", "mariadb-client"}};
}

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first directory of PATH that holds an executable `program`, as execvp would search,
// except that an empty entry (the working directory) is passed over.
std::string findOnPath(std::string_view program) {
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return "";
    path.remove_prefix(colon + 1);
  }
}

// A libpq connection-string value: single-quoted, with "\" and "'" escaped, so that no
// part of a definition can add a keyword of its own.
std::string connValue(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool drop = false;
    for (std::string_view name : names) {
      drop = drop || (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=');
    }
    if (!drop) out.emplace_back(entry);
  }
  return out;
}

}  // namespace

base::Result<base::Fd> secretFile(const std::string& text) {
  base::Fd fd(::memfd_create("quillon-secret", MFD_ALLOW_SEALING));
  if (!fd) return std::unexpected(base::systemError("memfd_create", "", errno));
  if (fd.get() <= STDERR_FILENO) {
    base::Fd high(::fcntl(fd.get(), F_DUPFD, STDERR_FILENO + 1));
    if (!high) return std::unexpected(base::systemError("fcntl", "", errno));
    fd = std::move(high);
  }
  // The clients refuse (psql) or ignore (mariadb) a file that others could read.
  if (::fchmod(fd.get(), 0600) != 0 || !base::writeAll(fd.get(), text) ||
      ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return std::unexpected(base::systemError("memfd_create", "", errno));
  }
  return fd;
}

namespace {

std::string firstLine(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text);
}

// A line of mariadb's own option handling may quote what an option file holds: an unknown
// "name=value", a value it could not read. These are the words its messages put before
// the quoted text.
bool quotesOptionText(std::string_view line) {
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  constexpr std::string_view markers[] = {"variable '", "option '", "prefix '", "value '", "value: '",
                                          "suffix '", "out of range for", "directive in config file"};
  for (std::string_view marker : markers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

// The line of a failed check's standard error to show: psql's first; mariadb's first
// "ERROR NNNN" line (a connection's or the server's refusal, which its option warnings may
// precede), else its first line, withheld when it may quote an option file.
std::string errorLine(const ClientRun& run, std::string_view err) {
  if (run.engine == Engine::Postgres) return firstLine(err);
  for (std::string_view rest = err; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    // Asked for a password without a terminal (a bare "password" in an option file), it
    // writes its prompt there, and the line goes on after it.
    if (line.starts_with(passwordPrompt)) line.remove_prefix(passwordPrompt.size());
    const bool numbered = line.starts_with("ERROR ") && line.size() > 6 && line[6] >= '0' && line[6] <= '9';
    if (numbered) return firstLine(line);
  }
  std::string line = firstLine(err);
  if (quotesOptionText(line)) {
    return run.argv.front() + " refused one of its options (message withheld: it may quote an option file)";
  }
  return line;
}

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The option-file line that carries password, without its line end.
std::string optionPasswordLine(std::string_view password) {
  return std::string(passwordKey) + optionFileValue(password);
}

struct Captured {
  std::string out, err;  // each up to checkOutputLimit
  int status = 0;        // as waitpid gives it
  bool timedOut = false;
};

// Runs program with standard input on input (/dev/null when -1) and waits for it at most limit in all,
// then kills it; its output is kept (up to checkOutputLimit a stream) and the rest dropped.
// It runs in a session of its own, without the terminal, so it cannot ask for anything
// there (mariadb would, for a bare "password" in an option file); as our job it is killed
// when a signal ends this process.
base::Result<Captured> capture(const std::string& program, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, std::chrono::seconds limit, int input = -1) {
  int outEnds[2], errEnds[2];
  if (::pipe2(outEnds, O_CLOEXEC) != 0) return std::unexpected(base::systemError("pipe", "", errno));
  base::Fd outRead(outEnds[0]), outWrite(outEnds[1]);
  if (::pipe2(errEnds, O_CLOEXEC) != 0) return std::unexpected(base::systemError("pipe", "", errno));
  base::Fd errRead(errEnds[0]), errWrite(errEnds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  const sigset_t defaults = term::signalsForSpawn();
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask of the moment, not the block's below, which would leave the client deaf to
  // every signal that should end it.
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(env);
  pid_t pid = -1;
  int rc = 0;
  {
    // A fatal signal waits until the handlers know the new group.
    term::SignalBlock fatal;
    rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argvPointers.data(), envPointers.data());
    if (rc == 0) term::armJob(pid);
  }
  // Once it is reaped, on every way out below.
  struct Disarm {
    bool armed;
    ~Disarm() {
      if (armed) term::disarmJob();
    }
  } disarm{rc == 0};
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  outWrite.reset();
  errWrite.reset();
  if (rc != 0) return std::unexpected(base::systemError("exec", program, rc));

  Captured ran;
  base::Fd* ends[2] = {&outRead, &errRead};
  pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
  std::string* into[2] = {&ran.out, &ran.err};
  int open = 2;
  char buf[4096];
  // One deadline for the whole run: a server may answer the login and then say nothing.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool timedOut = false;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    const int wait = static_cast<int>(std::min<long long>(left, open > 0 ? INT_MAX : 10));
    if (open == 0) {
      // Both streams are closed; the program is about to end.
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      ::poll(nullptr, 0, wait);
      continue;
    }
    if (::poll(fds, 2, wait) < 0) {
      if (errno == EINTR) continue;
      const int pollErr = errno;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      return std::unexpected(base::systemError("poll", "", pollErr));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ends[i]->reset();
        fds[i].fd = -1;
        --open;
      } else if (into[i]->size() < checkOutputLimit) {
        into[i]->append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  outRead.reset();
  errRead.reset();
  if (timedOut) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  ran.status = status;
  ran.timedOut = timedOut;
  return ran;
}


// The pass file libpq reads when it is given no password: $PGPASSFILE, else .pgpass in
// the home directory ($HOME, else the user database's), and only a regular file that
// neither group nor others may use at all; "" when there is none such or it cannot be read.
std::string usersPassFile() {
  std::string path;
  if (const char* file = std::getenv("PGPASSFILE"); file != nullptr && *file != '\0') {
    path = file;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    path = std::string(home) + "/.pgpass";
  } else if (auto found = config::homeDir(); found) {
    path = *found + "/.pgpass";
  } else {
    return "";
  }
  auto file = base::readFile(path, {.regularOnly = true});
  if (!file || (file->mode & 077u) != 0) return "";
  return std::move(file->text);
}

void wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

// An "!include" line for path, or "" when the client would read another path from it: it
// trims white space at both ends, and a line end or a line past its limit splits the line.
std::string includeLine(const std::string& path) {
  const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (path.empty() || isSpace(path.front()) || isSpace(path.back())) return "";
  if (path.find_first_of("\r\n") != std::string::npos) return "";
  std::string line = std::string(includeKey) + path;
  return line.size() <= includeLineLimit ? line : "";
}

// An "!include" line for each file mariadb reads by default, in its order.
base::Result<std::string> defaultIncludes(const std::string& program) {
  auto files = defaultOptionFiles(program);
  if (!files) return std::unexpected(files.error());
  std::string text;
  for (const std::string& path : *files) {
    const std::string line = includeLine(path);
    if (line.empty()) {
      return std::unexpected(base::Error{"the mysql client's option file " + path +
                                             " cannot be named in an include line", EINVAL});
    }
    text += line + "\n";
  }
  return text;
}

// Whether the option files mariadb reads by default hold a password of their own (a bare
// "password" too, with which it asks), or MYSQL_PWD gives one: then it needs no
// "--password" to be asked. When that cannot be told, it is asked.
bool clientHasPassword(const std::string& program) {
  if (const char* pwd = std::getenv("MYSQL_PWD"); pwd != nullptr && *pwd != '\0') return true;
  auto text = defaultIncludes(program);
  if (!text) return false;
  auto sets = optionFilesSetPassword(*text, "the default option files", systemOptionFiles());
  return sets && *sets;
}

}  // namespace

std::string passFileField(std::string_view value, bool first) {
  if (value == "*") return "\\*";
  std::string out;
  if (first && value.starts_with('#')) out += '\\';
  for (char c : value) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string optionFileValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + '"';
}

std::string passFileText(const Definition& def, const std::string& password) {
  // Only for the definition's own server and user: a "-h" or "-U" among the client's
  // arguments gets no password from here. libpq matches a socket directory's connection
  // as "localhost" too.
  const std::string rest = ":" + std::to_string(def.portOrDefault()) + ":*:" +
                           passFileField(def.host.Username) + ":" + passFileField(password) + "\n";
  std::string text = passFileField(def.host.Hostname, true) + rest;
  if (def.host.Hostname.starts_with('/')) text += "localhost" + rest;
  return text;
}

std::string optionFileText(const std::string& password) {
  return "[client]\n" + optionPasswordLine(password) + "\n";
}

std::string optionLines(const Definition& def) {
  std::string out;
  // An empty value is the bare keyword, as a switch is written in the client's own files.
  for (const auto& [key, value] : clientOptions(def)) {
    out += value.empty() ? key + "\n" : key + "=" + optionFileValue(value) + "\n";
  }
  // The user may not give an init command (it could run anything as them); this one is
  // ours, and it comes last, so an included file's own cannot replace it.
  if (readOnly(def)) out += "init-command=" + optionFileValue(readOnlySession) + "\n";
  return out;
}

std::string clientFileProblem(const Definition& def, std::string_view password) {
  if (def.engineOrDefault() == Engine::Mysql) {
    for (const auto& [key, value] : def.options) {
      if (key.size() + 1 + optionFileValue(value).size() > optionLineLimit) {
        return "option " + key + " too long for the mysql client's option file (at most " +
               std::to_string(optionLineLimit) + " bytes a line, a \\ or \" counting twice)";
      }
    }
    if (optionPasswordLine(password).size() <= optionLineLimit) return "";
    return "password too long for the mysql client's option file (at most " +
           std::to_string(optionLineLimit - passwordKey.size() - 2) +
           " bytes, a \\, \", CR or LF counting twice)";
  }
  // libpq reads a pass-file line whole, however long, but no escape carries a line end.
  const std::pair<const char*, std::string_view> values[] = {{"hostname", def.host.Hostname},
                                                             {"username", def.host.Username},
                                                             {"password", password}};
  for (const auto& [what, value] : values) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      return std::string(what) + " with a line end, which psql's pass file cannot carry";
    }
  }
  return "";
}

namespace {

// The client's answer is kept for the next run, since asking costs a few milliseconds
// each open. It depends on the binary alone (its path, device, inode, size and times: an
// upgrade or a file written over asks again) and on MARIADB_HOME and MYSQL_HOME, which
// add a directory; "" when that cannot be told, and then it is asked.
std::string answerKey(const std::string& program) {
  struct stat st{};
  if (::stat(program.c_str(), &st) != 0) return "";
  std::string key = "1 " + program;
  for (auto n : {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                 static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtim.tv_sec),
                 static_cast<unsigned long long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(st.st_ctim.tv_sec),
                 static_cast<unsigned long long>(st.st_ctim.tv_nsec)}) {
    key += " " + std::to_string(n);
  }
  for (const char* name : {"MARIADB_HOME", "MYSQL_HOME"}) {
    const char* value = std::getenv(name);
    key += value != nullptr ? std::string(" ") + name + "=" + value : std::string(" -");
  }
  return key.find('\n') == std::string::npos ? key : "";
}

// $XDG_CACHE_HOME/quillon/FILE, else ~/.cache/quillon/FILE; "" without either.
std::string cacheDirectory() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/quillon";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.cache/quillon";
  }
  return "";
}
constexpr std::string_view answerFile = "mariadb-option-files";
constexpr std::size_t answerLimit = 64 * 1024;

// The kept answer for key: a regular file of ours that no one else may write, whose first
// line is key.
std::optional<std::string> keptAnswer(const std::string& dir, const std::string& key) {
  const std::string path = dir + "/" + std::string(answerFile);
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    return std::nullopt;
  }
  auto text = base::readAll(fd.get(), path, answerLimit);
  if (!text || !text->starts_with(key + "\n")) return std::nullopt;
  std::string line = text->substr(key.size() + 1);
  if (line.empty() || line.back() != '\n') return std::nullopt;  // cut short
  line.pop_back();
  return line;
}

// Keeps the answer for key, whole or not at all; a cache that cannot be written is no
// failure.
void keepAnswer(const std::string& dir, const std::string& key, const std::string& line) {
  (void)::mkdir(base::parentOf(dir).c_str(), 0700);
  (void)::mkdir(dir.c_str(), 0700);
  base::removeStaleTemporaries(dir);
  const std::string temporary = base::temporaryPath(dir, base::newFilePrefix);
  base::Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  const bool written = base::writeAll(fd.get(), key + "\n" + line + "\n");
  fd.reset();
  if (!written || ::rename(temporary.c_str(), (dir + "/" + std::string(answerFile)).c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

// The line of option files the client at program prints, asked or kept from before.
base::Result<std::string> optionFilesLine(const std::string& program) {
  const std::string key = answerKey(program);
  const std::string dir = key.empty() ? "" : cacheDirectory();
  if (!dir.empty()) {
    if (auto kept = keptAnswer(dir, key)) return std::move(*kept);
  }
  const std::string name = program.substr(program.rfind('/') + 1);
  // --no-defaults: an option file it would refuse does not keep it from answering.
  auto ran = capture(program, {name, "--no-defaults", "--help", "--verbose"}, environmentWithout({}),
                     askClientLimit);
  if (!ran) return std::unexpected(ran.error());
  const auto at = ran->out.find(defaultFilesHeading);
  if (ran->timedOut || !WIFEXITED(ran->status) || WEXITSTATUS(ran->status) != 0 || at == std::string::npos) {
    return std::unexpected(base::Error{name + " did not say which option files it reads", 0});
  }
  std::string line = ran->out.substr(at + defaultFilesHeading.size());
  line = line.substr(0, line.find('\n'));
  if (!dir.empty()) keepAnswer(dir, key, line);
  return line;
}

}  // namespace

base::Result<std::vector<std::string>> defaultOptionFiles(const std::string& program) {
  auto asked = optionFilesLine(program);
  if (!asked) return std::unexpected(asked.error());
  std::string_view list(*asked);
  // Paths apart by single spaces; a word that starts with neither "/" nor "~" goes on the
  // path before it ($MYSQL_HOME may hold a space).
  std::vector<std::string> words;
  while (!list.empty()) {
    const auto space = list.find(' ');
    const std::string_view word = list.substr(0, space);
    if (!word.empty()) {
      if (!words.empty() && word.front() != '/' && word.front() != '~') {
        words.back() += " " + std::string(word);
      } else {
        words.emplace_back(word);
      }
    }
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  // "~/" is the home directory, as the client finds it; without one it reads none of those.
  const char* home = std::getenv("HOME");
  std::vector<std::string> files;
  for (std::string& word : words) {
    if (word.starts_with("~/")) {
      if (home == nullptr) continue;
      word = std::string(home) + word.substr(1);
    }
    files.push_back(std::move(word));
  }
  return files;
}

base::Result<ClientProgram> findClient(Engine engine) {
  // open and check look the client up before asking for a password and again to run it:
  // PATH is searched once for each engine while it stays the same.
  struct Found {
    Engine engine;
    std::string path;  // PATH as it was searched
    ClientProgram client;
  };
  static std::vector<Found> found;
  const char* env = std::getenv("PATH");
  const std::string_view path = env != nullptr ? env : "";
  for (const Found& f : found) {
    if (f.engine == engine && f.path == path) return f.client;
  }
  const auto names = clientsFor(engine);
  for (const ClientName& c : names) {
    if (std::string where = findOnPath(c.program); !where.empty()) {
      found.push_back({engine, std::string(path), ClientProgram{where, c.program}});
      return found.back().client;
    }
  }
  return std::unexpected(base::Error{std::string(names.front().program) + " not found; install " +
                                         names.front().package, ENOENT});
}

base::Result<ClientRun> prepareClient(const Definition& given, const std::string& password,
                                      ClientUse use, const std::vector<std::string>& clientArgs,
                                      const Route* route) {
  const Engine engine = given.engineOrDefault();
  const bool tunnel = route != nullptr && !route->direct();
  // What the client connects to through a tunnel, for its arguments and the pass file's
  // line; the real host stays for psql's TLS check.
  Definition def = given;
  if (tunnel && engine == Engine::Postgres) {
    if (route->tcpPort != 0) {
      if (def.host.Hostname.starts_with('/')) def.host.Hostname = "localhost";
      def.port = route->tcpPort;
    } else {
      def.host.Hostname = route->socketDir;
      def.port = 5432;
    }
  }
  auto client = findClient(engine);
  if (!client) return std::unexpected(client.error());
  if (std::string why = clientFileProblem(def, password); !why.empty()) {
    return std::unexpected(base::Error{std::move(why), EINVAL});
  }
  ClientRun run;
  run.program = client->path;
  run.engine = engine;
  const std::string& name = client->name;

  const bool check = use == ClientUse::Check;
  const std::string port = std::to_string(def.portOrDefault());
  // No password of ours: the client finds one in its own files, or asks (open) or goes
  // without (check), as it would started on its own.
  const bool ours = !password.empty();
  if (engine == Engine::Postgres) {
    if (ours) {
      // The user's own lines after ours: a "\c" to another database or user inside psql
      // finds what it would find without us.
      std::string text = passFileText(def, password);
      std::string theirs = usersPassFile();
      text += theirs;
      wipe(theirs);
      auto fd = secretFile(text);
      wipe(text);
      if (!fd) return std::unexpected(fd.error());
      run.secretFd_ = std::move(*fd);
    }
    std::string conninfo = "host=" + connValue(def.host.Hostname) +
                           (tunnel && route->tcpPort != 0 ? " hostaddr='127.0.0.1'" : "") +
                           " port=" + connValue(port) +
                           " user=" + connValue(def.host.Username) +
                           " dbname=" + connValue(def.host.DatabaseName);
    if (check) conninfo += std::string(" connect_timeout=") + checkTimeoutSeconds;
    // In the same string, each value quoted: a keyword given later wins, so the user's own
    // connect_timeout does too.
    // readOnly joins the server options: a second "options" keyword would replace theirs.
    std::string serverOptions;
    for (const auto& [key, value] : clientOptions(def)) {
      if (key == "options") {
        serverOptions = value;
      } else {
        conninfo += " " + key + "=" + connValue(value);
      }
    }
    if (readOnly(def)) serverOptions += (serverOptions.empty() ? "" : " ") + std::string(readOnlyServerOption);
    if (!serverOptions.empty()) conninfo += " options=" + connValue(serverOptions);
    run.argv = {name};
    if (check) run.argv.insert(run.argv.end(), {"-X", "-w", "-At"});
    run.argv.insert(run.argv.end(), {"-d", conninfo});
    if (ours) {
      // PGPASSWORD would win over the pass file.
      run.env = environmentWithout({"PGPASSWORD", "PGPASSFILE"});
      run.env.push_back("PGPASSFILE=/proc/self/fd/" + std::to_string(run.secretFd_.get()));
    } else {
      run.env = environmentWithout({});
    }
  } else {
    run.argv = {name};
    // psql asks on its own when the server wants a password; mariadb only when told, and
    // then even when its option files hold one.
    const bool ask = !ours && !check && !clientHasPassword(run.program);
    if (ours || !def.options.empty()) {
      // The files it reads by default, then our password, which so comes last and wins,
      // and the definition's options after it.
      auto includes = defaultIncludes(run.program);
      if (!includes) return std::unexpected(includes.error());
      std::string text = *includes + (ours ? optionFileText(password) : std::string("[client]\n")) + optionLines(def);
      auto fd = secretFile(text);
      wipe(text);
      if (!fd) return std::unexpected(fd.error());
      run.secretFd_ = std::move(*fd);
      // It must be the first argument, or the client does not take it.
      run.argv.push_back("--defaults-file=/proc/self/fd/" + std::to_string(run.secretFd_.get()));
    }
    if (!tunnel) {
      run.argv.insert(run.argv.end(), {"--host=" + def.host.Hostname, "--port=" + port});
    } else if (route->tcpPort != 0) {
      run.argv.insert(run.argv.end(),
                      {"--host=127.0.0.1", "--port=" + std::to_string(route->tcpPort), "--protocol=tcp"});
    } else {
      run.argv.insert(run.argv.end(), {"--host=localhost", "--socket=" + route->socketPath, "--protocol=socket"});
    }
    run.argv.insert(run.argv.end(), {"--user=" + def.host.Username, "--database=" + def.host.DatabaseName});
    if (ask) run.argv.push_back("--password");
    if (check) {
      run.argv.insert(run.argv.end(),
                      {std::string("--connect-timeout=") + checkTimeoutSeconds, "-N", "-B"});
    }
    run.env = environmentWithout({});
  }
  if (check) {
    run.argv.insert(run.argv.end(), {engine == Engine::Postgres ? "-c" : "-e", versionQuery});
  } else {
    run.argv.insert(run.argv.end(), clientArgs.begin(), clientArgs.end());
  }
  return run;
}

base::Error execClient(const ClientRun& run) {
  // quillon ignores SIGXFSZ for its own writes; the client starts as it would from a shell.
  term::signalsForExec();
  auto argv = pointers(run.argv);
  auto env = pointers(run.env);
  ::execve(run.program.c_str(), argv.data(), env.data());
  return base::systemError("exec", run.program, errno);
}

base::Result<CheckAnswer> runCheck(const ClientRun& run, std::chrono::seconds limit) {
  auto ran = capture(run.program, run.argv, run.env, limit);
  if (!ran) return std::unexpected(ran.error());
  if (ran->timedOut) return CheckAnswer{false, "timed out after " + std::to_string(limit.count()) + " s"};
  const int status = ran->status;
  CheckAnswer answer;
  const std::string version = firstLine(ran->out);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !version.empty()) {
    return CheckAnswer{true, version};
  }
  answer.text = errorLine(run, ran->err);
  if (answer.text.empty()) answer.text = version;
  if (answer.text.empty()) {
    answer.text = WIFSIGNALED(status)
                      ? run.argv.front() + " ended by signal " + std::to_string(WTERMSIG(status))
                      : run.argv.front() + " exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return answer;
}

namespace detail {

std::string programOnPath(std::string_view program) { return findOnPath(program); }

base::Result<Ran> runProgram(const std::string& program, const std::vector<std::string>& argv,
                             const std::string& input, std::chrono::seconds limit) {
  // The input in a memory file: nothing to write while the program may not read, and
  // nothing of it on disk.
  auto in = secretFile(input);
  if (!in) return std::unexpected(in.error());
  // Read from its start: the descriptor is shared with the program, not opened anew.
  if (::lseek(in->get(), 0, SEEK_SET) != 0) return std::unexpected(base::systemError("lseek", "", errno));
  auto ran = capture(program, argv, environmentWithout({}), limit, in->get());
  if (!ran) return std::unexpected(ran.error());
  Ran out;
  out.out = std::move(ran->out);
  out.err = std::move(ran->err);
  out.ok = !ran->timedOut && WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 0;
  out.why = ran->timedOut ? "timed out after " + std::to_string(limit.count()) + " s"
            : WIFSIGNALED(ran->status) ? "ended by signal " + std::to_string(WTERMSIG(ran->status))
                                       : "exited with status " + std::to_string(WEXITSTATUS(ran->status));
  return out;
}

}  // namespace detail

}  // namespace conn
