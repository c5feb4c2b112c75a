/*
 * Answers reads and writes on one table. read_table_call turns a request into a TableCall, table
 * finds the table in the catalogue and fills a Prepared, and read or write builds a statement,
 * runs it and shapes the reply. The statements give the table's rows the name _t, the alias that
 * filters, order and projection are rendered against. The pieces of a statement go through one
 * SqlBuilder, whose bound values are moved out when it runs, so nothing may be rendered after
 * that.
 */
#include "zizo/server/rest/table.hpp"

#include "roads.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/http/query.hpp"
#include "zizo/server/rest/area.hpp"
#include "zizo/server/rest/gateway_statement.hpp"
#include "zizo/server/rest/single_object.hpp"
#include "zizo/server/rest/table_request.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

namespace zizo::server::rest {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";

// The elements of PostgreSQL's jsonb array text, counted without building them:
// a 1,000-row read is not parsed only to be counted.
std::int64_t array_length(const std::optional<std::string>& json) {
  if (!json) return 0;
  const std::string_view text = *json;
  const auto open = text.find_first_not_of(" \t\n\r");
  if (open == std::string_view::npos || text[open] != '[') return 0;
  // An empty array is settled here, since the count below starts at one and adds one for each
  // comma.
  const auto first = text.find_first_not_of(" \t\n\r", open + 1);
  if (first == std::string_view::npos || text[first] == ']') return 0;
  std::int64_t elements = 1;
  int depth = 0;
  bool in_string = false;
  // Starting on the opening bracket brings the depth to 1, where the commas between elements lie.
  // In [{"a":1,"b":2},3] the comma inside the object is at depth 2, so the result is 2.
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 1) {
      ++elements;
    }
  }
  return elements;
}

std::string where_text(const std::vector<std::string>& conditions) {
  if (conditions.empty()) return {};
  return fmt::format(" where {}", fmt::join(conditions, " and "));
}

// No names give an empty string, which insert_rows takes as the sign to write defaults.
std::string quoted_list(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const auto& name : names) quoted.push_back(quote_ident(name));
  return fmt::format("{}", fmt::join(quoted, ", "));
}

// One request's working state. The schema and the request are held by reference and must outlive
// it; table builds it on its own stack for a single read or write.
struct Prepared {
  const schema::SchemaCache& schema;
  std::string table;
  std::string sql_name;
  const TableRequest& request;
  SqlBuilder builder;
};

std::expected<http::Response, HttpError> read(Prepared& p, std::uint64_t max_rows, db::Tx& tx, const Caller& caller,
                                              bool head) {
  auto statement = read_statement(p.builder, p.table, p.request, max_rows);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = run_gateway_statement(tx, caller, statement->sql, std::move(p.builder.params));
  if (!row) return std::unexpected(std::move(row.error()));
  const auto rows = array_length(row->body);
  // A negative count is read_statement's mark for a total that was not asked for.
  const auto total = row->count < 0 ? std::string("*") : std::to_string(row->count);
  const auto offset = statement->offset;
  auto range = rows > 0 ? fmt::format("{}-{}/{}", offset, offset + rows - 1, total) : fmt::format("*/{}", total);
  auto body = single_object_body(std::move(row->body), rows, p.request.want_object);
  // The server leaves a HEAD's body out and sends its length. A HEAD is not
  // refused for the number of rows an object asks for: without the body the
  // GET would send, it has no length to send either.
  if (head) return table_reply(200, body ? std::optional(std::move(*body)) : std::nullopt, std::move(range));
  if (!body) return std::unexpected(std::move(body.error()));
  return table_reply(200, std::move(*body), std::move(range));
}

// The written columns: the columns key, or every member name of the rows in
// the order first met.
std::vector<std::string> written_columns(const TableRequest& request,
                                         const std::vector<const api::json::Value*>& rows) {
  // The columns key is taken as given, and members of the rows outside it are not written.
  if (request.insert_columns) return *request.insert_columns;
  std::vector<std::string> names;
  for (const auto* row : rows)
    if (const auto* object = row->get_if<api::json::Object>())
      for (const auto& member : *object)
        if (std::ranges::find(names, member.key) == names.end()) names.push_back(member.key);
  return names;
}

// The insert of the rows: each object one row, the columns it names written
// and the others left to their defaults; a list of objects that name no
// column is as many rows of defaults, and an empty list none.
std::string insert_rows(const Prepared& p, const std::string& columns, bool array, const std::string& placeholder) {
  // One column list serves all rows. A row that lacks a listed column gets null there, as
  // jsonb_populate_recordset starts from a null row, and not the column's default.
  if (!columns.empty())
    return fmt::format("insert into {0} ({1}) select {1} from {2}(null::{0}, {3}::jsonb)", p.sql_name, columns,
                       array ? "jsonb_populate_recordset" : "jsonb_populate_record", placeholder);
  if (array) return fmt::format("insert into {} select from jsonb_array_elements({}::jsonb)", p.sql_name, placeholder);
  return fmt::format("insert into {} default values", p.sql_name);
}

// What a POST may carry: one object, or a list of objects.
bool rows_of_objects(const api::json::Value& body) {
  if (body.get_if<api::json::Object>()) return true;
  const auto* array = body.get_if<api::json::Array>();
  return array && std::ranges::all_of(
                      *array, [](const api::json::Value& row) { return row.get_if<api::json::Object>() != nullptr; });
}

std::expected<std::string, HttpError> insert_statement(Prepared& p, const std::string& columns, bool array,
                                                       const std::string& placeholder,
                                                       const std::vector<std::string>& names) {
  auto insert = insert_rows(p, columns, array, placeholder);
  const auto& prefer = p.request.prefer;
  if (!prefer.merge_duplicates && !prefer.ignore_duplicates) return insert;
  const auto* info = p.schema.table(p.table);
  // info is used unchecked because table has refused unknown names before this point. Without
  // conflict columns from the request the primary key is the target.
  const auto& target = p.request.conflict_columns ? *p.request.conflict_columns : info->primary_key;
  // The conflict target is written into the statement, so it must name columns
  // the catalogue knows, like every other identifier of a request.
  for (const auto& name : target)
    if (!find_column(*info, name))
      return std::unexpected(
          HttpError::with_message(400, "42703", fmt::format("column {}.{} does not exist", p.table, name)));
  // An update needs at least one assignment, so when the written columns leave none, the conflict
  // does nothing. ignore_duplicates also wins over merge_duplicates when both are set.
  const auto updates = rest_columns(names, target);
  if (prefer.ignore_duplicates || updates.empty())
    return insert + fmt::format(" on conflict ({}) do nothing", quoted_list(target));
  return insert + fmt::format(" on conflict ({}) do update set {}", quoted_list(target), fmt::join(updates, ", "));
}

// Builds the delete, insert or update, wraps it to return its rows, and answers by what Prefer
// asks. Filters are rendered before the body is bound, so their values come first among the
// parameters.
std::expected<http::Response, HttpError> write(Prepared& p, db::Tx& tx, const Caller& caller,
                                               const api::json::Value* body, const std::string& method) {
  auto& b = p.builder;
  std::vector<std::string> conditions;
  if (auto filters = p.request.maps.filters.find(""); filters != p.request.maps.filters.end()) {
    auto rendered = render_filters(b, p.table, "_t", filters->second);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    conditions = std::move(*rendered);
  }
  const bool post = method == "POST";
  std::string statement;
  // DELETE is tried first because it comes without a body; read_table_call fills one for POST and
  // PATCH, and the methods left over, such as PUT, get the 405 below.
  if (method == "DELETE") {
    statement = fmt::format("delete from {} as \"_t\"{}", p.sql_name, where_text(conditions));
  } else if (!body || (!post && method != "PATCH")) {
    return std::unexpected(HttpError(405, "PGRST117", "Unsupported HTTP method"));
  } else {
    if (post && !rows_of_objects(*body))
      return std::unexpected(
          HttpError::with_message(400, "PGRST102", "rows to insert must be a JSON object or an array of objects"));
    const auto* array = body->get_if<api::json::Array>();
    std::vector<const api::json::Value*> rows;
    if (array)
      for (const auto& row : *array) rows.push_back(&row);
    else
      rows.push_back(body);
    auto names = written_columns(p.request, rows);
    const auto* info = p.schema.table(p.table);
    // The names are checked against the catalogue before they become identifiers, so an unknown
    // member is a 400 and no statement runs.
    for (const auto& name : names)
      if (!find_column(*info, name))
        return std::unexpected(HttpError::with_message(
            400, "PGRST204", fmt::format("Could not find the '{}' column of '{}' in the schema cache", name, p.table)));
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // A PATCH that names no column has nothing to set, and SQL has no empty set list, so it
    // answers 204 without running a statement.
    if (!post && names.empty()) return table_reply(204, std::nullopt, std::nullopt);
    const auto columns = quoted_list(names);
    const auto placeholder = b.bind(api::json::to_json(*body));
    if (post) {
      auto insert = insert_statement(p, columns, array != nullptr, placeholder, names);
      if (!insert) return std::unexpected(std::move(insert.error()));
      statement = std::move(*insert);
    } else {
      const auto source =
          fmt::format("(select {} from jsonb_populate_record(null::{}, {}::jsonb))", columns, p.sql_name, placeholder);
      // One column a becomes a = (select a ...), and two become (a, b) = (select a, b ...). The
      // values come from one record, so each matched row gets the same ones.
      const auto assignment =
          names.size() == 1 ? fmt::format("{} = {}", columns, source) : fmt::format("({}) = {}", columns, source);
      statement = fmt::format("update {} as \"_t\" set {}{}", p.sql_name, assignment, where_text(conditions));
    }
  }
  auto wrapped = wrap_write_statement(b, p.table, p.request.select_items, p.request.maps, statement);
  if (!wrapped) return std::unexpected(std::move(wrapped.error()));
  auto row = run_gateway_statement(tx, caller, *wrapped, std::move(b.params));
  if (!row) return std::unexpected(std::move(row.error()));
  const auto& prefer = p.request.prefer;
  if (!prefer.return_representation) {
    const auto total = prefer.want_count ? std::to_string(row->count) : std::string("*");
    return table_reply(post ? 201 : 204, std::nullopt, "*/" + total);
  }
  // The single-object test takes the count of written rows, and it comes after the statement has
  // run.
  auto reply = single_object_body(std::move(row->body), row->count, p.request.want_object);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return table_reply(post ? 201 : 200, std::move(*reply), "*/*");
}

// Passes tab and printable ASCII, 32 to 126. The cast keeps bytes from 128 up out of the negative
// range where char is signed.
bool is_header_value(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte < 127);
  });
}

}  // namespace

http::Response table_reply(std::uint16_t status, std::optional<std::string> body,
                           std::optional<std::string> content_range) {
  auto response = http::text_response(status, body ? std::move(*body) : std::string{}, kJson);
  if (content_range && is_header_value(*content_range)) response.headers.set("content-range", *content_range);
  return response;
}

std::expected<ReadStatement, HttpError> read_statement(SqlBuilder& builder, std::string_view table,
                                                       const TableRequest& request, std::uint64_t max_rows) {
  const auto& maps = request.maps;
  std::vector<std::string> conditions;
  if (auto filters = maps.filters.find(""); filters != maps.filters.end()) {
    auto rendered = render_filters(builder, table, "_t", filters->second);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    conditions = std::move(*rendered);
  }
  auto inner = inner_embed_conditions(builder, table, request.select_items, maps);
  if (!inner) return std::unexpected(std::move(inner.error()));
  conditions.insert(conditions.end(), inner->begin(), inner->end());
  // The same text serves the page and the count, so inner embeds narrow both, and its placeholders
  // are used twice without binding again.
  const auto where = where_text(conditions);
  std::string order;
  if (auto orders = maps.orders.find(""); orders != maps.orders.end()) {
    auto clause = order_clause(builder, table, "_t", orders->second);
    if (!clause) return std::unexpected(std::move(clause.error()));
    order = std::move(*clause);
  }
  // max_rows is unsigned and limits are signed, so a value above the signed maximum is clamped
  // before the cast.
  const auto cap = static_cast<std::int64_t>(
      std::min<std::uint64_t>(max_rows, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  const auto offset = maps.offsets.contains("") ? maps.offsets.find("")->second : 0;
  // The client can lower the cap but not raise it: with max_rows 1000, a limit of 10 stays 10 and
  // 5000 becomes 1000.
  const auto limit = maps.limits.contains("") ? std::min(maps.limits.find("")->second, cap) : cap;
  auto projection = build_projection(builder, table, "_t", request.select_items, maps, "");
  if (!projection) return std::unexpected(std::move(projection.error()));
  const auto sql_name = "public." + quote_ident(table);
  // The count leaves out limit and offset, so it is the total of matching rows.
  const auto count = request.prefer.want_count ? fmt::format("(select count(*) from {} \"_t\"{})", sql_name, where)
                                               : std::string("-1::bigint");
  // The page is cut in the subquery, since a limit outside would act on the single aggregated row.
  // The subquery is named _t again so that the projection still resolves.
  return ReadStatement{
      fmt::format("select coalesce(jsonb_agg({}), '[]'::jsonb)::text, {} from (select * from {} \"_t\"{}{} limit {} "
                  "offset {}) \"_t\"",
                  *projection, count, sql_name, where, order, limit, offset),
      offset};
}

// The write runs in a CTE and the projection reads its returned rows as _t. PostgreSQL gives both
// one snapshot, so an embed that reads the written table sees it as it stood before the write. The
// projection is rendered after the write, so its bound values follow the write's.
std::expected<std::string, HttpError> wrap_write_statement(SqlBuilder& builder, std::string_view table,
                                                           const std::vector<SelectItem>& items, const EmbedMaps& maps,
                                                           std::string_view write) {
  auto projection = build_projection(builder, table, "_t", items, maps, "");
  if (!projection) return projection;
  return fmt::format(
      "with \"_t\" as ({} returning *) select coalesce(jsonb_agg({}), '[]'::jsonb)::text, count(*) from \"_t\"", write,
      *projection);
}

std::expected<TableCall, HttpError> read_table_call(const http::Request& request) {
  TableCall call;
  if (request.method == "POST" || request.method == "PATCH") {
    auto body = api::json::parse(request.body);
    if (!body)
      return std::unexpected(HttpError::with_message(400, "PGRST100", "body is not JSON: " + body.error().what()));
    call.body = std::move(*body);
  }
  auto parsed = parse_table_query(http::query_members(request.query()));
  if (!parsed) return std::unexpected(parse_error(std::move(parsed.error())));
  call.request = std::move(*parsed);
  call.request.prefer = read_prefer(request.headers);
  call.request.want_object = wants_object(request.headers);
  return call;
}

std::expected<http::Response, HttpError> table(const schema::SchemaCache& schema, std::uint64_t max_rows, db::Tx& tx,
                                               const Caller& caller, const TableCall& call,
                                               const http::Request& request) {
  const std::string name(request.param("table").value_or(""));
  // The lookup comes before the method is judged, so an unknown table is refused first even for an
  // unsupported method; write relies on it when it uses the catalogue entry unchecked.
  if (auto found = find_table(schema, name); !found) return std::unexpected(std::move(found.error()));
  Prepared p{schema, name, "public." + quote_ident(name), call.request, SqlBuilder{schema, {}, 0}};
  if (request.method == "GET" || request.method == "HEAD")
    return read(p, max_rows, tx, caller, request.method == "HEAD");
  return write(p, tx, caller, call.body ? &*call.body : nullptr, request.method);
}

namespace {

// gateway_job is given a reader that fails with a finished response, so the error is turned into
// one here.
std::expected<TableCall, http::Response> read_table(const http::Request& request) {
  auto call = read_table_call(request);
  if (!call) return std::unexpected(call.error().into_response());
  return std::move(*call);
}

}  // namespace

edge::Job<Caller, HttpError> table_job(std::shared_ptr<const AppState> state) {
  return gateway_job<read_table>([state = std::move(state)](db::Tx& tx, const Caller& caller, const TableCall& call,
                                                            const http::Request& request) {
    auto schema = schema_snapshot(*state);
    return table(*schema, state->config.max_rows, tx, caller, call, request);
  });
}

}  // namespace zizo::server::rest
