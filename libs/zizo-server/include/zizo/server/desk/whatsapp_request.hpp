#pragma once
// A WhatsApp message the desk asks for (a statement, a reminder, a result
// notice): a pending whatsapp_requests row that the clinic's sender picks up.
// Written on the request's transaction, under the caller's role.

#include "zizo/api/json/value.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk {

struct WhatsAppRequester {
  std::string_view organization_id;
  std::string_view user_id;
  std::optional<std::string_view> name;
};

// The detail of every refusal of such a row the database did not word itself.
inline constexpr std::string_view kWhatsAppRequestRefused = "Could not record the WhatsApp request.";

// Writes the row `id` (each area picks its kind of id), stamped `now`; its
// id, or the database's refusal unchanged.
std::expected<std::string, db::DbError> queue_whatsapp_request(db::Tx& tx, const WhatsAppRequester& requester,
                                                               std::string id, std::string_view kind,
                                                               api::json::Object payload,
                                                               std::chrono::system_clock::time_point now);

}  // namespace zizo::server::desk
