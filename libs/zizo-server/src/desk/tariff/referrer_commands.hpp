#pragma once
// The referrer commands: the form that adds or edits a referring doctor or
// facility (with the statement consent it may carry), and the switch that
// deactivates or reactivates one. Each audits what it changed.

#include "frame.hpp"

#include <string_view>

namespace zizo::server::desk::tariff {

// The referrer row, its audit entry, then the consent when the form asked.
Reply save_referrer(Context& ctx, const wire::SaveReferrer& form);
// The active flag of one referrer of the clinic, audited with its former state.
Reply set_referrer_active(Context& ctx, const wire::tariff_command::SetReferrerActive& request);

// What the two commands tell apart by kind: the table and the audit's entity type.
struct ReferrerTable {
  std::string_view table;
  std::string_view entity_type;
};
ReferrerTable referrer_table(wire::ReferrerKind kind);

}  // namespace zizo::server::desk::tariff
