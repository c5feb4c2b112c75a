// The disconnect page, the page after it, and the clinic's name they show.
// They say what the cloud holds and what only the backup does, and where.

#include "zizo/workstation/page.hpp"
#include "zizo/workstation/setup.hpp"

#include <fmt/format.h>

namespace zizo::workstation::setup {
namespace {

// Each standing needs its own text because it changes what the cloud already holds and what
// becomes of the pairing. The backups argument is only the place to name; the backup itself is
// made later, by disconnect.
std::string what_happens(CloudStanding standing, std::string_view backups) {
  switch (standing) {
    case CloudStanding::revoked:
      return fmt::format(
          "Ostrel has already disconnected this PC from the clinic. It has taken nothing from it since. "
          "Disconnecting it here first makes a sealed backup of everything on this PC in {}, the one place that "
          "keeps what was saved here since then, then clears the clinic's records from it, so it can be set up "
          "again for any clinic.",
          backups);
    case CloudStanding::superseded:
      return fmt::format(
          "Ostrel has taken another copy of this PC's database as this workstation's, and has taken nothing from "
          "this one since. Disconnecting it here first makes a sealed backup of everything on this PC in {}, the one "
          "place that keeps what was saved here since then, then clears the clinic's records from it, so it can be "
          "set up again. Ostrel is not told: the PC that serves the clinic stays paired.",
          backups);
    case CloudStanding::shared:
      return fmt::format(
          "This PC is not the one this clinic's workstation was paired on: its disk or data folder was copied from "
          "that PC, which may still share the pairing. Disconnecting it here first makes a sealed backup of "
          "everything on this PC in {}, work not yet sent included, then clears the clinic's records from it, so it "
          "can be set up again. Ostrel keeps the pairing for the PC it was made on; what this PC has sent stays on "
          "Ostrel. If that PC is gone for good, Ostrel's support can end its pairing.",
          backups);
    // The ordinary case leaves the switch for the text below, as would a standing added without a
    // case of its own.
    case CloudStanding::takes:
      break;
  }
  return fmt::format(
      "This PC stops being the clinic's workstation: it stops copying the clinic's records, its copy is cleared, and "
      "it can then be set up again for this clinic or another. What it has sent stays on Ostrel; a sealed backup of "
      "everything on this PC, work not yet sent included, is made first and kept in {}.",
      backups);
}

// Shown only when the form needs acceptance. disconnect_view never asks for it on a revoked PC, so
// in practice the second sentence is for a superseded one.
std::string_view unsent_notice(CloudStanding standing) {
  // In these two standings the PC may still be sending, so the doubt covers only the time since it
  // last reached the cloud; otherwise nothing saved since the refusal was sent.
  if (standing == CloudStanding::takes || standing == CloudStanding::shared)
    return "This PC has not reached Ostrel in the last few minutes, so work saved here since then may not have been "
           "sent yet. A sealed backup is made first either way.";
  return "Ostrel takes nothing from this PC, so work saved here since then was never sent. A sealed backup is made "
         "first either way.";
}

}  // namespace

// Serves both the first view, with no message, and each refusal by disconnect, which shows the
// same view again with its reason. The email and password are not filled in again.
std::string disconnect_form(const std::optional<std::string>& message, std::string_view clinic, CloudStanding standing,
                            bool needs_accept, std::string_view backups) {
  std::string body = page::heading("Disconnect this PC", what_happens(standing, backups));
  body += page::error_line(message);
  body += page::field("email", fmt::format("Email of an administrator of {}", clinic), page::kEnvelopeIcon,
                      "type=email autocomplete=username required");
  body += page::field("password", "Their password", page::kPadlockIcon,
                      "type=password autocomplete=current-password required");
  // The browser enforces the required box, and disconnect checks it again. An unticked checkbox is
  // not sent at all, so that check looks for the presence of accept_loss, not its value.
  if (needs_accept)
    body += fmt::format(
        "<p class=loginLogin_notice role=status><span class=loginLogin_noticeMark aria-hidden=true>!</span>"
        "<span>{}</span></p>"
        "<label style='display:flex;gap:8px;align-items:flex-start;margin:8px 0'>"
        "<input type=checkbox name=accept_loss value=1 required>"
        "<span>Disconnect anyway. Work not yet sent stays only in the backup.</span></label>",
        page::escape(unsent_notice(standing)));
  body += page::submit("Disconnect this PC");
  return page::document("Disconnect this PC", page::form("/workstation/disconnect", body));
}

// The standing may differ from the one the form showed: when the cloud refuses the unpairing with
// a 409 that disconnect recognizes, that refusal decides. A form shown for takes can so end here
// as shared.
std::string disconnected_page(std::string_view clinic, std::string_view backup_path, CloudStanding standing) {
  // The link has a setup form to show only after the restart. Until then the old database still
  // holds workstation_id, and get_setup redirects to "/".
  std::string button = fmt::format(
      "<a class=loginLogin_submit href='/workstation/setup' "
      "style='text-decoration:none;text-align:center'>{} Set this PC up again</a>",
      page::icon(16, page::kCheckCircleIcon));
  // The backup path is given twice on purpose: once as the place, once as the argument of the
  // command that opens it.
  std::string text = fmt::format(
      "This PC is no longer {}'s workstation. It is starting again with an empty database, then shows the setup "
      "form. A sealed backup was kept: {}. It holds everything this PC held, work not sent included; on this PC, "
      "zizo-workstation open-backup {} <file> opens it as a PostgreSQL dump.",
      clinic, backup_path, backup_path);
  // Only superseded and shared add a sentence about a pairing that stays; the other standings end
  // with the text above.
  if (standing == CloudStanding::superseded)
    text += " Ostrel was not told, so the PC that serves the clinic stays paired.";
  if (standing == CloudStanding::shared)
    text += " Ostrel keeps the pairing for the PC it was made on, which stays paired.";
  return page::document("Disconnected", page::sent_panel("Disconnected", text, button));
}

// Runs a blocking query, so disconnect_view, its caller, is run through run_blocking. It has no
// way to report an error: the name is only for display, and a page must still appear when the
// database does not answer.
std::string clinic_name(server::db::Pool& admin) {
  auto lease = admin.acquire();
  // The fallback is worded to fit the sentences around it, as in "Email of an administrator of the
  // clinic".
  if (!lease) return "the clinic";
  // With several organizations the one created first gives the name, so repeated calls agree.
  auto rows = (*lease)->query("select name from public.organizations order by created_at limit 1");
  // A failed query, an empty table and a null name all end in the fallback; the row count must be
  // tested before row(0) is read.
  if (!rows || rows->rows() == 0 || rows->row(0).is_null(0)) return "the clinic";
  // Copied into a string of its own, because the rows and the lease end with this function.
  return std::string(rows->row(0).text(0));
}

}  // namespace zizo::workstation::setup
