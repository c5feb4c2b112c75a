/*
 * Keeps the record of this PC's pairing and builds the setup form, the page shown after it and the
 * notice that another PC already serves the network. The setup routes read the state first, pair
 * with the cloud, then pass the result to store_pairing. The secret token goes to the keychain,
 * the rest to the sync state, where workstation_id marks the PC as set up.
 */
#include "zizo/workstation/setup.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/page.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <fmt/format.h>

namespace zizo::workstation::setup {
namespace {

namespace ip = boost::asio::ip;

// An own address that is missing or does not parse matches no sender, so only loopback then counts
// as this PC.
bool is_own(const ip::address& sender, const std::optional<std::string>& own_address) {
  if (sender.is_loopback()) return true;
  if (!own_address) return false;
  boost::system::error_code ec;
  auto own = ip::make_address(*own_address, ec);
  return !ec && own == sender;
}

std::string notice_line(const std::optional<std::string>& notice) {
  if (!notice) return {};
  return fmt::format(
      "<p class=loginLogin_notice role=status><span class=loginLogin_noticeMark aria-hidden=true>i</span>"
      "<span>{}</span></p>",
      page::escape(*notice));
}

}  // namespace

// A failed read counts as not set up here. Code that would pair the PC on that answer must call
// set_up_state, as post_setup does, and stop on the error.
bool is_set_up(server::db::Pool& admin) { return set_up_state(admin).value_or(false); }

std::expected<bool, std::string> set_up_state(server::db::Pool& admin) {
  auto id = sync::sync_state_get(admin, "workstation_id");
  if (!id) return std::unexpected(std::move(id.error()));
  // Only the presence of workstation_id counts, not its text.
  return id->has_value();
}

std::expected<void, std::string> store_pairing(server::db::Pool& admin, std::string_view cloud_url,
                                               const Paired& paired) {
  // The first failure ends the work and is returned, with nothing rolled back, so the order of the
  // writes matters.
  if (auto stored = keychain::secret_set("cloud_token", paired.token); !stored) return stored;
  // workstation_id comes last because set_up_state looks for it alone: if an earlier write fails
  // on a first setup, the PC still counts as not set up and the form can be sent again.
  for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"cloud_url", cloud_url},
                            {"organization_id", paired.organization_id},
                            {"workstation_id", paired.workstation_id}})
    if (auto written = sync::sync_state_set(admin, key, value); !written) return written;
  return {};
}

std::optional<std::string> serving_notice(const std::vector<discovery::Found>& found,
                                          const std::optional<std::string>& own_address) {
  for (const auto& other : found) {
    // This PC may hear its own answer to the probe; without this check it would warn about itself.
    // The first answer from another PC decides the notice, and later ones are not looked at.
    if (is_own(other.address, own_address)) continue;
    std::string_view name = api::unicode::trim(other.answer.name);
    return fmt::format(
        "{} already serves the desks on this network. A second PC connected to the same clinic stands by and takes "
        "over only if it stops. A PC for a different clinic should not share this network.",
        name.empty() ? std::string_view("Another PC") : name);
  }
  return std::nullopt;
}

std::string setup_page(const std::optional<std::string>& message, const std::optional<std::string>& notice,
                       std::string_view cloud_url) {
  while (cloud_url.ends_with('/')) cloud_url.remove_suffix(1);
  // The field names "name", "email" and "password" are the ones post_setup asks read_form for, so
  // they must change together.
  std::string body =
      page::heading("Set up this workstation",
                    "Sign in as the clinic's administrator to connect this PC to your clinic.") +
      notice_line(notice) + page::error_line(message) +
      page::field("name", "Name of this PC", page::kMonitorIcon, "value='Reception PC' maxlength=60 required") +
      page::field("email", "Administrator email", page::kEnvelopeIcon,
                  "type=email autocomplete=username placeholder='admin@yourclinic.com' required") +
      page::field("password", "Password", page::kPadlockIcon, "type=password autocomplete=current-password required") +
      fmt::format("<input type=hidden name=cloud value='{}'>", page::escape(cloud_url)) + page::submit("Connect");
  return page::document("Set up this workstation", page::form("/workstation/setup", body));
}

std::string connected_page() {
  return page::document(
      "Connected",
      page::sent_panel("Connected",
                       "This PC is copying the clinic's records. The desks can sign in once the copy is done.",
                       page::link_button("/", "Open Ostrel")));
}

}  // namespace zizo::workstation::setup
