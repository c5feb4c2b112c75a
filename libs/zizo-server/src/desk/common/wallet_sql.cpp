/*
 * Builds the wallet's select statements as text. Conditions and column names are written in as
 * they are, so they must be fixed texts with any values left as bound parameters.
 */
#include "zizo/server/desk/wallet_sql.hpp"

#include <fmt/format.h>

namespace zizo::server::desk {

// to_json gives the ISO form and #>> with an empty path takes off its quotes, so half past nine in
// UTC ends as T09:30:00+00:00. The doubled braces come out as single ones.
std::string utc_time_text(std::string_view column) {
  return fmt::format(
      "case when {0} is null then null else (to_json({0} at time zone 'UTC') #>> '{{}}') || '+00:00' end", column);
}

std::string account_select_list(std::string_view condition) {
  return fmt::format(
      "select id::text as id, name, owner_patient_id,\n"
      "  coalesce(kobo_of(balance), 0) as balance,\n"
      "  coalesce(kobo_of(credit_limit), 0) as credit_limit,\n"
      "  type as kind, coalesce({0}, '') as created_at, coalesce({1}, '') as updated_at,\n"
      "  {2} as closed_at, closed_reason, closed_by\n"
      "from billing_accounts where {3}",
      utc_time_text("created_at"), utc_time_text("updated_at"), utc_time_text("closed_at"), condition);
}

// The brackets round the condition keep an "or" inside it from widening the clinic check. Visits
// registered at the same moment are ordered by id.
std::string wallet_visit_select(std::string_view condition) {
  return fmt::format(
      "select p.id, coalesce(p.slip_number, '') as slip_number, coalesce(p.first_name, '') as first_name,\n"
      "  p.middle_name, coalesce(p.surname, '') as surname, p.phone, p.mrn,\n"
      "  p.billing_account_id::text as billing_account_id, p.payment_method,\n"
      "  coalesce({0}, '') as registered_at,\n"
      "  p.patient_profile_uuid::text as profile_uuid, p.patient_profile_id as profile_id\n"
      "from patients p\n"
      "where p.organization_id = get_my_org_id() and ({1})\n"
      "order by p.registered_at desc, p.id desc",
      utc_time_text("p.registered_at"), condition);
}

}  // namespace zizo::server::desk
