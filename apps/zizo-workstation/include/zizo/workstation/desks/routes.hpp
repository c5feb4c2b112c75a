#pragma once
// The desks' way in. Over plain HTTP (the address a person types) a new desk
// is shown how to trust the clinic's certificate authority and sent on to
// HTTPS; over HTTPS the desk guard lets through only a few open paths and the
// requests of paired desks, and sends everything else to the pairing form.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/state.hpp"
#include "zizo/workstation/desks/attempts.hpp"
#include "zizo/workstation/desks/known_desks.hpp"
#include "zizo/workstation/sync/not_taken.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::desks {

// What the desk routes, the guard and the plain-HTTP site share; copies share
// every member.
struct DesksState {
  std::shared_ptr<server::db::Pool> admin;
  std::shared_ptr<const std::string> ca_pem;
  std::shared_ptr<PairingAttempts> tries;
  std::uint16_t tls_port = 0;
  std::shared_ptr<KnownDesks> known = std::make_shared<KnownDesks>();
  // Set on a PC the cloud takes nothing from: what its desks' work and
  // /health are refused with (desks/not_taken.hpp).
  std::shared_ptr<const sync::NotTaken> not_taken;
};

// The paths served without a desk cookie, as they arrive (no decoding, case
// counts): /workstation/desk, /workstation/ca.crt, /workstation/setup,
// /health, /look.css and everything under /fonts/ and /ostrel-logo-system/.
bool is_open_path(std::string_view path);

// The gate of the HTTPS application (blocking): nothing for an open path or a
// known desk; else 303 to /workstation/desk for a browser that accepts
// text/html, and 401 "This desk is not paired with the workstation" for the rest.
std::optional<server::http::Response> desk_guard(const DesksState& state, const server::http::Request& request);

// The guard's first look, on the I/O thread: on a PC the cloud takes nothing
// from, what not_taken_refusal refuses; then an open path or a desk the database vouched
// for within the minute passes, a request without the desk cookie is refused
// as desk_guard refuses it, and the rest goes to desk_guard.
server::http::Looked desk_first_look(const DesksState& state, const server::http::Request& request);

// Puts the first look and desk_guard behind it in front of `routes`.
void guard(server::http::Router& routes, const DesksState& state);

// GET and POST /workstation/desk, GET /workstation/ca.crt.
server::http::Router routes(DesksState state);

// The plain-HTTP site: the style sheet, fonts and logos, /workstation/ca.crt,
// /health (on a PC the cloud takes nothing from, its refusal), and the trust steps (or a
// redirect to HTTPS) for every other path.
server::http::Router pairing_routes(DesksState state, std::shared_ptr<const server::Health> health);

// GET /workstation/ca.crt on both ports: the clinic authority as a download.
server::http::Response ca_certificate(std::string_view ca_pem);

// The HTTPS address of a plain-HTTP request: its Host (the mDNS name when it
// has none or it is not visible ASCII) without the port, the HTTPS port, and
// the request's path and query.
std::string https_target(const server::http::Request& request, std::uint16_t tls_port);

// Every plain-HTTP request no other route takes: the three trust steps for "/"
// and the pairing form's path, 307 to the HTTPS address for anything else (the
// browser keeps the method and body).
server::http::Response trust_page(const server::http::Request& request, std::uint16_t tls_port);

// The pages themselves.
std::string pairing_page(const std::optional<std::string>& message);
std::string trust_steps_page(std::string_view https_address);

// The pairing form's refusals, word for word.
inline constexpr std::string_view kBadName = "Give this desk a name of up to 60 letters.";
inline constexpr std::string_view kTooManyTries = "Too many tries. Wait ten minutes and try again.";
inline constexpr std::string_view kNotAnAdministrator = "That is not a clinic administrator's email and password.";
inline constexpr std::string_view kSomethingWrong = "Something went wrong. Try again.";

// The id of the administrator (not deleted, not banned) with that trimmed,
// lower-cased e-mail and that password; nothing when there is none or the
// password is wrong, which take alike long. Blocking (bcrypt).
std::expected<std::optional<std::string>, std::string> check_administrator(server::db::Pool& admin,
                                                                           const std::string& email,
                                                                           std::string_view password);

// GET /workstation/desk (blocking): the setup while the PC is not set up, the
// application for a known desk, else the pairing form.
server::http::Response desk_page(const DesksState& state, const server::http::Request& request);

// POST /workstation/desk (blocking): the checks in order, then the new desk's
// cookie and 303 to "/".
server::http::Response pair_desk(const DesksState& state, const server::http::Request& request);

}  // namespace zizo::workstation::desks
