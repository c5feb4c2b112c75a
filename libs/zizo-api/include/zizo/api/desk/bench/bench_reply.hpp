/*
 * Gives a bench command's outcome one of three shapes, an empty acknowledgement, a saved panel or
 * a template, each with its own tag, joined in the variant that the family list carries as the
 * bench's reply.
 */
#pragma once
// BenchReply: what a bench command answers.

#include <boost/describe/class.hpp>

#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/desk/bench/custom_template.hpp"
#include "zizo/api/results/result_words.hpp"

namespace zizo::api::desk::bench {

namespace bench_reply {

struct Done {
  static constexpr std::string_view tag = "done";
};
BOOST_DESCRIBE_STRUCT(Done, (), ())

struct Panel {
  static constexpr std::string_view tag = "panel";
  std::vector<results::Antibiotic> antibiotics;  // the panel as saved
};
BOOST_DESCRIBE_STRUCT(Panel, (), (antibiotics))

struct Template {
  static constexpr std::string_view tag = "template";
  // The trailing underscore is needed because `template` is a C++ keyword.
  CustomTemplate template_;
};
BOOST_DESCRIBE_STRUCT(Template, (), (template_))

}  // namespace bench_reply

// Done comes first, so a default-constructed reply holds Done.
struct BenchReply : std::variant<bench_reply::Done, bench_reply::Panel, bench_reply::Template> {
  using variant::variant;
  static constexpr std::string_view json_tag = "bench_reply";
};

}  // namespace zizo::api::desk::bench
