/*
 * Makes the 72-hour link to a visit's result and the mail that carries it. One create_result_link
 * writes inside the caller's transaction and leaves the commit to it; the other opens a portal
 * transaction, calls the first and commits. The mail is only built here, from a link already made.
 */
#include "zizo/server/desk/portal/result_link.hpp"

#include "zizo/server/desk/portal/transaction.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/text.hpp"
#include "zizo/server/tokens.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::portal {
namespace {

// The kind must stay 'report', the one kind that open_link opens, and expiry runs on the
// database's clock.
constexpr std::string_view kInsert =
    "insert into whatsapp_links (organization_id, token_hash, kind, subject_id, expires_at)"
    " values ($1::uuid, $2, 'report', $3, now() + interval '72 hours')";

}  // namespace

std::expected<std::string, ApiError> create_result_link(db::Tx& tx, const ServerConfig& config,
                                                        std::string_view clinic_id, std::int64_t visit_id) {
  // The plain token goes only into the returned address, while the row keeps its hash, so a lost
  // link cannot be rebuilt from the table.
  auto token = tokens::random_hex(24);
  if (auto made = tx.query(kInsert, std::string(clinic_id), tokens::sha256_hex(token), std::to_string(visit_id)); !made)
    return std::unexpected(desk_internal_error(made.error()));
  // Trailing slashes are dropped so that the path does not begin with a double one.
  std::string_view base = config.public_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/portal/r/{}", base, token);
}

std::expected<std::string, ApiError> create_result_link(const AppState& state, std::string_view clinic_id,
                                                        std::int64_t visit_id) {
  auto tx = portal_service_tx(state);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto link = create_result_link(*tx, state.config, clinic_id, visit_id);
  if (!link) return link;
  // The link is handed out only after the commit, so a caller never gets one whose row was not
  // kept.
  if (auto committed = tx->commit(); !committed) return std::unexpected(desk_internal_error(committed.error()));
  return link;
}

auth::Mail result_ready_mail(std::string_view to, std::string_view clinic_name, std::string_view link) {
  // The subject is plain text, so the name goes there as it is; the body is
  // HTML, so there it is escaped.
  auto name = escape_html(clinic_name);
  auto body = fmt::format(
      "<p>{} has a result ready for you.</p>                 <p><a href=\"{}\">Open your result</a>. You will be "
      "asked for the slip number on your receipt.                  The link works for 72 hours.</p>",
      name, link);
  return {std::string(to), fmt::format("Your result from {} is ready", clinic_name),
          auth::mail_frame("Your result is ready", body)};
}

}  // namespace zizo::server::desk::portal
