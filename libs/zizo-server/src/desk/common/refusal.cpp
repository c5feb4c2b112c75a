/*
 * Turns a failed statement into the error the desk answers with. A failure that did not come from
 * the database server becomes an internal error. A refusal by the server is logged with its
 * message and answered with the given code.
 */
#include "zizo/server/desk/refusal.hpp"

#include "zizo/platform/log.hpp"

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

struct Area {
  std::string_view module;
  std::string_view word;
  bool plain_unless_ours = false;
};

constexpr std::string_view kPlainRefusal = "That could not be saved. Check what was entered and try again.";
// The state our own functions raise their refusals with.
constexpr std::string_view kRaisedByUs = "P0001";

Area area_of(ErrorCode code) {
  switch (code) {
    case ErrorCode::PeopleRefused: return {"zizo_server::desk::people", "people"};
    case ErrorCode::TariffRefused: return {"zizo_server::desk::tariff", "tariff", true};
    case ErrorCode::RecordsRefused: return {"zizo_server::desk::records", "records"};
    case ErrorCode::FrontRefused: return {"zizo_server::desk::front", "front"};
    default: return {"zizo_server::desk::wallet", "wallet"};
  }
}

}  // namespace

ApiError db_refusal(ErrorCode code, const db::DbError& error) {
  if (!error.from_server) return desk_internal_error(error);
  const Area area = area_of(code);
  log::warn(area.module, "{}: refused: {}", area.word, error.message);
  // Tariff alone sets this flag. There a P0001 message is passed on, while a unique violation
  // (23505) is answered with the plain sentence and its own text stays in the log.
  if (area.plain_unless_ours && error.sqlstate != kRaisedByUs) return ApiError{code, std::string(kPlainRefusal)};
  return ApiError{code, error.message};
}

}  // namespace zizo::server::desk
