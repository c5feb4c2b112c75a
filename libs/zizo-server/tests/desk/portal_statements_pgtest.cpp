// The portal's statements that read tables of every clinic: with sequential
// scans priced out, each plan finds its rows through the index made for it,
// so none of them walks every clinic's rows (in the table or in an index
// that does not lead with what it looks for).

#include "desk_server.hpp"

#include "../../src/desk/portal/statements.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zizo::server::desk {
namespace {

using namespace test_support;

// EXPLAIN's lines joined, planned as the server plans the statement with
// these values bound.
template <class... Args>
std::string plan(std::string_view statement, Args&&... args) {
  auto lease = DeskDb::shared().admin().acquire();
  if (!lease) return lease.error().message;
  auto& connection = **lease;
  if (auto off = connection.exec_script("set enable_seqscan = off"); !off) return off.error().message;
  auto rows = connection.query("explain " + std::string(statement), std::forward<Args>(args)...);
  (void)connection.exec_script("reset enable_seqscan");
  if (!rows) return rows.error().message;
  std::string out;
  for (auto row : *rows) out += std::string(row.text(0)) + "\n";
  return out;
}

TEST(PortalStatements, FindTheirRowsThroughTheirIndexes) {
  const struct {
    std::string plan;
    std::string_view index;
  } cases[] = {
      {plan(portal::kCleanUpChallenges, std::int64_t{1'700'000'000'000}, std::int64_t{1'699'999'100'000}),
       "portal_otp_challenges_created_idx"},
      {plan(portal::kCleanUpChallenges, std::int64_t{1'700'000'000'000}, std::int64_t{1'699'999'100'000}),
       "portal_wrong_codes_created_idx"},
      {plan(portal::kCodesSent, std::string("ann@example.com"), std::string("hash"), std::int64_t{1'699'999'100'000}),
       "idx_portal_otp_email_created"},
      {plan(portal::kCodesSent, std::string("ann@example.com"), std::string("hash"), std::int64_t{1'699'999'100'000}),
       "portal_otp_challenges_ip_idx"},
      {plan(portal::kWrongCodes, std::string("hash"), std::int64_t{1'699'999'100'000}), "portal_wrong_codes_ip_idx"},
      {plan(portal::kFindVisits, std::string("OSR-000001"), std::string("Obi")), "patients_portal_find_idx"},
      {plan(portal::kLinkSentTo, std::string("0192f5d4-0000-7000-8000-0000000000ff")), "whatsapp_messages_link_idx"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.plan, ::testing::HasSubstr(std::string(c.index))) << c.plan;
    EXPECT_THAT(c.plan, ::testing::Not(::testing::HasSubstr("Seq Scan"))) << c.plan;
  }
}

}  // namespace
}  // namespace zizo::server::desk
