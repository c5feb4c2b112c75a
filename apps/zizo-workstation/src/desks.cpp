/*
 * Pairs desks with the workstation and recognises them again by a cookie. insert_desk makes a
 * random key, stores only its SHA-256 and returns the cookie that carries the key itself. On later
 * requests desk_key reads the cookie, desk_key_sha256 hashes it, and known_desk_sha256 looks for a
 * desk with that hash that has not been revoked.
 */
#include "zizo/workstation/desks.hpp"

#include "zizo/platform/ascii.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/tokens.hpp"

#include <fmt/format.h>

namespace zizo::workstation::desks {
namespace {

constexpr std::string_view kLog = "zizo_workstation::desks";
constexpr std::size_t kKeyBytes = 32;

constexpr std::string_view kInsertDesk =
    "insert into public.zizo_desks (organization_id, name, key_sha256, paired_by) "
    "values ((select value::uuid from public.zizo_sync_state where key = 'organization_id'), $1, $2, $3::uuid)";

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// PostgreSQL runs the update even though the final select does not read it. A desk last seen 40
// seconds ago is still found but not written again, which limits the writes to about one a minute
// for each desk.
const std::string_view kKnownDeskSql =
    "with desk as (select id, last_seen_at from public.zizo_desks where key_sha256 = $1 and revoked_at is null), "
    "seen as (update public.zizo_desks d set last_seen_at = now() from desk where d.id = desk.id "
    "and (desk.last_seen_at is null or desk.last_seen_at < now() - interval '1 minute')) "
    "select id from desk";

// Returns the first cookie called kCookieName, looking through every Cookie header; a header with
// characters that are not visible is passed over whole.
std::optional<std::string> desk_key(const server::http::Headers& headers) {
  for (const auto& field : headers.fields()) {
    if (!server::http::iequals(field.name, "cookie") || !ascii::visible(field.value)) continue;
    std::string_view rest = field.value;
    while (true) {
      auto semicolon = rest.find(';');
      std::string_view piece = trim_blanks(rest.substr(0, semicolon));
      auto equals = piece.find('=');
      if (equals != std::string_view::npos && piece.substr(0, equals) == kCookieName)
        return std::string(piece.substr(equals + 1));
      // Must come before the next line: npos + 1 wraps to 0, so nothing would be removed and the
      // loop would never end.
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return std::nullopt;
}

// The age of 34560000 seconds is 400 days.
std::string desk_cookie(std::string_view key) {
  return fmt::format("{}={}; Path=/; Max-Age=34560000; Secure; HttpOnly; SameSite=Strict", kCookieName, key);
}

std::expected<std::string, std::string> insert_desk(server::db::Pool& admin, std::string_view name,
                                                    std::optional<std::string_view> paired_by) {
  std::string key = server::tokens::random_hex(kKeyBytes);
  auto lease = admin.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  // Without a pairing user the column is set to null, which the cast to uuid in the statement lets
  // through.
  auto paired_by_param = paired_by ? server::db::to_param(*paired_by) : server::db::null(server::db::Type::Text);
  auto inserted = (*lease)->query(kInsertDesk, name, server::tokens::sha256_hex(key), paired_by_param);
  if (!inserted) return std::unexpected(inserted.error().text());
  log::info(kLog, "desk paired: {}", name);
  return desk_cookie(key);
}

std::optional<std::string> desk_key_sha256(const server::http::Headers& headers) {
  auto key = desk_key(headers);
  if (!key) return std::nullopt;
  return server::tokens::sha256_hex(*key);
}

bool known_desk(server::db::Pool& admin, const server::http::Headers& headers) {
  auto hash = desk_key_sha256(headers);
  return hash && known_desk_sha256(admin, *hash);
}

// A failed lease or query gives the same false as an unknown key, so a desk is never accepted
// because the database could not answer.
bool known_desk_sha256(server::db::Pool& admin, const std::string& key_sha256) {
  auto lease = admin.acquire();
  if (!lease) return false;
  auto found = (*lease)->query(kKnownDeskSql, key_sha256);
  return found && found->rows() > 0;
}

}  // namespace zizo::workstation::desks
