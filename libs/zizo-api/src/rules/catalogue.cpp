#include "zizo/api/rules/catalogue.hpp"

#include <boost/json.hpp>

#include "strict_json.hpp"
#include "zizo/embedded.hpp"

namespace zizo::api::rules {

namespace {

namespace json = boost::json;

constexpr std::string_view kCatalogueFile = "assets/catalogue/default-tests.json";

template <class T>
using Read = std::expected<T, std::string>;

// What came, in the words the desk's JSON reader uses in its refusals.
std::string what_came(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64:
      return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_:
      return "floating point `" + json::serialize(v) + "`";
    case json::kind::string:
      return "string " + json::serialize(v);
    case json::kind::array:
      return "sequence";
    case json::kind::object:
      return "map";
  }
  return "value";
}

std::string wrong_type(const json::value& v, std::string_view expected) {
  return "invalid type: " + what_came(v) + ", expected " + std::string(expected);
}

Read<std::string> read_text(const json::value& v) {
  if (!v.is_string()) return std::unexpected(wrong_type(v, "a string"));
  return std::string(v.get_string());
}

Read<std::vector<std::string>> read_texts(const json::value& v) {
  if (!v.is_array()) return std::unexpected(wrong_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& element : v.get_array()) {
    auto text = read_text(element);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// Which field of a parameter node a member name selects; the bench reads its
// stored parameter definitions by the same names.
enum class ParamField { Name, Unit, Range, Children, Skip };

ParamField param_def_field(std::string_view member) {
  if (member == "name") return ParamField::Name;
  if (member == "unit") return ParamField::Unit;
  if (member == "range") return ParamField::Range;
  if (member == "children") return ParamField::Children;
  return ParamField::Skip;
}

Read<Param> read_param(const json::value& v);

Read<std::vector<Param>> read_params(const json::value& v) {
  if (!v.is_array()) return std::unexpected(wrong_type(v, "a sequence"));
  std::vector<Param> out;
  for (const auto& element : v.get_array()) {
    auto param = read_param(element);
    if (!param) return std::unexpected(param.error());
    out.push_back(std::move(*param));
  }
  return out;
}

// Sets one field from its JSON value.
std::optional<std::string> set_param_field(Param& param, ParamField field, const json::value& v) {
  if (field == ParamField::Children) {
    auto children = read_params(v);
    if (!children) return children.error();
    param.children = std::move(*children);
    return std::nullopt;
  }
  auto text = read_text(v);
  if (!text) return text.error();
  (field == ParamField::Name ? param.name : field == ParamField::Unit ? param.unit : param.range) = std::move(*text);
  return std::nullopt;
}

Read<Param> read_param(const json::value& v) {
  Param param;
  if (v.is_object()) {
    bool named = false;
    for (const auto& member : v.get_object()) {
      auto field = param_def_field(member.key());
      if (field == ParamField::Skip) continue;
      if (auto failed = set_param_field(param, field, member.value())) return std::unexpected(*failed);
      named = named || field == ParamField::Name;
    }
    if (!named) return std::unexpected(std::string("missing field `name`"));
    return param;
  }
  if (v.is_array()) {
    const auto& elements = v.get_array();
    if (elements.empty())
      return std::unexpected(std::string("invalid length 0, expected struct Param with 4 elements"));
    constexpr ParamField kOrder[] = {ParamField::Name, ParamField::Unit, ParamField::Range, ParamField::Children};
    for (std::size_t i = 0; i < elements.size() && i < 4; ++i) {
      if (auto failed = set_param_field(param, kOrder[i], elements[i])) return std::unexpected(*failed);
    }
    if (elements.size() > 4) {
      return std::unexpected("invalid length " + std::to_string(elements.size()) + ", expected 4 elements in sequence");
    }
    return param;
  }
  return std::unexpected(wrong_type(v, "struct Param"));
}

Read<CatalogueTest> read_entry(const json::value& v) {
  if (!v.is_object()) return std::unexpected(wrong_type(v, "struct CatalogueTest"));
  CatalogueTest entry;
  bool has_id = false, has_name = false, has_department = false;
  for (const auto& member : v.get_object()) {
    std::string_view key = member.key();
    const auto& value = member.value();
    auto text_into = [&](std::string& into, bool& seen) -> std::optional<std::string> {
      auto text = read_text(value);
      if (!text) return text.error();
      into = std::move(*text);
      seen = true;
      return std::nullopt;
    };
    auto optional_into = [&](std::optional<std::string>& into) -> std::optional<std::string> {
      if (value.is_null()) return std::nullopt;
      auto text = read_text(value);
      if (!text) return text.error();
      into = std::move(*text);
      return std::nullopt;
    };
    std::optional<std::string> failed;
    if (key == "id") {
      failed = text_into(entry.id, has_id);
    } else if (key == "name") {
      failed = text_into(entry.name, has_name);
    } else if (key == "department") {
      failed = text_into(entry.department, has_department);
    } else if (key == "category") {
      failed = optional_into(entry.category);
    } else if (key == "specimen") {
      failed = optional_into(entry.specimen);
    } else if (key == "kind") {
      failed = optional_into(entry.kind);
    } else if (key == "parameters") {
      entry.parameters = value;
    } else if (key == "investigationIds") {
      auto ids = read_texts(value);
      if (!ids) failed = ids.error();
      if (ids) entry.investigation_ids = std::move(*ids);
    }
    if (failed) return std::unexpected(*failed);
  }
  if (!has_id) return std::unexpected(std::string("missing field `id`"));
  if (!has_name) return std::unexpected(std::string("missing field `name`"));
  if (!has_department) return std::unexpected(std::string("missing field `department`"));
  return entry;
}

}  // namespace

std::expected<std::vector<Param>, std::string> Param::deserialize(const boost::json::value& value) {
  return read_params(value);
}

std::expected<std::vector<CatalogueTest>, std::string> parse_catalogue(std::string_view text) {
  auto document = detail::parse_without_duplicates(text);
  if (!document) return std::unexpected(document.error());
  if (!document->is_array()) return std::unexpected(wrong_type(*document, "a sequence"));
  std::vector<CatalogueTest> entries;
  for (const auto& element : document->get_array()) {
    auto entry = read_entry(element);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<CatalogueTest> default_catalogue() {
  auto text = embedded::find(kCatalogueFile);
  if (!text) return {};
  auto entries = parse_catalogue(*text);
  if (!entries) return {};
  return std::move(*entries);
}

std::vector<TestRow> catalogue_rows(const std::vector<CatalogueTest>& entries) {
  std::vector<TestRow> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    auto parameters = Param::deserialize(entry.parameters);
    rows.push_back(TestRow{
        .id = entry.id,
        .name = entry.name,
        .department = entry.department,
        .category = entry.category.value_or(""),
        .specimen = entry.specimen.value_or(""),
        .parameters = parameters ? std::move(*parameters) : std::vector<Param>{},
        .kind = entry.kind.value_or("investigation"),
        .investigation_ids = entry.investigation_ids,
        .is_active = true,
    });
  }
  return rows;
}

std::vector<TestRow> catalogue_rows() { return catalogue_rows(default_catalogue()); }

}  // namespace zizo::api::rules
