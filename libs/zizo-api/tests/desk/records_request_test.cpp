// Reading the patient-records requests: the queries and commands of the family
// "records", with the refusal texts a desk may meet.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"

#include "request_reading.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zizo::api::desk::records {
namespace {

using RecordsVariant = FamilyQuery<family::Records>;
using RecordsCommandVariant = FamilyCommand<family::Records>;

// Wraps a records query in its family so that the tables below can state the expected value as a
// plain Query. The argument is taken by value and moved on.
Query records_query(RecordsQuery q) { return RecordsVariant{std::move(q)}; }
// The counterpart for commands, used by the command table.
Command records_command(RecordsCommand c) { return RecordsCommandVariant{std::move(c)}; }

// Inside the family object, members the chosen variant does not use are ignored, even with odd
// values such as a null since. The tag may stand anywhere or be an index: 3 is patients and 6 is
// reminder_offered, counting from 0. A filter may be an array read by position, so ["a",null,"c"]
// sets since and department and leaves until absent. Null and a missing member both give an absent
// value, but an empty text is kept as a text. The limits 0 and 4294967295 are the two ends of u32.
const QueryRead kQueries[] = {
    {R"({"query":"records","records":{"records_query":"debtors","since":"2025-01-31T08:00:00Z"}})",
     records_query(records_query::Debtors{"2025-01-31T08:00:00Z"})},
    // A text is read as sent; whether it is a timestamp is the read's to judge.
    {R"({"query":"records","records":{"records_query":"discounts","since":""}})",
     records_query(records_query::Discounts{""})},
    {R"({"query":"records","records":{"records_query":"approvers","since":null,"x":[1]}})",
     records_query(records_query::Approvers{})},
    {R"({"query":"records","records":{"filter":{"department":"lab"},"records_query":"patients"}})",
     records_query(records_query::Patients{{std::nullopt, std::nullopt, "lab"}})},
    {R"({"query":"records","records":{"records_query":3,"filter":{}}})", records_query(records_query::Patients{})},
    {R"({"query":"records","records":{"records_query":"patients","filter":{"since":null,"until":" x ","y":1}}})",
     records_query(records_query::Patients{{std::nullopt, " x ", std::nullopt}})},
    {R"({"query":"records","records":{"records_query":"patients","filter":["a",null,"c"]}})",
     records_query(records_query::Patients{{"a", std::nullopt, "c"}})},
    {R"({"query":"records","records":{"records_query":"audit","filter":{"limit":0}}})",
     records_query(records_query::Audit{{std::nullopt, std::nullopt, 0}})},
    {R"({"query":"records","records":{"records_query":"audit","filter":{"limit":4294967295,"action":""}}})",
     records_query(records_query::Audit{{std::nullopt, "", 4294967295u}})},
    {R"({"query":"records","records":["audit",["2025-01-31T08:00:00Z",null,5]]})",
     records_query(records_query::Audit{{"2025-01-31T08:00:00Z", std::nullopt, 5}})},
    {R"({"query":"records","records":{"records_query":"backup_status","limit":1}})",
     records_query(records_query::BackupStatus{})},
    {R"({"query":"records","records":{"records_query":6}})", records_query(records_query::ReminderOffered{})},
};

// The expected side is a Query value and not a text, so a row states which members must be absent
// and which merely empty.
TEST(RecordsQueryReader, ReadsEveryVariant) {
  for (const auto& c : kQueries) expect_query_read_and_written_back(c.body, c.query);
}

// The names stand in index order, debtors being 0 and reminder_offered 6, so this list also
// explains the numeric tags used in the tables.
constexpr std::string_view kQueryVariants =
    "expected one of `debtors`, `discounts`, `approvers`, `patients`, `audit`, `backup_status`, `reminder_offered`";

// The outer object is strict where the family object is lenient: a note beside records is refused,
// while unknown members inside it pass. Tags are case-sensitive, and 7 is one past the last index.
// For the audit filter limit is required although since and action are not, and 4294967296 is one
// more than u32 holds. A filter that is null and a filter that is missing give different texts. A
// repeated member is refused even when both values are null. An array must have its full length,
// so [null,null] fails on the count.
const RequestRefusal kQueryRefusals[] = {
    {R"({"query":"records","records":{"records_query":"approvers"},"note":1})",
     "unknown field `note`, expected `records`"},
    {R"({"query":"records"})", "missing field `records`"},
    {R"({"query":"records","records":{"since":"x"}})", "missing field `records_query`"},
    {R"({"query":"records","records":{"records_query":"Patients","filter":{}}})",
     "unknown variant `Patients`, " + std::string(kQueryVariants)},
    {R"({"query":"records","records":{"records_query":7}})",
     "invalid value: integer `7`, expected variant index 0 <= i < 7"},
    {R"({"query":"records","records":{"records_query":"patients","filter":null}})",
     "invalid type: null, expected struct PatientFilter"},
    {R"({"query":"records","records":{"records_query":"patients"}})", "missing field `filter`"},
    {R"({"query":"records","records":{"records_query":"patients","filter":{"since":null,"since":null}}})",
     "duplicate field `since`"},
    {R"({"query":"records","records":{"records_query":"patients","filter":{"department":7}}})",
     "invalid type: integer `7`, expected a string"},
    {R"({"query":"records","records":{"records_query":"debtors","since":null}})",
     "invalid type: null, expected a string"},
    {R"({"query":"records","records":{"records_query":"debtors"}})", "missing field `since`"},
    {R"({"query":"records","records":{"records_query":"audit","filter":{"since":"x"}}})", "missing field `limit`"},
    {R"({"query":"records","records":{"records_query":"audit","filter":{"limit":-1}}})",
     "invalid value: integer `-1`, expected u32"},
    {R"({"query":"records","records":{"records_query":"audit","filter":{"limit":4294967296}}})",
     "invalid value: integer `4294967296`, expected u32"},
    {R"({"query":"records","records":{"records_query":"audit","filter":{"limit":10.5}}})",
     "invalid type: floating point `10.5`, expected u32"},
    {R"({"query":"records","records":{"records_query":"audit","filter":{"limit":"10"}}})",
     R"(invalid type: string "10", expected u32)"},
    {R"({"query":"records","records":{"records_query":"audit","filter":[null,null]}})",
     "invalid length 2, expected struct AuditFilter with 3 elements"},
};

TEST(RecordsQueryReader, RefusesWithTheReadersText) { expect_query_refusals(kQueryRefusals); }

// The reader checks shape and not sense: the padded id " 42 ", the amount -5, an empty outcome and
// the category Goodwill all arrive as sent. Visit ids are texts here, whereas patient_id is an
// integer. In a call, a missing amount, date or note reads the same as null, and the array form
// gives its five members by position. The index 0 stands for log_call. An mrn inside the edit is
// ignored, so it leaves no trace in the expected value.
const CommandRead kCommands[] = {
    {R"({"command":"records","records":{"records_command":"export"}})", records_command(records_command::Export{})},
    {R"({"command":"records","records":{"records_command":"export","visit_id":5,"x":{"y":null}}})",
     records_command(records_command::Export{})},
    {R"({"command":"records","records":{"records_command":"log_call","call":{"visit_id":"42","outcome":"promised"}}})",
     records_command(records_command::LogCall{{"42", "promised", std::nullopt, std::nullopt, std::nullopt}})},
    {R"({"command":"records","records":{"records_command":0,"call":{"visit_id":"42","outcome":"",)"
     R"("promised_amount":null,"promised_on":null,"note":null}}})",
     records_command(records_command::LogCall{{"42", "", std::nullopt, std::nullopt, std::nullopt}})},
    {R"({"command":"records","records":{"records_command":"log_call","call":["7","promised",150000,"2025-02-07","x"]}})",
     records_command(records_command::LogCall{{"7", "promised", 150000, "2025-02-07", "x"}})},
    {R"({"command":"records","records":{"write_off":{"visit_id":" 42 ","amount":-5,"category":"Goodwill",)"
     R"("reason":"","approved_by":null},"records_command":"write_off"}})",
     records_command(records_command::WriteOff{{" 42 ", -5, "Goodwill", "", std::nullopt}})},
    {R"({"command":"records","records":{"records_command":"write_off","write_off":{"visit_id":"42",)"
     R"("amount":150000,"category":"hardship","reason":"r","approved_by":{"id":"","name":"N","x":1}}}})",
     records_command(records_command::WriteOff{{"42", 150000, "hardship", "r", Approver{"", "N"}}})},
    {R"({"command":"records","records":{"records_command":"reverse_write_off","write_off_id":"w","reason":" "}})",
     records_command(records_command::ReverseWriteOff{"w", " "})},
    {R"({"command":"records","records":["remind","42"]})", records_command(records_command::Remind{"42"})},
    {R"({"command":"records","records":{"records_command":"remind","visit":"x","visit_id":""}})",
     records_command(records_command::Remind{""})},
    {R"({"command":"records","records":{"records_command":"edit_patient","edit":{"patient_id":42,"first_name":"Ada",)"
     R"("surname":"Obi","middle_name":"","age":"34y","sex":"Female","phone":"080","email":"","address":"",)"
     R"("referred_by":"","referring_facility":"","mrn":"M-1"}}})",
     records_command(records_command::EditPatient{{42, "Ada", "Obi", "", "34y", "Female", "080", "", "", "", ""}})},
};

// Since the bodies mix array, index and object forms, comparing with a Command value shows that
// they all lead to the same kind of result.
TEST(RecordsCommandReader, ReadsEveryVariant) {
  for (const auto& c : kCommands) expect_command_read_and_written_back(c.body, c.command);
}

// As with the queries, the order gives the indices: log_call is 0 and remind is 5, which makes 6
// the first index refused.
constexpr std::string_view kCommandVariants =
    "expected one of `log_call`, `write_off`, `edit_patient`, `reverse_write_off`, `export`, `remind`";

// Builds an edit_patient command whose edit has patient_id 1 and an empty text for each listed
// member except the one named. With "middle_name" the result holds nine empty texts. A name that
// is not in the list leaves nothing out and gives a complete edit.
std::string edit_without(std::string_view left_out) {
  std::string members;
  for (std::string_view name : {"first_name", "surname", "middle_name", "age", "sex", "phone", "email", "address",
                                "referred_by", "referring_facility"}) {
    if (name == left_out) continue;
    // A comma can go before each member because patient_id always precedes them in the finished
    // body.
    members += ",\"" + std::string(name) + "\":\"\"";
  }
  // The three braces close the edit, the family object and the command, in that order. The last
  // test counts on exactly three characters here.
  return R"({"command":"records","records":{"records_command":"edit_patient","edit":{"patient_id":1)" + members + "}}}";
}

// Integers are not converted from other forms: "5" and 5000.0 are both refused as an amount,
// though the second is a whole number. Optional members stay strict once present, so an
// approved_by of {} fails for lack of an id. An array of four is refused for LogCall even though
// its last three members may be null, because absence has to be written out by position. A wrong
// type is reported as soon as it is met, so a patient_id of "1" is refused before the missing
// first_name is noticed.
const RequestRefusal kCommandRefusals[] = {
    {R"({"command":"records","records":{"records_command":"export"},"note":1})",
     "unknown field `note`, expected `records`"},
    {R"({"command":"records"})", "missing field `records`"},
    {R"({"command":"records","records":{}})", "missing field `records_command`"},
    {R"({"command":"records","records":{"records_command":"Export"}})",
     "unknown variant `Export`, " + std::string(kCommandVariants)},
    {R"({"command":"records","records":{"records_command":6}})",
     "invalid value: integer `6`, expected variant index 0 <= i < 6"},
    {R"({"command":"records","records":{"records_command":"write_off","write_off":{"visit_id":"1","amount":"5",)"
     R"("category":"c","reason":"r"}}})",
     R"(invalid type: string "5", expected i64)"},
    {R"({"command":"records","records":{"records_command":"write_off","write_off":{"visit_id":"1","amount":5000.0,)"
     R"("category":"c","reason":"r"}}})",
     "invalid type: floating point `5000.0`, expected i64"},
    {R"({"command":"records","records":{"records_command":"write_off","write_off":{"visit_id":42,"amount":5,)"
     R"("category":"c","reason":"r"}}})",
     "invalid type: integer `42`, expected a string"},
    {R"({"command":"records","records":{"records_command":"write_off","write_off":{"visit_id":"1","amount":5,)"
     R"("category":"c","reason":"r","approved_by":{}}}})",
     "missing field `id`"},
    {R"({"command":"records","records":{"records_command":"write_off","write_off":{"visit_id":"1","amount":5,)"
     R"("category":"c","reason":"r","approved_by":"Ngozi"}}})",
     R"(invalid type: string "Ngozi", expected struct Approver)"},
    {R"({"command":"records","records":{"records_command":"write_off","write_off":null}})",
     "invalid type: null, expected struct WriteOff"},
    {R"({"command":"records","records":{"records_command":"log_call","call":7}})",
     "invalid type: integer `7`, expected struct LogCall"},
    {R"({"command":"records","records":{"records_command":"log_call","call":{"visit_id":"1","visit_id":"1",)"
     R"("outcome":"x"}}})",
     "duplicate field `visit_id`"},
    {R"({"command":"records","records":{"records_command":"log_call","call":["1","x",null,null]}})",
     "invalid length 4, expected struct LogCall with 5 elements"},
    {R"({"command":"records","records":{"records_command":"edit_patient","edit":{"patient_id":"1"}}})",
     R"(invalid type: string "1", expected i64)"},
    {R"({"command":"records","records":{"records_command":"edit_patient","edit":{"patient_id":1,"first_name":"A"}}})",
     "missing field `surname`"},
    {edit_without("middle_name"), "missing field `middle_name`"},
    {R"({"command":"records","records":{"records_command":"edit_patient","edit":"x"}})",
     R"(invalid type: string "x", expected struct PatientEdit)"},
    {R"({"command":"records","records":{"records_command":"reverse_write_off","write_off_id":"w"}})",
     "missing field `reason`"},
    {R"({"command":"records","records":{"records_command":"remind"}})", "missing field `visit_id`"},
};

TEST(RecordsCommandReader, RefusesWithTheReadersText) { expect_command_refusals(kCommandRefusals); }

// Covers two ways a member can fail to be a text. The first body lacks both surname and phone, and
// the refusal names surname, the earlier one in the member order.
TEST(RecordsCommandReader, EveryPatientEditMemberIsARequiredString) {
  auto missing_both = read_command(
      R"({"command":"records","records":{"records_command":"edit_patient","edit":{"patient_id":1,"first_name":"",)"
      R"("middle_name":"","age":"","sex":"","email":"","address":"","referred_by":"","referring_facility":""}}})");
  ASSERT_FALSE(missing_both.has_value());
  EXPECT_EQ(missing_both.error().what(), "missing field `surname`");

  // The member is left out first so that it can be put back as null. Had it stayed in, the body
  // would hold email twice and be refused as a duplicate.
  std::string with_null = edit_without("email");
  // Three characters from the end is just before the closing braces, so the null becomes the last
  // member of the edit and not of an outer object.
  with_null.insert(with_null.size() - 3, R"(,"email":null)");
  auto read = read_command(with_null);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().what(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace zizo::api::desk::records
