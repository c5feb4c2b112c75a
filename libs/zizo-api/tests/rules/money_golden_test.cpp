/*
 * Registers adapters for the money rules, which turn amounts into text, text into amounts, and
 * add, subtract or negate them. Amounts cross as JSON numbers read with to_number, which throws
 * when the target type cannot hold the value exactly, so a bad case fails rather than testing a
 * changed amount.
 */
#include "golden.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::rules::golden {

void add_money(Adapters& into) {
  namespace json = boost::json;
  into["money_text_kobo"] = [](const json::value& in) -> json::value {
    return json::string(money_text_kobo(in.to_number<Kobo>()));
  };
  into["money_text_grouped"] = [](const json::value& in) -> json::value {
    return json::string(money_text_grouped(in.to_number<Kobo>()));
  };
  into["money_text"] = [](const json::value& in) -> json::value {
    return json::string(money_text(in.to_number<Kobo>()));
  };
  into["naira_text"] = [](const json::value& in) -> json::value {
    return json::string(naira_text(in.to_number<Kobo>()));
  };
  into["group_thousands"] = [](const json::value& in) -> json::value {
    // Reads an unsigned number: a negative input throws and never wraps round to a huge one.
    return json::string(group_thousands(in.to_number<std::uint64_t>()));
  };
  into["parse_money"] = [](const json::value& in) -> json::value {
    auto kobo = parse_money(text_of(in));
    // Asks whether there is an amount, not whether it is zero: a parsed 0 comes back as 0, a
    // refusal as null.
    if (!kobo) return nullptr;
    return *kobo;
  };
  into["saturating_add"] = [](const json::value& in) -> json::value {
    return saturating_add(in.at(0).to_number<Kobo>(), in.at(1).to_number<Kobo>());
  };
  into["saturating_sub"] = [](const json::value& in) -> json::value {
    return saturating_sub(in.at(0).to_number<Kobo>(), in.at(1).to_number<Kobo>());
  };
  into["saturating_negate"] = [](const json::value& in) -> json::value {
    return saturating_negate(in.to_number<Kobo>());
  };
}

}  // namespace zizo::api::rules::golden
