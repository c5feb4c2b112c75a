#pragma once
// The people reads, each on the request's transaction under the caller's role
// and claims: the caller is known to the database only through them, so no
// statement takes a parameter. A failed statement or an unreadable column is
// desk_internal_error.

#include "zizo/api/desk/people/people_answer.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>
#include <string_view>

namespace zizo::server::desk::people {

// The caller's own profile; the e-mail address of the token's claims wins over
// the stored one. NotAllowed without a profile row.
std::expected<api::desk::people::ProfileDetail, ApiError> read_profile(Context& ctx);

// Every profile of the caller's clinic and every invitation not yet accepted
// (expired ones too), newest first. Invitation tokens only for the clinic's
// administrators; anyone else, support included, reads them empty.
std::expected<api::desk::people::StaffList, ApiError> read_staff(Context& ctx);

// The staff read's two statements, which its benchmark also runs directly.
std::string_view staff_statement();
std::string_view invites_statement();

// The caller's clinic row in the shape the settings form edits: unset texts
// empty (the letterhead's HTML none), the payment rules as the form shows them.
// NotAllowed when the caller has no clinic.
std::expected<api::desk::people::OrgSettings, ApiError> read_organisation_settings(Context& ctx);

}  // namespace zizo::server::desk::people
