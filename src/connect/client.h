#pragma once
// Handing a definition to its engine's own client: psql for postgres; mariadb, or else
// mysql, for mysql. The password travels in a memory file (memfd, 0600) that the client
// inherits and opens as /proc/self/fd/N: never on a command line, never on disk.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/files.h"

namespace conn {

struct Definition;
struct Route;
enum class Engine;

enum class ClientUse {
  Open,   // the interactive client, with the caller's extra arguments after ours
  Check,  // one "select version()", no prompt, a 5 s connect timeout (see runCheck)
};

// One prepared run of a client. Owns the memory file; moving keeps it open.
class ClientRun {
 public:
  std::string program;            // the client's path, found on PATH
  std::vector<std::string> argv;  // argv[0] is the client's name
  std::vector<std::string> env;   // the whole environment, NAME=VALUE each
  Engine engine{};                // whose client it is

 private:
  friend base::Result<ClientRun> prepareClient(const Definition&, const std::string&, ClientUse,
                                               const std::vector<std::string>&, const Route*);
  base::Fd secretFd_;
};

struct ClientProgram {
  std::string path;  // where it is on PATH
  std::string name;  // "psql", "mariadb" or "mysql"
};

// The engine's client on PATH: psql; mariadb, else mysql. Error: "psql not found; install
// postgresql-client" (or the mariadb one), errnum ENOENT.
base::Result<ClientProgram> findClient(Engine engine);

// The client (findClient), its arguments and environment, and the memory file that hands
// it `password`. clientArgs follow ours unchanged (Open only). An empty password is none
// of ours: the client finds one in its own files (~/.pgpass, $PGPASSFILE, PGPASSWORD; its
// option files, MYSQL_PWD) or asks for one, Open only (mariadb is told to ask when its
// option files hold none); the environment is then this process's as it is.
// With a password, psql gets PGPASSFILE (PGPASSWORD dropped, as it would win) naming a
// memory file that holds our line first and then the lines of the user's own pass file,
// where libpq would read that; mariadb gets --defaults-file naming a memory file that
// includes the option files it reads by default (defaultOptionFiles) and then sets our
// password last. Error: the client is not on PATH (findClient's), the client could not
// read the file whole (clientFileProblem's text, errnum EINVAL), mariadb did not say which
// option files it reads or one cannot be named in an include line, or the memory file
// cannot be made.
// Through a tunnel (route): psql gets host=DIR of its socket, or for TLS host=HOST with
// hostaddr=127.0.0.1 and the tunnel's port, so that verify-full checks HOST; mariadb gets
// --socket, or --host=127.0.0.1 and the port, each with --protocol to match. The pass
// file's line names what psql then connects to.
base::Result<ClientRun> prepareClient(const Definition& definition, const std::string& password,
                                      ClientUse use, const std::vector<std::string>& clientArgs = {},
                                      const Route* route = nullptr);

// The option files that the mariadb (or mysql) client at program reads by default, in its
// order, as it prints them under "Default options are read from the following files in
// the given order" when asked for its help; those under "~/" in $HOME, and none of those
// when HOME is not set, as the client reads them. Error: the client did not say.
base::Result<std::vector<std::string>> defaultOptionFiles(const std::string& program);

// A sealed memory file holding text, mode 0600, its descriptor kept open across exec and
// never 0, 1 or 2 (which a program takes for its standard streams); its offset is at the
// end. Error: the file cannot be made or written.
base::Result<base::Fd> secretFile(const std::string& text);

// Replaces this process with the client (execve, no shell); returns only when that fails.
base::Error execClient(const ClientRun& run);

// Runs the client as our child instead, as a shell runs a foreground job: in a process
// group of its own that holds the terminal (when it is ours to give), stopped and
// continued together with us, SIGINT, SIGTERM, SIGHUP and SIGWINCH sent to us passed on
// to it, killed if a signal ends us. When readFd (-1: none) can be read, drain(data)
// reads it, so that its writer never blocks, and returns the descriptor to wait on next. The status a shell would give: the client's exit
// status, or 128 + the signal that ended it. Error: it could not be started.
base::Result<int> runClient(const ClientRun& run, int readFd, int (*drain)(void*), void* data);

struct CheckAnswer {
  bool ok = false;
  // ok: the server's version; otherwise the client's first error line (for mariadb its
  // first "ERROR" line, and never a line of its option handling, which may quote an option
  // file: that one is replaced by a fixed text), or "timed out after N s".
  std::string text;
};

// Runs a Check client with standard input on /dev/null and waits for it at most limit in
// all, then kills it. Error: the client could not be started.
base::Result<CheckAnswer> runCheck(const ClientRun& run, std::chrono::seconds limit);

// The pass-file lines (psql) and the option file's group (mariadb) that carry the password.
std::string passFileText(const Definition& definition, const std::string& password);
std::string optionFileText(const std::string& password);
// The definition's options as lines of that file's group, "keyword=VALUE" each, the value
// written as optionFileValue writes it; an empty value as the bare keyword.
std::string optionLines(const Definition& definition);

// A value as those files are written, for them and for the tests of the readers of the
// same formats. A pass-file field has "\" before ":" and "\", and before a lone "*",
// which would match anything; in the line's first field also before a leading "#", which
// would make the line a comment. An option-file value is double-quoted, with "\" before
// "\" and "\"" and line ends written as \n and \r.
std::string passFileField(std::string_view value, bool first = false);
std::string optionFileValue(std::string_view value);

// Why the client of definition's engine would not read password (or another value of
// definition in the same file) whole from the file above, or "" when it would. mariadb
// reads an option-file line of at most 4,094 bytes and takes the rest for more options;
// libpq reads a pass-file line whole, but nothing in it may hold a line end. The text
// names the value and the limit, never the value itself. Each option's line is held to the
// same limit for mariadb.
std::string clientFileProblem(const Definition& definition, std::string_view password);

}  // namespace conn
