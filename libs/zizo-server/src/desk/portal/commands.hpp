#pragma once
// The arms of the portal command, each run in the transaction that the
// command's handler opens and commits whatever the arm answered: the attempt
// rows an arm writes before it refuses are kept.

#include "zizo/api/desk/portal/portal_command.hpp"
#include "zizo/api/desk/portal/portal_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/state.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace zizo::server::desk::portal {

namespace command = api::desk::portal::portal_command;
using api::desk::portal::PortalReply;

// What an arm is given besides its request.
struct PortalCommandFrame {
  db::Tx& tx;
  const AppState& state;
  std::string address_hash;               // client_address_hash of the request
  std::optional<std::string> user_agent;  // when it is plain text
  std::int64_t now_ms = 0;                // the server's clock
  std::function<void()> after_commit;     // what goes once the transaction is committed (a mail)
};

std::expected<PortalReply, ApiError> send_code(PortalCommandFrame& frame, const command::SendCode& request);
std::expected<PortalReply, ApiError> verify_code(PortalCommandFrame& frame, const command::VerifyCode& request);
std::expected<PortalReply, ApiError> find(PortalCommandFrame& frame, const command::Find& request);
std::expected<PortalReply, ApiError> unlock(PortalCommandFrame& frame, const command::Unlock& request);
std::expected<PortalReply, ApiError> open_link(PortalCommandFrame& frame, const command::OpenLink& request);
std::expected<PortalReply, ApiError> wa_start(PortalCommandFrame& frame, const command::WaStart& request);

// The one column of "select count(*) ...", which the attempt limits read.
struct CountRow {
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(CountRow, (), (count))

// An instant of the server's clock (Unix milliseconds) bound as timestamptz.
db::Param timestamp_param(std::int64_t unix_ms);

// The address as the code challenges keep it: trimmed and lower-cased.
std::string normalised_email(std::string_view email);

// SHA-256 of "{a}|{b}|{c}" as 64 lower-case hex digits.
std::string joined_hash(std::string_view a, std::string_view b, std::string_view c);

}  // namespace zizo::server::desk::portal
