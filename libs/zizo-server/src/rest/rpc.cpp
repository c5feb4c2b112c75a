/*
 * Answers a call of a database function over HTTP. The arguments are read from the body or the
 * query string into one JSON object, the first overload that accepts their names is taken from the
 * catalogue, and a statement is written around its call. The whole object travels as the
 * statement's single bound value, and the kind of function decides both the statement's shape and
 * the reply.
 */
#include "zizo/server/rest/rpc.hpp"

#include "roads.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/http/query.hpp"
#include "zizo/server/rest/area.hpp"
#include "zizo/server/rest/gateway_statement.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

namespace zizo::server::rest::rpc {
namespace {

// The last of a repeated name, members in ascending byte order.
api::json::Object sorted(api::json::Object members) {
  // {"b":1,"a":2,"b":3} comes out as a 2, b 3: the second b overwrites the first in place, so the
  // sort meets no two equal names.
  api::json::Object out;
  for (auto& member : members) {
    auto same = std::ranges::find(out, member.key, &api::json::Member::key);
    if (same != out.end())
      same->value = std::move(member.value);
    else
      out.push_back(std::move(member));
  }
  std::ranges::sort(out, {}, &api::json::Member::key);
  return out;
}

// An argument named by the catalogue; an unnamed one can never be given.
std::optional<std::string> name_of(const schema::Arg& arg) {
  if (!arg.name || arg.name->empty()) return std::nullopt;
  return arg.name;
}

// Matches by name alone, not by type: each given name must be an argument, and each argument
// without a default must be given.
bool accepts(const schema::Function& function, const api::json::Object& args) {
  for (const auto& given : args)
    if (std::ranges::none_of(function.args, [&](const schema::Arg& arg) { return name_of(arg) == given.key; }))
      return false;
  const auto count = static_cast<std::int64_t>(function.args.size());
  // PostgreSQL keeps defaults on the trailing arguments, so three arguments with one default leave
  // the first two required. The max stops a default count above the argument count from giving a
  // negative number.
  const auto required = std::max<std::int64_t>(0, count - function.defaults);
  for (std::int64_t i = 0; i < required; ++i) {
    auto name = name_of(function.args[static_cast<std::size_t>(i)]);
    if (!name || std::ranges::none_of(args, [&](const api::json::Member& m) { return m.key == *name; })) return false;
  }
  return true;
}

}  // namespace

std::expected<api::json::Object, HttpError> call_arguments(const http::Request& request) {
  // A body wins over the query string whatever the method; the query is read when the body is
  // empty, and its values all become JSON strings.
  if (!request.body.empty()) {
    auto body = api::json::parse(request.body);
    if (!body)
      return std::unexpected(HttpError::with_message(400, "PGRST100", "body is not JSON: " + body.error().what()));
    auto* object = body->get_if<api::json::Object>();
    if (!object) return std::unexpected(HttpError(400, "PGRST100", "RPC arguments must be a JSON object"));
    return sorted(std::move(*object));
  }
  auto query = http::query_map(request.query());
  if (!query)
    return std::unexpected(HttpError::with_message(400, "PGRST100", "query string is not valid: " + query.error()));
  api::json::Object args;
  for (auto& [name, value] : *query) args.push_back({name, api::json::Value(value)});
  return args;  // a map: already one of each, in order
}

// Where two overloads both accept the names, the earlier in the span is taken. The pointer leads
// into that span, so it lasts no longer than the schema behind it.
const schema::Function* chosen_overload(std::span<const schema::Function> overloads, const api::json::Object& args) {
  for (const auto& function : overloads)
    if (accepts(function, args)) return &function;
  return nullptr;
}

// $1 is the one value call_function binds, the arguments object as JSON. Each of the three shapes
// selects a text and a bigint, so call_function can read one kind of row.
std::string call_statement(const schema::Function& function, const api::json::Value& args) {
  std::vector<RpcParam> params;
  params.reserve(function.args.size());
  for (const auto& arg : function.args) params.push_back(RpcParam{arg.ty, name_of(arg)});
  const auto call =
      fmt::format("public.{}({})", quote_ident(function.name), fmt::join(rpc_arg_cast(params, args, "$1"), ", "));
  // A void function is read through count(*) so that a STABLE one still runs:
  // a scalar subquery of it could be left out by the planner.
  if (function.void_) return fmt::format("select null::text, count(*)::bigint from {} _f", call);
  // A set becomes one JSON array; jsonb_agg over no rows is null, hence the coalesce to an empty
  // array.
  if (function.retset)
    return fmt::format("select coalesce(jsonb_agg(_f), '[]'::jsonb)::text, count(*) from {} _f", call);
  return fmt::format("select to_jsonb(_f)::text, 1::bigint from {} _f", call);
}

std::expected<http::Response, HttpError> call_function(const schema::SchemaCache& schema, db::Tx& tx,
                                                       const Caller& caller, const api::json::Object& args,
                                                       const http::Request& request) {
  const std::string name(request.param("name").value_or(""));
  const auto* function = chosen_overload(schema.overloads(name), args);
  if (!function) {
    std::vector<std::string_view> given;
    for (const auto& member : args) given.push_back(member.key);
    return std::unexpected(HttpError::with_message(
        404, "PGRST202",
        fmt::format("Could not find the function public.{}({}) in the schema cache", name, fmt::join(given, ", "))));
  }
  api::json::Value object(args);
  auto statement = call_statement(*function, object);
  std::vector<BindValue> values;
  values.emplace_back(api::json::to_json(object));
  auto row = run_gateway_statement(tx, caller, statement, std::move(values));
  if (!row) return std::unexpected(std::move(row.error()));
  if (function->void_) return http::empty_response(204);
  // A function that returned SQL null has no body text, and the client gets the JSON null.
  return http::text_response(200, row->body.value_or("null"), "application/json; charset=utf-8");
}

}  // namespace zizo::server::rest::rpc

namespace zizo::server::rest {
namespace {

std::expected<api::json::Object, http::Response> read_arguments(const http::Request& request) {
  auto args = rpc::call_arguments(request);
  if (!args) return std::unexpected(args.error().into_response());
  return std::move(*args);
}

}  // namespace

edge::Job<Caller, HttpError> function_job(std::shared_ptr<const AppState> state) {
  return gateway_job<read_arguments>([state = std::move(state)](db::Tx& tx, const Caller& caller,
                                                                const api::json::Object& args,
                                                                const http::Request& request) {
    // One catalogue for the whole request.
    auto schema = schema_snapshot(*state);
    // The snapshot stays in this frame until the call returns, as the chosen overload points into
    // it.
    return rpc::call_function(*schema, tx, caller, args, request);
  });
}

}  // namespace zizo::server::rest
