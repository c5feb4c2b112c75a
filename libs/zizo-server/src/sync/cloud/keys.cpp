#include "handlers.hpp"

#include "zizo/server/seal.hpp"

#include <boost/describe.hpp>

namespace zizo::server::sync::cloud {
namespace {

constexpr std::size_t kShortestKey = 10;
constexpr std::size_t kLongestKey = 4096;
constexpr std::string_view kPemOpening = "-----BEGIN";
constexpr std::string_view kSerialLine = "Serial: ";

// A workstation keeps its authority's key as "Serial: {32 hex digits}" on a
// line of its own before the PEM text, so that every PC of the clinic signs
// with the same certificate; older keys are the PEM text alone.
bool key_text(std::string_view key) {
  if (key.starts_with(kSerialLine)) {
    auto end = key.find('\n');
    if (end == std::string_view::npos) return false;
    key.remove_prefix(end + 1);
  }
  return key.starts_with(kPemOpening);
}

// Insert and read are one statement: of the clinic's workstations that send
// keys at once, the first whose insert commits is the one every later
// request gets back.
constexpr std::string_view kKeepFirst = R"sql(
  with put as (
    insert into public.zizo_clinic_keys (organization_id, ca_key_pem) values ($1::uuid, $2)
    on conflict (organization_id) do nothing
    returning ca_key_pem
  )
  select ca_key_pem from put
  union all
  select ca_key_pem from public.zizo_clinic_keys where organization_id = $1::uuid
  limit 1
)sql";

struct Kept {
  std::string ca_key_pem;
};
BOOST_DESCRIBE_STRUCT(Kept, (), (ca_key_pem))

}  // namespace

Reply<api::sync::ClinicKeys> clinic_keys(std::string_view seal_key, db::Tx& tx, const PairedWorkstation& workstation,
                                         const api::sync::ClinicKeys& body) {
  const auto& key = body.ca_key_pem;
  if (key.size() < kShortestKey || key.size() > kLongestKey || !key_text(key))
    return std::unexpected(sync_refusal(422, "Not a certificate key"));
  // The private key never rests in the database in clear.
  auto sealed = seal::seal_text(key, seal_key);
  if (!sealed) return std::unexpected(internal_error_from_text("clinic key: " + sealed.error()));
  auto kept = tx.one<Kept>(kKeepFirst, workstation.organization_id, *sealed);
  if (!kept) return std::unexpected(internal_error(kept.error()));
  // A key kept before keys were sealed is handed back as it is.
  if (!seal::is_sealed_text(kept->ca_key_pem)) return api::sync::ClinicKeys{std::move(kept->ca_key_pem)};
  auto opened = seal::open_text(kept->ca_key_pem, seal_key);
  if (!opened) return std::unexpected(internal_error_from_text("clinic key: " + opened.error()));
  return api::sync::ClinicKeys{std::move(*opened)};
}

SyncJob clinic_keys_job(std::string seal_key) {
  return sync_job([seal_key = std::move(seal_key)](db::Tx& tx, const PairedWorkstation& workstation,
                                                   const api::sync::ClinicKeys& body) {
    return clinic_keys(seal_key, tx, workstation, body);
  });
}

}  // namespace zizo::server::sync::cloud
