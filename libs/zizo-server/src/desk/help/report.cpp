#include "help.hpp"

#include "zizo/api/unicode.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

// The sender's id, name and address come from their profile; the row policy
// admits only the caller's own clinic and user id, never the support member.
constexpr std::string_view kStoreReport = R"sql(
  insert into public.zizo_support_reports (organization_id, by_id, by_name, by_email, code, message, screen, note, pc,
                                           version)
  select public.get_my_org_id(), p.id, p.full_name, p.email, $2, $3, $4, $5, $6, $7
    from public.profiles p
   where p.id = $1::uuid
)sql";

// Limits count characters, not bytes.
constexpr std::size_t kCodeLimit = 40;
constexpr std::size_t kMessageLimit = 2000;
constexpr std::size_t kScreenLimit = 200;
constexpr std::size_t kNoteLimit = 2000;

std::string kept(std::string_view trimmed, std::size_t limit) {
  return std::string(api::unicode::first_chars(trimmed, limit));
}

// Trimmed and cut; absent or blank is none.
std::optional<std::string> optional_text(const std::optional<std::string>& typed, std::size_t limit) {
  if (!typed) return std::nullopt;
  auto trimmed = api::unicode::trim(*typed);
  if (trimmed.empty()) return std::nullopt;
  return kept(trimmed, limit);
}

}  // namespace

std::expected<api::desk::reply::Reported, ApiError> run(Context& ctx, const api::desk::command::Report& command) {
  const auto& form = command.report;
  auto message = api::unicode::trim(form.message);
  if (message.empty()) return std::unexpected(ApiError{ErrorCode::NotAllowed, "Say what went wrong."});
  // A server without a PC name is the cloud's.
  std::string pc = ctx.config.computer_name.value_or("cloud");
  auto stored = ctx.tx.query(kStoreReport, ctx.user_id, optional_text(form.code, kCodeLimit),
                             kept(message, kMessageLimit), optional_text(form.screen, kScreenLimit),
                             optional_text(form.note, kNoteLimit), pc, ctx.config.version);
  if (!stored) return std::unexpected(desk_internal_error(stored.error()));
  // A caller without a profile has nobody to send as: nothing was stored, and
  // the desk must not be told it was.
  if (stored->affected() == 0) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  return api::desk::reply::Reported{};
}

}  // namespace zizo::server::desk
