// The patient portal's query and command bodies as the desk endpoints read
// them: every form the portal may send, and the refusal text of each fault.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::api::desk::portal {
namespace {

// Runs raw JSON bodies through the desk's query and command readers and compares one string per
// row. A body that is accepted is written back by the matching writer, which shows what was
// understood in its normal form: the tag by name and first, members in fixed order, absent
// optional values as null. A body that is refused must give the exact error text. Both tables go
// through the same helper, so a row has the same meaning in each.
struct Read {
  std::string body;
  std::string outcome;  // what was read, written back; or the refusal text
};

// Reader and writer are template parameters because queries and commands read into different
// types. The reader's result has to convert to bool, give the value through * and offer
// error().what() on failure.
template <class Reader, class Writer>
void expect_reads(const Read& c, Reader read, Writer write) {
  auto got = read(c.body);
  // Acceptance and refusal end in the same string comparison, so a body accepted by mistake fails
  // by showing its rewritten JSON against the expected error text. The body is printed to identify
  // the row.
  EXPECT_EQ(got ? write(*got) : got.error().what(), c.outcome) << c.body;
}

// The names stand in index order, which matters because a tag may also be a number: 2 reads as
// wa_status. Adding a variant changes this text as well as the "0 <= i < 4" refusal in the table.
constexpr std::string_view kQueryVariants = "expected one of `history`, `wa_number`, `wa_status`, `visit`";

// The outer object is strict and the portal's own is lenient: "token" beside "portal" is refused,
// while an extra "page" inside is dropped on writing back. In the positional form the tag comes
// first and isn't counted, so ["visit","t",42] is reported as length 2 where 3 are needed.
// Integers are not coerced: "42" and 42.0 are refused, and so is 9223372036854775808, one past the
// int64 maximum. When several members are missing, the first in member order is named, as with
// "token" for a bare visit.
const Read kQueries[] = {
    // The smallest query, and the tag anywhere among the members.
    {R"({"query":"portal","portal":{"portal_query":"wa_number"}})",
     R"({"query":"portal","portal":{"portal_query":"wa_number"}})"},
    {R"({"query":"portal","portal":{"token":"t","portal_query":"history"}})",
     R"({"query":"portal","portal":{"portal_query":"history","token":"t"}})"},
    {R"({"query":"portal","portal":{"portal_query":"history","token":""}})",
     R"({"query":"portal","portal":{"portal_query":"history","token":""}})"},
    // Unknown members inside the portal's object are skipped, even for wa_number.
    {R"({"query":"portal","portal":{"portal_query":"wa_number","token":"t"}})",
     R"({"query":"portal","portal":{"portal_query":"wa_number"}})"},
    {R"({"query":"portal","portal":{"portal_query":"history","token":"t","page":[1]}})",
     R"({"query":"portal","portal":{"portal_query":"history","token":"t"}})"},
    {R"({"query":"portal","portal":{"portal_query":2,"id":"i","secret":"s"}})",
     R"({"query":"portal","portal":{"portal_query":"wa_status","id":"i","secret":"s"}})"},
    // No unlock token: null and left out alike; a negative visit reads.
    {R"({"query":"portal","portal":{"portal_query":"visit","token":"t","visit_id":42,"unlock":null}})",
     R"({"query":"portal","portal":{"portal_query":"visit","token":"t","visit_id":42,"unlock":null}})"},
    {R"({"query":"portal","portal":{"visit_id":-7,"portal_query":"visit","token":"t","unlock":"u"}})",
     R"({"query":"portal","portal":{"portal_query":"visit","token":"t","visit_id":-7,"unlock":"u"}})"},
    // Positional forms.
    {R"({"query":"portal","portal":["wa_number"]})", R"({"query":"portal","portal":{"portal_query":"wa_number"}})"},
    {R"({"query":"portal","portal":["visit","t",42,null]})",
     R"({"query":"portal","portal":{"portal_query":"visit","token":"t","visit_id":42,"unlock":null}})"},
    {R"(["portal",["history","t"]])", R"({"query":"portal","portal":{"portal_query":"history","token":"t"}})"},

    {R"({"query":"portal"})", "missing field `portal`"},
    {R"({"query":"portal","portal":{"portal_query":"wa_number"},"token":"t"})",
     "unknown field `token`, expected `portal`"},
    {R"({"query":"portal","portal":"history"})",
     R"(invalid type: string "history", expected internally tagged enum PortalQuery)"},
    {R"({"query":"portal","portal":{"token":"t"}})", "missing field `portal_query`"},
    {R"({"query":"portal","portal":{"portal_query":"History","token":"t"}})",
     "unknown variant `History`, " + std::string(kQueryVariants)},
    {R"({"query":"portal","portal":{"portal_query":4}})",
     "invalid value: integer `4`, expected variant index 0 <= i < 4"},
    {R"({"query":"portal","portal":{"portal_query":-1}})", "invalid type: integer `-1`, expected variant identifier"},
    {R"({"query":"portal","portal":{"portal_query":null}})", "invalid type: null, expected variant identifier"},
    {R"({"query":"portal","portal":{"portal_query":"wa_number","portal_query":"wa_number"}})",
     "duplicate field `portal_query`"},
    {R"({"query":"portal","portal":{"portal_query":"history","token":null}})", "invalid type: null, expected a string"},
    {R"({"query":"portal","portal":{"portal_query":"visit","token":"t","visit_id":"42"}})",
     R"(invalid type: string "42", expected i64)"},
    {R"({"query":"portal","portal":{"portal_query":"visit","token":"t","visit_id":42.0}})",
     "invalid type: floating point `42.0`, expected i64"},
    {R"({"query":"portal","portal":{"portal_query":"visit","token":"t","visit_id":9223372036854775808}})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"query":"portal","portal":{"portal_query":"visit","token":"t","visit_id":1,"unlock":7}})",
     "invalid type: integer `7`, expected a string"},
    {R"({"query":"portal","portal":{"portal_query":"visit"}})", "missing field `token`"},
    {R"({"query":"portal","portal":{"portal_query":"visit","visit_id":1,"visit_id":1,"token":"t"}})",
     "duplicate field `visit_id`"},
    {R"({"query":"portal","portal":{"portal_query":"wa_status","id":"i"}})", "missing field `secret`"},
    {R"({"query":"portal","portal":[]})", "missing field `portal_query`"},
    {R"({"query":"portal","portal":["wa_number",1]})", "invalid length 1, expected 0 elements in sequence"},
    {R"({"query":"portal","portal":["visit","t",42]})",
     "invalid length 2, expected struct variant PortalQuery::Visit with 3 elements"},
    {R"({"query":"portal","portal":["wa_status","i"]})",
     "invalid length 1, expected struct variant PortalQuery::WaStatus with 2 elements"},
    {R"({"query":"portal","portal":["history","t","u"]})", "invalid length 2, expected 1 element in sequence"},
    {R"(["portal"])", "invalid length 0, expected struct variant Query::Portal with 1 element"},
};

// read_query and query_json handle the desk's whole query, so the outer "query" tag and its
// positional form are tested together with the portal part.
TEST(PortalQueryReader, ReadsEveryFormAndRefusesWithTheReadersText) {
  for (const auto& c : kQueries) expect_reads(c, read_query, query_json);
}

// As with the queries, the position is the numeric tag: send_code is 0 and wa_start is 5, which
// makes 6 the first index refused.
constexpr std::string_view kCommandVariants =
    "expected one of `send_code`, `verify_code`, `unlock`, `find`, `open_link`, `wa_start`";

// Text is kept as sent: the address keeps its blanks and capitals, and an empty surname is
// accepted, so the reader does no trimming or checking of content. An optional member may be left
// out of an object and is written back as null, but the positional form needs its place filled:
// ["wa_start",null] reads, while ["wa_start"] is refused with length 0. A null still counts as
// given, so "slip":null followed by "slip":"1" is a duplicate. A required member such as surname
// refuses null as not being a string.
const Read kCommands[] = {
    {R"({"command":"portal","portal":{"portal_command":"wa_start"}})",
     R"({"command":"portal","portal":{"portal_command":"wa_start","device":null}})"},
    {R"({"command":"portal","portal":{"portal_command":5,"device":"Ada's phone"}})",
     R"({"command":"portal","portal":{"portal_command":"wa_start","device":"Ada's phone"}})"},
    {R"({"command":"portal","portal":{"email":" Ann@Example.COM ","name":"Ann","portal_command":"send_code"}})",
     R"({"command":"portal","portal":{"portal_command":"send_code","email":" Ann@Example.COM "}})"},
    {R"({"command":"portal","portal":{"portal_command":"verify_code","email":"a@b","code":"123456","state":"s"}})",
     R"({"command":"portal","portal":{"portal_command":"verify_code","email":"a@b","code":"123456","state":"s"}})"},
    {R"({"command":"portal","portal":{"portal_command":"unlock","token":"t","visit_id":-3,"slip":"C-1"}})",
     R"({"command":"portal","portal":{"portal_command":"unlock","token":"t","visit_id":-3,"slip":"C-1"}})"},
    {R"({"command":"portal","portal":{"portal_command":"find","token":"t","slip":"C-1","surname":""}})",
     R"({"command":"portal","portal":{"portal_command":"find","token":"t","slip":"C-1","surname":""}})"},
    {R"({"command":"portal","portal":{"portal_command":"open_link","link":"abc","slip":null}})",
     R"({"command":"portal","portal":{"portal_command":"open_link","link":"abc","slip":null}})"},
    {R"({"command":"portal","portal":{"portal_command":"open_link","link":"abc"}})",
     R"({"command":"portal","portal":{"portal_command":"open_link","link":"abc","slip":null}})"},
    {R"({"command":"portal","portal":["wa_start",null]})",
     R"({"command":"portal","portal":{"portal_command":"wa_start","device":null}})"},

    {R"({"command":"portal","portal":{"portal_command":"Find","token":"t"}})",
     "unknown variant `Find`, " + std::string(kCommandVariants)},
    {R"({"command":"portal","portal":{"portal_command":6}})",
     "invalid value: integer `6`, expected variant index 0 <= i < 6"},
    {R"({"command":"portal","portal":{"portal_command":"wa_start"},"x":1})", "unknown field `x`, expected `portal`"},
    {R"({"command":"portal","portal":7})", "invalid type: integer `7`, expected internally tagged enum PortalCommand"},
    {R"({"command":"portal","portal":{"portal_command":"open_link","link":"l","slip":null,"slip":"1"}})",
     "duplicate field `slip`"},
    {R"({"command":"portal","portal":{"portal_command":"wa_start","device":3}})",
     "invalid type: integer `3`, expected a string"},
    {R"({"command":"portal","portal":{"portal_command":"unlock","token":"t","visit_id":"42","slip":"s"}})",
     R"(invalid type: string "42", expected i64)"},
    {R"({"command":"portal","portal":{"portal_command":"unlock","token":"t","visit_id":42.0,"slip":"s"}})",
     "invalid type: floating point `42.0`, expected i64"},
    {R"({"command":"portal","portal":{"portal_command":"verify_code","email":"a","code":"1"}})",
     "missing field `state`"},
    {R"({"command":"portal","portal":{"portal_command":"verify_code","state":"s"}})", "missing field `email`"},
    {R"({"command":"portal","portal":{"portal_command":"find","token":"t","slip":"s","surname":null}})",
     "invalid type: null, expected a string"},
    {R"({"command":"portal","portal":["wa_start"]})",
     "invalid length 0, expected struct variant PortalCommand::WaStart with 1 element"},
    {R"({"command":"portal","portal":["wa_start","Pixel",1]})", "invalid length 2, expected 1 element in sequence"},
    {R"({"command":"portal","portal":["open_link","l"]})",
     "invalid length 1, expected struct variant PortalCommand::OpenLink with 2 elements"},
    {R"({"command":"portal","portal":["find","t"]})",
     "invalid length 1, expected struct variant PortalCommand::Find with 3 elements"},
    {R"(["portal"])", "invalid length 0, expected struct variant Command::Portal with 1 element"},
};

// Takes the same path as the query test with the command reader and writer, so a difference
// between the two in tags, lengths or duplicates shows up in one of the tables.
TEST(PortalCommandReader, ReadsEveryFormAndRefusesWithTheReadersText) {
  for (const auto& c : kCommands) expect_reads(c, read_command, command_json);
}

}  // namespace
}  // namespace zizo::api::desk::portal
