#include "zizo/server/db/connection.hpp"

#include "connect_failure.hpp"
#include "prepared_statements.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/db/start_wait.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace zizo::server::db {
namespace {

// How long a connection may take to open, whatever holds it: a server that
// does not answer, or a pooler that keeps it waiting for its database.
constexpr std::chrono::seconds kConnectTimeLimit{10};
constexpr std::chrono::milliseconds kStopLookedAtEvery{250};

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

DbError error_of(const PGresult* result, PGconn* conn) {
  if (result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    // A FATAL error that ends the session is the connection's loss, not a
    // refusal of the statement.
    if (primary) {
      DbError error{state ? state : kBadResult, primary, PQstatus(conn) != CONNECTION_BAD};
      if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) error.detail = detail;
      if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) error.hint = hint;
      return error;
    }
  }
  bool lost = PQstatus(conn) == CONNECTION_BAD;
  return DbError{lost ? kConnectionFailure : kBadResult, trimmed(PQerrorMessage(conn))};
}

// A warning is what our own scripts raise for whoever runs the program (a
// right the database would not grant, rows an upgrade had to leave as they
// were); the server's other notices matter only when debugging.
void forward_notice(void*, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  auto text = trimmed(PQresultErrorMessage(notice));
  if (severity && std::string_view(severity) == "WARNING")
    log::warn("zizo_server::db", "db: {}", text);
  else
    log::debug("zizo_server::db", "db: {}", text);
}

bool succeeded(ExecStatusType status) {
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

std::string_view sqlstate_of(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state ? state : "";
}

// The server has no statement of that name (26000), or its plan no longer
// fits the tables it reads (0A000, "cached plan must not change result type").
constexpr std::string_view kNoSuchStatement = "26000";
constexpr std::string_view kStalePlan = "0A000";

// What one message of a batch answers, in the order the server answers.
struct Answer {
  enum Kind { Close, Prepare, Run, Sync } kind;
  std::size_t index = 0;  // the statement it belongs to
  std::string name;       // the prepared statement, if any
};

// The values and types of one statement as libpq takes them.
struct Bound {
  std::vector<Oid> types;
  std::vector<const char*> values;
  explicit Bound(std::span<const Param> params) {
    types.reserve(params.size());
    values.reserve(params.size());
    for (const auto& p : params) {
      types.push_back(static_cast<Oid>(p.type));
      values.push_back(p.text ? p.text->c_str() : nullptr);
    }
  }
  int count() const { return static_cast<int>(values.size()); }
};

}  // namespace

void Connection::Close::operator()(pg_conn* c) const { PQfinish(c); }

Connection::Connection(pg_conn* native) : native_(native), prepared_(std::make_unique<PreparedStatements>()) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

std::expected<Connection, DbError> Connection::open(const std::string& conninfo) {
  const char* keys[] = {"dbname", "options", nullptr};
  const char* values[] = {conninfo.c_str(), "-c TimeZone=UTC", nullptr};
  std::unique_ptr<PGconn, Close> conn(PQconnectStartParams(keys, values, 1));
  if (!conn) return std::unexpected(DbError{kConnectionFailure, "out of memory"});
  // From the first byte: a server that stops just after it let the connection
  // in says why in the same read as its welcome, and libpq's own receiver
  // would print that to the program's standard error.
  PQsetNoticeReceiver(conn.get(), forward_notice, nullptr);
  // Verbose while it opens, so that a refusal's message carries the server's
  // SQLSTATE (connect_failure); plain again once open.
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
  auto failed = [&] {
    return std::unexpected(connect_failure(PQerrorMessage(conn.get()), PQconnectionNeedsPassword(conn.get()) == 1));
  };
  if (PQstatus(conn.get()) == CONNECTION_BAD) return failed();
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeLimit;
  for (auto polled = PGRES_POLLING_WRITING; polled != PGRES_POLLING_OK;) {
    if (polled == PGRES_POLLING_FAILED) return failed();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{PQsocket(conn.get()), static_cast<short>(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    // Looked at in slices: a program that stops while its start waits for a
    // connection (one a pooler holds while its database is down) ends at once.
    int seen = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(std::min(left, kStopLookedAtEvery).count())) : 0;
    if (seen == 0 && left > kStopLookedAtEvery) {
      if (stopped_waiting_at_start()) return std::unexpected(DbError{kConnectionFailure, "the program stops"});
      continue;
    }
    if (seen < 0 && errno == EINTR) continue;
    if (seen < 0) return std::unexpected(DbError{kConnectionFailure, std::string("poll: ") + std::strerror(errno)});
    if (seen == 0)
      return std::unexpected(DbError{kConnectionFailure, "no answer within the time limit (timeout expired)"});
    polled = PQconnectPoll(conn.get());
  }
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
  return Connection(conn.release());
}

std::expected<Result, DbError> Connection::exec(std::string_view sql, std::span<const Param> params) {
  std::string text(sql);
  std::vector<Oid> types;
  std::vector<const char*> values;
  types.reserve(params.size());
  values.reserve(params.size());
  for (const auto& p : params) {
    types.push_back(static_cast<Oid>(p.type));
    values.push_back(p.text ? p.text->c_str() : nullptr);
  }
  PGresult* raw = PQexecParams(native_.get(), text.c_str(), static_cast<int>(params.size()), types.data(),
                               values.data(), nullptr, nullptr, 0);
  Result result(raw);
  if (succeeded(PQresultStatus(raw))) return result;
  failed_ = true;
  return std::unexpected(error_of(raw, native_.get()));
}

std::expected<void, DbError> Connection::exec_script(std::string_view sql) {
  std::string text(sql);
  if (!PQsendQuery(native_.get(), text.c_str())) return std::unexpected(error_of(nullptr, native_.get()));
  // A script yields one result per statement; the first error decides, but every
  // result must be read before the connection can be used again.
  std::optional<DbError> failure;
  while (PGresult* raw = PQgetResult(native_.get())) {
    Result result(raw);
    if (!succeeded(PQresultStatus(raw)) && !failure) failure = error_of(raw, native_.get());
  }
  if (!failure && PQstatus(native_.get()) == CONNECTION_BAD) failure = error_of(nullptr, native_.get());
  if (!failure) return {};
  failed_ = true;
  return std::unexpected(std::move(*failure));
}

std::expected<std::vector<Result>, BatchFailure> Connection::run_batch(std::span<const Statement> statements) {
  PGconn* conn = native_.get();
  const bool outside_transaction = PQtransactionStatus(conn) == PQTRANS_IDLE;
  if (!PQenterPipelineMode(conn)) {
    failed_ = true;
    return std::unexpected(BatchFailure{0, error_of(nullptr, conn)});
  }
  std::vector<Answer> answers;
  std::optional<BatchFailure> failure;
  auto send_failed = [&](std::size_t index) { failure = BatchFailure{index, error_of(nullptr, conn)}; };

  // Statements closed since the last transaction go first, outside any
  // transaction and behind a Sync of their own, so that nothing they meet
  // reaches the statements asked for.
  if (outside_transaction && !prepared_->to_close().empty()) {
    for (const auto& name : prepared_->to_close()) {
      std::string sql = "deallocate " + name;
      if (!PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) break;
      answers.push_back({Answer::Close, 0, name});
    }
    if (PQpipelineSync(conn)) answers.push_back({Answer::Sync});
  }

  for (std::size_t i = 0; i < statements.size() && !failure; ++i) {
    const Statement& statement = statements[i];
    Bound bound(statement.params);
    std::string text(statement.sql);
    auto use = prepared_->use(statement.sql, statement.params);
    if (use && use->prepare) {
      if (!PQsendPrepare(conn, use->name.c_str(), text.c_str(), bound.count(), bound.types.data())) {
        prepared_->prepared(use->name, false);
        send_failed(i);
        break;
      }
      answers.push_back({Answer::Prepare, i, use->name});
    }
    int sent =
        use ? PQsendQueryPrepared(conn, use->name.c_str(), bound.count(), bound.values.data(), nullptr, nullptr, 0)
            : PQsendQueryParams(conn, text.c_str(), bound.count(), bound.types.data(), bound.values.data(), nullptr,
                                nullptr, 0);
    if (!sent) {
      send_failed(i);
      break;
    }
    answers.push_back({Answer::Run, i, use ? use->name : std::string()});
  }
  // Sync ends the batch and sends it: the one write of the round trip.
  if (PQpipelineSync(conn)) {
    answers.push_back({Answer::Sync});
  } else {
    if (!failure) send_failed(statements.size());
    lost_ = true;
  }

  std::vector<Result> results;
  results.reserve(statements.size());
  for (const Answer& answer : answers) {
    PGresult* raw = lost_ ? nullptr : PQgetResult(conn);
    if (!raw) {
      // The connection went away (or its answers got out of step): what is
      // still expected never comes.
      lost_ = true;
      if (answer.kind == Answer::Prepare) prepared_->prepared(answer.name, false);
      if (!failure && answer.kind != Answer::Close) failure = BatchFailure{answer.index, error_of(nullptr, conn)};
      continue;
    }
    Result result(raw);
    const auto status = PQresultStatus(raw);
    if (answer.kind == Answer::Sync) {
      if (status != PGRES_PIPELINE_SYNC) lost_ = true;
      continue;
    }
    const bool ok = succeeded(status);
    const bool skipped = status == PGRES_PIPELINE_ABORTED;
    switch (answer.kind) {
      case Answer::Close:
        if (ok || sqlstate_of(raw) == kNoSuchStatement) prepared_->closed(answer.name);
        break;
      case Answer::Prepare:
        prepared_->prepared(answer.name, ok);
        break;
      case Answer::Run:
        if (ok) {
          results.push_back(std::move(result));
        } else if (!skipped && !answer.name.empty()) {
          auto state = sqlstate_of(raw);
          if (state == kNoSuchStatement || state == kStalePlan) prepared_->forget(answer.name, state == kStalePlan);
        }
        break;
      case Answer::Sync:
        break;
    }
    if (!ok && !skipped && !failure && answer.kind != Answer::Close)
      failure = BatchFailure{answer.index, error_of(raw, conn)};
    if (PQstatus(conn) == CONNECTION_BAD) {
      lost_ = true;
      continue;
    }
    // Each message's answers end with a null result.
    while (PGresult* rest = PQgetResult(conn)) {
      PQclear(rest);
      if (PQstatus(conn) == CONNECTION_BAD) break;
    }
  }
  if (!lost_ && !PQexitPipelineMode(conn)) lost_ = true;
  if (failure) {
    failed_ = true;
    return std::unexpected(std::move(*failure));
  }
  return results;
}

void Connection::limit_prepared(std::size_t capacity) { prepared_->set_capacity(capacity); }

bool Connection::ping() {
  PGresult* raw = PQexec(native_.get(), "");
  Result result(raw);
  return PQresultStatus(raw) == PGRES_EMPTY_QUERY && PQstatus(native_.get()) == CONNECTION_OK;
}

bool Connection::broken() const { return lost_ || PQstatus(native_.get()) != CONNECTION_OK; }

bool Connection::idle() const {
  return PQtransactionStatus(native_.get()) == PQTRANS_IDLE && PQpipelineStatus(native_.get()) == PQ_PIPELINE_OFF;
}

bool Connection::has_unread_input() const {
  pollfd watched{PQsocket(native_.get()), POLLIN, 0};
  return ::poll(&watched, 1, 0) != 0;
}

bool Connection::take_failure() { return std::exchange(failed_, false); }

std::optional<std::string> Connection::quote_literal(std::string_view text) const {
  // libpq stops at a zero byte; such a text would be cut short, so it is refused.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  char* quoted = PQescapeLiteral(native_.get(), text.data(), text.size());
  if (!quoted) return std::nullopt;
  std::string out(quoted);
  PQfreemem(quoted);
  return out;
}

}  // namespace zizo::server::db
