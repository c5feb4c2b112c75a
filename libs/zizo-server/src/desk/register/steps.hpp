#pragma once
// The registration's steps after its documents are built: the numbering
// attempts that write the visit, and the consents recorded beside it.

#include "documents.hpp"

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::registration {

// The documents that stay the same in every numbering attempt.
struct VisitWrite {
  std::optional<ProfileDoc> profile;  // a new person
  VisitDoc visit;
  std::string tests;                     // the JSON array of TestDoc
  std::optional<std::string> discounts;  // the JSON array of one DiscountDoc
  std::vector<Taken> taken;
};

// Draws a slip number and receipt serials and writes the visit under the
// savepoint zizo_register; a slip number another desk took meanwhile is
// given up for the next one, five attempts in all. Gives the slip number.
std::expected<std::string, ApiError> write_visit(db::Tx& tx, const Registration& registration, Kobo net,
                                                 const VisitIds& ids, std::string_view user_id, VisitWrite& write,
                                                 std::chrono::system_clock::time_point now);

// Records the consents asked for, all or none; gives whether recording them
// failed (the visit stands either way).
std::expected<bool, ApiError> record_consents(db::Tx& tx, const Registration& registration, std::int64_t visit_id,
                                              std::string_view user_id);

inline constexpr std::string_view kLog = "zizo_server::desk::register";

}  // namespace zizo::server::desk::registration
