#include "zizo/server/db/error.hpp"

#include <gtest/gtest.h>

namespace zizo::server::db {
namespace {

// What a PC sends again (a failure of the moment, answered 503) and what it
// parks for good (a refusal, answered 422).
TEST(DbError, FailuresOfTheMomentAreTheOnesThatPassWithTime) {
  struct Case {
    std::string_view sqlstate;
    bool for_the_moment;
  };
  const Case cases[] = {
      {"40001", true},   // serialization failure
      {"40P01", true},   // deadlock
      {"08000", true},   // connection exception (the pool's wait)
      {"08006", true},   // connection failure
      {"08001", true},   // the client could not connect
      {"28P01", true},   // a login refused: a password being changed
      {"28000", true},   // a login refused: a role not let in (yet)
      {"57014", true},   // statement cancelled
      {"57P01", true},   // administrator shutdown
      {"57P02", true},   // crash shutdown
      {"57P03", true},   // cannot connect now
      {"53000", true},   // insufficient resources
      {"53100", true},   // disk full
      {"53200", true},   // out of memory
      {"53300", true},   // too many connections
      {"53400", true},   // configuration limit exceeded
      {"55P03", true},   // lock not available
      {"40000", false},  // a commit the server rolled back: the work itself may be at fault
      {"40002", false},  // integrity constraint at commit
      {"23505", false},  // unique violation
      {"23503", false},  // foreign key violation
      {"22003", false},  // number out of range
      {"42501", false},  // insufficient privilege
      {"55000", false},  // object not in prerequisite state
      {"55006", false},  // object in use
      {"57000", false},  // operator intervention, not one of the three above
      {"57P04", false},  // database dropped
      {"P0001", false},  // raised by a function
      {"XX000", false},  // internal error
  };
  for (const auto& c : cases)
    EXPECT_EQ(failed_for_the_moment(DbError{.sqlstate = std::string(c.sqlstate)}), c.for_the_moment) << c.sqlstate;
}

}  // namespace
}  // namespace zizo::server::db
