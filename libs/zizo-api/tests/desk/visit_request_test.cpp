// The visit family's requests as the desk sends them: what the reader
// refuses, with its text, and what it reads.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::api::desk::visit {
namespace {

using VisitQueryVariant = FamilyQuery<family::Visit>;
using VisitCommandVariant = FamilyCommand<family::Visit>;
namespace vq = visit::visit_query;
namespace vc = visit::visit_command;

struct VisitRefusal {
  std::string body;
  std::string message;
};

// Puts the family's text in raw, so a case can pass an object, an array or something malformed.
// "query" has to stay the first member, because the refusal test picks its reader by how the body
// begins.
std::string query(std::string_view visit) { return R"({"query":"visit","visit":)" + std::string(visit) + "}"; }
std::string command(std::string_view visit) { return R"({"command":"visit","visit":)" + std::string(visit) + "}"; }

// A required member is reported in field order, whatever else is present: settle_balance lacks
// `visit_id` both with and without tenders, and `tenders` is named only once the id is there.
// Indexes start at 0, so with two queries 2 is out of range. An id written as a string is refused,
// not converted.
const VisitRefusal kVisitRefusals[] = {
    {R"({"query":"visit"})", "missing field `visit`"},
    {R"({"query":"visit","visit":{"visit_query":"payment_methods"},"x":1})", "unknown field `x`, expected `visit`"},
    {query("{}"), "missing field `visit_query`"},
    {query(R"({"visit_query":"Payment_methods"})"),
     "unknown variant `Payment_methods`, expected `payment_methods` or `result_document`"},
    {query(R"({"visit_query":2})"), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
    {query(R"({"visit_query":"result_document"})"), "missing field `visit_id`"},
    {query(R"({"visit_query":"result_document","visit_id":1,"visit_id":2})"), "duplicate field `visit_id`"},
    {query(R"({"visit_query":"result_document","visit_id":"1"})"), R"(invalid type: string "1", expected i64)"},
    {R"({"command":"visit"})", "missing field `visit`"},
    {command(R"({"visit_command":"settle"})"), "unknown variant `settle`, expected `settle_balance` or `email_report`"},
    {command(R"({"visit_command":"settle_balance"})"), "missing field `visit_id`"},
    {command(R"({"visit_command":"settle_balance","tenders":[]})"), "missing field `visit_id`"},
    {command(R"({"visit_command":"settle_balance","visit_id":1})"), "missing field `tenders`"},
    {command(R"({"visit_command":"email_report"})"), "missing field `visit_id`"},
};

TEST(VisitReader, RefusesWithTheReadersText) {
  for (const auto& c : kVisitRefusals) {
    // One table serves both readers, and the opening characters decide which is used. Anything not
    // starting exactly so goes to read_command(), so a query body with a leading space would be
    // read as a command.
    if (c.body.starts_with(R"({"query")")) {
      auto read = read_query(c.body);
      ASSERT_FALSE(read.has_value()) << c.body;
      EXPECT_EQ(read.error().what(), c.message) << c.body;
    } else {
      auto read = read_command(c.body);
      ASSERT_FALSE(read.has_value()) << c.body;
      EXPECT_EQ(read.error().what(), c.message) << c.body;
    }
  }
}

TEST(VisitReader, ReadsEachVariantByNameNumberOrArray) {
  // Members the variant does not know, such as "methods" and "x", are ignored, even ahead of the
  // tag. The index 1 means result_document, and the reader accepts a negative id.
  const std::pair<std::string, visit::VisitQuery> queries[] = {
      {query(R"({"visit_query":"payment_methods","methods":[]})"), vq::PaymentMethods{}},
      {query(R"({"x":1,"visit_query":1,"visit_id":-5})"), vq::ResultDocument{-5}},
  };
  for (const auto& [body, expected] : queries) {
    auto read = read_query(body);
    ASSERT_TRUE(read.has_value()) << body << ": " << read.error().what();
    // The result can hold any family's request, and get_if gives null for another family, so the
    // check below must come before the payload is used.
    const auto* visit = std::get_if<VisitQueryVariant>(&*read);
    ASSERT_NE(visit, nullptr) << body;
    EXPECT_TRUE(visit->payload == expected) << body;
  }
  using rules::PaymentMethod;
  // A null method reads as no method, and an amount of 0 is accepted. The last two cases reach the
  // same email_report, once by its index 1 and once as an array with the tag first.
  const std::pair<std::string, visit::VisitCommand> commands[] = {
      {command(R"({"visit_command":"settle_balance","visit_id":7,"note":1,)"
               R"("tenders":[{"method":"pos","amount":500},{"method":null,"amount":0}]})"),
       vc::SettleBalance{7, {{PaymentMethod::Pos, 500}, {std::nullopt, 0}}}},
      {command(R"({"visit_command":1,"visit_id":9})"), vc::EmailReport{9}},
      {command(R"(["email_report",9])"), vc::EmailReport{9}},
  };
  for (const auto& [body, expected] : commands) {
    auto read = read_command(body);
    ASSERT_TRUE(read.has_value()) << body << ": " << read.error().what();
    const auto* visit = std::get_if<VisitCommandVariant>(&*read);
    ASSERT_NE(visit, nullptr) << body;
    // The payload is itself a variant, so this compares both which command was read and its
    // fields.
    EXPECT_TRUE(visit->payload == expected) << body;
  }
}

}  // namespace
}  // namespace zizo::api::desk::visit
