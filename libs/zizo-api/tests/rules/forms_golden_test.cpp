/*
 * Adapters that let golden tables drive the registration, wallet, write-off and payment settings
 * checks. Small helpers read one member each and supply a fallback when it is absent; the builders
 * above `add_forms` use them to fill whole forms. Each adapter then calls its rule and turns the
 * answer back into JSON, so a case needs to state only what differs from the defaults.
 */
#include "golden.hpp"
#include "zizo/api/rules/payment_settings.hpp"
#include "zizo/api/rules/registration_check.hpp"
#include "zizo/api/rules/wallet_form.hpp"
#include "zizo/api/rules/write_off_check.hpp"

namespace zizo::api::rules::golden {

namespace json = boost::json;

namespace {

// Members a case leaves out take the defaults its table's "_about" names.
const json::value* member(const json::value& in, std::string_view name) {
  // Anything but an object counts as having no members, so callers may pass null or a scalar.
  if (!in.is_object()) return nullptr;
  return in.as_object().if_contains(name);
}

// The fallback is for an absent member only; an explicit null goes on to `text_of`.
std::string text_or(const json::value& in, std::string_view name, std::string_view fallback) {
  const auto* v = member(in, name);
  return v ? text_of(*v) : std::string(fallback);
}

std::optional<std::string> optional_text(const json::value& in, std::string_view name) {
  const auto* v = member(in, name);
  return v ? optional_text_of(*v) : std::nullopt;
}

// to_number throws when the number does not fit N exactly, so a fraction given for a whole amount
// stops the case. An explicit null is not replaced by the fallback either.
template <class N>
N number_or(const json::value& in, std::string_view name, N fallback) {
  const auto* v = member(in, name);
  return v ? v->to_number<N>() : fallback;
}

bool bool_or(const json::value& in, std::string_view name, bool fallback) {
  const auto* v = member(in, name);
  return v ? v->as_bool() : fallback;
}

PaymentMethod method_of(const json::value& v) { return method_from_word(text_of(v)).value(); }

// An empty object gives a filled registration: Ada Obi, 30, F, a phone number, a referring doctor,
// the test "fbc", credit, and no discount or tenders.
Registration registration_of(const json::value& in) {
  Registration r;
  r.first_name = text_or(in, "first_name", "Ada");
  r.surname = text_or(in, "surname", "Obi");
  r.age = text_or(in, "age", "30");
  r.sex = text_or(in, "sex", "F");
  r.phone = text_or(in, "phone", "08031234567");
  r.email = text_or(in, "email", "");
  r.doctor_id = optional_text(in, "doctor_id");
  r.facility_id = optional_text(in, "facility_id");
  r.referred_by = text_or(in, "referred_by", "Dr Okafor");
  r.referring_facility = text_or(in, "referring_facility", "");
  // An explicit empty list stays empty, which is how a case asks for no tests; only an absent list
  // gets "fbc".
  if (const auto* tests = member(in, "tests")) {
    for (const auto& t : tests->as_array()) r.tests.push_back(text_of(t));
  } else {
    r.tests = {"fbc"};
  }
  // Null and absent both mean no discount was asked for. Once one is given, `basis` is required,
  // because `at` throws without it.
  if (const auto* d = member(in, "discount"); d && !d->is_null()) {
    DiscountAsk ask;
    // Any word other than "percentage" is taken as a flat amount.
    ask.basis = text_of(d->at("basis")) == "percentage" ? DiscountBasis::Percentage : DiscountBasis::Flat;
    if (const auto* v = member(*d, "value"); v && !v->is_null()) ask.value = v->to_number<std::int64_t>();
    ask.reason_code = optional_text(*d, "reason_code");
    ask.note = optional_text(*d, "note");
    ask.approver_id = optional_text(*d, "approver_id");
    r.discount = ask;
  }
  auto intent = text_or(in, "intent", "credit");
  // Any word other than "full" or "part" counts as credit.
  r.intent = intent == "full" ? PaymentIntent::Full : intent == "part" ? PaymentIntent::Part : PaymentIntent::Credit;
  if (const auto* tenders = member(in, "tenders")) {
    for (const auto& t : tenders->as_array()) {
      Tender tender;
      // Without a method the tender keeps its initial one, so a case can describe a line not yet
      // filled in.
      if (const auto* m = member(t, "method"); m && !m->is_null()) tender.method = method_of(*m);
      tender.amount = number_or<Kobo>(t, "amount", 0);
      r.tenders.push_back(tender);
    }
  }
  r.wallet_id = optional_text(in, "wallet_id");
  return r;
}

// An array of [field, message] pairs keeps the order of the errors and any repeated field.
json::value errors_json(const FieldErrors& errors) {
  json::array out;
  for (const auto& e : errors) out.push_back(json::array{json::string(e.field), json::string(e.message)});
  return out;
}

Person person_of(const json::value& in) { return {text_or(in, "first_name", ""), text_or(in, "surname", "")}; }

// Unlike a registration, a new account starts blank, so a case must fill in whatever the check
// needs.
NewAccount account_of(const json::value& in) {
  NewAccount a;
  a.name = text_or(in, "name", "");
  a.owner_id = text_or(in, "owner_id", "");
  a.owner_is_new = bool_or(in, "owner_is_new", false);
  // Read whatever `owner_is_new` says, so a table can give the two in any combination.
  if (const auto* owner = member(in, "new_owner")) a.new_owner = person_of(*owner);
  if (const auto* dependants = member(in, "dependants")) {
    for (const auto& d : dependants->as_array()) a.dependants.push_back(person_of(d));
  }
  return a;
}

// Null and absent both give no value, whereas `number_or` falls back only when the member is
// absent.
std::optional<double> optional_double(const json::value& in, std::string_view name) {
  const auto* v = member(in, name);
  if (!v || v->is_null()) return std::nullopt;
  return v->to_number<double>();
}

}  // namespace

void add_forms(Adapters& into) {
  into["registration_check"] = [](const json::value& in) -> json::value {
    auto registration = registration_of(in.at("registration"));
    // Stands in for a group the case leaves out. Every lookup in it misses, so each member takes
    // its own default: a bill becomes 10000 with no discount and 10000 net.
    const json::value empty = json::object{};
    const auto& b = member(in, "bill") ? in.at("bill") : empty;
    BillTotals bill{number_or<Kobo>(b, "subtotal", 10000), number_or<Kobo>(b, "discount", 0),
                    number_or<Kobo>(b, "net", 10000)};
    const auto& p = member(in, "policy") ? in.at("policy") : empty;
    DiscountPolicy policy{bool_or(p, "enabled", true), number_or<Kobo>(p, "threshold", 500000),
                          number_or<std::int64_t>(p, "percent", 2000), std::nullopt};
    // No maximum unless the case gives a number; null and absent are the same here.
    if (const auto* max = member(p, "max_percent"); max && !max->is_null()) {
      policy.max_percent = max->to_number<std::int64_t>();
    }
    const auto& s = member(in, "payments") ? in.at("payments") : empty;
    PaymentSettings payments;
    if (const auto* methods = member(s, "methods")) {
      // The list from the table replaces the initial methods instead of adding to them; without
      // one, the initial methods stay.
      payments.methods.clear();
      for (const auto& m : methods->as_array()) payments.methods.push_back(method_of(m));
    }
    payments.allow_part = bool_or(s, "allow_part", true);
    payments.allow_unpaid = bool_or(s, "allow_unpaid", true);
    std::vector<Wallet> wallets;
    if (const auto* list = member(in, "wallets")) {
      for (const auto& w : list->as_array()) {
        // Filled by position: id, name, balance, credit limit. All four are required.
        wallets.push_back({text_of(w.at("id")), text_of(w.at("name")), w.at("balance").to_number<Kobo>(),
                           w.at("credit_limit").to_number<Kobo>()});
      }
    }
    return errors_json(registration_check(registration, bill, policy, payments, wallets));
  };
  into["tender_kind"] = [](const json::value& in) -> json::value {
    // The input is the registration itself, not an object that holds one as for
    // "registration_check".
    return json::string(tender_kind(registration_of(in)));
  };
  into["wallet_form_check"] = [](const json::value& in) -> json::value {
    return optional_json(wallet_form_check(account_of(in)));
  };
  into["wallet_account_name"] = [](const json::value& in) -> json::value {
    return json::string(wallet_account_name(account_of(in)));
  };
  into["write_off_check"] = [](const json::value& in) -> json::value {
    // Stays empty when the case gives null or nothing, which passes on as no limit rather than a
    // limit of 0.
    std::optional<Kobo> limit;
    if (const auto* l = member(in, "approval_limit"); l && !l->is_null()) limit = l->to_number<Kobo>();
    // The check is told only whether the category is known, so the word is looked up first.
    return errors_json(write_off_check(in.at("amount").to_number<Kobo>(), in.at("owing").to_number<Kobo>(),
                                       write_off_category_known(text_of(in.at("category"))), text_of(in.at("reason")),
                                       limit, bool_or(in, "approver_given", false)));
  };
  into["payment_form_of"] = [](const json::value& in) -> json::value {
    StoredPaymentSettings stored;
    if (const auto* m = member(in, "payment_methods"); m && !m->is_null()) {
      // Makes the optional hold an empty list before the words are added, so [] stays distinct
      // from null, which leaves it without a value.
      stored.payment_methods.emplace();
      for (const auto& w : m->as_array()) stored.payment_methods->push_back(text_of(w));
    }
    // Three states: true, false, or never stored when null or absent.
    auto flag = [&](std::string_view name) -> std::optional<bool> {
      const auto* v = member(in, name);
      if (!v || v->is_null()) return std::nullopt;
      return v->as_bool();
    };
    stored.allow_part_payment = flag("allow_part_payment");
    stored.allow_unpaid_registration = flag("allow_unpaid_registration");
    stored.discounts_enabled = flag("discounts_enabled");
    stored.max_discount_percent = optional_double(in, "max_discount_percent");
    stored.discount_approval_threshold = optional_double(in, "discount_approval_threshold");
    stored.discount_approval_percent = optional_double(in, "discount_approval_percent");
    stored.write_off_approval_threshold = optional_double(in, "write_off_approval_threshold");
    stored.debt_quiet_days = optional_double(in, "debt_quiet_days");
    auto form = payment_form_of(stored);
    json::array methods;
    for (const auto& m : form.methods) methods.emplace_back(m);
    // Some output names are shorter than the input ones: `discount_threshold` beside
    // `discount_approval_threshold`, `quiet_days` beside `debt_quiet_days`.
    return json::object{{"methods", methods},
                        {"allow_part_payment", form.allow_part_payment},
                        {"allow_unpaid_registration", form.allow_unpaid_registration},
                        {"discounts_enabled", form.discounts_enabled},
                        {"max_discount_percent", form.max_discount_percent},
                        {"discount_threshold", form.discount_threshold},
                        {"discount_percent", form.discount_percent},
                        {"write_off_approval_threshold", form.write_off_approval_threshold},
                        {"quiet_days", form.quiet_days}};
  };
  into["number_text"] = [](const json::value& in) -> json::value {
    return json::string(number_text(in.to_number<double>()));
  };
  into["number_field_check"] = [](const json::value& in) -> json::value {
    // The input is an array of two texts and an object that may hold `max`; a null third element
    // also means no maximum.
    auto result = number_field_check(text_of(in.at(0)), text_of(in.at(1)), optional_double(in.at(2), "max"));
    // Null unless the check gives a number, so both keys are present in every answer.
    json::value number = nullptr;
    if (result.number) number = *result.number;
    return json::object{{"message", optional_json(result.message)}, {"number", number}};
  };
  into["payment_settings_check"] = [](const json::value& in) -> json::value {
    PaymentForm form;
    if (const auto* m = member(in, "methods")) {
      for (const auto& w : m->as_array()) form.methods.push_back(text_of(w));
    } else {
      // Only an absent list gets cash; an explicit [] tests a form with no method chosen.
      form.methods = {"cash"};
    }
    form.max_discount_percent = text_or(in, "max_discount_percent", "");
    form.discount_threshold = text_or(in, "discount_threshold", "");
    form.discount_percent = text_or(in, "discount_percent", "");
    form.write_off_approval_threshold = text_or(in, "write_off_approval_threshold", "");
    form.quiet_days = text_or(in, "quiet_days", "");
    json::object out;
    // Keyed by field, so order does not matter here, and a second message for the same key would
    // replace the first.
    for (const auto& [key, message] : payment_settings_check(form)) out[key] = message;
    return out;
  };
}

}  // namespace zizo::api::rules::golden
