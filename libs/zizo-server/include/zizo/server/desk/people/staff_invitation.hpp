#pragma once
// The e-mail that invites a person to join a clinic's staff. A cloud server
// sends it for its own invitations; for a workstation's invitations the cloud's
// mail relay builds the same mail from the relayed job. A workstation never
// builds it.

#include "zizo/server/auth/mail.hpp"

#include <chrono>
#include <string_view>

namespace zizo::server::desk::people {

// The subject "Invitation to join {org}" (the name as it is) and the embedded
// template with the clinic's name, the role word and the link escaped for
// HTML, the date of `now` in UTC as dd/mm/yyyy and its UTC year.
auth::Mail staff_invitation_html(std::string_view to, std::string_view org, std::string_view role,
                                 std::string_view link, std::chrono::system_clock::time_point now);
inline auth::Mail staff_invitation_html(std::string_view to, std::string_view org, std::string_view role,
                                        std::string_view link) {
  return staff_invitation_html(to, org, role, link, std::chrono::system_clock::now());
}

}  // namespace zizo::server::desk::people
