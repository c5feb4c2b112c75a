/*
 * Registers a person from the wallet desk as a new patient profile and a first visit. The database
 * first hands out the numbers, then both records are built from the same trimmed details and
 * inserted in the caller's transaction. The visit names the profile by number and by uuid, and
 * carries the wallet's id when one is given.
 */
#include "accounts.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/desk/row_insert.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <chrono>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

// The person's four numbers in one round trip; each function refuses a
// caller acting for another clinic.
constexpr std::string_view kNumbers = R"sql(
  select allocate_slip_number($1::uuid) as slip_number,
         allocate_numeric_id($1::uuid, 'patients', 1) as visit_id,
         allocate_numeric_id($1::uuid, 'patient_profiles', 1) as profile_id,
         allocate_mrn($1::uuid) as mrn
)sql";

struct NumbersRow {
  std::string slip_number;
  std::int64_t visit_id = 0;
  std::int64_t profile_id = 0;
  std::optional<std::string> mrn;
};
BOOST_DESCRIBE_STRUCT(NumbersRow, (), (slip_number, visit_id, profile_id, mrn))

std::string trimmed(std::string_view text) { return std::string(api::unicode::trim(text)); }

// Used for the middle name, where blank becomes null; a blank phone or address is stored as an
// empty string instead.
json::Value text_or_null(const std::string& text) { return text.empty() ? json::Value(nullptr) : json::Value(text); }

}  // namespace

// Gives back the visit's number, not the profile's. After an error the caller must not commit: a
// failed visit insert leaves the profile insert behind in the transaction, and nothing here undoes
// it.
std::expected<std::int64_t, ApiError> add_wallet_person(Context& ctx, const Actor& caller, const wire::Person& person,
                                                        const std::optional<std::string>& account_id) {
  auto& tx = ctx.tx;
  auto numbers = tx.one<NumbersRow>(kNumbers, caller.org_id);
  if (!numbers) return std::unexpected(db_refusal(ErrorCode::WalletRefused, numbers.error()));
  // One instant serves both uuids and registered_at, so the two records agree on when the person
  // was added.
  auto now = ctx.now();
  // Kept in a variable because the visit must repeat it as patient_profile_uuid; the visit's own
  // uuid is made separately below.
  auto profile_uuid = tokens::time_ordered_uuid(now);
  auto first_name = trimmed(person.first_name);
  auto surname = trimmed(person.surname);
  auto middle_name = text_or_null(trimmed(person.middle_name));
  auto phone = trimmed(person.phone);
  auto address = trimmed(person.address);
  json::Object profile{
      {"id", numbers->profile_id},
      {"uuid", profile_uuid},
      {"organization_id", caller.org_id},
      {"first_name", first_name},
      {"surname", surname},
      {"middle_name", middle_name},
      {"phone", phone},
      {"email", nullptr},
      {"address", address},
      {"sex", person.sex},
  };
  // Name, sex, phone and address are copied from the same values as the profile's, so the two rows
  // start out equal. Age is kept on the visit only.
  json::Object visit{
      {"id", numbers->visit_id},
      {"uuid", tokens::time_ordered_uuid(now)},
      {"patient_profile_id", numbers->profile_id},
      {"patient_profile_uuid", profile_uuid},
      {"registered_at", api::utc_millis_text(now)},
      {"slip_number", numbers->slip_number},
      {"first_name", first_name},
      {"surname", surname},
      {"middle_name", middle_name},
      {"age", trimmed(person.age)},
      {"sex", person.sex},
      {"phone", phone},
      {"address", address},
      {"email", nullptr},
      {"referred_by", nullptr},
      {"referring_facility", nullptr},
      {"referring_doctor_id", nullptr},
      {"referring_facility_id", nullptr},
      {"organization_id", caller.org_id},
      {"billing_account_id", account_id ? json::Value(*account_id) : json::Value(nullptr)},
  };
  // allocate_mrn may give null or an empty text. The key is then left out of both records, so a
  // profile and its visit either share one number or both go without.
  if (numbers->mrn && !numbers->mrn->empty()) {
    profile.push_back({"mrn", *numbers->mrn});
    visit.push_back({"mrn", *numbers->mrn});
  }
  // The profile goes in first because the visit refers to it.
  auto profiled = insert_records_row(tx, "patient_profiles", json::Value(std::move(profile)));
  if (!profiled) return std::unexpected(db_refusal(ErrorCode::WalletRefused, profiled.error()));
  auto visited = insert_records_row(tx, "patients", json::Value(std::move(visit)));
  if (!visited) return std::unexpected(db_refusal(ErrorCode::WalletRefused, visited.error()));
  return numbers->visit_id;
}

}  // namespace zizo::server::desk::wallet
