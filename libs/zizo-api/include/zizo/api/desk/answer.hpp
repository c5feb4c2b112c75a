#pragma once
// Answer: what POST /api/v1/query answers. One object: "answer" with the
// variant's name first, then its one payload member, as in
// {"answer":"help","help":null}. The family variants come from the family list
// (families.hpp).

#include "zizo/api/desk/families.hpp"
#include "zizo/api/desk/help/help_now.hpp"
#include "zizo/api/desk/me/me.hpp"
#include "zizo/api/desk/queue/profile_hit.hpp"
#include "zizo/api/desk/queue/queue_visit.hpp"
#include "zizo/api/desk/setup/setup.hpp"

#include <boost/describe/class.hpp>
#include <boost/mp11/algorithm.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zizo::api::desk {

namespace answer {

struct Me {
  static constexpr std::string_view tag = "me";
  me::Me me;
};
BOOST_DESCRIBE_STRUCT(Me, (), (me))

struct Queue {
  static constexpr std::string_view tag = "queue";
  std::vector<queue::QueueVisit> visits;
};
BOOST_DESCRIBE_STRUCT(Queue, (), (visits))

struct RegistrationSetup {
  static constexpr std::string_view tag = "registration_setup";
  setup::Setup setup;
};
BOOST_DESCRIBE_STRUCT(RegistrationSetup, (), (setup))

struct Profiles {
  static constexpr std::string_view tag = "profiles";
  std::vector<queue::ProfileHit> profiles;
};
BOOST_DESCRIBE_STRUCT(Profiles, (), (profiles))

struct SameProfile {
  static constexpr std::string_view tag = "same_profile";
  std::optional<queue::ProfileHit> profile;  // none when no profile matched
};
BOOST_DESCRIBE_STRUCT(SameProfile, (), (profile))

struct Help {
  static constexpr std::string_view tag = "help";
  std::optional<help::HelpNow> help;  // none when the clinic has no current request
};
BOOST_DESCRIBE_STRUCT(Help, (), (help))

using Variants = boost::mp11::mp_append<std::variant<Me, Queue, RegistrationSetup, Profiles, SameProfile>,
                                        boost::mp11::mp_transform<FamilyAnswer, Families>, std::variant<Help>>;

}  // namespace answer

struct Answer : answer::Variants {
  using variant::variant;
  static constexpr std::string_view json_tag = "answer";
};

// The answer as the query endpoint sends it, in compact JSON.
std::string answer_json(const Answer& answer);

}  // namespace zizo::api::desk
