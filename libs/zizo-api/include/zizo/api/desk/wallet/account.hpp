#pragma once
// A wallet: an individual, family or corporate deposit account, as the wallet
// desk lists it and the wallet commands answer it.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::wallet {

struct Account {
  std::string id;
  std::string name;
  std::optional<std::int64_t> owner_patient_id;  // the visit that owns it
  rules::Kobo balance = 0;
  rules::Kobo credit_limit = 0;
  std::string kind;        // individual, family or corporate, as stored
  std::string created_at;  // offset form; empty when unset
  std::string updated_at;
  std::optional<std::string> closed_at;  // none while open
  std::optional<std::string> closed_reason;
  std::optional<std::string> closed_by;
};
BOOST_DESCRIBE_STRUCT(Account, (),
                      (id, name, owner_patient_id, balance, credit_limit, kind, created_at, updated_at, closed_at,
                       closed_reason, closed_by))

}  // namespace zizo::api::desk::wallet
