/*
 * Registers adapters for the rules on names, roles, help states, sync tables and cloud errors.
 * Several arguments come as a JSON array read by position, a single one as the bare value. Enum
 * results are turned into their words and structs into arrays or objects, so that the tables hold
 * plain JSON only.
 */
#include "golden.hpp"
#include "zizo/api/rules/mappings.hpp"
#include "zizo/api/rules/names.hpp"
#include "zizo/api/sync/tables.hpp"

namespace zizo::api::rules::golden {

namespace json = boost::json;

void add_mappings(Adapters& into) {
  into["tidy_name"] = [](const json::value& in) -> json::value { return json::string(tidy_name(text_of(in))); };
  into["full_name_text"] = [](const json::value& in) -> json::value {
    // All four positions must be present, as at() throws past the end; a part that is absent is
    // written as null.
    return json::string(full_name_text(optional_text_of(in.at(0)), optional_text_of(in.at(1)),
                                       optional_text_of(in.at(2)), optional_text_of(in.at(3))));
  };
  into["join_name_parts"] = [](const json::value& in) -> json::value {
    return json::string(join_name_parts(text_of(in.at(0)), text_of(in.at(1)), text_of(in.at(2)), text_of(in.at(3))));
  };
  into["megabytes_text"] = [](const json::value& in) -> json::value {
    // to_number throws on a negative or fractional input instead of converting it to some other
    // count.
    return json::string(megabytes_text(in.to_number<std::uint64_t>()));
  };
  into["is_staff_role"] = [](const json::value& in) -> json::value { return is_staff_role(text_of(in)); };
  into["control_role_index"] = [](const json::value& in) -> json::value { return control_role_index(text_of(in)); };
  into["help_state_of"] = [](const json::value& in) -> json::value {
    return json::string(
        help_state_word(help_state_of(optional_text_of(in.at(0)), in.at(1).as_bool(), in.at(2).as_bool())));
  };
  into["sync_table_by_name"] = [](const json::value& in) -> json::value {
    auto entry = sync::sync_table_by_name(text_of(in));
    if (!entry) return nullptr;
    // The row is positional: name, clinic column, cloud-only flag. The adapter of the whole list
    // below builds its rows the same way.
    return json::array{json::string(entry->name), json::string(entry->clinic_column), entry->cloud_only};
  };
  // The input is ignored. The result keeps the order of TABLES, so reordering its entries fails
  // the golden case as surely as changing one.
  into["sync_tables"] = [](const json::value&) -> json::value {
    json::array out;
    for (const auto& entry : sync::TABLES) {
      out.push_back(json::array{json::string(entry.name), json::string(entry.clinic_column), entry.cloud_only});
    }
    return out;
  };
  into["cloud_error_code"] = [](const json::value& in) -> json::value {
    auto error =
        cloud_error_code(in.at(0).to_number<std::uint16_t>(), optional_text_of(in.at(1)), optional_text_of(in.at(2)));
    // The detail key stays in the object when there is no detail, with null as its value; a case
    // that leaves the key out would not compare equal.
    return json::object{{"code", json::string(cloud_error_name(error.code))}, {"detail", optional_json(error.detail)}};
  };
}

}  // namespace zizo::api::rules::golden
