#pragma once
// The workstation gate every sync route but pairing passes first: the
// workstation's protocol and schema versions (x-zizo-protocol 0 or 1,
// x-zizo-schema 1 or 2) and its token ("Workstation <token>", looked up by its
// SHA-256 among the workstations that are not revoked). A passed request is
// counted for its clinic.

#include "zizo/server/clinic_requests.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::sync::cloud {

// Who passed the gate; both ids in canonical text form.
struct PairedWorkstation {
  std::string workstation_id;
  std::string organization_id;
  std::uint32_t schema_version = 0;
};

// A version header: visible ASCII, decimal digits with one optional leading
// "+", within 32 unsigned bits; none otherwise.
std::optional<std::uint32_t> version_header(std::optional<std::string_view> value);

// The versions and the token of a request, before any database work: the
// token on success, else the refusal (400 "Sync versions are missing", 426
// "This workstation must update before it can sync", 401 "Not a paired
// workstation"), checked in that order.
struct GateHeaders {
  std::uint32_t protocol = 0;
  std::uint32_t schema = 0;
  std::string token;
};
std::expected<GateHeaders, HttpError> gate_headers(const http::Headers& headers);

// The whole gate: the headers, then one short service-role transaction that
// finds the workstation and, only when its last_seen_at is a minute old or
// its versions changed, records them. Counted in the sync table of `counter`
// (when given) under its clinic. Blocking.
std::expected<PairedWorkstation, HttpError> paired_workstation(db::Pool& pool, const ClinicRequestCounter* counter,
                                                               const http::Headers& headers);

}  // namespace zizo::server::sync::cloud
