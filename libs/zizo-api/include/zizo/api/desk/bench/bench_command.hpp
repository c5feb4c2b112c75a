#pragma once
// BenchCommand: what a laboratory or radiology bench changes (the member
// "bench" of a desk command): starting a test, releasing it with its results,
// and the clinic's antibiotic panels and radiology report templates. The
// reader only decodes: nothing is trimmed, limited or checked here. Members
// that a variant does not know are skipped.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/api/results/result_words.hpp"

namespace zizo::api::desk::bench {

// Which of the clinic's two antibiotic panels.
enum class Gram { Positive, Negative };
BOOST_DESCRIBE_ENUM(Gram, Positive, Negative)

namespace bench_command {

struct Start {
  static constexpr std::string_view tag = "start";
  static constexpr std::string_view json_name = "Start";
  std::string test_id;  // the patient test
  bool operator==(const Start&) const = default;
};
BOOST_DESCRIBE_STRUCT(Start, (), (test_id))

struct Release {
  static constexpr std::string_view tag = "release";
  static constexpr std::string_view json_name = "Release";
  std::string test_id;
  std::vector<visit::ResultRow> results;  // in the order the desk shows them
  std::string notes;                      // as typed; empty when none
  std::string professional;               // the name or staff ID typed for the signer
  bool acknowledged = false;              // a critical value among the results was acknowledged
  bool operator==(const Release&) const = default;
};
BOOST_DESCRIBE_STRUCT(Release, (), (test_id, results, notes, professional, acknowledged))

struct SavePanel {
  static constexpr std::string_view tag = "save_panel";
  static constexpr std::string_view json_name = "SavePanel";
  Gram gram = Gram::Positive;
  std::vector<results::Antibiotic> antibiotics;
  bool operator==(const SavePanel&) const = default;
};
BOOST_DESCRIBE_STRUCT(SavePanel, (), (gram, antibiotics))

struct SaveTemplate {
  static constexpr std::string_view tag = "save_template";
  static constexpr std::string_view json_name = "SaveTemplate";
  std::optional<std::string> id;  // as the desk holds it: a saved template's, a built-in "system_" one, or none
  std::string key;
  std::string name;
  std::string findings;
  std::string impression;
  bool operator==(const SaveTemplate&) const = default;
};
BOOST_DESCRIBE_STRUCT(SaveTemplate, (), (id, key, name, findings, impression))

struct DeleteTemplate {
  static constexpr std::string_view tag = "delete_template";
  static constexpr std::string_view json_name = "DeleteTemplate";
  std::string id;
  bool operator==(const DeleteTemplate&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeleteTemplate, (), (id))

}  // namespace bench_command

// The tag "bench_command" names the variant by wire name or by its number in this list.
struct BenchCommand : std::variant<bench_command::Start, bench_command::Release, bench_command::SavePanel,
                                   bench_command::SaveTemplate, bench_command::DeleteTemplate> {
  using variant::variant;
  static constexpr std::string_view json_name = "BenchCommand";
  static constexpr std::string_view json_tag = "bench_command";
};

}  // namespace zizo::api::desk::bench
