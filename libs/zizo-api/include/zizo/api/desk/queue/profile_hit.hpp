#pragma once
// A patient profile found by the desk's search or same-person check.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::queue {

struct ProfileHit {
  std::int64_t id = 0;
  std::optional<std::string> uuid;
  std::optional<std::string> mrn;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> sex;
  rules::Kobo outstanding = 0;  // never negative
  std::optional<std::string> last_age;
  std::vector<std::string> wallet_ids;  // most recently used first
};
BOOST_DESCRIBE_STRUCT(ProfileHit, (),
                      (id, uuid, mrn, first_name, middle_name, surname, phone, email, address, sex, outstanding,
                       last_age, wallet_ids))

}  // namespace zizo::api::desk::queue
