// A session on MariaDB Connector/C's non-blocking API: each call is started with its
// _start function and continued with _cont whenever the socket (or the library's
// timeout) is ready. Results stream through mysql_use_result; a cancel is a
// KILL QUERY sent over a second connection from a short-lived thread.
#include <mysql.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "internal.h"

namespace live::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Goes in front of a read-only statement in the same text, so that the server itself refuses
// writes. failed() subtracts its length from error positions, which works in characters only
// because it is plain ASCII.
constexpr std::string_view readOnlyBegin = "START TRANSACTION READ ONLY;";
// A line end first, so a comment at the statement's end cannot swallow the COMMIT.
constexpr std::string_view readOnlyEnd = "\n;COMMIT";

constexpr unsigned queryInterrupted = 1317;  // ER_QUERY_INTERRUPTED
constexpr unsigned connectionKilled = 1927;  // ER_CONNECTION_KILLED
constexpr unsigned parseError = 1064;        // ER_PARSE_ERROR

// After one of these codes the session cannot be used again: failed() and rolledBack() then call
// lost() and not finish().
bool connectionError(unsigned code) {
  return code == 2006 || code == 2013 || code == 2055 || code == connectionKilled;
}

// Reads a switch the way option files write it, in any letter case. An empty value means on, as
// for an option given by name alone; an unknown word gives nullopt, so each caller picks its own
// default.
std::optional<bool> flag(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower == "1" || lower == "on" || lower == "true" || lower == "yes" || lower.empty()) return true;
  if (lower == "0" || lower == "off" || lower == "false" || lower == "no") return false;
  return std::nullopt;
}

// A size as the client's option files write it: digits, then K, M or G.
std::optional<unsigned long> byteSize(std::string_view value) {
  // "16M" parses 16, leaves "M" and gives 16 << 20 = 16777216. "16MB" leaves more than one letter
  // and is refused, as is text without leading digits.
  unsigned long n = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc()) return std::nullopt;
  std::string_view rest(p, static_cast<std::size_t>(value.data() + value.size() - p));
  if (rest == "K" || rest == "k") return n << 10;
  if (rest == "M" || rest == "m") return n << 20;
  if (rest == "G" || rest == "g") return n << 30;
  if (!rest.empty()) return std::nullopt;
  return n;
}

// The definition's options as the client reads them from its option files.
void applyOptions(MYSQL* m, const Target& target) {
  bool charset = false;
  for (const auto& [rawKey, value] : target.options) {
    std::string key(rawKey);
    // Option files accept both spellings, so ssl_ca and ssl-ca are made the same key before the
    // comparisons. Keys that match none of them are passed over without an error.
    for (char& c : key) c = c == '_' ? '-' : c;
    const char* v = value.c_str();
    if (key == "ssl") {
      if (flag(value).value_or(false)) {
        my_bool on = 1;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
      }
    } else if (key == "ssl-ca") {
      mysql_optionsv(m, MYSQL_OPT_SSL_CA, v);
    } else if (key == "ssl-capath") {
      mysql_optionsv(m, MYSQL_OPT_SSL_CAPATH, v);
    } else if (key == "ssl-cert") {
      mysql_optionsv(m, MYSQL_OPT_SSL_CERT, v);
    } else if (key == "ssl-key") {
      mysql_optionsv(m, MYSQL_OPT_SSL_KEY, v);
    } else if (key == "ssl-cipher") {
      mysql_optionsv(m, MYSQL_OPT_SSL_CIPHER, v);
    } else if (key == "ssl-crl") {
      mysql_optionsv(m, MYSQL_OPT_SSL_CRL, v);
    } else if (key == "ssl-crlpath") {
      mysql_optionsv(m, MYSQL_OPT_SSL_CRLPATH, v);
    } else if (key == "ssl-verify-server-cert") {
      // Only an explicit "off" value turns the check off; an unreadable value leaves it on. The
      // plain ssl switch above goes the other way and needs a clear yes.
      my_bool on = flag(value).value_or(true) ? 1 : 0;
      mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    } else if (key == "tls-version") {
      mysql_optionsv(m, MARIADB_OPT_TLS_VERSION, v);
    } else if (key == "connect-timeout") {
      if (auto n = byteSize(value)) {
        unsigned seconds = static_cast<unsigned>(*n);
        mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
      }
    } else if (key == "protocol") {
      std::string lower(value);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      unsigned protocol = lower == "tcp" ? MYSQL_PROTOCOL_TCP
                          : lower == "socket" ? MYSQL_PROTOCOL_SOCKET
                                              : MYSQL_PROTOCOL_DEFAULT;
      mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    } else if (key == "default-character-set") {
      charset = true;
      mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, v);
    } else if (key == "compress") {
      if (flag(value).value_or(false)) mysql_optionsv(m, MYSQL_OPT_COMPRESS, nullptr);
    } else if (key == "max-allowed-packet") {
      if (auto n = byteSize(value)) mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &*n);
    } else if (key == "net-buffer-length") {
      if (auto n = byteSize(value)) mysql_optionsv(m, MYSQL_OPT_NET_BUFFER_LENGTH, &*n);
    }
  }
  // The library would send a file of this machine to any server that asks for it with
  // LOAD DATA LOCAL, whatever statement we sent.
  unsigned localFiles = 0;
  // Set after the loop, and no key above touches it, so nothing in the definition can turn it on.
  // The cancel thread's connection gets the same, as it goes through this function too.
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &localFiles);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", "quillon");
  // The screen shows UTF-8 whatever the server's default.
  if (!charset) mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Without a password of ours, the client's option files may hold one, as for the client.
  if (target.password.empty()) mysql_optionsv(m, MYSQL_READ_DEFAULT_GROUP, "client");
}

// Where to connect, in the form mysql_real_connect wants. The pointers borrow from the Target they
// were made from, which must outlive the connect call.
struct Address {
  const char* host = nullptr;
  const char* socket = nullptr;
  unsigned port = 0;
};

Address addressOf(const Target& target) {
  Address a;
  if (!target.host.empty() && target.host.front() == '/') {
    // A host starting with a slash is a socket path. The library uses a Unix socket only for a
    // local host, hence the name "localhost" beside it. An empty host leaves both pointers null,
    // and the library applies its defaults.
    a.host = "localhost";
    a.socket = target.host.c_str();
  } else if (!target.host.empty()) {
    a.host = target.host.c_str();
  }
  a.port = target.port;
  return a;
}

std::string baseType(const MYSQL_FIELD& f) {
  // The server sends text and binary columns under the same type code, and only the character set
  // tells them apart: MYSQL_TYPE_BLOB is "blob" when this is true and "text" otherwise.
  const bool binary = f.charsetnr == 63;
  // Looked at before the type, because the server reports enum and set columns as plain strings
  // and marks them only with these flags.
  if (f.flags & ENUM_FLAG) return "enum";
  if (f.flags & SET_FLAG) return "set";
  switch (f.type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "decimal";
    case MYSQL_TYPE_TINY: return "tinyint";
    case MYSQL_TYPE_SHORT: return "smallint";
    case MYSQL_TYPE_INT24: return "mediumint";
    case MYSQL_TYPE_LONG: return "int";
    case MYSQL_TYPE_LONGLONG: return "bigint";
    case MYSQL_TYPE_FLOAT: return "float";
    case MYSQL_TYPE_DOUBLE: return "double";
    case MYSQL_TYPE_NULL: return "null";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2: return "timestamp";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "date";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2: return "time";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2: return "datetime";
    case MYSQL_TYPE_YEAR: return "year";
    case MYSQL_TYPE_BIT: return "bit";
    case MYSQL_TYPE_JSON: return "json";
    case MYSQL_TYPE_ENUM: return "enum";
    case MYSQL_TYPE_SET: return "set";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return binary ? "blob" : "text";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return binary ? "varbinary" : "varchar";
    case MYSQL_TYPE_STRING: return binary ? "binary" : "char";
    case MYSQL_TYPE_GEOMETRY: return "geometry";
    default: return "type " + std::to_string(static_cast<int>(f.type));
  }
}

std::string fieldType(const MYSQL_FIELD& f) {
  std::string type = baseType(f);
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      // Only for numbers, since the flag may also be set on other types, where the word would make
      // no sense.
      if (f.flags & UNSIGNED_FLAG) type += " unsigned";
      break;
    default: break;
  }
  return type;
}

// The first word of a statement, in capitals: what the tag of a command names.
std::string firstWords(std::string_view sql) {
  // Each call skips blanks and opening brackets, takes the letters that follow and cuts them off
  // `sql`, so the next call returns the next word. "(select 1)" gives SELECT.
  auto word = [&sql]() {
    std::size_t i = 0;
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '(')) ++i;
    std::size_t j = i;
    while (j < sql.size() && ((sql[j] >= 'a' && sql[j] <= 'z') || (sql[j] >= 'A' && sql[j] <= 'Z'))) ++j;
    std::string w(sql.substr(i, j - i));
    for (char& c : w) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    sql.remove_prefix(j);
    return w;
  };
  std::string first = word();
  // These commands need their object to mean anything, so a second word is added: "create
  // temporary table t" gives "CREATE TABLE", while "insert into t" stays "INSERT".
  if (first == "CREATE" || first == "DROP" || first == "ALTER" || first == "TRUNCATE" ||
      first == "RENAME") {
    std::string second = word();
    if (second == "OR" || second == "TEMPORARY") second = word();
    if (!second.empty()) first += " " + second;
  }
  return first;
}

// Where a syntax error is: MariaDB says "... near 'rest of the text' at line N"; the
// rest's first occurrence on line N or after it.
std::optional<int> syntaxPosition(std::string_view message, std::string_view sql) {
  const auto near = message.find("near '");
  // Searched from the end, because the quoted rest of the statement may itself contain the same
  // words.
  const auto at = message.rfind("' at line ");
  if (near == std::string_view::npos || at == std::string_view::npos || at < near + 6) return std::nullopt;
  std::string_view rest = message.substr(near + 6, at - near - 6);
  int line = 0;
  std::string_view digits = message.substr(at + 10);
  std::from_chars(digits.data(), digits.data() + digits.size(), line);
  std::size_t from = 0;
  for (int l = 1; l < line && from != std::string_view::npos; ++l) {
    from = sql.find('\n', from);
    if (from != std::string_view::npos) ++from;
  }
  if (from == std::string_view::npos) return std::nullopt;
  // An empty rest means that the statement ended too early, so the place is its end: "select 1 +"
  // has ten characters and gives 11. Otherwise the rest is looked for from the reported line on,
  // so an equal piece on an earlier line is not taken.
  std::size_t found = rest.empty() ? sql.size() : sql.find(rest, from);
  if (found == std::string_view::npos) return std::nullopt;
  return codePoints(sql.substr(0, found)) + 1;
}

class MysqlSession final : public SessionBase {
 public:
  // The connection attempt begins in the constructor, and its outcome arrives later as an event.
  explicit MysqlSession(Target target) : target_(std::move(target)) { start(); }

  ~MysqlSession() override {
    if (!m_) return;
    // A result half read, or a call half done, would be read to its end: cut the
    // socket first, so what is left fails at once.
    if (op_ != Op::None || res_) {
      const int fd = static_cast<int>(mysql_get_socket(m_));
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      // The calls must be brought to an end before the handle is closed. After the shutdown they
      // fail quickly, and the count keeps a call that never settles from hanging the destructor.
      for (int i = 0; i < 100 && op_ != Op::None; ++i) resume(MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
    }
    if (res_) mysql_free_result(res_);
    mysql_close(m_);
    wipe(target_.password);
  }

  Engine engine() const override { return Engine::Mysql; }
  int socket() const override {
    if (!m_ || phase_ == Phase::Closed) return -1;
    const my_socket fd = mysql_get_socket(m_);
    return fd == MARIADB_INVALID_SOCKET ? -1 : static_cast<int>(fd);
  }

  Wait wants() const override {
    // Asks for nothing while the caller's batch is full, even with a call pending. This is what
    // stops reading, and in turn slows the server, until rows are taken.
    if (op_ == Op::None || full()) return Wait::Nothing;
    // Exceptional conditions are counted as readable, since the caller knows only reading and
    // writing. A wait for time alone gives Nothing here and shows up in engineTimeout().
    const bool r = wait_ & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT), w = wait_ & MYSQL_WAIT_WRITE;
    return r && w ? Wait::ReadWrite : r ? Wait::Read : w ? Wait::Write : Wait::Nothing;
  }

  bool run(Statement statement) override {
    // One statement at a time: while connecting, running or closed this refuses and changes
    // nothing.
    if (phase_ != Phase::Idle) return false;
    readOnly_ = statement.readOnly;
    // "select 1" becomes "START TRANSACTION READ ONLY;select 1\n;COMMIT": three results for the
    // server, of which queried() lets only the middle one count.
    sent_ = readOnly_ ? std::string(readOnlyBegin) + trimmedStatement(statement.sql) + std::string(readOnlyEnd)
                      : std::move(statement.sql);
    begin(statement);
    results_ = 0;
    tag_.clear();
    error_.reset();
    rolledBack_ = false;
    startQuery(sent_);
    return true;
  }

  void cancel() override {
    if (phase_ == Phase::Connecting) {
      // Set before the resume() calls below, as those may reach connectDone(), which must then
      // give up even if the connection was just made.
      abandoned_ = true;
      const int fd = static_cast<int>(mysql_get_socket(m_));
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      for (int i = 0; i < 100 && op_ != Op::None; ++i) resume(MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
      // Still connecting means that no call above reached connectDone(), so the attempt is given
      // up here.
      if (phase_ == Phase::Connecting) abandon();
      return;
    }
    auto state = startCancel();
    if (!state) return;
    // The thread works on its own copies of the target, the thread id and the shared state, so the
    // session may be destroyed while it is still connecting. Doing this on the caller's thread
    // would block its loop.
    std::thread([target = target_, id = threadId_, state]() mutable {
      mysql_thread_init();
      if (MYSQL* m = mysql_init(nullptr)) {
        applyOptions(m, target);
        // Comes after applyOptions(), so these ten seconds replace any connect timeout of the
        // definition.
        unsigned seconds = 10;
        mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
        const Address a = addressOf(target);
        const char* password = target.password.empty() ? nullptr : target.password.c_str();
        if (mysql_real_connect(m, a.host, target.user.c_str(), password, nullptr, a.port, a.socket, 0)) {
          const std::string kill = "KILL QUERY " + std::to_string(id);
          // `landed` is set only when the server accepted the KILL, and before `finished`, so
          // whoever sees the thread finished can rely on it.
          if (mysql_real_query(m, kill.data(), kill.size()) == 0) state->landed = true;
        }
        mysql_close(m);
      }
      wipe(target.password);
      mysql_thread_end();
      state->finished = true;
    }).detach();
  }

  std::string identifier(std::string_view name) const override {
    std::string out = "`";
    for (char c : name) {
      // A zero byte is not allowed in a MariaDB name and is left out. A backtick is doubled, so
      // a`b becomes `a``b`.
      if (c == '\0') continue;
      if (c == '`') out += '`';
      out += c;
    }
    return out + "`";
  }

  std::string literal(std::string_view text) const override {
    if (connected()) {
      // Room for the opening quote, two bytes for each byte of text and the zero byte that the
      // library writes at the end. The resize below cuts that zero off before the closing quote is
      // added.
      std::string out(text.size() * 2 + 3, '\0');
      out[0] = '\'';
      // Escaping depends on the connection's character set and on whether backslashes escape in
      // the server's current mode, so the live handle is used whenever there is one.
      const unsigned long n = mysql_real_escape_string(m_, out.data() + 1, text.data(), text.size());
      if (n != static_cast<unsigned long>(-1)) {
        out.resize(n + 1);
        return out + "'";
      }
    }
    // Before the server's mode is known: a doubled quote means a quote whether or not
    // backslashes escape, and a doubled backslash can end nothing.
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += c;
      out += c;
    }
    return out + "'";
  }

 protected:
  std::optional<std::chrono::milliseconds> engineTimeout() const override {
    if (op_ == Op::None || !(wait_ & MYSQL_WAIT_TIMEOUT)) return std::nullopt;
    // Rounded up: with 0.4 ms left, rounding down would give 0, and the caller would spin through
    // step() without the deadline having passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }

  void step(bool readable, bool writable) override {
    if (op_ == Op::None) {
      // Rows were held back for the caller: go on where the batch stopped.
      if (phase_ == Phase::Running && res_) fetchLoop();
      return;
    }
    int status = 0;
    // Only conditions that the library asked for are passed on; a wake-up for anything else leaves
    // the call as it is.
    if (readable) status |= wait_ & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT);
    if (writable) status |= wait_ & MYSQL_WAIT_WRITE;
    // The timeout is reported only if the socket brought nothing, and only once its time has
    // really come, because step() may run earlier for other reasons.
    if (!status && (wait_ & MYSQL_WAIT_TIMEOUT) && Clock::now() >= deadline_) status = MYSQL_WAIT_TIMEOUT;
    if (!status) return;
    resume(status);
  }

  Event settle(Event end) override {
    // KILL QUERY ends SLEEP() and some others without an error.
    if (cancelLanded()) {
      // A Done after a KILL that landed is turned into a cancelled failure, so the caller sees the
      // same end however the server reacted. A real failure keeps its message and is only marked.
      if (std::holds_alternative<Done>(end)) {
        return Failed{"Query execution was interrupted", std::nullopt, true, false};
      }
      if (auto* failed = std::get_if<Failed>(&end)) failed->cancelled = true;
    }
    return end;
  }

 private:
  // The library call now under way, which tells resume() what to continue and what to do with its
  // result. Rollback is apart from Query, since its end must bring back the saved error and not
  // look for rows.
  enum class Op { None, Connect, Query, NextResult, Fetch, Rollback };

  void start() {
    // A static, so the library is initialised once for the process, however many sessions are
    // opened.
    static const bool initialised = mysql_library_init(0, nullptr, nullptr) == 0;
    m_ = initialised ? mysql_init(nullptr) : nullptr;
    if (!m_) {
      lost("the MariaDB client library could not start");
      return;
    }
    // Must come before the first _start call, as it sets up what the non-blocking functions need.
    mysql_optionsv(m_, MYSQL_OPT_NONBLOCK, nullptr);
    applyOptions(m_, target_);
    // The server runs this as soon as the connection stands, so later transactions of the session
    // are read-only by default without wrapping each statement.
    if (target_.readOnly) mysql_optionsv(m_, MYSQL_INIT_COMMAND, "SET SESSION TRANSACTION READ ONLY");
    const Address a = addressOf(target_);
    const char* password = target_.password.empty() ? nullptr : target_.password.c_str();
    MYSQL* ret = nullptr;
    // Multiple statements must be allowed, as run() sends a read-only statement together with its
    // START TRANSACTION and COMMIT.
    const int status = mysql_real_connect_start(&ret, m_, a.host, target_.user.c_str(), password,
                                                target_.database.empty() ? nullptr : target_.database.c_str(),
                                                a.port, a.socket, CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS);
    if (!waiting(status, Op::Connect)) connectDone(ret);
  }

  // Takes what a _start or _cont call returned. Zero means that the call is complete and its
  // result can be used; anything else is the set of events to wait for, and the caller must return
  // to its loop.
  bool waiting(int status, Op op) {
    if (status == 0) {
      op_ = Op::None;
      return false;
    }
    op_ = op;
    wait_ = status;
    if (status & MYSQL_WAIT_TIMEOUT) deadline_ = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m_));
    return true;
  }

  void resume(int status) {
    switch (op_) {
      case Op::None: break;
      case Op::Connect: {
        MYSQL* ret = nullptr;
        if (!waiting(mysql_real_connect_cont(&ret, m_, status), Op::Connect)) connectDone(ret);
        break;
      }
      case Op::Query:
        if (!waiting(mysql_real_query_cont(&err_, m_, status), Op::Query)) queried();
        break;
      case Op::NextResult:
        if (!waiting(mysql_next_result_cont(&err_, m_, status), Op::NextResult)) queried();
        break;
      case Op::Fetch:
        // The row that was being waited for is handled first, and only then does the loop ask for
        // more; fetched() returns false once the result has ended.
        if (!waiting(mysql_fetch_row_cont(&row_, res_, status), Op::Fetch) && fetched()) fetchLoop();
        break;
      case Op::Rollback:
        if (!waiting(mysql_real_query_cont(&err_, m_, status), Op::Rollback)) rolledBack();
        break;
    }
  }

  void connectDone(MYSQL* ret) {
    if (abandoned_) {
      abandon();
      return;
    }
    if (!ret) {
      lost(oneLine(mysql_error(m_)));
      return;
    }
    Connected info;
    info.serverVersion = mysql_get_server_info(m_);
    info.tls = mysql_get_ssl_cipher(m_) != nullptr;
    // Kept for cancel(), whose KILL QUERY must name this connection from another one.
    threadId_ = mysql_thread_id(m_);
    phase_ = Phase::Idle;
    push(std::move(info));
  }

  void startQuery(const std::string& text) {
    // The library may go on reading the text until the query is sent, so it must stay in place
    // meanwhile. That is why run() passes the member sent_ and not a local string.
    if (!waiting(mysql_real_query_start(&err_, m_, text.data(), text.size()), Op::Query)) queried();
  }

  // A query or its next result has arrived (or failed).
  void queried() {
    if (err_ != 0) return failed();
    const std::size_t index = results_++;
    // Streams rows one by one and does not load the whole result first, so the batch limit can
    // hold the server back. The result must be read to its end and freed before the next one is
    // asked for.
    res_ = mysql_use_result(m_);
    if (res_) {
      Columns columns;
      const unsigned n = mysql_num_fields(res_);
      MYSQL_FIELD* fields = mysql_fetch_fields(res_);
      for (unsigned i = 0; i < n; ++i) columns.columns.push_back({std::string(fields[i].name, fields[i].name_length), fieldType(fields[i])});
      push(std::move(columns));
      rows_ = 0;
      fetchLoop();
      return;
    }
    // No result although the statement has columns: fetching it failed. With no columns it was a
    // command, which has only a count to report.
    if (mysql_field_count(m_) != 0) return failed();
    // In a read-only run the first result belongs to START TRANSACTION and the last to COMMIT.
    // They are skipped, so for "select 1" the tag stays "SELECT 1" and not "COMMIT".
    const bool ours = readOnly_ && (index == 0 || !mysql_more_results(m_));
    if (!ours) {
      const std::string words = firstWords(statementText());
      const my_ulonglong affected = mysql_affected_rows(m_);
      const bool counts = words == "INSERT" || words == "UPDATE" || words == "DELETE" || words == "REPLACE";
      tag_ = counts && affected != static_cast<my_ulonglong>(-1) ? words + " " + std::to_string(affected) : words;
    }
    next();
  }

  std::string_view statementText() const {
    std::string_view text = sent_;
    if (readOnly_) {
      text.remove_prefix(readOnlyBegin.size());
      text.remove_suffix(readOnlyEnd.size());
    }
    return text;
  }

  void fetchLoop() {
    // Stops when the batch is full, with no call pending and res_ still set. That pair is how
    // step() knows it has to go on here after the caller took its rows.
    while (res_ && !full()) {
      if (waiting(mysql_fetch_row_start(&row_, res_), Op::Fetch)) return;
      if (!fetched()) return;
    }
  }

  // A fetch has ended: a row (true: go on), or the result's end.
  bool fetched() {
    if (row_) {
      const unsigned n = mysql_num_fields(res_);
      const unsigned long* lengths = mysql_fetch_lengths(res_);
      Row row;
      row.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (row_[i]) {
          // Built from the length and not up to a zero byte, because a value may contain zeros.
          // The text is copied, as the library's row lasts only until the next fetch.
          row.emplace_back(std::string(row_[i], lengths[i]));
        } else {
          row.emplace_back(std::nullopt);
        }
      }
      addRow(std::move(row));
      ++rows_;
      return true;
    }
    // A null row means either the end or an error, and only the error code tells which. It is read
    // before the result is freed.
    const unsigned code = mysql_errno(m_);
    mysql_free_result(res_);
    res_ = nullptr;
    if (code != 0) {
      failed();
      return false;
    }
    tag_ = "SELECT " + std::to_string(rows_);
    next();
    return false;
  }

  void next() {
    // Done is sent only after the last result, so several statements in one text end in a single
    // Done with the last tag that was set.
    if (!mysql_more_results(m_)) {
      finish(Done{tag_, elapsed()});
      return;
    }
    if (!waiting(mysql_next_result_start(&err_, m_), Op::NextResult)) queried();
  }

  void failed() {
    const unsigned code = mysql_errno(m_);
    const std::string_view raw = mysql_error(m_);
    Failed f;
    f.message = oneLine(raw);
    if (code == parseError) {
      if (auto at = syntaxPosition(raw, sent_)) {
        // Past the statement's end is its end: the text we add after it is not the user's.
        const int shift = readOnly_ ? static_cast<int>(readOnlyBegin.size()) : 0;
        // The reported place counts from the start of sent_, so the 28 characters in front are
        // taken off: 29 becomes 1. A place in the COMMIT text is pulled back, so for a statement
        // of ten characters nothing goes beyond 11.
        const int end = codePoints(statementText()) + 1;
        if (*at > shift) f.position = std::min(*at - shift, end);
      }
    }
    f.cancelled = (code == queryInterrupted || code == connectionKilled) && cancelRequested();
    // Tested before the rollback, as there is no use in sending one over a connection that is
    // gone.
    if (connectionError(code)) {
      lost(f.message);
      return;
    }
    if (readOnly_ && !rolledBack_) {
      // The read-only transaction may still be open.
      rolledBack_ = true;
      // The error is set aside because the ROLLBACK will overwrite the library's own. It is
      // reported only when that has ended, so the session is outside the transaction when the
      // caller hears of it.
      error_ = std::move(f);
      constexpr std::string_view rollback = "ROLLBACK";
      if (!waiting(mysql_real_query_start(&err_, m_, rollback.data(), rollback.size()), Op::Rollback)) rolledBack();
      return;
    }
    finish(std::move(f));
  }

  void rolledBack() {
    // Only the loss of the connection matters here. Any other failure of the ROLLBACK is passed
    // over in favour of the error that the user's statement caused.
    if (err_ != 0 && connectionError(mysql_errno(m_))) {
      lost(oneLine(mysql_error(m_)));
      return;
    }
    Failed f = std::move(*error_);
    error_.reset();
    finish(std::move(f));
  }

  // Kept whole, the password too, for the cancel request's own connection.
  Target target_;
  MYSQL* m_ = nullptr;
  // Set from mysql_use_result() until the result is freed; while it is set, the connection can
  // take no other query.
  MYSQL_RES* res_ = nullptr;
  MYSQL_ROW row_ = nullptr;
  Op op_ = Op::None;
  // The MYSQL_WAIT_ bits that the pending call returned; they mean something only while op_ is not
  // None.
  int wait_ = 0;
  int err_ = 0;
  // When the pending call times out; valid only while wait_ has the timeout bit.
  Clock::time_point deadline_;
  unsigned long threadId_ = 0;
  bool readOnly_ = false;
  bool rolledBack_ = false;
  bool abandoned_ = false;
  // The text as sent, with the read-only wrapping. It stays until the next run(), because
  // positions and tags are worked out from it.
  std::string sent_;
  std::size_t results_ = 0;
  std::size_t rows_ = 0;
  std::string tag_;
  std::optional<Failed> error_;
};

}  // namespace

// The session is already connecting when it is returned. If the library cannot start, the caller
// still gets a session and not a null pointer.
std::unique_ptr<Session> openMysql(Target target) {
  return std::make_unique<MysqlSession>(std::move(target));
}

}  // namespace live::detail
