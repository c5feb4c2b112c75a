/*
 * Builds the one-line English account of an audit entry: who acted, what they did, to what, then
 * any details, an undo mark and the reason. audit_sentence looks the action up twice, once in
 * kPhrases for its wording and once through rule_of for the function that words its details. Such
 * a rule reads the before and after objects as Fields and returns finished text, brackets
 * included, or an empty string when it has nothing to add. Fields only point into the entry's
 * objects, so the entry has to stay unchanged while its sentence is built.
 */
#include "zizo/api/audit/audit_sentence.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <utility>

#include "audit_values.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::api::audit {

namespace {

using detail::Fields;

// The entity's label follows each phrase directly, so a phrase has to end where a name can follow:
// "changed the price of" and then the label. A new action needs a row here to read as English, and
// one in rule_of only when the default details do not suit it.
constexpr std::pair<std::string_view, std::string_view> kPhrases[] = {
    {"staff.removed", "removed"},
    {"price.changed", "changed the price of"},
    {"data.exported", "exported all data for"},
    {"referrer.added", "added the referrer"},
    {"settings.saved", "saved the facility details of"},
    {"referrer.updated", "edited the referrer"},
    {"letterhead.saved", "saved the letterhead of"},
    {"payment.recorded", "recorded a payment for"},
    {"payment.reversed", "reversed a payment for"},
    {"payment.refunded", "refunded a payment for"},
    {"debt.written_off", "wrote off the balance on"},
    {"discount.applied", "discounted"},
    {"payment.backdated", "backdated a payment for"},
    {"discount.reversed", "removed the discount on"},
    {"receipt.reprinted", "reprinted the receipt for"},
    {"staff.role_changed", "changed the role of"},
    {"commission.settled", "settled the commission for"},
    {"whatsapp.connected", "connected WhatsApp for"},
    {"commission.reversed", "reversed the commission settlement for"},
    {"commission.paid_out", "paid commission to"},
    {"data.snapshot_taken", "took a local backup of"},
    {"catalogue.test_added", "added the investigation"},
    {"referrer.deactivated", "deactivated the referrer"},
    {"referrer.reactivated", "reactivated the referrer"},
    {"whatsapp.disconnected", "disconnected WhatsApp for"},
    {"appointment.cancelled", "cancelled the booking for"},
    {"catalogue.test_updated", "edited the investigation"},
    {"catalogue.test_retired", "retired the investigation"},
    {"billing.account_closed", "closed the wallet"},
    {"billing.account_deleted", "deleted the wallet"},
    {"debt.write_off_reversed", "reinstated the written off balance on"},
    {"patient.contact_changed", "changed the phone or email of"},
    {"billing.account_upgraded", "upgraded the account"},
    {"billing.account_reopened", "reopened the wallet"},
    {"billing.corporate_settled", "recorded a settlement against"},
    {"whatsapp.settings_changed", "changed the WhatsApp messages sent by"},
    {"commission.payout_reversed", "reversed the commission payout to"},
    {"whatsapp.consent_withdrawn", "recorded a WhatsApp opt-out for"},
    {"whatsapp.template_submitted", "submitted a WhatsApp message for review:"},
    {"billing.credit_limit_changed", "changed the credit limit of"},
    {"staff.performance_commission_changed", "changed the performance commission for"},
    // Written by the sync, when two sites cut off from each other did one thing with the clinic's money.
    {"sync.taken_back", "took back, as another site had done it first,"},
    {"sync.kept_apart", "took or gave money kept apart for follow-up on"},
    {"sync.close_undone", "undid the close of the wallet"},
    {"sync.commission_owed_again", "put back to owed the referral commission of"},
    // Written by a start that worked a visit's or a person's figures out again from their rows.
    {"figures.recounted", "worked out again the figures of"},
};

// An action without a phrase is returned as it stands, so the sentence still names it. In that
// case the view points into the caller's text, otherwise into the static table.
std::string_view phrase_of(std::string_view action) {
  for (const auto& [key, phrase] : kPhrases) {
    if (key == action) return phrase;
  }
  return action;
}

using Rule = std::function<std::string(const Fields& before, const Fields& after)>;

// Unlike most rules this one adds no brackets: prices 500000 and 650000 read "₦500,000 →
// ₦650,000". With neither a price nor a commission in the after object the join is empty and no
// details are added.
std::string price_changed(const Fields& before, const Fields& after) {
  std::vector<std::string> parts;
  if (after.has("price")) {
    // A price missing from the before object reads as 0, which gives "₦0 → ₦650,000" for a first
    // price.
    parts.push_back(fmt::format("\u20A6{} \u2192 \u20A6{}", detail::value_text(before.get("price")),
                                detail::value_text(after.get("price"))));
  }
  // One of the two members is enough, because commission_text reads both the type and the value to
  // word each side.
  if (after.has("commission_value") || after.has("commission_type")) {
    parts.push_back(
        fmt::format("commission {} \u2192 {}", detail::commission_text(before), detail::commission_text(after)));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// An amount of 5000 paid by "cash" with receipt "R-12" reads "(₦5,000, cash, receipt R-12)". The
// amount goes through value_text and so keeps its sign, which matters for sync.kept_apart, where
// money may have gone out.
std::string payment_recorded(const Fields&, const Fields& after) {
  std::vector<std::string> parts;
  if (after.has("amount")) parts.push_back("\u20A6" + detail::value_text(after.get("amount")));
  if (auto method = after.string("method")) parts.emplace_back(*method);
  if (auto receipt = after.non_empty_string("receipt_number")) parts.push_back(fmt::format("receipt {}", *receipt));
  return detail::detail_list(parts);
}

// The phrase already tells the direction, so amount_text drops the sign: -2500 reads "(₦2,500)".
std::string payment_undone(const Fields&, const Fields& after) {
  if (!after.has("amount")) return "";
  return fmt::format("({})", detail::amount_text(after));
}

// Serves a write-off and its reversal alike. An amount of 1200 with category "bad_debt" reads
// "(₦1,200, bad debt)".
std::string write_off(const Fields&, const Fields& after) {
  std::vector<std::string> parts;
  if (after.has("amount")) parts.push_back(detail::amount_text(after));
  if (auto category = after.string("category")) parts.push_back(detail::underscore_text(*category));
  return detail::detail_list(parts);
}

std::string discount(const Fields&, const Fields& after) {
  std::vector<std::string> parts;
  if (after.has("amount")) parts.push_back(detail::amount_text(after) + " off");
  if (auto code = after.string("reason_code")) parts.push_back(detail::underscore_text(*code));
  // An empty approver counts as none, otherwise the list would end in a bare "approved by".
  if (auto approver = after.non_empty_string("approved_by_name"))
    parts.push_back(fmt::format("approved by {}", *approver));
  return detail::detail_list(parts);
}

std::string backdated(const Fields&, const Fields& after) {
  auto received = after.string("received_at");
  if (!received) return "";
  // Ten characters, never half of one.
  std::size_t end = 0;
  // Each step moves on by the whole length of a code point, so the cut falls between characters.
  // The size check ends the loop on a shorter text and keeps decode_at within its precondition.
  // From "2026-12-14T08:04:18.120Z" this leaves "2026-12-14".
  for (int i = 0; i < 10 && end < received->size(); ++i) end += unicode::decode_at(*received, end).bytes;
  return fmt::format("(received {})", received->substr(0, end));
}

std::string reprinted(const Fields&, const Fields& after) {
  std::vector<std::string> parts;
  // A member that holds null still counts as present, and value_text would turn it into "copy 0",
  // hence the second test.
  if (after.has("copy_number") && !after.get("copy_number").is_null()) {
    parts.push_back("copy " + detail::value_text(after.get("copy_number")));
  }
  return detail::detail_list(parts);
}

// The rule keeps the view, not a copy of the key, so the key's text must live as long as the rule.
// The callers pass string literals. A side without the member reads "?", as in "from ? to
// manager".
Rule from_to_labels(std::string_view key) {
  return [key](const Fields& before, const Fields& after) {
    return fmt::format("from {} to {}", detail::label_text(before.get(key)), detail::label_text(after.get(key)));
  };
}

std::string settled(const Fields&, const Fields& after) {
  auto reference = after.non_empty_string("reference");
  return reference ? fmt::format("(ref {})", *reference) : "";
}

std::string payout(const Fields&, const Fields& after) {
  std::vector<std::string> parts;
  if (after.has("amount")) parts.push_back(detail::amount_text(after));
  // The null test keeps an unknown count from reading "0 referrals".
  if (after.has("entry_count") && !after.get("entry_count").is_null()) {
    parts.push_back(detail::value_text(after.get("entry_count")) + " referrals");
  }
  if (auto voucher = after.string("voucher_number")) parts.push_back(fmt::format("voucher {}", *voucher));
  return detail::detail_list(parts);
}

// This reason is a member of the after object. The entry's own reason is a separate field that
// audit_sentence appends later, so a sentence can carry both.
std::string wallet_ended(const Fields&, const Fields& after) {
  auto reason = after.non_empty_string("reason");
  return reason ? fmt::format("({})", *reason) : "";
}

std::string corporate_settled(const Fields&, const Fields& after) {
  if (!after.has("amount")) return "";
  // number_of also reads numeric strings, so "2500" gets its thousands separator here, which
  // value_text would not give it. The sign is kept, unlike in amount_text.
  return fmt::format("(\u20A6{})", audit_number_text(detail::number_of(after.get("amount"))));
}

// Does not test for the member, so a limit missing on either side reads as 0: "from ₦0 to
// ₦50,000".
std::string credit_limit(const Fields& before, const Fields& after) {
  return fmt::format("from \u20A6{} to \u20A6{}", detail::value_text(before.get("credit_limit")),
                     detail::value_text(after.get("credit_limit")));
}

std::string performance_plan(const Fields& before, const Fields& after) {
  return fmt::format("from {} to {}", detail::plan_text(before), detail::plan_text(after));
}

// The default rule names members and does not show or compare their values. Before with name and
// phone, after with phone and email, gives "(phone)". The order follows Fields::keys, so it does
// not depend on how the objects were written.
std::string common_members(const Fields& before, const Fields& after) {
  std::vector<std::string> parts;
  for (auto key : after.keys()) {
    if (before.has(key)) parts.emplace_back(key);
  }
  return detail::detail_list(parts);
}

Rule rule_of(std::string_view action) {
  // Built once, on the first call, because the rules are std::function objects and two of them are
  // made by from_to_labels. The caller receives a copy of the rule.
  static const std::pair<std::string_view, Rule> kRules[] = {
      {"price.changed", price_changed},
      {"payment.recorded", payment_recorded},
      {"payment.reversed", payment_undone},
      {"payment.refunded", payment_undone},
      {"sync.kept_apart", payment_recorded},
      {"debt.written_off", write_off},
      {"debt.write_off_reversed", write_off},
      {"discount.applied", discount},
      {"discount.reversed", discount},
      {"payment.backdated", backdated},
      {"receipt.reprinted", reprinted},
      {"staff.role_changed", from_to_labels("role")},
      {"commission.settled", settled},
      {"commission.paid_out", payout},
      {"commission.payout_reversed", payout},
      {"billing.account_closed", wallet_ended},
      {"billing.account_deleted", wallet_ended},
      {"billing.account_upgraded", from_to_labels("type")},
      {"billing.corporate_settled", corporate_settled},
      {"billing.credit_limit_changed", credit_limit},
      {"staff.performance_commission_changed", performance_plan},
  };
  for (const auto& [key, rule] : kRules) {
    if (key == action) return rule;
  }
  return common_members;
}

// An empty text counts as absent, so it gets the same fallback as a missing one.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::string audit_sentence(const AuditEntry& entry) {
  std::string sentence =
      fmt::format("{} {} {}", present(entry.actor_name) ? *entry.actor_name : "Someone", phrase_of(entry.action),
                  present(entry.entity_label) ? *entry.entity_label : entry.entity_id);

  // Details need a non-empty after object. A before object alone adds none, while a missing before
  // object is passed on as empty Fields, so the rules need no null check.
  const json::Object* after = entry.after ? entry.after->get_if<json::Object>() : nullptr;
  if (after && !after->empty()) {
    const json::Object* before = entry.before ? entry.before->get_if<json::Object>() : nullptr;
    Fields before_fields = before ? Fields(*before) : Fields();
    std::string details = rule_of(entry.action)(before_fields, Fields(*after));
    // The space is added only with the details, so an empty result leaves no gap before the undo
    // mark or the comma.
    if (!details.empty()) sentence += " " + details;
  }
  // The order is details, undo mark, reason: "Someone reversed a payment for P-12 (₦2,500) (an
  // undo), wrong visit".
  if (present(entry.reverses_id)) sentence += " (an undo)";
  if (present(entry.reason)) sentence += ", " + *entry.reason;
  return sentence;
}

}  // namespace zizo::api::audit
