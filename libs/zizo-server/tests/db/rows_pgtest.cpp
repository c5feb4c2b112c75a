/*
 * Runs SQL against a PostgreSQL test database and checks how result rows become C++ structs:
 * columns are found by name, their types must suit the members, and money is read as whole kobo.
 * Each test opens a transaction with begin(), sends statements through run(), then reads the
 * result with as, one or one_or_none. The small structs differ in their member's type, so
 * one-column queries can exercise each conversion and its refusal. Refusals are compared with
 * their message texts, so rewording a message means changing the expectation here.
 */
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zizo::server::db {
namespace {

using testing::cluster;

struct Visit {
  std::int64_t id = 0;
  std::int32_t slip = 0;
  std::string surname;
  std::optional<std::string> phone;
  bool private_visit = false;
  double weight_kg = 0;
  Naira total;
  std::optional<Naira> paid;
  std::string registered_at;
  // Filled below from an int2 column, so a narrower integer column is accepted for a wider member.
  std::int32_t order_ = 0;  // the column "order"
};
// Boost.Describe exposes just the members listed here, so a new member must be added to the list
// as well.
BOOST_DESCRIBE_STRUCT(Visit, (),
                      (id, slip, surname, phone, private_visit, weight_kg, total, paid, registered_at, order_))

struct Amount {
  Naira amount;
};
BOOST_DESCRIBE_STRUCT(Amount, (), (amount))

struct Count {
  std::int64_t n = 0;
};
BOOST_DESCRIBE_STRUCT(Count, (), (n))

struct Small {
  // Narrower than bigint on purpose: 1::int8 is refused by its column type although the value 1
  // would fit.
  std::int32_t n = 0;
};
BOOST_DESCRIBE_STRUCT(Small, (), (n))

struct Named {
  // A number is not turned into text for this member; both integer and numeric columns are
  // refused.
  std::string n;
};
BOOST_DESCRIBE_STRUCT(Named, (), (n))

struct Flag {
  bool n = false;
};
BOOST_DESCRIBE_STRUCT(Flag, (), (n))

Tx begin() {
  // Both statics are set up on the first call and shared by later ones, so tests in one process
  // use the same database while each call begins its own transaction.
  static std::string database = *cluster().create_database("rows");
  static auto pool = *Pool::open(cluster().conninfo(database));
  auto tx = Tx::begin(*pool);
  EXPECT_TRUE(tx.has_value());
  return std::move(*tx);
}

// Works on the caller's transaction, so a temp table made by one call is there for the next.
Result run(Tx& tx, std::string_view sql) {
  auto result = tx.exec(sql);
  EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message;
  return std::move(*result);
}

TEST(Rows, EveryMemberComesFromTheColumnOfItsName) {
  auto tx = begin();
  run(tx,
      "create temp table visits (id int8, slip int4, surname text, phone text, private_visit bool, "
      "weight_kg float8, total numeric(12,2), paid numeric(12,2), registered_at timestamptz, \"order\" int2)");
  run(tx,
      "insert into visits values (7, 120, 'Okafor', '0803', true, 71.5, 12500.50, null, "
      "'2024-05-01 08:30:00+00', 2), (8, 121, 'O''Brien', null, false, 0.25, 0, 99.99, '2024-05-02 09:00:00+00', 1)");
  // Columns in another order than the members, and one the row does not want.
  auto rows = run(tx,
                  "select \"order\", paid, total, weight_kg, private_visit, phone, surname, slip, id, "
                  "to_char(registered_at, 'YYYY-MM-DD\"T\"HH24:MI:SS') as registered_at, 'x' as unused "
                  "from visits order by id")
                  .as<Visit>();
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  const Visit& a = (*rows)[0];
  EXPECT_EQ(a.id, 7);
  EXPECT_EQ(a.slip, 120);
  EXPECT_EQ(a.surname, "Okafor");
  EXPECT_EQ(a.phone, "0803");
  EXPECT_TRUE(a.private_visit);
  EXPECT_EQ(a.weight_kg, 71.5);
  // 12500.50 naira is 12500 * 100 + 50 = 1250050 kobo.
  EXPECT_EQ(a.total, Naira{1250050});
  EXPECT_EQ(a.paid, std::nullopt);
  // to_char writes a timestamptz in the session's time zone, so this value, inserted as 08:30 at
  // +00, holds only while the session runs in UTC.
  EXPECT_EQ(a.registered_at, "2024-05-01T08:30:00");
  EXPECT_EQ(a.order_, 2);
  const Visit& b = (*rows)[1];
  EXPECT_EQ(b.surname, "O'Brien");
  EXPECT_EQ(b.phone, std::nullopt);
  EXPECT_FALSE(b.private_visit);
  EXPECT_EQ(b.total, Naira{0});
  EXPECT_EQ(b.paid, Naira{9999});
  EXPECT_EQ(b.order_, 1);
}

TEST(Rows, NairaIsReadAsExactKobo) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string_view sql;
    std::optional<std::int64_t> kobo;  // nothing: refused
  };
  // The limits are exact: 90071992547409.93 gives 2^53 + 1 kobo, the first whole number a double
  // cannot hold, and 92233720368547758.07 gives the largest int64, so one kobo more is refused. In
  // 1/3::numeric the cast binds before the division, giving 0.333... and so 33 kobo rather than an
  // integer 0.
  const Case cases[] = {
      {"select 0::numeric(12,2) as amount", 0},
      {"select 1234.56::numeric(12,2) as amount", 123456},
      {"select -1234.56::numeric(12,2) as amount", -123456},
      {"select 12.3::numeric as amount", 1230},
      {"select 7::numeric as amount", 700},
      // Beyond two decimals the kobo round half away from zero, as the desk rounds.
      {"select 0.005::numeric as amount", 1},
      {"select 0.00499::numeric as amount", 0},
      {"select -0.005::numeric as amount", -1},
      {"select 1/3::numeric as amount", 33},
      // The sum of many cents a double could not hold exactly.
      {"select sum(0.1) as amount from generate_series(1, 1000)", 10000},
      {"select 90071992547409.93::numeric as amount", 9007199254740993},
      {"select 92233720368547758.07::numeric as amount", kMax},
      {"select 92233720368547758.08::numeric as amount", std::nullopt},
      {"select 'NaN'::numeric as amount", std::nullopt},
      {"select 'Infinity'::numeric as amount", std::nullopt},
  };
  auto tx = begin();
  for (const auto& c : cases) {
    auto row = run(tx, c.sql).one<Amount>();
    // Asks whether a value is expected, not whether it is nonzero, so the cases expecting 0 kobo
    // are read and compared too.
    if (c.kobo) {
      ASSERT_TRUE(row) << c.sql << ": " << row.error().message;
      EXPECT_EQ(row->amount.kobo, *c.kobo) << c.sql;
    } else {
      ASSERT_FALSE(row) << c.sql;
      // Only the start of the message is compared. "holds" marks a refusal of the value, unlike
      // the "is numeric" wording used when the column's type does not suit.
      EXPECT_TRUE(row.error().message.starts_with("row mapping: column `amount` holds")) << row.error().message;
    }
  }
}

TEST(Rows, RefusesWhatTheRowCannotHoldWithAClearText) {
  struct Case {
    std::string_view sql;
    std::function<std::expected<void, DbError>(const Result&)> read;
    std::string_view message;
  };
  // The argument serves only for its type: as(Count{}) gives a reader that maps to Count and drops
  // the rows, keeping success or the error. This lets cases with different row types share one
  // array.
  auto as = [](auto row) {
    return [](const Result& r) -> std::expected<void, DbError> {
      auto rows = r.as<decltype(row)>();
      if (!rows) return std::unexpected(rows.error());
      return {};
    };
  };
  // Rows are counted from 1 in the messages: of the values 1 and null, the null is reported in row
  // 2.
  const Case cases[] = {
      {"select 1 as m", as(Count{}), "row mapping: no column `n` in the result"},
      {"select 1 as n, 2 as n", as(Count{}), "row mapping: column `n` appears more than once in the result"},
      {"select 'x'::text as n", as(Count{}),
       "row mapping: column `n` is text, which cannot be read as a 64-bit integer"},
      {"select 1::int8 as n", as(Small{}),
       "row mapping: column `n` is bigint, which cannot be read as a 32-bit integer"},
      {"select 1.5::numeric as n", as(Count{}),
       "row mapping: column `n` is numeric, which cannot be read as a 64-bit integer"},
      {"select 1.5::numeric as n", as(Named{}), "row mapping: column `n` is numeric, which cannot be read as text"},
      {"select 3 as n", as(Named{}), "row mapping: column `n` is integer, which cannot be read as text"},
      {"select 'true'::text as n", as(Flag{}), "row mapping: column `n` is text, which cannot be read as a boolean"},
      {"select 5 as amount", as(Amount{}),
       "row mapping: column `amount` is integer, which cannot be read as naira in kobo"},
      {"select 1.5::float8 as amount", as(Amount{}),
       "row mapping: column `amount` is double precision, which cannot be read as naira in kobo"},
      {"select n from (values (1::int8), (null)) v(n)", as(Count{}),
       "row mapping: column `n` is null in row 2 but its member is not optional"},
      // The columns are checked even when no row comes back.
      {"select 'x'::text as n where false", as(Count{}),
       "row mapping: column `n` is text, which cannot be read as a 64-bit integer"},
  };
  auto tx = begin();
  for (const auto& c : cases) {
    // The server accepts each statement and the refusal comes from the mapping afterwards, so the
    // transaction is not aborted and the next case can use it.
    auto read = c.read(run(tx, c.sql));
    ASSERT_FALSE(read) << c.sql;
    EXPECT_EQ(read.error().message, c.message) << c.sql;
    EXPECT_EQ(read.error().sqlstate, kBadResult) << c.sql;
  }
}

TEST(Rows, SingleRowForms) {
  auto tx = begin();
  auto none = run(tx, "select 1::int8 as n where false");
  auto one = run(tx, "select 1::int8 as n");
  // The cast column keeps the name n, which the mapping needs, and generate_series over integers
  // would otherwise give int4.
  auto two = run(tx, "select n::int8 from generate_series(1, 2) n");

  EXPECT_EQ(one.one<Count>()->n, 1);
  EXPECT_EQ(none.one<Count>().error().message, "row mapping: expected one row, the statement gave 0");
  EXPECT_EQ(two.one<Count>().error().message, "row mapping: expected one row, the statement gave 2");

  // Two layers: the outer value says the read succeeded, the inner nullopt that there was no row.
  // The same empty result is an error for one().
  EXPECT_EQ(none.one_or_none<Count>().value(), std::nullopt);
  EXPECT_EQ(one.one_or_none<Count>().value()->n, 1);
  EXPECT_EQ(two.one_or_none<Count>().error().message, "row mapping: expected at most one row, the statement gave 2");
}

}  // namespace
}  // namespace zizo::server::db
