#pragma once
// FrontReply: what a front-desk command answers.

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zizo::api::desk::front {

// A form field's key and the message to show beside it, written as a JSON
// array of the two.
using FieldProblem = std::pair<std::string, std::string>;

namespace front_reply {

struct Done {
  static constexpr std::string_view tag = "done";
};
BOOST_DESCRIBE_STRUCT(Done, (), ())

struct Problems {
  static constexpr std::string_view tag = "problems";
  std::vector<FieldProblem> problems;
};
BOOST_DESCRIBE_STRUCT(Problems, (), (problems))

struct Requested {
  static constexpr std::string_view tag = "requested";
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Requested, (), (id))

struct ConsentRecorded {
  static constexpr std::string_view tag = "consent_recorded";
  bool written = false;
};
BOOST_DESCRIBE_STRUCT(ConsentRecorded, (), (written))

}  // namespace front_reply

struct FrontReply
    : std::variant<front_reply::Done, front_reply::Problems, front_reply::Requested, front_reply::ConsentRecorded> {
  using variant::variant;
  static constexpr std::string_view json_tag = "front_reply";
};

}  // namespace zizo::api::desk::front
