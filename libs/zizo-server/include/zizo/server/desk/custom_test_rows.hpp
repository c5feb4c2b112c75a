#pragma once
// The clinic's own tests as stored. The registration setup, the bench's
// parameter lookup and the tariff catalogue read them with this one
// statement and shape them into their own records.

#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <boost/describe/class.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::desk {

struct CustomTestRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> department;
  std::optional<std::string> category;
  std::optional<std::string> specimen;
  std::optional<std::string> parameters;  // the stored jsonb's text
  std::optional<std::string> kind;
  std::optional<std::string> investigation_ids;  // the stored jsonb's text
  bool is_active = true;
};
BOOST_DESCRIBE_STRUCT(CustomTestRow, (),
                      (id, name, department, category, specimen, parameters, kind, investigation_ids, is_active))

// Every custom test of the caller's clinic, retired ones included, on the
// request's transaction.
std::expected<std::vector<CustomTestRow>, db::DbError> custom_test_rows(db::Tx& tx);

}  // namespace zizo::server::desk
