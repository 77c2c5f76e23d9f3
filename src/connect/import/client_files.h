#pragma once
// Readers of the files users already keep for their database clients: the PostgreSQL
// pass file and service file, and the MariaDB/MySQL option file. Each turns a file into
// candidates for new definitions; saving them is the caller's business. Errors name the
// file and the line: "/home/ann/.pgpass: line 4: expected host:port:database:user:password".
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "connect/definition.h"

namespace conn {

struct Candidate {
  std::size_t line = 0;                  // where the entry starts in its file; 0: the whole file
  std::optional<Definition> definition;  // absent when the entry cannot become one
  std::string skipped;                   // then the reason, e.g. "wildcard host"
  std::string section;                   // a service's name, an option file group's suffix
  std::string note;                      // what the output line adds, e.g. how a "*" was read
};
using Candidates = std::vector<Candidate>;

// host:port:database:username:password lines, "\:" and "\\" escaping, "#" comment lines;
// the password ends at the first unescaped ":", as the client reads it.
// A "*" host or user is a skip; a "*" port is the default, and a "*" database is the
// user name, which psql connects to when given no database (the candidate's note says so).
base::Result<Candidates> parsePgpass(std::string_view text, std::string_view path);

// "[service]" sections of key=value lines, "#" comment lines. A section with host and
// dbname becomes a definition named by the service, with port, user and password when
// present, and the other keywords as its options; a keyword a definition cannot carry
// (hostaddr, passfile, sslpassword, replication, a value with a control character) is
// named in the candidate's note, "not carried: hostaddr". One without host or dbname, or
// with several hosts, is a skip. Each section is read as
// psql reads the one it is asked for: what psql refuses in it (a keyword libpq does not
// know, a nested service, a line too long) is an error at its line; a section psql never
// reads (no "]", a repeated name) or one whose settings it looks up in LDAP is a skip.
base::Result<Candidates> parsePgService(std::string_view text, std::string_view path);

// How the option file reader reaches the files its "!include" and "!includedir" lines
// name. read: a file's text, nullopt when it does not exist; list: the paths of the
// "*.cnf" files in a directory, in the order to read them.
struct OptionFiles {
  std::function<base::Result<std::optional<std::string>>(const std::string&)> read;
  std::function<base::Result<std::vector<std::string>>(const std::string&)> list;
};
OptionFiles systemOptionFiles();  // readImportFile(path, OptionFile) and the directory

inline constexpr int maxIncludeDepth = 10;
inline constexpr int maxIncludedFiles = 1000;  // counted over the whole reading

// The client groups of an option file and what it includes, later settings winning, as
// the MariaDB client reads them: at most one definition (engine mysql) from the plain
// groups, named by its host (localhost when none or an empty one is set), and none when
// they set no host, port, user, password or database. Then one for each suffix of a
// [client-SUFFIX] group (any client group with "-SUFFIX" after it), in the order of their
// first group: the plain groups and that suffix's, as the client reads them given
// --defaults-group-suffix=-SUFFIX; its section and name are SUFFIX, its line its first
// group's. The groups' other options, by their full name (normalName's), become each
// definition's options where optionProblem allows them (a later setting winning); the
// rest are named in the candidate's note, "not carried: socket, pager". What the client
// refuses in those groups (an
// ambiguous option prefix, an option without its value, a line too long) is an error at
// its line. Includes nest at most maxIncludeDepth deep and read at most
// maxIncludedFiles files in all; a missing included file is passed over, as the client
// does.
base::Result<Candidates> parseMyCnf(std::string_view text, std::string_view path,
                                    const OptionFiles& files);

// Whether the client groups of an option file and what it includes, read as parseMyCnf
// reads them, set a password: a value, or a bare "password", with which the client asks.
// Errors as parseMyCnf's.
base::Result<bool> optionFilesSetPassword(std::string_view text, std::string_view path,
                                          const OptionFiles& files);

enum class FileKind {
  PassFile,    // refused when group or world may read it, as the client ignores it then
  ServiceFile,
  OptionFile,  // refused when world-writable, as the client ignores it then
};

// The whole text of a regular file, opened without blocking; errors name the path.
base::Result<std::string> readImportFile(const std::string& path, FileKind kind);

// What a name template may use of a candidate: {host} {port} {db} {user} {engine} {section}.
struct NameFields {
  std::string host, port, db, user, engine, section;
};
NameFields nameFields(const Definition& definition, std::string_view section);

// The names a candidate takes by default, the first that is free winning: its section
// when it has one; else its host, then DB@HOST, then USER@DB@HOST, then USER@DB@HOST:PORT
// (an IPv6 host in brackets there), a postgres socket directory's HOST being "local".
// Every one may be taken: numberedName then goes on.
std::vector<std::string> defaultNames(const NameFields& fields);

// The n-th name (n >= 2) after every default one is taken: "FIRST-n".
std::string numberedName(const NameFields& fields, std::size_t n);

// A --name template with its fields filled in; "{{" and "}}" stand for "{" and "}". An
// unknown field or a lone brace is an error naming it.
base::Result<std::string> expandNameTemplate(std::string_view text, const NameFields& fields);

}  // namespace conn
