#pragma once
// GET and POST /rest/v1/rpc/{name}: a function of schema `public` called by named
// arguments, from a JSON object body or, when the body is empty, from the query
// string (every value a JSON string, the last of a repeated name). Only
// functions of the catalogue can be named; the function itself runs in the
// caller's transaction, so its grants and the policies decide the rest.

#include "zizo/api/json/value.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http_error.hpp"
#include "zizo/server/schema/cache.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zizo::server::rest::rpc {

// The arguments of a request, members sorted by name, or the 400 "PGRST100".
std::expected<api::json::Object, HttpError> call_arguments(const http::Request& request);

// The first overload that takes exactly these names (every given name is an
// argument's, every required argument is given), or none.
const schema::Function* chosen_overload(std::span<const schema::Function> overloads, const api::json::Object& args);

// The statement calling `function` with the arguments bound as $1 (their JSON
// object): a row of the result's JSON text and a count.
std::string call_statement(const schema::Function& function, const api::json::Value& args);

// `args`: call_arguments of the request, read before any connection is taken.
std::expected<http::Response, HttpError> call_function(const schema::SchemaCache& schema, db::Tx& tx,
                                                       const Caller& caller, const api::json::Object& args,
                                                       const http::Request& request);

}  // namespace zizo::server::rest::rpc
