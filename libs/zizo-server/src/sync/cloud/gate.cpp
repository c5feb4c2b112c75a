#include "zizo/server/sync/cloud/gate.hpp"

#include "zizo/platform/ascii.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/sync/cloud/refusal.hpp"
#include "zizo/server/sync/cloud/statements.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

#include <limits>

namespace zizo::server::sync::cloud {
namespace {

constexpr std::string_view kScheme = "Workstation ";

struct FoundStation {
  std::string id;
  std::string org;
};
BOOST_DESCRIBE_STRUCT(FoundStation, (), (id, org))

HttpError not_paired() { return sync_refusal(401, "Not a paired workstation"); }

}  // namespace

std::optional<std::uint32_t> version_header(std::optional<std::string_view> value) {
  if (!value || !ascii::visible(*value)) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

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

std::expected<PairedWorkstation, HttpError> paired_workstation(db::Pool& pool, const ClinicRequestCounter* counter,
                                                               const http::Headers& headers) {
  auto checked = gate_headers(headers);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto tx = begin_service(pool, db::Start::WithFirstStatement);
  if (!tx) return std::unexpected(internal_error(tx.error()));
  // Versions within 0..2 fit a 32-bit signed column.
  auto result =
      tx->query_and_commit(sql::kFindWorkstation, tokens::sha256_hex(checked->token),
                           static_cast<std::int32_t>(checked->protocol), static_cast<std::int32_t>(checked->schema));
  if (!result) return std::unexpected(internal_error(result.error()));
  auto found = result->one_or_none<FoundStation>();
  if (!found) return std::unexpected(internal_error(found.error()));
  if (!*found) return std::unexpected(not_paired());
  if (counter) counter->count_clinic_request(CounterTable::Sync, (*found)->org);
  return PairedWorkstation{std::move((*found)->id), std::move((*found)->org), checked->schema};
}

}  // namespace zizo::server::sync::cloud
