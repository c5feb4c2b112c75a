/*
 * Turns the test catalogue embedded in the program into TestRow values. The JSON text is parsed
 * into CatalogueEntry, moved into CatalogueTest, and then copied into rows. Parameters stay raw
 * JSON until that last step, so a bad parameter list costs one test its parameters and not the
 * whole catalogue. Errors are passed on as text by parse_catalogue but end as empty lists in
 * default_catalogue and catalogue_rows.
 */
#include "zizo/api/rules/catalogue.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/embedded.hpp"

namespace zizo::api::rules {

namespace {

constexpr std::string_view kCatalogueFile = "assets/catalogue/default-tests.json";

// One entry as the catalogue text spells it.
struct CatalogueEntry {
  std::string id;
  std::string name;
  std::string department;
  std::optional<std::string> category;
  std::optional<std::string> specimen;
  // Left unread here; Param::deserialize gives it a type when rows are built.
  json::Value parameters;
  std::vector<std::string> investigationIds;
  std::optional<std::string> kind;

  static constexpr std::string_view json_name = "CatalogueTest";
  static constexpr std::array<std::string_view, 2> json_defaulted{"parameters", "investigationIds"};
};
// Boost.Describe knows only the members listed here, so a new field has to be added to this list
// as well.
BOOST_DESCRIBE_STRUCT(CatalogueEntry, (),
                      (id, name, department, category, specimen, parameters, investigationIds, kind))

}  // namespace

std::expected<std::vector<Param>, std::string> Param::deserialize(json::Value value) {
  auto params = json::from_value<std::vector<Param>>(std::move(value));
  if (!params) return std::unexpected(params.error().what());
  return std::move(*params);
}

// Either all entries are returned or only the message of the step that failed.
std::expected<std::vector<CatalogueTest>, std::string> parse_catalogue(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error().what());
  auto read = json::from_value<std::vector<CatalogueEntry>>(std::move(*document));
  if (!read) return std::unexpected(read.error().what());
  std::vector<CatalogueTest> entries;
  entries.reserve(read->size());
  for (auto& e : *read) {
    // The fields are filled by position, so this order has to follow the declaration of
    // CatalogueTest.
    entries.push_back(CatalogueTest{std::move(e.id), std::move(e.name), std::move(e.department), std::move(e.category),
                                    std::move(e.specimen), std::move(e.parameters), std::move(e.investigationIds),
                                    std::move(e.kind)});
  }
  return entries;
}

// An absent file and unreadable text both give an empty list; the caller cannot tell them apart.
std::vector<CatalogueTest> default_catalogue() {
  auto text = embedded::find(kCatalogueFile);
  if (!text) return {};
  auto entries = parse_catalogue(*text);
  if (!entries) return {};
  return std::move(*entries);
}

// Absent category and specimen become empty text, and an absent kind becomes "investigation". Each
// entry yields one row in the same order, even when its parameters cannot be read.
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
