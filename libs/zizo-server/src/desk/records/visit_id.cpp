/*
 * Turns the visit id a desk sends as text into a number and, in `clinic_visit`, into a visit of
 * the caller's clinic. Text that is no number and a number without a visit in this clinic get the
 * same refusal, so the answer does not tell them apart.
 */
#include "frame.hpp"

#include "zizo/api/unicode.hpp"

#include <boost/describe/class.hpp>

#include <charconv>

namespace zizo::server::desk::records {
namespace {

constexpr std::string_view kClinicVisit =
    "select id, patient_profile_id from patients where id = $1 and organization_id = get_my_org_id()";

struct ClinicVisitRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> patient_profile_id;
};
BOOST_DESCRIBE_STRUCT(ClinicVisitRow, (), (id, patient_profile_id))

}  // namespace

std::expected<std::int64_t, ApiError> parse_visit_id(std::string_view text) {
  auto digits = api::unicode::trim(text);
  // from_chars takes a minus sign but not a plus sign.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // `end` must reach the end of the text: "12a" yields 12 but stops at the "a" and is refused.
  // "+12" has lost its plus and passes, "+-12" has kept it and fails, and a number too large for
  // 64 bits sets `error`.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
    return std::unexpected(kNotInClinic);
  return id;
}

std::expected<ClinicVisit, ApiError> clinic_visit(db::Tx& tx, std::string_view visit_id) {
  auto id = parse_visit_id(visit_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto visit = tx.one_or_none<ClinicVisitRow>(kClinicVisit, *id);
  if (!visit) return std::unexpected(desk_internal_error(visit.error()));
  if (!*visit) return std::unexpected(kNotInClinic);
  return ClinicVisit{(*visit)->id, (*visit)->patient_profile_id};
}

}  // namespace zizo::server::desk::records
