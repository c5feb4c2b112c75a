/*
 * Decides whether a request comes from a paired workstation and which clinic it acts for. Headers
 * are checked first, without a connection: versions, then the token, then the optional machine
 * marks. One statement then looks the token up by its hash and is committed at once, and its row
 * decides between a refusal and the `PairedWorkstation` handed to the job.
 */
#include "zizo/server/sync/cloud/gate.hpp"

#include "zizo/api/sync/change.hpp"
#include "zizo/api/sync/cloud.hpp"
#include "zizo/platform/ascii.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/sync/cloud/refusal.hpp"
#include "zizo/server/sync/cloud/statements.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

#include <algorithm>
#include <limits>

namespace zizo::server::sync::cloud {
namespace {

// The space belongs to the scheme, so cutting off its length leaves the token alone. The match is
// case-sensitive.
constexpr std::string_view kScheme = "Workstation ";

struct FoundStation {
  std::string id;
  std::string org;
  bool taken = true;
  bool paired_here = true;
};
BOOST_DESCRIBE_STRUCT(FoundStation, (), (id, org, taken, paired_here))

constexpr std::size_t kMostMarks = 16;
constexpr std::size_t kMarkLength = 64;

HttpError not_paired() { return sync_refusal(401, "Not a paired workstation"); }

// The PC shows it to its desks as it is, and its disconnect page follows it.
HttpError another_copy_syncs() {
  HttpError error = sync_refusal(
      409,
      "Another PC syncs with the Ostrel cloud as this workstation from a copy of this PC's disk or data folder, and "
      "serves the clinic, so it takes nothing from this copy: work saved on it since then reaches neither the cloud "
      "nor the clinic's other PCs. Use the clinic's PC that serves. To make this PC a PC of its own, an "
      "administrator disconnects it on its page /workstation/disconnect: the PC that serves stays paired, and "
      "everything saved on this copy is kept in a sealed backup in the backups folder of its data folder. Left "
      "running, this copy takes over only once the PC that serves has not reached the cloud for two minutes.");
  error.details = std::string(api::sync::kAnotherCopySyncs);
  return error;
}

bool is_mark(std::string_view mark) {
  return mark.size() == kMarkLength &&
         std::ranges::all_of(mark, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Two levels of absence: no header gives an empty optional and is accepted, while a malformed one
// is an error.
std::expected<std::optional<std::vector<std::string>>, HttpError> machine_header(
    std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::vector<std::string> marks;
  std::string_view rest = *value;
  while (true) {
    auto comma = rest.find(',');
    auto mark = rest.substr(0, comma);
    // The count is tested before adding, so the 17th mark is refused. An empty header or a
    // trailing comma yields an empty mark, which fails on its length.
    if (!is_mark(mark) || marks.size() == kMostMarks) return std::unexpected(sync_refusal(400, "Not a machine"));
    marks.emplace_back(mark);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // The same marks sent in another order give the same list; duplicates stay.
  std::ranges::sort(marks);
  return marks;
}

// Reads "2" and "+2" as 2. A missing header, "", "+", "-1" and "2a" all give nullopt, which the
// caller treats as a missing version.
std::optional<std::uint32_t> version_header(std::optional<std::string_view> value) {
  if (!value || !ascii::visible(*value)) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the number is at most 4294967295 before the next multiplication
    // and the 64-bit value cannot wrap, however long the text.
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

// Answers 400 for versions missing or unreadable, 426 for versions out of range and 401 for a
// missing token, in that order. Protocol 0 or 1 with schema 1 or 2 passes.
std::expected<GateHeaders, HttpError> gate_headers(const http::Headers& headers) {
  auto protocol = version_header(headers.get("x-zizo-protocol"));
  auto schema = version_header(headers.get("x-zizo-schema"));
  if (!protocol || !schema) return std::unexpected(sync_refusal(400, "Sync versions are missing"));
  // The versions come before the token: a workstation too old to speak to is
  // told to update even when its token is unknown.
  if (*protocol > 1 || *schema < 1 || *schema > 2)
    return std::unexpected(sync_refusal(426, "This workstation must update before it can sync"));
  auto authorization = headers.get("authorization");
  if (!authorization || !ascii::visible(*authorization) || !authorization->starts_with(kScheme))
    return std::unexpected(not_paired());
  return GateHeaders{*protocol, *schema, std::string(authorization->substr(kScheme.size()))};
}

// The database is asked for the SHA-256 of the token, not the token itself. `counter` may be null,
// and then nothing is counted.
std::expected<PairedWorkstation, HttpError> paired_workstation(db::Pool& pool, const ClinicRequestCounter* counter,
                                                               const http::Headers& headers) {
  auto checked = gate_headers(headers);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto machine = machine_header(headers.get(api::sync::kMachineHeader));
  if (!machine) return std::unexpected(std::move(machine.error()));
  auto tx = begin_service(pool, db::Start::WithFirstStatement);
  if (!tx) return std::unexpected(internal_error(tx.error()));
  // Versions within 0..2 fit a 32-bit signed column.
  auto result = tx->query_and_commit(
      sql::kFindWorkstation, tokens::sha256_hex(checked->token), static_cast<std::int32_t>(checked->protocol),
      static_cast<std::int32_t>(checked->schema), *machine ? db::to_param(**machine) : db::null(db::Type::TextArray),
      static_cast<std::int32_t>(kLeaseSeconds));
  if (!result) return std::unexpected(internal_error(result.error()));
  auto found = result->one_or_none<FoundStation>();
  if (!found) return std::unexpected(internal_error(found.error()));
  // An unknown token gets the same 401 as a missing one.
  if (!*found) return std::unexpected(not_paired());
  // Counted before the `taken` check, so a copy that is refused still counts for its clinic, while
  // an unknown token counts for none.
  if (counter) counter->count_clinic_request(CounterTable::Sync, (*found)->org);
  if (!(*found)->taken) return std::unexpected(another_copy_syncs());
  // Without a machine header `paired_here` is left empty: whether this is the paired machine is
  // then unknown, which is not the same as false.
  return PairedWorkstation{std::move((*found)->id), std::move((*found)->org), checked->schema,
                           *machine ? std::optional((*found)->paired_here) : std::nullopt};
}

}  // namespace zizo::server::sync::cloud
