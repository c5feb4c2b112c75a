/*
 * Registers adapters for the rules on phone numbers, contacts, sign-in links, device labels and
 * word matching. Arguments that may be absent are read with optional_text_of, and results that may
 * be absent go back through optional_json, so null means absent on both sides. The required ones
 * are read with text_of, which throws on null.
 */
#include "golden.hpp"
#include "zizo/api/rules/phone.hpp"
#include "zizo/api/rules/portal.hpp"
#include "zizo/api/rules/words.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::api::rules::golden {

namespace json = boost::json;

void add_phone(Adapters& into) {
  into["digits_only"] = [](const json::value& in) -> json::value { return json::string(digits_only(text_of(in))); };
  into["chars_after"] = [](const json::value& in) -> json::value {
    // The count is read as std::size_t, so a negative one throws.
    return json::string(chars_after(text_of(in.at(0)), in.at(1).to_number<std::size_t>()));
  };
  into["wa_phone_digits"] = [](const json::value& in) -> json::value {
    return optional_json(wa_phone_digits(optional_text_of(in)));
  };
  into["display_phone"] = [](const json::value& in) -> json::value {
    // This case takes an object with named keys, not an array. at() throws on a missing key, so a
    // contact without a profile name must still carry profile_name as null.
    WaContact contact{text_of(in.at("wa_id")), optional_text_of(in.at("profile_name"))};
    return json::string(display_phone(contact));
  };
  into["masked_phone"] = [](const json::value& in) -> json::value {
    return optional_json(masked_phone(optional_text_of(in)));
  };
  // Unlike masked_phone above, the input here must be a string; only the result can be null.
  into["masked_contact"] = [](const json::value& in) -> json::value {
    return optional_json(masked_contact(text_of(in)));
  };
  into["portal_phone_match"] = [](const json::value& in) -> json::value {
    return portal_phone_match(text_of(in.at(0)), optional_text_of(in.at(1)));
  };
  into["wa_signin_link"] = [](const json::value& in) -> json::value {
    return json::string(wa_signin_link(text_of(in.at(0)), text_of(in.at(1))));
  };
  into["device_label"] = [](const json::value& in) -> json::value {
    return json::string(device_label(optional_text_of(in)));
  };
  into["finite_number"] = [](const json::value& in) -> json::value {
    auto number = finite_number(text_of(in));
    // Tests for presence, so a text that reads as 0 gives 0 and not null.
    if (!number) return nullptr;
    return *number;
  };
  into["contains_word"] = [](const json::value& in) -> json::value {
    return contains_word(text_of(in.at(0)), text_of(in.at(1)));
  };
  into["is_word_char"] = [](const json::value& in) -> json::value {
    auto text = text_of(in);
    // Only the character starting at byte 0 is judged; further text in the input has no effect.
    // Decoding first lets a character of several bytes be tested whole.
    return is_word_char(unicode::decode_at(text, 0).value);
  };
  into["sensitive_test"] = [](const json::value& in) -> json::value { return sensitive_test(text_of(in)); };
}

}  // namespace zizo::api::rules::golden
