/*
 * Finds members of an audit entry's JSON objects by name and turns their values into sentence
 * text. Fields is a sorted index of pointers into an object it does not own, so that object must
 * outlive it and stay unchanged. The text functions read members through it, and numbers pass
 * through json_number to audit_number_text, which rounds and groups them.
 */
#include "audit_values.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "zizo/api/audit/audit_sentence.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/rules/words.hpp"

namespace zizo::api::audit {

std::string audit_number_text(double x) {
  // The decimals are rounded before the whole part is taken, so 1.9996 reads "2".
  std::string fixed = fmt::format("{:.3f}", std::fabs(x));
  std::size_t point = fixed.find('.');
  std::string_view whole = std::string_view(fixed).substr(0, point);
  std::string_view decimals = std::string_view(fixed).substr(point + 1);

  std::string out = x < 0 ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes wherever a multiple of three digits is left: in "1234567" before the 2 (six
    // left) and before the 5 (three left), giving "1,234,567".
    if (i > 0 && (whole.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(whole[i]);
  }
  // Cuts trailing zeros: "500" becomes "5". For "000" the search returns npos, adding 1 wraps it
  // to 0, and the empty rest leaves out the point too.
  decimals = decimals.substr(0, decimals.find_last_not_of('0') + 1);
  if (!decimals.empty()) {
    out.push_back('.');
    out.append(decimals);
  }
  return out;
}

namespace detail {

namespace {

// Stands for every absent member. Fields::has recognises it by address, so there must be just this
// one object.
const json::Value kMissing;

// Whole numbers beyond 2^53 may lose their last digits in the conversion to double.
std::optional<double> json_number(const json::Value& v) {
  if (const auto* u = v.get_if<std::uint64_t>()) return static_cast<double>(*u);
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* d = v.get_if<json::Decimal>()) return d->to_double();
  return std::nullopt;
}

}  // namespace

// Inserting at the lower bound keeps the pointers sorted and unique, which the binary search in
// get depends on. For a=1, b=2, a=3 the second a replaces the first pointer.
Fields::Fields(const json::Object& object) {
  for (const auto& member : object) {
    auto at = std::lower_bound(members_.begin(), members_.end(), member.key,
                               [](const json::Member* m, const std::string& key) { return m->key < key; });
    if (at != members_.end() && (*at)->key == member.key) {
      *at = &member;
    } else {
      members_.insert(at, &member);
    }
  }
}

const json::Value& Fields::get(std::string_view key) const {
  auto at = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const json::Member* m, std::string_view k) { return m->key < k; });
  return at != members_.end() && (*at)->key == key ? (*at)->value : kMissing;
}

// Compares addresses, not values, so a member that is there but holds null still counts as
// present.
bool Fields::has(std::string_view key) const { return &get(key) != &kMissing; }

std::optional<std::string_view> Fields::string(std::string_view key) const {
  if (const auto* s = get(key).get_if<std::string>()) return *s;
  return std::nullopt;
}

std::optional<std::string_view> Fields::non_empty_string(std::string_view key) const {
  auto s = string(key);
  if (s && s->empty()) return std::nullopt;
  return s;
}

std::vector<std::string_view> Fields::keys() const {
  std::vector<std::string_view> names;
  for (const auto* m : members_) names.push_back(m->key);
  return names;
}

std::string value_text(const json::Value& v) {
  if (v.is_null()) return "0";
  // Strings are returned untouched: the text "2500" stays "2500", while the number 2500 becomes
  // "2,500".
  if (const auto* s = v.get_if<std::string>()) return *s;
  if (auto n = json_number(v)) return audit_number_text(*n);
  return json::to_json(v);
}

// Differs from value_text in that null reads "?" and numbers are not grouped, since these values
// are labels, not amounts.
std::string label_text(const json::Value& v) {
  if (v.is_null()) return "?";
  if (const auto* s = v.get_if<std::string>()) return *s;
  return json::to_json(v);
}

double number_of(const json::Value& v) {
  if (auto n = json_number(v)) return *n;
  if (const auto* s = v.get_if<std::string>()) return rules::finite_number(*s).value_or(0.0);
  if (const auto* b = v.get_if<bool>()) return *b ? 1.0 : 0.0;
  return 0.0;
}

std::string amount_text(const Fields& fields) {
  return "\u20A6" + audit_number_text(std::fabs(number_of(fields.get("amount"))));
}

// A missing type equals none of the words and so reads as a percentage. The value is printed as
// stored, without rescaling: 7.5 gives "7.5%".
std::string commission_text(const Fields& fields) {
  auto type = fields.string("commission_type");
  std::string value = value_text(fields.get("commission_value"));
  if (type == "fixed" || type == "flat") return "\u20A6" + value;
  if (type == "none") return "none";
  return value + "%";
}

std::string plan_text(const Fields& fields) {
  auto type = fields.string("type");
  if (type == "flat") return fmt::format("\u20A6{} per investigation", value_text(fields.get("value")));
  if (type == "percentage") return fmt::format("{}% of revenue", value_text(fields.get("value")));
  return "the test catalogue bonus";
}

std::string underscore_text(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::string detail_list(const std::vector<std::string>& parts) {
  // The empty text tells audit_sentence to add nothing, not even a pair of brackets.
  if (parts.empty()) return "";
  return fmt::format("({})", fmt::join(parts, ", "));
}

}  // namespace detail
}  // namespace zizo::api::audit
