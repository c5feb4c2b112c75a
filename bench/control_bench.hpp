#pragma once
// What the control-centre benchmarks share: an owner with a confirmed session
// seeded into the database, wrk's script that posts a call with that session,
// and pgbench's side, transactions as begin_control opens them of the
// server's own statements (the session check first of all).

#include "zizo/server/control/statements.hpp"
#include "zizo/server/tokens.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::bench::control {

inline constexpr std::string_view kStaff = "0190f0c2-7e4b-7000-8000-0000000000d1";
inline constexpr std::string_view kToken = "5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e";

// The owner and their confirmed session, for migrated_database's seed.
inline std::string operator_seed() {
  return fmt::format(
      "insert into public.zizo_cc_staff (id, email, name, role, password_hash)"
      " values ('{0}', 'ops@example.com', 'Ops Owner', 'owner', 'x');"
      "insert into public.zizo_cc_sessions (token_sha256, staff_id, confirmed_at) values ('{1}', '{0}', now());",
      kStaff, server::tokens::sha256_hex(kToken));
}

// wrk's script: POST `body` with the owner's session.
inline std::string wrk_script(std::string_view body) {
  return fmt::format("wrk.method = \"POST\"\nwrk.body = '{}'\nwrk.headers[\"Authorization\"] = \"Bearer {}\"\n", body,
                     kToken);
}

// One transaction as begin_control opens it, of `statements` each on one line
// with its $1 written in as the literal `value` (a constant of the benchmark's,
// never outside input).
inline std::string transaction(const std::vector<std::string_view>& statements, std::string_view value = {}) {
  std::string script = fmt::format("begin;\n{};\n", server::control::sql::kControlSettings);
  for (auto statement : statements) {
    std::string line(statement);
    std::replace(line.begin(), line.end(), '\n', ' ');
    for (auto at = line.find("$1"); at != std::string::npos; at = line.find("$1", at))
      line.replace(at, 2, fmt::format("'{}'", value));
    script += line + ";\n";
  }
  return script + "commit;\n";
}

// The session check every call opens with, for the seeded owner.
inline std::string session_check() {
  return transaction({server::control::sql::kCheckSession}, server::tokens::sha256_hex(kToken));
}

}  // namespace zizo::bench::control
