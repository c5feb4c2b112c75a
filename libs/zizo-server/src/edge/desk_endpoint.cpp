/*
 * Supplies the desk's side of the shared endpoint: it reads queries and commands from the body,
 * identifies the signed-in caller, opens a transaction that acts as that caller, and turns
 * answers, replies and errors into responses. Queries and commands differ in how they begin,
 * because a command may be a data export and the transaction has to be told so at its start.
 */
#include "zizo/server/edge/desk_endpoint.hpp"

#include "zizo/api/desk/answer.hpp"
#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"
#include "zizo/api/desk/reply.hpp"

namespace zizo::server::edge::detail {

// Only a caller whose token was accepted is counted, so refused requests leave the counter alone.
std::expected<Caller, http::Response> DeskFamily::caller(const EdgeContext& edge, const http::Request& request) const {
  auto caller = signed_in_caller(edge.signing_secret, request.headers);
  if (!caller) return std::unexpected(caller.error().into_response());
  // The counter is optional and may be null. claim_sub is read without a test, so this relies on
  // signed_in_caller accepting only callers that have that claim.
  if (edge.request_counter) edge.request_counter->count_clinic_request(CounterTable::Desk, *claim_sub(*caller));
  return std::move(*caller);
}

// Opens the transaction without the export flag; the overload below also looks at the command.
std::expected<db::Tx, db::DbError> DeskFamily::begin(const EdgeContext& edge, const Caller& caller) const {
  return begin_as(*edge.pool, caller, db::Start::WithFirstStatement);
}

// The transaction is marked for export only when the command belongs to the Records family and its
// payload is Export. Another Records command gives false, and so does a command of any other
// family.
std::expected<db::Tx, db::DbError> DeskFamily::begin(const EdgeContext& edge, const Caller& caller,
                                                     const api::desk::Command& command) const {
  // Null for a command of another family, which is why records is tested before its payload is
  // read.
  const auto* records = std::get_if<api::desk::FamilyCommand<api::desk::family::Records>>(&command);
  const bool export_data =
      records && std::holds_alternative<api::desk::records::records_command::Export>(records->payload);
  return begin_as(*edge.pool, caller, db::Start::WithFirstStatement, export_data);
}

http::Response DeskFamily::begin_failed(const db::DbError& error) const {
  return desk_internal_error(error).into_response();
}

http::Response DeskFamily::refuse(const ApiError& error) const { return error.into_response(); }

http::Response DeskFamily::commit_failed(const db::DbError& error) const {
  return desk_internal_error(error).into_response();
}

http::Response DeskFamily::internal() const { return ApiError{ErrorCode::Internal, std::nullopt}.into_response(); }

// What was wrong and where reaches the desk; nothing is logged for a bad request.
http::Response DeskFamily::body_refused(const api::json::Error& error) {
  // The reader's own text goes out under the Internal code, whereas the control centre replaces it
  // with a fixed sentence.
  return ApiError{ErrorCode::Internal, error.what()}.into_response();
}

// Gives either the query or a finished response, so a body that cannot be read never reaches a
// handler.
std::expected<api::desk::Query, http::Response> DeskFamily::query_body(const http::Request& request) {
  auto read = api::desk::read_query(request.body);
  if (!read) return std::unexpected(body_refused(read.error()));
  return std::move(*read);
}

std::expected<api::desk::Command, http::Response> DeskFamily::command_body(const http::Request& request) {
  auto read = api::desk::read_command(request.body);
  if (!read) return std::unexpected(body_refused(read.error()));
  return std::move(*read);
}

std::string DeskFamily::answer_json(const api::desk::Answer& answer) { return api::desk::answer_json(answer); }

std::string DeskFamily::reply_json(const api::desk::Reply& reply) { return api::desk::reply_json(reply); }

}  // namespace zizo::server::edge::detail
