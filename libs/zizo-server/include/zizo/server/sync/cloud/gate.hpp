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
#include <vector>

namespace zizo::server::sync::cloud {

// Who passed the gate; both ids in canonical text form. `paired_here`:
// whether the asking machine is the one the pairing was made on; none when
// it names no machine (an earlier PC).
struct PairedWorkstation {
  std::string workstation_id;
  std::string organization_id;
  std::uint32_t schema_version = 0;
  std::optional<bool> paired_here;
};

// The lapse of a clinic's lease, renewed by its holder every round; also how
// long the copy of a workstation the cloud takes may go unseen before a copy
// on another machine takes its place.
inline constexpr int kLeaseSeconds = 120;

// The machine header (api::sync::kMachineHeader): none when absent, else its
// marks sorted, each 64 lower-case hexadecimal digits, at most 16 of them
// (400 "Not a machine" otherwise).
std::expected<std::optional<std::vector<std::string>>, HttpError> machine_header(std::optional<std::string_view> value);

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
// finds the workstation and, only when its last_seen_at is a minute old, its
// versions changed or the copy it takes is to be seen again, records them.
// Counted in the sync table of `counter` (when given) under its clinic. A
// copy on another machine than the one the cloud takes, while that one was
// seen within kLeaseSeconds, is refused with 409 and
// api::sync::kAnotherCopySyncs; after it, it is taken in its place. Blocking.
std::expected<PairedWorkstation, HttpError> paired_workstation(db::Pool& pool, const ClinicRequestCounter* counter,
                                                               const http::Headers& headers);

}  // namespace zizo::server::sync::cloud
