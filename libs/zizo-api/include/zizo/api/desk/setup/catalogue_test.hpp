#pragma once
// One investigation or package of a clinic's catalogue as the desk reads it:
// in the registration setup and in the bill of a registration.

#include <boost/describe/class.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zizo/api/json/raw.hpp"

namespace zizo::api::desk::setup {

struct CatalogueTest {
  std::string id;
  std::string name;
  std::string department;  // lab or radiology
  std::optional<std::string> category;
  std::optional<std::string> specimen;
  json::RawJson parameters;                    // the stored definitions, written back unchanged
  std::optional<std::string> kind;             // investigation or package
  std::vector<std::string> investigation_ids;  // a package's investigations

  // The browser reads the package list under its camel-case name.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> json_wire_names{
      {{"investigation_ids", "investigationIds"}}};

  bool operator==(const CatalogueTest&) const = default;
};
BOOST_DESCRIBE_STRUCT(CatalogueTest, (),
                      (id, name, department, category, specimen, parameters, kind, investigation_ids))

}  // namespace zizo::api::desk::setup
