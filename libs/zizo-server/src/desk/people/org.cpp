/*
 * Reads the caller's clinic and turns its row into the settings the desk shows.
 * read_organisation_settings runs one select, replaces missing texts with empty ones, and hands
 * the payment columns to payment_form_of with their nulls intact. stored_methods first decodes the
 * payment methods column, which may hold an array or a string containing one.
 */
#include "read.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/rules/payment_settings.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::people {
namespace {

// The clinic comes from get_my_org_id() and not from the request, so a caller can ask only for
// their own. When it is null the comparison matches nothing and no row comes back. The float8
// casts bring the numbers to the type of the row's double fields.
constexpr std::string_view kOrganisation =
    "select id::text as id, slug, name, letterhead_line2, email, phone, address, letterhead_html, slip_prefix, "
    "mrn_prefix, payment_methods, allow_part_payment, allow_unpaid_registration, discounts_enabled, "
    "max_discount_percent::float8 as max_discount_percent, "
    "discount_approval_threshold::float8 as discount_approval_threshold, "
    "discount_approval_percent::float8 as discount_approval_percent, "
    "write_off_approval_threshold::float8 as write_off_approval_threshold, "
    "debt_quiet_days::float8 as debt_quiet_days from organizations where id = get_my_org_id()";

// Each field is optional, so a null column does not fail the read and a missing setting stays
// distinct from false or zero.
struct OrganisationRow {
  std::optional<std::string> id;
  std::optional<std::string> slug;
  std::optional<std::string> name;
  std::optional<std::string> letterhead_line2;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> letterhead_html;
  std::optional<std::string> slip_prefix;
  std::optional<std::string> mrn_prefix;
  std::optional<std::string> payment_methods;  // jsonb
  std::optional<bool> allow_part_payment;
  std::optional<bool> allow_unpaid_registration;
  std::optional<bool> discounts_enabled;
  std::optional<double> max_discount_percent;
  std::optional<double> discount_approval_threshold;  // naira
  std::optional<double> discount_approval_percent;
  std::optional<double> write_off_approval_threshold;  // naira
  std::optional<double> debt_quiet_days;
};
// Boost.Describe knows just the members named here, so a new column needs its field, its name in
// this list and its place in the select.
BOOST_DESCRIBE_STRUCT(OrganisationRow, (),
                      (id, slug, name, letterhead_line2, email, phone, address, letterhead_html, slip_prefix,
                       mrn_prefix, payment_methods, allow_part_payment, allow_unpaid_registration, discounts_enabled,
                       max_discount_percent, discount_approval_threshold, discount_approval_percent,
                       write_off_approval_threshold, debt_quiet_days))

// The stored list of methods: an array's texts (other elements dropped), or a
// JSON string whose text is an array of texts; anything else is no list.
std::optional<std::vector<std::string>> stored_methods(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  auto value = api::json::parse(*column);
  if (!value) return std::nullopt;
  // An empty array gives an empty list, which is not the same as no list. ["cash", 3] gives just
  // "cash".
  if (const auto* items = value->get_if<api::json::Array>()) {
    std::vector<std::string> words;
    for (const auto& item : *items)
      if (const auto* word = item.get_if<std::string>()) words.push_back(*word);
    return words;
  }
  // This handles JSON that was stored as a string: the text inside is read again, this time as a
  // whole list, and if that read fails the answer is no list.
  if (const auto* text = value->get_if<std::string>()) {
    auto words = api::json::read<std::vector<std::string>>(*text);
    if (words) return std::move(*words);
  }
  return std::nullopt;
}

}  // namespace

std::expected<api::desk::people::OrgSettings, ApiError> read_organisation_settings(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto found = tx.one_or_none<OrganisationRow>(kOrganisation);
  if (!found) return std::unexpected(desk_internal_error(found.error()));
  // No row means the caller has no clinic or cannot see its row; both are answered NotAllowed,
  // apart from the failed statement above.
  if (!*found) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto& row = **found;
  // Designated initialisers must follow the order in which the fields are declared, so a new
  // setting has to be placed accordingly. The letterhead HTML alone among the texts stays
  // optional, so the desk can tell a missing one from an empty one.
  return api::desk::people::OrgSettings{
      .id = row.id.value_or(""),
      .slug = row.slug.value_or(""),
      .name = row.name.value_or(""),
      .letterhead_line2 = row.letterhead_line2.value_or(""),
      .email = row.email.value_or(""),
      .phone = row.phone.value_or(""),
      .address = row.address.value_or(""),
      .letterhead_html = std::move(row.letterhead_html),
      .slip_prefix = row.slip_prefix.value_or(""),
      .mrn_prefix = row.mrn_prefix.value_or(""),
      .payments = api::rules::payment_form_of({
          .payment_methods = stored_methods(row.payment_methods),
          .allow_part_payment = row.allow_part_payment,
          .allow_unpaid_registration = row.allow_unpaid_registration,
          .discounts_enabled = row.discounts_enabled,
          .max_discount_percent = row.max_discount_percent,
          .discount_approval_threshold = row.discount_approval_threshold,
          .discount_approval_percent = row.discount_approval_percent,
          .write_off_approval_threshold = row.write_off_approval_threshold,
          .debt_quiet_days = row.debt_quiet_days,
      }),
  };
}

}  // namespace zizo::server::desk::people
