// A session on libpq's non-blocking API: PQconnectStartParams and PQconnectPoll to
// connect, PQsendQuery in single-row mode to stream, PQconsumeInput only while the
// caller keeps up, PQcancel from a short-lived thread.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "internal.h"

namespace live::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Ahead of a read-only statement in the same query string: the string runs as one
// implicit transaction, so this costs no round trip and needs no COMMIT; an error rolls
// the whole string back. The screen's statements are small or LIMITed, where compiling
// them (JIT, from PostgreSQL 11) costs far more than it saves: 40 ms of a 10,000-table
// tree's 200.
constexpr std::string_view readOnlyPrefix = "SET TRANSACTION READ ONLY;";
constexpr std::string_view noJitPrefix = "SET TRANSACTION READ ONLY;SET LOCAL jit = off;";

// The names of the built-in types a result column most often has.
std::string typeName(Oid oid) {
  switch (oid) {
    case 16: return "boolean";
    case 17: return "bytea";
    case 18: return "\"char\"";
    case 19: return "name";
    case 20: return "bigint";
    case 21: return "smallint";
    case 23: return "integer";
    case 24: return "regproc";
    case 25: return "text";
    case 26: return "oid";
    case 114: return "json";
    case 142: return "xml";
    case 194: return "pg_node_tree";
    case 650: return "cidr";
    case 700: return "real";
    case 701: return "double precision";
    case 705: return "unknown";
    case 774: return "macaddr8";
    case 790: return "money";
    case 829: return "macaddr";
    case 869: return "inet";
    case 1000: return "boolean[]";
    case 1005: return "smallint[]";
    case 1007: return "integer[]";
    case 1009: return "text[]";
    case 1015: return "character varying[]";
    case 1016: return "bigint[]";
    case 1042: return "character";
    case 1043: return "character varying";
    case 1082: return "date";
    case 1083: return "time without time zone";
    case 1114: return "timestamp without time zone";
    case 1184: return "timestamp with time zone";
    case 1186: return "interval";
    case 1266: return "time with time zone";
    case 1560: return "bit";
    case 1562: return "bit varying";
    case 1700: return "numeric";
    case 2205: return "regclass";
    case 2249: return "record";
    case 2278: return "void";
    case 2950: return "uuid";
    case 3220: return "pg_lsn";
    case 3614: return "tsvector";
    case 3802: return "jsonb";
    default: return "oid " + std::to_string(oid);
  }
}

// What a result's error says: the first line of the server's message ("ERROR:  ...").
std::string resultError(const PGresult* res) {
  std::string_view text = PQresultErrorMessage(res);
  return oneLine(text.substr(0, text.find('\n')));
}

class PostgresSession final : public SessionBase {
 public:
  explicit PostgresSession(Target target) : target_(std::move(target)) { start(); }
  ~PostgresSession() override {
    if (conn_) PQfinish(conn_);
  }

  Engine engine() const override { return Engine::Postgres; }
  int socket() const override { return conn_ ? PQsocket(conn_) : -1; }

  Wait wants() const override {
    if (!conn_ || full() || !busy()) return Wait::Nothing;
    if (phase_ == Phase::Connecting) return connectWait_;
    return flushing_ ? Wait::ReadWrite : Wait::Read;
  }

  bool run(Statement statement) override {
    if (phase_ != Phase::Idle) return false;
    readOnly_ = statement.readOnly;
    prefix_ = !readOnly_ ? std::string_view() : PQserverVersion(conn_) >= 110000 ? noJitPrefix : readOnlyPrefix;
    const std::string text = readOnly_ ? std::string(prefix_) + statement.sql : std::move(statement.sql);
    if (!PQsendQuery(conn_, text.c_str())) {
      begin(statement);
      endWithConnectionCheck(oneLine(PQerrorMessage(conn_)));
      return true;
    }
    PQsetSingleRowMode(conn_);
    begin(statement);
    skip_ = static_cast<int>(std::count(prefix_.begin(), prefix_.end(), ';'));
    columnsSent_ = false;
    tag_.clear();
    error_.reset();
    flushing_ = PQflush(conn_) == 1;
    return true;
  }

  void cancel() override {
    if (phase_ == Phase::Connecting) {
      PQfinish(conn_);
      conn_ = nullptr;
      abandon();
      return;
    }
    PGcancel* request = PQgetCancel(conn_);
    if (!request) return;
    auto state = startCancel();
    if (!state) {
      PQfreeCancel(request);
      return;
    }
    std::thread([request, state] {
      char error[256];
      if (PQcancel(request, error, sizeof error)) state->landed = true;
      PQfreeCancel(request);
      state->finished = true;
    }).detach();
  }

  std::string identifier(std::string_view name) const override {
    if (conn_ && name.find('\0') == std::string_view::npos) {
      if (char* quoted = PQescapeIdentifier(conn_, name.data(), name.size())) {
        std::string out(quoted);
        PQfreemem(quoted);
        return out;
      }
    }
    // Without a connection (or for text libpq refuses): a double quote is the only
    // character a quoted identifier gives meaning to.
    std::string out = "\"";
    for (char c : name) {
      if (c == '\0') continue;
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  }

  std::string literal(std::string_view text) const override {
    if (conn_ && text.find('\0') == std::string_view::npos) {
      if (char* quoted = PQescapeLiteral(conn_, text.data(), text.size())) {
        std::string out(quoted);
        PQfreemem(quoted);
        return out;
      }
    }
    std::string out = "E'";
    for (char c : text) {
      if (c == '\0') continue;
      if (c == '\'' || c == '\\') out += c;
      out += c;
    }
    return out + "'";
  }

 protected:
  std::optional<std::chrono::milliseconds> engineTimeout() const override {
    if (phase_ != Phase::Connecting || !deadline_) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }

  void step(bool readable, bool writable) override {
    if (phase_ == Phase::Connecting) {
      if (!readable && !writable) {
        if (deadline_ && Clock::now() >= *deadline_) lost("timeout expired while connecting");
        return;
      }
      poll();
      return;
    }
    if (flushing_ && writable) {
      const int r = PQflush(conn_);
      if (r < 0) return endWithConnectionCheck(oneLine(PQerrorMessage(conn_)));
      flushing_ = r == 1;
    }
    if (readable && !PQconsumeInput(conn_)) {
      return endWithConnectionCheck(oneLine(PQerrorMessage(conn_)));
    }
    drain();
  }

 private:
  void start() {
    std::vector<std::pair<std::string, std::string>> words;
    std::string options;
    bool encoding = false, named = false;
    for (const auto& [key, value] : target_.options) {
      if (key == "options") {
        options = value;
      } else {
        if (key == "client_encoding") encoding = true;
        if (key == "fallback_application_name") named = true;
        if (key == "connect_timeout") {
          int seconds = 0;
          auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
          // As libpq does: below 2 seconds is 2 seconds, 0 is no limit.
          if (ec == std::errc() && seconds > 0) {
            deadline_ = Clock::now() + std::chrono::seconds(std::max(seconds, 2));
          }
        }
        words.emplace_back(key, value);
      }
    }
    if (target_.readOnly) {
      options += options.empty() ? "" : " ";
      options += "-c default_transaction_read_only=on";
    }
    if (!options.empty()) words.emplace_back("options", options);
    // The screen shows UTF-8 whatever the database's encoding.
    if (!encoding) words.emplace_back("client_encoding", "UTF8");
    // What the server's activity view names this session by, unless application_name says.
    if (!named) words.emplace_back("fallback_application_name", "quillon");
    if (!target_.host.empty()) words.emplace_back("host", target_.host);
    if (target_.port) words.emplace_back("port", std::to_string(target_.port));
    if (!target_.user.empty()) words.emplace_back("user", target_.user);
    if (!target_.database.empty()) words.emplace_back("dbname", target_.database);
    if (!target_.password.empty()) words.emplace_back("password", target_.password);

    std::vector<const char*> keys, values;
    for (const auto& [k, v] : words) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
    // libpq holds its own copy now; ours goes.
    for (auto& [k, v] : words) {
      if (k == "password") wipe(v);
    }
    wipe(target_.password);
    if (!conn_) {
      lost("out of memory");
      return;
    }
    // libpq prints the server's notices on standard error, over the screen's frame.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    if (PQstatus(conn_) == CONNECTION_BAD) {
      lost(oneLine(PQerrorMessage(conn_)));
      return;
    }
    connectWait_ = Wait::Write;
  }

  void poll() {
    switch (PQconnectPoll(conn_)) {
      case PGRES_POLLING_READING: connectWait_ = Wait::Read; break;
      case PGRES_POLLING_WRITING: connectWait_ = Wait::Write; break;
      case PGRES_POLLING_OK: {
        PQsetnonblocking(conn_, 1);
        Connected info;
        const char* reported = PQparameterStatus(conn_, "server_version");
        std::string_view version = reported ? reported : "";
        info.serverVersion = std::string(version.substr(0, version.find(' ')));
        info.tls = PQsslInUse(conn_) != 0;
        phase_ = Phase::Idle;
        push(std::move(info));
        break;
      }
      default: lost(oneLine(PQerrorMessage(conn_))); break;
    }
  }

  // Takes every result libpq has whole, up to a full batch.
  void drain() {
    while (phase_ == Phase::Running && !full() && !PQisBusy(conn_)) {
      PGresult* res = PQgetResult(conn_);
      if (!res) {
        end();
        return;
      }
      handle(res);
      PQclear(res);
    }
    if (phase_ == Phase::Running && PQstatus(conn_) == CONNECTION_BAD) {
      endWithConnectionCheck(oneLine(PQerrorMessage(conn_)));
    }
  }

  void handle(PGresult* res) {
    switch (PQresultStatus(res)) {
      case PGRES_SINGLE_TUPLE:
        sendColumns(res);
        addRows(res);
        break;
      case PGRES_TUPLES_OK:
        // In single-row mode this is the end of a result and holds no rows.
        sendColumns(res);
        addRows(res);
        columnsSent_ = false;
        tag_ = PQcmdStatus(res);
        break;
      case PGRES_COMMAND_OK:
        if (skip_ > 0) {
          --skip_;
        } else {
          tag_ = PQcmdStatus(res);
        }
        break;
      case PGRES_EMPTY_QUERY: tag_.clear(); break;
      case PGRES_COPY_OUT:
      case PGRES_COPY_IN:
      case PGRES_COPY_BOTH:
        // A copy stream has no rows to show, and leaving it takes the protocol's own
        // dance: the session ends instead.
        lost("COPY is not supported here");
        break;
      default: {
        if (error_) break;
        Failed failed;
        failed.message = resultError(res);
        if (const char* pos = PQresultErrorField(res, PG_DIAG_STATEMENT_POSITION)) {
          int at = std::atoi(pos);
          at -= static_cast<int>(prefix_.size());
          if (at > 0) failed.position = at;
        }
        const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        failed.cancelled = state && std::string_view(state) == "57014" && cancelRequested();
        error_ = std::move(failed);
        break;
      }
    }
  }

  void addRows(PGresult* res) {
    const int n = PQnfields(res);
    for (int r = 0; r < PQntuples(res); ++r) {
      Row row;
      row.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        if (PQgetisnull(res, r, i)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(res, r, i), static_cast<std::size_t>(PQgetlength(res, r, i))));
        }
      }
      addRow(std::move(row));
    }
  }

  void sendColumns(PGresult* res) {
    if (columnsSent_) return;
    columnsSent_ = true;
    Columns columns;
    for (int i = 0; i < PQnfields(res); ++i) {
      columns.columns.push_back({PQfname(res, i), typeName(PQftype(res, i))});
    }
    push(std::move(columns));
  }

  void end() {
    if (error_) {
      finish(std::move(*error_));
      error_.reset();
      return;
    }
    finish(Done{tag_, elapsed()});
  }

  void endWithConnectionCheck(std::string message) {
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
      lost(message.empty() ? "the connection to the server was lost" : message);
      return;
    }
    finish(Failed{std::move(message), std::nullopt, false, false});
  }

  Target target_;
  PGconn* conn_ = nullptr;
  Wait connectWait_ = Wait::Write;
  std::optional<Clock::time_point> deadline_;
  bool flushing_ = false;
  bool readOnly_ = false;
  bool columnsSent_ = false;
  std::string_view prefix_;  // what went ahead of the statement
  int skip_ = 0;             // results of our own before the statement's
  std::string tag_;
  std::optional<Failed> error_;
};

}  // namespace

std::unique_ptr<Session> openPostgres(Target target) {
  return std::make_unique<PostgresSession>(std::move(target));
}

}  // namespace live::detail
