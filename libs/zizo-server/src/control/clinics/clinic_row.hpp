#pragma once
// One clinic as a list shows it and its page heads it: the clinic's own
// columns and its PCs still paired. Read from one select whose columns stand
// in a fixed order, which the search and the page each finish with a tail.

#include "zizo/server/db/result.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::control {

struct ClinicRow {
  std::string id;
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::string created_at;  // Lagos time text; empty when the clinic has none
  std::int64_t pcs = 0;    // not revoked
  std::optional<std::string> last_seen;
  bool operator==(const ClinicRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(ClinicRow, (), (id, name, slug, email, phone, created_at, pcs, last_seen))

namespace clinics {

// The clinic-row select over public.organizations `o`, then `tail` (a
// constant filter, order and limit of the caller's; never outside input).
std::string clinic_query(std::string_view tail);

// The rows of that select, column by column in its order.
std::expected<std::vector<ClinicRow>, db::DbError> clinic_rows(const db::Result& result);

}  // namespace clinics
}  // namespace zizo::server::control
