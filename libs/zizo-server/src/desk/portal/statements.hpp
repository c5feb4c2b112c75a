#pragma once
// The portal's statements that read a table of every clinic, named here so
// that a test can check that each finds its rows through an index.

#include <string_view>

namespace zizo::server::desk::portal {

// send_code: challenges past their life and older than the window go by the
// way, and so do wrong codes older than the window ($1 now, $2 the window's
// start; epoch milliseconds).
inline constexpr std::string_view kCleanUpChallenges = R"sql(
  with wrong as (delete from portal_wrong_codes where created_at < $2)
  delete from portal_otp_challenges where expires_at < $1 and created_at < $2
)sql";

// send_code: the codes sent since the window's start ($3) to the address ($1)
// and to the client's address ($2, its hash).
inline constexpr std::string_view kCodesSent = R"sql(
  select (select count(*) from portal_otp_challenges where email = $1 and created_at > $3) as to_address,
         (select count(*) from portal_otp_challenges where ip_hash = $2 and created_at > $3) as to_client
)sql";

// verify_code: the wrong codes the client's address ($1, its hash) typed
// since the window's start ($2).
inline constexpr std::string_view kWrongCodes =
    "select count(*) from portal_wrong_codes where ip_hash = $1 and created_at > $2";

// find: visits of any clinic by slip number and surname, in any letter case.
inline constexpr std::string_view kFindVisits =
    "select organization_id::text as organization_id, phone, email from patients "
    "where upper(slip_number) = upper($1) and upper(btrim(surname)) = upper($2) limit 5";

// open_link: the WhatsApp number a link was sent to.
inline constexpr std::string_view kLinkSentTo = "select wa_id from whatsapp_messages where link_id = $1::uuid limit 1";

}  // namespace zizo::server::desk::portal
