/*
 * Builds the display rows of the bookings list. For a booking still in status "booked" it fills
 * the visit or home-collection text with the name, clinic, time and contact, and attaches it as a
 * preview. It then looks up whether the clinic's WhatsApp account has the matching template
 * approved. A text that cannot be filled costs the row its preview, not its place in the list.
 */
#include "confirmation.hpp"

#include "zizo/api/unicode.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zizo::server::desk::front {
namespace {

namespace front_api = api::desk::front;

constexpr std::string_view kVisitTemplate = "ostrel_appointment_confirmed";
constexpr std::string_view kVisitText =
    "Hello {1}, your appointment at {2} is confirmed for {3}. Please arrive 10 minutes early. To change it, call {4} "
    "or reply to this message.";
constexpr std::string_view kHomeTemplate = "ostrel_home_collection";
constexpr std::string_view kHomeText =
    "Hello {1}, a {2} staff member will visit for sample collection on {3}. They will call {4} before arriving.";

// A template parameter longer than this is not sent.
constexpr std::size_t kParameterLimit = 60;

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes after the inserted value, so a value that itself contains the placeholder
  // is not replaced again and the loop ends.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// The template filled with the four values in order, each on the text as it
// has grown; none when a value is empty or too long once single-spaced.
std::optional<std::string> filled(std::string_view text, const std::array<std::string, 4>& values) {
  std::string out(text);
  constexpr std::array<std::string_view, 4> kPlaceholders{"{1}", "{2}", "{3}", "{4}"};
  for (std::size_t n = 0; n < values.size(); ++n) {
    auto value = api::unicode::single_spaced(values[n]);
    // One unusable value drops the whole text: 60 characters are accepted, 61 are not, and an
    // empty clinic name means no preview at all.
    if (value.empty() || api::unicode::char_count(value) > kParameterLimit) return std::nullopt;
    replace_all(out, kPlaceholders[n], value);
  }
  return out;
}

// True only for a connected account whose stored list has an entry with exactly this name and the
// status "APPROVED". The list is stored JSON, so a value that is not an array counts as no
// templates, and entries of another shape are passed over.
bool approved(const std::optional<WhatsAppAccount>& account, std::string_view name) {
  if (!account || account->status != "connected") return false;
  const auto* templates = account->templates.get_if<api::json::Array>();
  if (!templates) return false;
  for (const auto& entry : *templates) {
    if (!entry.get_if<api::json::Object>()) continue;
    const auto* entry_name = entry.find("name");
    const auto* entry_status = entry.find("status");
    if (!entry_name || !entry_status) continue;
    const auto* name_text = entry_name->get_if<std::string>();
    const auto* status_text = entry_status->get_if<std::string>();
    if (name_text && status_text && *name_text == name && *status_text == "APPROVED") return true;
  }
  return false;
}

}  // namespace

std::vector<front_api::Row> appointment_confirmation_message(std::vector<Booking> bookings,
                                                             const std::string& clinic_name,
                                                             const std::optional<std::string>& clinic_phone,
                                                             const std::optional<WhatsAppAccount>& account) {
  std::vector<front_api::Row> rows;
  rows.reserve(bookings.size());
  for (auto& booking : bookings) {
    auto when = clinic_when_label(booking.scheduled_at);
    std::optional<front_api::Preview> preview;
    if (booking.status == "booked") {
      bool home = booking.kind == "home_collection";
      // The home text says staff will call {4}, so it gets "this number"; the visit text tells the
      // patient whom to call, so it gets the clinic's phone, or "the front desk" when that is
      // unset or empty.
      std::string contact = home                                     ? "this number"
                            : clinic_phone && !clinic_phone->empty() ? *clinic_phone
                                                                     : "the front desk";
      auto text = filled(home ? kHomeText : kVisitText, {booking.first_name, clinic_name, when, std::move(contact)});
      if (text) preview = front_api::Preview{std::string(home ? kHomeTemplate : kVisitTemplate), std::move(*text)};
    }
    // Without a preview the visit template is the one looked up, even for a home collection. The
    // flag speaks of the account's template and can be true on a row that has no preview.
    bool offer = approved(account, preview ? std::string_view(preview->template_) : kVisitTemplate);
    // The booking's members are moved out here, so this must stay after the preview and the
    // template lookup, which read them. scheduled_at is only read, and still serves the time text.
    rows.push_back({std::move(booking.id), std::move(booking.kind), std::move(booking.first_name),
                    std::move(booking.surname), std::move(booking.phone), std::move(booking.address),
                    std::move(booking.note), std::move(booking.status), clinic_time_text(booking.scheduled_at),
                    std::move(when), std::move(preview), offer});
  }
  return rows;
}

}  // namespace zizo::server::desk::front
