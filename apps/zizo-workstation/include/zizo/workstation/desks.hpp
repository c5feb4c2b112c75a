#pragma once
// Desks: the browsers on the clinic's network that use the serving PC. A desk
// is paired once and from then on carries a random key in the cookie
// ostrel_desk; the workstation keeps only the SHA-256 of the key's text in
// public.zizo_desks, a synchronised table, so the desk keeps working when
// another PC of the clinic takes over. The database functions are blocking
// and take the admin pool (the API login has no rights on the table).

#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/message.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::desks {

inline constexpr std::string_view kCookieName = "ostrel_desk";

// The desk cookie's value: the first piece named exactly ostrel_desk, in the
// first Cookie header that has one. A header holding a byte other than tab or
// visible ASCII is passed over.
std::optional<std::string> desk_key(const server::http::Headers& headers);

// The Set-Cookie value that hands `key` to the browser: 400 days, HTTPS only,
// hidden from scripts, never sent along with another site's requests.
std::string desk_cookie(std::string_view key);

// A new desk under a fresh key, its clinic taken from the sync state and
// `paired_by` the administrator (none for the PC's own first desk): the
// Set-Cookie value, or the database's error text.
std::expected<std::string, std::string> insert_desk(server::db::Pool& admin, std::string_view name,
                                                    std::optional<std::string_view> paired_by);

// The SHA-256 hex of the desk cookie's value, the form in which the
// workstation keeps a key; nothing without the cookie.
std::optional<std::string> desk_key_sha256(const server::http::Headers& headers);

// Whether the request carries the key of a paired desk that is not revoked; a
// known desk is marked seen, at most once a minute (the table is synchronised,
// and every write of it travels to the cloud). No cookie asks nothing of the
// database; a database failure counts as an unknown desk.
bool known_desk(server::db::Pool& admin, const server::http::Headers& headers);
// The same for a key's SHA-256 hex.
bool known_desk_sha256(server::db::Pool& admin, const std::string& key_sha256);

// The one statement known_desk runs, $1 the SHA-256 hex of the key.
extern const std::string_view kKnownDeskSql;

}  // namespace zizo::workstation::desks
