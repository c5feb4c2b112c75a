/*
 * Completes a test: checks the entered results, builds the notes text, works out the signer's name
 * and bonus, and writes everything in one update. The price row is read first, as it supplies the
 * patient's sex for the result checks and the amounts for the bonus. Results that raise notes stop
 * the release unless the command acknowledges them, before the signer is read or anything is
 * written. The bench's typed name goes into the notes, while the signer's details come from the
 * caller's profile.
 */
#include "write.hpp"
#include "zizo/server/desk/refusal.hpp"

#include "zizo/api/billing/commission.hpp"
#include "zizo/api/desk/bench/signer_name.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/results/result_words.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"

#include <boost/describe/class.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zizo::server::desk::bench {
namespace {

constexpr std::string_view kResultNotSaved =
    "The result was not saved. Your session may have expired, sign in again and resend.";

// Amounts are read in kobo, with null as 0. The inner join means that a test without a patient row
// is not found either.
constexpr std::string_view kTestPrice = R"sql(
  select coalesce(kobo_of(t.price), 0) as price,
         coalesce(kobo_of(t.staff_bonus_amount), 0) as bonus_amount, p.sex
    from patient_tests t join patients p on p.id = t.patient_id where t.id = zizo_uuid($1)
)sql";

// The signer is always the caller, whatever name was typed at the bench.
constexpr std::string_view kSigner = R"sql(
  select full_name, first_name, surname, last_name, title, signature_url,
         performance_commission_type, coalesce(kobo_of(performance_commission_value), 0) as plan_value
    from profiles where id = $1::uuid
)sql";

// No condition on the status: a pending test is released without a start,
// and a second release overwrites the first.
constexpr std::string_view kRelease = R"sql(
  update patient_tests set
    status = 'completed', results = $2::jsonb, completed_by = $3, completed_by_profile_id = $4::uuid,
    completed_by_signature_url = coalesce($5, completed_by_signature_url),
    completed_by_title = coalesce($6, completed_by_title), completed_at = $7::timestamptz, notes = $8,
    staff_bonus_type = case when $9 then $10 else staff_bonus_type end,
    staff_bonus_value = case when $9 then $11::bigint::numeric / 100 else staff_bonus_value end,
    staff_bonus_amount = $12::bigint::numeric / 100, updated_at = now()
  where id = zizo_uuid($1) returning id
)sql";

// Both amounts are whole kobo, so the bonus is worked out from integers and divided by 100 only in
// the update.
struct TestPriceRow {
  std::int64_t price = 0;
  std::int64_t bonus_amount = 0;
  std::optional<std::string> sex;
};
BOOST_DESCRIBE_STRUCT(TestPriceRow, (), (price, bonus_amount, sex))

struct SignerRow {
  std::optional<std::string> full_name;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> last_name;
  std::optional<std::string> title;
  std::optional<std::string> signature_url;
  std::optional<std::string> performance_commission_type;
  std::int64_t plan_value = 0;  // kobo (flat) or hundredths of a percent
};
BOOST_DESCRIBE_STRUCT(SignerRow, (),
                      (full_name, first_name, surname, last_name, title, signature_url, performance_commission_type,
                       plan_value))

struct Released {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Released, (), (id))

// A stored result row carries "flag" only when the desk set one (an empty
// flag is still stored).
struct StoredRow {
  std::string parameter;
  std::string result;
  std::string unit;
  std::string range;
  std::optional<std::string> flag;
  static constexpr std::array<std::string_view, 1> json_omit_empty{"flag"};
};
BOOST_DESCRIBE_STRUCT(StoredRow, (), (parameter, result, unit, range, flag))

std::optional<std::string> unless_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::Release& command) {
  auto& tx = ctx.tx;
  std::string_view user_id = ctx.user_id;
  auto test = tx.one_or_none<TestPriceRow>(kTestPrice, command.test_id);
  if (!test) return std::unexpected(desk_internal_error(test.error()));
  if (!*test) return std::unexpected(ApiError{ErrorCode::BenchRowGone, std::string(kResultNotSaved)});
  auto sex = api::results::sex_from_text((*test)->sex);

  std::vector<api::results::ResultRow> rows;
  std::vector<StoredRow> stored;
  rows.reserve(command.results.size());
  stored.reserve(command.results.size());
  // Two copies with different needs: the result rules take a plain flag, where a missing one reads
  // as "", while the stored copy keeps missing and empty apart.
  for (const auto& row : command.results) {
    rows.push_back({row.parameter, row.result, row.unit, row.range, row.flag.value_or("")});
    stored.push_back({row.parameter, row.result, row.unit, row.range, row.flag});
  }
  // The same results can be sent again with the acknowledgement set; they then pass this check and
  // the release goes on.
  if (!command.acknowledged && !api::results::collect_result_notes(rows, sex).empty())
    return std::unexpected(ApiError{ErrorCode::CriticalNotAcknowledged, std::nullopt});
  // The acknowledgement line names the professional as typed at the bench.
  auto notes =
      api::results::bench_result_text(command.notes, rows, sex, command.professional, api::utc_millis_text(ctx.now()));

  auto signer = tx.one_or_none<SignerRow>(kSigner, user_id);
  if (!signer) return std::unexpected(desk_internal_error(signer.error()));
  // A caller without a profile row is not refused: the blank row gives no name, signature or
  // title, the plan "none" and a plan value of 0.
  SignerRow found = signer->value_or(SignerRow{});
  std::string name = api::desk::bench::signer_name(found.full_name, found.first_name, found.surname, found.last_name);
  // The typed name stands in only when the profile yields none, with the spaces around it trimmed.
  if (name.empty()) name = std::string(api::unicode::trim(command.professional));
  std::string plan = found.performance_commission_type.value_or("none");
  // Decides whether the update replaces the test's bonus type and value; with "none" both stay as
  // stored. The bonus amount is written in either case.
  bool plan_applies = plan != "none";
  auto bonus = api::billing::commission_amount((*test)->price, plan, found.plan_value, (*test)->bonus_amount);

  // Arguments follow the order of $1 to $12, so a change in the statement must be matched here. A
  // plan value of 1500 goes in as an integer and is stored as 15, the same division the bonus
  // amount gets.
  auto released = tx.one_or_none<Released>(kRelease, command.test_id, db::jsonb(api::json::to_json(stored)), name,
                                           std::string(user_id), unless_empty(std::move(found.signature_url)),
                                           unless_empty(std::move(found.title)), api::utc_millis_text(ctx.now()), notes,
                                           plan_applies, plan, found.plan_value, bonus);
  if (!released) return std::unexpected(db_refusal(ErrorCode::BenchRefused, released.error()));
  // The update can match no row even though the price read found the test, so its returned id is
  // the proof that the result was saved.
  if (!*released) return std::unexpected(ApiError{ErrorCode::BenchRowGone, std::string(kResultNotSaved)});
  return bench_api::bench_reply::Done{};
}

}  // namespace zizo::server::desk::bench
