#include "zizo/server/db/connection.hpp"

#include "zizo/platform/log.hpp"

#include <libpq-fe.h>

#include <vector>

namespace zizo::server::db {
namespace {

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
    if (primary) return DbError{state ? state : kBadResult, primary, PQstatus(conn) != CONNECTION_BAD};
  }
  bool lost = PQstatus(conn) == CONNECTION_BAD;
  return DbError{lost ? kConnectionFailure : kBadResult, trimmed(PQerrorMessage(conn))};
}

void forward_notice(void*, const char* message) { log::debug("zizo_server::db", "db: {}", trimmed(message)); }

}  // namespace

void Connection::Close::operator()(pg_conn* c) const { PQfinish(c); }

Connection::Connection(pg_conn* native) : native_(native) {}
Connection::~Connection() = default;

std::expected<Connection, DbError> Connection::open(const std::string& conninfo) {
  const char* keys[] = {"dbname", "options", "connect_timeout", nullptr};
  const char* values[] = {conninfo.c_str(), "-c TimeZone=UTC", "10", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (!conn) return std::unexpected(DbError{kConnectionFailure, "out of memory"});
  if (PQstatus(conn) != CONNECTION_OK) {
    DbError error{kConnectionFailure, trimmed(PQerrorMessage(conn))};
    PQfinish(conn);
    return std::unexpected(std::move(error));
  }
  PQsetNoticeProcessor(conn, forward_notice, nullptr);
  return Connection(conn);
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
  auto status = PQresultStatus(raw);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return result;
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
    auto status = PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY && !failure)
      failure = error_of(raw, native_.get());
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (PQstatus(native_.get()) == CONNECTION_BAD) return std::unexpected(error_of(nullptr, native_.get()));
  return {};
}

bool Connection::ping() {
  PGresult* raw = PQexec(native_.get(), "");
  Result result(raw);
  return PQresultStatus(raw) == PGRES_EMPTY_QUERY && PQstatus(native_.get()) == CONNECTION_OK;
}

bool Connection::broken() const { return PQstatus(native_.get()) != CONNECTION_OK; }

bool Connection::idle() const { return PQtransactionStatus(native_.get()) == PQTRANS_IDLE; }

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
