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
#include <cstdlib>
#include <string_view>
#include <utility>

#include "connect/definition.h"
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

// A memory file with `text`, mode 0600, its descriptor kept open across exec and never
// 0, 1 or 2 (which a client takes for its standard streams).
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
    const std::string_view line = rest.substr(0, rest.find('\n'));
    const bool numbered = line.starts_with("ERROR ") && line.size() > 6 && line[6] >= '0' && line[6] <= '9';
    if (numbered) return firstLine(line);
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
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
  for (const auto& [key, value] : def.options) {
    out += value.empty() ? key + "\n" : key + "=" + optionFileValue(value) + "\n";
  }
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

base::Result<ClientProgram> findClient(Engine engine) {
  const auto names = clientsFor(engine);
  for (const ClientName& c : names) {
    if (std::string path = findOnPath(c.program); !path.empty()) return ClientProgram{path, c.program};
  }
  return std::unexpected(base::Error{std::string(names.front().program) + " not found; install " +
                                         names.front().package, ENOENT});
}

base::Result<ClientRun> prepareClient(const Definition& def, const std::string& password,
                                      ClientUse use, const std::vector<std::string>& clientArgs) {
  const Engine engine = def.engineOrDefault();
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
  if (engine == Engine::Postgres) {
    auto fd = secretFile(passFileText(def, password));
    if (!fd) return std::unexpected(fd.error());
    run.secretFd_ = std::move(*fd);
    std::string conninfo = "host=" + connValue(def.host.Hostname) + " port=" + connValue(port) +
                           " user=" + connValue(def.host.Username) +
                           " dbname=" + connValue(def.host.DatabaseName);
    if (check) conninfo += std::string(" connect_timeout=") + checkTimeoutSeconds;
    // In the same string, each value quoted: a keyword given later wins, so the user's own
    // connect_timeout does too.
    for (const auto& [key, value] : def.options) conninfo += " " + key + "=" + connValue(value);
    run.argv = {name};
    if (check) run.argv.insert(run.argv.end(), {"-X", "-w", "-At"});
    run.argv.insert(run.argv.end(), {"-d", conninfo});
    run.env = environmentWithout({"PGPASSWORD", "PGPASSFILE"});
    run.env.push_back("PGPASSFILE=/proc/self/fd/" + std::to_string(run.secretFd_.get()));
  } else {
    run.argv = {name};
    // With no password to give, the interactive client asks for one (psql does so on its
    // own when the server wants one; mariadb only when told).
    const bool ask = password.empty() && !check;
    // The options go in the same file, after the password.
    if (!ask || !def.options.empty()) {
      auto fd = secretFile((ask ? std::string("[client]\n") : optionFileText(password)) + optionLines(def));
      if (!fd) return std::unexpected(fd.error());
      run.secretFd_ = std::move(*fd);
      // The option file must be the first argument, or the client does not take it.
      run.argv.push_back("--defaults-extra-file=/proc/self/fd/" + std::to_string(run.secretFd_.get()));
    }
    run.argv.insert(run.argv.end(), {"--host=" + def.host.Hostname, "--port=" + port,
                                     "--user=" + def.host.Username,
                                     "--database=" + def.host.DatabaseName});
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
  int outEnds[2], errEnds[2];
  if (::pipe2(outEnds, O_CLOEXEC) != 0) return std::unexpected(base::systemError("pipe", "", errno));
  base::Fd outRead(outEnds[0]), outWrite(outEnds[1]);
  if (::pipe2(errEnds, O_CLOEXEC) != 0) return std::unexpected(base::systemError("pipe", "", errno));
  base::Fd errRead(errEnds[0]), errWrite(errEnds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  const sigset_t defaults = term::signalsForSpawn();
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  auto argv = pointers(run.argv);
  auto env = pointers(run.env);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, run.program.c_str(), &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  outWrite.reset();
  errWrite.reset();
  if (rc != 0) return std::unexpected(base::systemError("exec", run.program, rc));

  std::string out, err;
  base::Fd* ends[2] = {&outRead, &errRead};
  pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
  std::string* into[2] = {&out, &err};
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
      // Both streams are closed; the client is about to end.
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
    return CheckAnswer{false, "timed out after " + std::to_string(limit.count()) + " s"};
  }

  CheckAnswer answer;
  const std::string version = firstLine(out);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !version.empty()) {
    return CheckAnswer{true, version};
  }
  answer.text = errorLine(run, err);
  if (answer.text.empty()) answer.text = version;
  if (answer.text.empty()) {
    answer.text = WIFSIGNALED(status)
                      ? run.argv.front() + " ended by signal " + std::to_string(WTERMSIG(status))
                      : run.argv.front() + " exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return answer;
}

}  // namespace conn
