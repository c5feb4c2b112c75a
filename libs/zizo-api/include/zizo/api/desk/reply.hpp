#pragma once
// Reply: what POST /api/v1/command answers. One object: "reply" with the
// variant's name first, then its one payload member ("reported" has none), as
// in {"reply":"help","help":null}. The family variants come from the family
// list (families.hpp).

#include "zizo/api/desk/families.hpp"
#include "zizo/api/desk/help/help_now.hpp"
#include "zizo/api/desk/register/registered.hpp"

#include <boost/describe/class.hpp>
#include <boost/mp11/algorithm.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk {

namespace reply {

struct Registered {
  static constexpr std::string_view tag = "registered";
  registration::Registered registered;
};
BOOST_DESCRIBE_STRUCT(Registered, (), (registered))

struct Help {
  static constexpr std::string_view tag = "help";
  std::optional<help::HelpNow> help;  // the clinic's current request after the answer
};
BOOST_DESCRIBE_STRUCT(Help, (), (help))

struct Reported {
  static constexpr std::string_view tag = "reported";
};
BOOST_DESCRIBE_STRUCT(Reported, (), ())

using Variants = boost::mp11::mp_append<std::variant<Registered>, boost::mp11::mp_transform<FamilyReply, Families>,
                                        std::variant<Help, Reported>>;

}  // namespace reply

struct Reply : reply::Variants {
  using variant::variant;
  static constexpr std::string_view json_tag = "reply";
};

// The reply as the command endpoint sends it, in compact JSON.
std::string reply_json(const Reply& reply);

}  // namespace zizo::api::desk
