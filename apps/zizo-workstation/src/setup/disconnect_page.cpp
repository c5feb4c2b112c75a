// The disconnect page, the page after it, and the clinic's name they show.

#include "zizo/workstation/page.hpp"
#include "zizo/workstation/setup.hpp"

#include <fmt/format.h>

namespace zizo::workstation::setup {

std::string disconnect_form(const std::optional<std::string>& message, std::string_view clinic, bool revoked,
                            bool needs_accept) {
  std::string body = page::heading(
      "Disconnect this PC",
      revoked ? "Ostrel has already disconnected this PC from the clinic. Disconnecting it here clears the clinic's "
                "records from it, so it can be set up again for any clinic."
              : "This PC stops being the clinic's workstation: it stops copying the clinic's records, its copy is "
                "cleared, and it can then be set up again for this clinic or another. The clinic's records stay safe "
                "on Ostrel.");
  body += page::error_line(message);
  body += page::field("email", fmt::format("Email of an administrator of {}", clinic), page::kEnvelopeIcon,
                      "type=email autocomplete=username required");
  body += page::field("password", "Their password", page::kPadlockIcon,
                      "type=password autocomplete=current-password required");
  if (needs_accept)
    body +=
        "<p class=loginLogin_notice role=status><span class=loginLogin_noticeMark aria-hidden=true>!</span>"
        "<span>This PC has not reached Ostrel in the last few minutes, so work saved here since then may not have "
        "been sent yet. A sealed backup is made first either way.</span></p>"
        "<label style='display:flex;gap:8px;align-items:flex-start;margin:8px 0'>"
        "<input type=checkbox name=accept_loss value=1 required>"
        "<span>Disconnect anyway. Work not yet sent stays only in the backup.</span></label>";
  body += page::submit("Disconnect this PC");
  return page::document("Disconnect this PC", page::form("/workstation/disconnect", body));
}

std::string disconnected_page(std::string_view clinic, std::string_view backup_path) {
  std::string button = fmt::format(
      "<a class=loginLogin_submit href='/workstation/setup' "
      "style='text-decoration:none;text-align:center'>{} Set this PC up again</a>",
      page::icon(16, page::kCheckCircleIcon));
  return page::document(
      "Disconnected",
      page::sent_panel("Disconnected",
                       fmt::format("This PC is no longer {}'s workstation. It is starting again with an empty "
                                   "database, then shows the setup form. A sealed backup was kept: {}",
                                   clinic, backup_path),
                       button));
}

std::string clinic_name(server::db::Pool& admin) {
  auto lease = admin.acquire();
  if (!lease) return "the clinic";
  auto rows = (*lease)->query("select name from public.organizations order by created_at limit 1");
  if (!rows || rows->rows() == 0 || rows->row(0).is_null(0)) return "the clinic";
  return std::string(rows->row(0).text(0));
}

}  // namespace zizo::workstation::setup
