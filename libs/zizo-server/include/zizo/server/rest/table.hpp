#pragma once
// /rest/v1/{table}, every method: reads (GET, HEAD) and writes (POST, PATCH,
// DELETE) of a relation of schema `public` that the catalogue knows, shaped by
// the query string and the Prefer and Accept headers. Each request is one
// statement in the caller's transaction, so grants and row-level security
// decide what it reaches; no identifier reaches SQL unless the catalogue
// knows it, and every value is a bound parameter.

#include "zizo/api/json/value.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http_error.hpp"
#include "zizo/server/rest/select.hpp"
#include "zizo/server/rest/table_request.hpp"
#include "zizo/server/schema/cache.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::rest {

// Status, content-type "application/json; charset=utf-8" always, the
// content-range when given, the body when given.
http::Response table_reply(std::uint16_t status, std::optional<std::string> body,
                           std::optional<std::string> content_range);

// A read: its rows as one JSON array text and the total when counted (-1
// otherwise), at most `max_rows` of them from `offset` on.
struct ReadStatement {
  std::string sql;
  std::int64_t offset = 0;
};
std::expected<ReadStatement, HttpError> read_statement(SqlBuilder& builder, std::string_view table,
                                                       const TableRequest& request, std::uint64_t max_rows);

// "with "_t" as (<write> returning *) select <rows as projected>, count(*) from "_t"".
std::expected<std::string, HttpError> wrap_write_statement(SqlBuilder& builder, std::string_view table,
                                                           const std::vector<SelectItem>& items, const EmbedMaps& maps,
                                                           std::string_view write);

// A table request as read before any connection is taken: the parsed body of
// a POST or PATCH (none for other methods), then the query string's keys and
// the Prefer and Accept headers.
struct TableCall {
  TableRequest request;
  std::optional<api::json::Value> body;
};
std::expected<TableCall, HttpError> read_table_call(const http::Request& request);

std::expected<http::Response, HttpError> table(const schema::SchemaCache& schema, std::uint64_t max_rows, db::Tx& tx,
                                               const Caller& caller, const TableCall& call,
                                               const http::Request& request);

}  // namespace zizo::server::rest
