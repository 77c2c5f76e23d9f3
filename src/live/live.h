#pragma once
// Talking to a database server without ever blocking: a session connects and runs one
// statement at a time on the client library's own non-blocking API (libpq; MariaDB
// Connector/C's _start/_cont calls). The caller owns the event loop: it takes the events,
// polls socket() for what wants() asks for at most timeout(), and calls ready() with
// what poll reported (both false when the time ran out), then again from the top. The
// socket may change while connecting, so it is asked each time. While idle a session
// asks for nothing: no descriptor, no wake-up. One thread; only a cancel request runs
// beside it, because the client libraries have no non-blocking cancel.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace live {

enum class Engine { Postgres, Mysql };

using Cell = std::optional<std::string>;  // nullopt: SQL NULL, distinct from ""
using Row = std::vector<Cell>;

struct Column {
  std::string name;
  std::string type;  // the server's name for it: "integer", "varchar", ...
};

// Where and as whom to connect. The password is held only as long as the connection
// attempt needs it; empty means the client library's own files (a pass file, option
// files) are consulted, as the client program would.
struct Target {
  Engine engine = Engine::Postgres;
  std::string host;        // a name, an address, or a socket's directory (postgres) / path (mysql)
  std::uint16_t port = 0;  // 0: the engine's default
  std::string user, database, password;
  // The definition's connection keywords (libpq's; the MariaDB client's option names).
  std::vector<std::pair<std::string, std::string>> options;
  bool readOnly = false;   // the whole session read-only on the server's side
};

// What a session reports, in order.
struct Connected {
  std::string serverVersion;  // "15.18", "10.11.19-MariaDB-0+deb12u1"
  bool tls = false;
};
struct Columns {  // a result's heading, before its first Rows
  std::vector<Column> columns;
};
struct Rows {  // the next rows of the running result, as they arrived
  std::vector<Row> rows;
};
struct Done {  // the statement ended well
  std::string tag;             // "SELECT 42", "UPDATE 3", "CREATE TABLE"
  std::chrono::nanoseconds elapsed{};
};
struct Failed {  // connecting or the statement failed; the session is idle again
  std::string message;            // the server's or the library's message, one line
  std::optional<int> position;    // 1-based character in the statement, when the server says
  bool cancelled = false;         // it ended because of cancel()
  bool connection = false;        // the connection is lost or was never made
};
using Event = std::variant<Connected, Columns, Rows, Done, Failed>;

enum class Wait { Nothing, Read, Write, ReadWrite };

struct Statement {
  std::string sql;
  // Run inside a read-only transaction (the screen's own queries), whatever the session;
  // sent in the same round trip as the statement, so it costs next to nothing. Meant for
  // a session outside any transaction block of its own.
  bool readOnly = false;
  // Rows are delivered in batches of at most this many; once this many undelivered rows
  // are held, the session stops reading until take() is called (the server then waits).
  std::size_t batch = 256;
};

class Session {
 public:
  virtual ~Session() = default;
  // Starts connecting; never blocks. Connected or Failed follows. The password is wiped
  // once the library has it (postgres); MariaDB's session keeps it for the cancel
  // request's own connection.
  static std::unique_ptr<Session> open(Target target);

  virtual Engine engine() const = 0;
  virtual int socket() const = 0;  // -1 while there is none
  virtual Wait wants() const = 0;
  // A wake-up the session asks for: the library's timeouts, 0 when rows it already holds
  // wait for a ready() after take(), a few milliseconds while a cancel request is under
  // way; nullopt: none.
  virtual std::optional<std::chrono::milliseconds> timeout() const = 0;
  // Does whatever the socket's readiness allows; never blocks.
  virtual void ready(bool readable, bool writable) = 0;
  // The events since the last call.
  virtual std::vector<Event> take() = 0;

  virtual bool connected() const = 0;
  virtual bool busy() const = 0;  // connecting, or a statement running
  // Starts one statement; false (and nothing happens) while busy or not connected.
  virtual bool run(Statement statement) = 0;
  // Asks the server to cancel the running statement, off this thread; Failed with
  // cancelled follows (or Done, when the statement ended first), never before the request
  // is over, so it cannot reach the next statement. While connecting: gives up at once,
  // Failed with cancelled and connection.
  virtual void cancel() = 0;

  // An identifier and a string literal in this server's dialect, safe for any text.
  virtual std::string identifier(std::string_view name) const = 0;
  virtual std::string literal(std::string_view text) const = 0;
};

}  // namespace live
