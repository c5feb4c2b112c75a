/*
 * Turns whole command bodies into Command values and back, holding both directions to fixed
 * results. One table pairs faulty bodies with their exact error text; another pairs good bodies
 * with the command they stand for and serves both the reader test and the round trip, so a row
 * added there is tried both ways. Reading goes through the JSON text and the outer tag, then the
 * members of the chosen variant, then, for a family such as desk, a second tag inside the payload.
 * The last test follows that same nesting with two visits.
 */
#include "zizo/api/desk/command.hpp"

#include "request_reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::api::desk {
namespace {

// Tail of the texts for an unknown outer tag, listing the variants in a fixed order. Adding,
// renaming or moving a variant changes this text, and with it each refusal below that ends in it.
constexpr std::string_view kCommandVariants =
    "expected one of `register`, `wallet`, `visit`, `desk`, `bench`, `insight`, `records`, `people`, `tariff`, "
    "`front`, `portal`, `help`, `report`";

using DeskVariant = FamilyCommand<family::Desk>;

// The prefix is 25 characters long and its brace opens the first level, so the 127 brackets reach
// level 128 at column 25 + 127 = 152, the column in the expected text. The brackets are left
// unclosed, which shows that the depth is refused before the end of the text is reached.
std::string deep_desk() { return R"({"command":"desk","desk":)" + std::string(127, '['); }

// Every refusal form of the command body, with its exact text and, for faults of
// the text and the envelope, where reading stopped.
const RequestRefusal kCommandBodyRefusals[] = {
    // The JSON text and the envelope.
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {R"("help")", R"(invalid type: string "help", expected internally tagged enum Command at line 1 column 6)"},
    {"42", "invalid type: integer `42`, expected internally tagged enum Command at line 1 column 2"},
    {"null", "invalid type: null, expected internally tagged enum Command at line 1 column 4"},
    {"[]", "missing field `command` at line 1 column 2"},
    {"{}", "missing field `command` at line 1 column 2"},
    {R"({"request_id":"r","answer":"allow"})", "missing field `command` at line 1 column 35"},
    {R"({"command":"help","command":"help"})", "duplicate field `command` at line 1 column 27"},
    {R"({"command":"Help"})", "unknown variant `Help`, " + std::string(kCommandVariants) + " at line 1 column 17"},
    {"{\n  \"command\": \"nope\"\n}",
     "unknown variant `nope`, " + std::string(kCommandVariants) + " at line 2 column 19"},
    {R"(["x"])", "unknown variant `x`, " + std::string(kCommandVariants) + " at line 1 column 4"},
    {R"({"command":"nope",)", "unknown variant `nope`, " + std::string(kCommandVariants) + " at line 1 column 17"},
    {R"({"command":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 12"},
    {R"({"command":["help"]})", "invalid type: sequence, expected variant identifier at line 1 column 11"},
    {"[0]", "invalid type: integer `0`, expected variant identifier at line 1 column 2"},
    {R"({"command":"help","request_id":"r","answer":"allow"} {})", "trailing characters at line 1 column 54"},
    {R"({"command":"help","request_id":"r","answer":"allow"}x)", "trailing characters at line 1 column 53"},
    {R"({"command":"help",})", "trailing comma at line 1 column 19"},
    {R"({"command":"help")", "EOF while parsing an object at line 1 column 17"},
    {R"({"command":"help","request_id":"r)", "EOF while parsing a string at line 1 column 33"},
    {deep_desk(), "recursion limit exceeded at line 1 column 152"},

    // Inside a variant's members: no position.
    {R"({"command":"help","answer":"allow"})", "missing field `request_id`"},
    {R"({"command":"help"})", "missing field `request_id`"},
    {R"({"command":"help"} x)", "missing field `request_id`"},
    {R"({"command":"wallet"})", "missing field `wallet`"},
    {R"({"command":"help","request_id":"a","request_id":"a","answer":"allow"})", "duplicate field `request_id`"},
    {R"({"command":"help","request_id":"a","request_id":5,"answer":"allow"})", "duplicate field `request_id`"},
    {R"({"command":"help","request_id":"r","answer":"allow","note":"x"})",
     "unknown field `note`, expected `request_id` or `answer`"},
    {R"({"command":"help","x":1})", "unknown field `x`, expected `request_id` or `answer`"},
    {R"({"command":"report","report":{"message":"m"},"extra":1})", "unknown field `extra`, expected `report`"},
    {R"({"command":"bench","bench":{"bench_command":"start","test_id":"t"},"department":"lab"})",
     "unknown field `department`, expected `bench`"},
    {R"({"command":"help","request_id":"r","answer":"maybe"})",
     "unknown variant `maybe`, expected one of `allow`, `allow_changes`, `decline`, `end`"},
    {R"({"command":"help","request_id":"r","answer":{}})", "invalid value: map, expected map with a single key"},
    {R"({"command":"help","request_id":"r","answer":{"allow":null,"end":null}})",
     "invalid value: map, expected map with a single key"},
    {R"({"command":"help","request_id":"r","answer":3})", "invalid type: integer `3`, expected string or map"},
    {R"({"command":"help","request_id":"r","answer":null})", "invalid type: null, expected string or map"},
    {R"({"command":"help","request_id":"r","answer":{"allow":1}})", "invalid type: integer `1`, expected unit"},
    {R"({"command":"help","request_id":"r","answer":{"Allow":null}})",
     "unknown variant `Allow`, expected one of `allow`, `allow_changes`, `decline`, `end`"},
    {R"({"command":"help","answer":5,"request_id":7})", "invalid type: integer `5`, expected string or map"},
    {R"({"command":"help","request_id":true,"answer":"allow"})", "invalid type: boolean `true`, expected a string"},
    {R"({"command":"report","report":{"message":null}})", "invalid type: null, expected a string"},
    {R"({"command":"report","report":{"code":null}})", "missing field `message`"},
    {R"({"command":"report","report":{"message":"m","code":7}})", "invalid type: integer `7`, expected a string"},
    {R"({"command":"report","report":"x"})", R"(invalid type: string "x", expected struct ReportForm)"},
    {R"({"command":"report","report":["c","m",null]})", "invalid length 3, expected struct ReportForm with 4 elements"},
    {R"({"command":"report","report":["c","m",null,null,null]})", "invalid length 5, expected 4 elements in sequence"},
    {R"(["help","r"])", "invalid length 1, expected struct variant Command::Help with 2 elements"},
    {R"(["help","r","allow","x"])", "invalid length 3, expected 2 elements in sequence"},
    {R"(["report"])", "invalid length 0, expected struct variant Command::Report with 1 element"},
    {R"(["desk",{"desk_command":"add_doctor","name":"n"},1])", "invalid length 2, expected 1 element in sequence"},
    {R"({"command":"desk","desk":5})", "invalid type: integer `5`, expected internally tagged enum DeskCommand"},
    {R"({"command":"desk","desk":{"name":"x"}})", "missing field `desk_command`"},
    {R"({"command":"desk","desk":[]})", "missing field `desk_command`"},
    {R"({"command":"desk","desk":{"desk_command":"add_doctor","desk_command":"add_doctor","name":"x"}})",
     "duplicate field `desk_command`"},
    {R"({"command":"desk","desk":{"desk_command":7,"name":"x"}})",
     "invalid value: integer `7`, expected variant index 0 <= i < 3"},
    {R"({"command":"desk","desk":{"desk_command":3}})",
     "invalid value: integer `3`, expected variant index 0 <= i < 3"},
    {R"({"command":"desk","desk":{"desk_command":-1}})", "invalid type: integer `-1`, expected variant identifier"},
    {R"({"command":"desk","desk":{"desk_command":1.0}})",
     "invalid type: floating point `1.0`, expected variant identifier"},
    {R"({"command":"desk","desk":{"desk_command":null}})", "invalid type: null, expected variant identifier"},
    {R"({"command":"desk","desk":{"desk_command":"Add_doctor"}})",
     "unknown variant `Add_doctor`, expected one of `add_doctor`, `add_facility`, `record_receipt_print`"},
    {R"({"command":"desk","desk":{"desk_command":"add_doctor"}})", "missing field `name`"},
    {R"({"command":"desk","desk":{"desk_command":"add_doctor","name":null}})", "invalid type: null, expected a string"},
    {R"({"command":"desk","desk":{"desk_command":"add_doctor","name":"n","phone":null,"phone":null}})",
     "duplicate field `phone`"},
    {R"({"command":"desk","desk":{"desk_command":"record_receipt_print","visit_id":"42"}})",
     R"(invalid type: string "42", expected i64)"},
    {R"({"command":"desk","desk":{"desk_command":"record_receipt_print","visit_id":42.0}})",
     "invalid type: floating point `42.0`, expected i64"},
    {R"({"command":"desk","desk":{"desk_command":"record_receipt_print","visit_id":4.2e1}})",
     "invalid type: floating point `42.0`, expected i64"},
    {R"({"command":"desk","desk":{"desk_command":"record_receipt_print","visit_id":9223372036854775808}})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"command":"desk","desk":{"desk_command":"record_receipt_print","visit_id":-9223372036854775809}})",
     "invalid type: floating point `-9.223372036854776e18`, expected i64"},
    {R"({"command":"desk","desk":["record_receipt_print"]})",
     "invalid length 0, expected struct variant DeskCommand::RecordReceiptPrint with 2 elements"},
    {R"({"command":"desk","desk":["add_facility","n",null,null,null,null]})",
     "invalid length 5, expected 4 elements in sequence"},
};

// The table fixes which fault is reported when a body has several. An unknown tag stops reading at
// once: {"command":"nope", reports the variant at column 17, where the tag's closing quote stands,
// and not the unfinished object. Missing members are reported before text that follows the object,
// so {"command":"help"} x lacks `request_id`, and trailing characters are named when the command
// itself is complete. A repeated `command` is reported at column 27, the end of the second key,
// before its value is read.
TEST(CommandReader, RefusesWithTheFixedTexts) {
  for (const auto& c : kCommandBodyRefusals) {
    auto read = read_command(c.body);
    // Leaves the test if a faulty body is read after all, because error() below may be called only
    // on a result without a value.
    ASSERT_FALSE(read.has_value()) << c.body;
    // The whole text is compared, position included, so a change of wording, of quoting or of the
    // column where reading stops makes the case fail.
    EXPECT_EQ(read.error().what(), c.message) << c.body;
  }
}

// Returns the outer Command and not command::Help, so the result can stand in the table and also
// go straight to command_json.
Command help(std::string id, HelpAnswer answer) { return command::Help{std::move(id), answer}; }

// The outer tag is read by name alone, since [0] is among the refusals, while `desk_command` also
// takes an index, as 1 and 2 show here. Unknown members are skipped inside a payload, like `other`
// in the report and `title` in the doctor, though beside the payload they are refused. Optionals
// that are null or missing read as no value. The lowest 64-bit visit id is accepted; one below it
// is refused as a floating point number, and one above the highest as an integer out of range.
// Strings such as " m " keep their spaces.
const CommandRead kCommandBodiesRead[] = {
    {R"({"command":"help","request_id":"7b0e","answer":"allow"})", help("7b0e", HelpAnswer::Allow)},
    {R"(["help","7b0e","allow"])", help("7b0e", HelpAnswer::Allow)},
    {R"({"request_id":"7b0e","answer":"allow","command":"help"})", help("7b0e", HelpAnswer::Allow)},
    {" \t\r\n{\"command\":\"help\",\"request_id\":\"\",\"answer\":\"end\"}\n ", help("", HelpAnswer::End)},
    {R"({"command":"help","request_id":"r","answer":{"allow_changes":null}})", help("r", HelpAnswer::AllowChanges)},
    {R"({"command":"help","request_id":"r","answer":{"decline":{}}})", help("r", HelpAnswer::Decline)},
    {R"({"command":"report","report":{"message":"Printer jams","other":[1,{"x":2}]}})",
     command::Report{ReportForm{std::nullopt, "Printer jams", std::nullopt, std::nullopt}}},
    {R"({"command":"report","report":["E1"," m ",null,null]})",
     command::Report{ReportForm{"E1", " m ", std::nullopt, std::nullopt}}},
    {R"({"command":"report","report":{"message":"","code":null,"screen":"queue"}})",
     command::Report{ReportForm{std::nullopt, "", "queue", std::nullopt}}},
    {R"({"command":"desk","desk":{"desk_command":"record_receipt_print","visit_id":42}})",
     DeskVariant{desk_command::RecordReceiptPrint{42, std::nullopt}}},
    {R"({"command":"desk","desk":{"visit_id":-9223372036854775808,"reason":"torn","desk_command":2}})",
     DeskVariant{desk_command::RecordReceiptPrint{INT64_MIN, "torn"}}},
    {R"({"command":"desk","desk":{"desk_command":1,"name":"Mercy Clinic"}})",
     DeskVariant{desk_command::AddFacility{"Mercy Clinic", std::nullopt, std::nullopt, std::nullopt}}},
    {R"({"command":"desk","desk":{"desk_command":"add_doctor","name":"Dr Ade","facility_id":"f1","title":"Dr"}})",
     DeskVariant{desk_command::AddDoctor{"Dr Ade", std::nullopt, std::nullopt, "f1"}}},
    {R"(["desk",["add_doctor","Dr Ade","080",null,null]])",
     DeskVariant{desk_command::AddDoctor{"Dr Ade", "080", std::nullopt, std::nullopt}}},
};

// Different spellings of one command must give equal values: the first three rows hold the keyed
// form, the positional form and the form with the tag last, and expect the same help command.
TEST(CommandReader, ReadsEveryForm) {
  for (const auto& c : kCommandBodiesRead) {
    auto read = read_command(c.body);
    // Guards the dereference below; the error text is streamed on failure alone, when there is an
    // error to show.
    ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().what();
    // Command equality covers the variant and its members, so a body read into the wrong
    // alternative fails too.
    EXPECT_TRUE(*read == c.command) << c.body;
  }
}

// The writer has one form for a command however it was spelled when read, and absent optionals are
// written as null, not left out.
TEST(CommandWriter, WritesTheTagFirstAndEveryMember) {
  // The answer comes out as a plain string, although the reader also takes it as a map of one key,
  // {"allow_changes":null}.
  EXPECT_EQ(command_json(help("r", HelpAnswer::AllowChanges)),
            R"({"command":"help","request_id":"r","answer":"allow_changes"})");
  // `code` is written before `message`, the same order the positional form of the report uses.
  EXPECT_EQ(command_json(command::Report{ReportForm{std::nullopt, "m", std::nullopt, std::nullopt}}),
            R"({"command":"report","report":{"code":null,"message":"m","screen":null,"note":null}})");
  // Both tags appear, the outer one naming the family and the inner one the command. The visit id
  // is a bare number and a negative one is written as it is, since no range beyond 64 bits is
  // checked here.
  EXPECT_EQ(command_json(DeskVariant{desk_command::RecordReceiptPrint{-7, "torn"}}),
            R"({"command":"desk","desk":{"desk_command":"record_receipt_print","visit_id":-7,"reason":"torn"}})");
}

// Starts from the expected commands and not from what the reader made of the bodies, so the writer
// is tested on values built by hand.
TEST(CommandWriter, WhatItWritesReadsBack) {
  for (const auto& c : kCommandBodiesRead) {
    // The body plays no part in the text being read here; it serves below to name the case. The
    // lowest visit id is among the rows, so it has to come through writing and reading unchanged.
    auto again = read_command(command_json(c.command));
    ASSERT_TRUE(again.has_value()) << c.body << ": " << again.error().what();
    // Equality after the trip means that the nulls written for absent optionals turn back into
    // absent ones and not into empty strings.
    EXPECT_TRUE(*again == c.command) << c.body;
  }
}

// A dispatcher names one handler per variant; a variant added to the list without
// its handler does not compile.
template <class... Fs>
struct Handlers : Fs... {
  using Fs::operator()...;
};

// Dispatch takes two steps, first on the family and then on the command in its payload. The
// handlers return string literals, which all become const char*, because std::visit needs one
// return type from every handler.
TEST(CommandDispatch, OneHandlerPerVariant) {
  auto read = read_command(R"({"command":"desk","desk":{"desk_command":"add_facility","name":"Mercy"}})");
  // The visit below dereferences the result, so a failed read has to end the test here.
  ASSERT_TRUE(read.has_value());
  // For a desk command both outer handlers fit equally well, and overload resolution prefers the
  // plain lambda to the generic one, so the order in which they are listed does not matter. The
  // generic handler takes the other families.
  auto handled = std::visit(Handlers{
                                [](const DeskVariant& d) {
                                  // This visit has no generic handler, so a new desk command
                                  // without its own lambda here stops the build.
                                  return std::visit(Handlers{
                                                        [](const desk_command::AddDoctor&) { return "doctor"; },
                                                        [](const desk_command::AddFacility&) { return "facility"; },
                                                        [](const desk_command::RecordReceiptPrint&) { return "print"; },
                                                    },
                                                    d.payload);
                                },
                                [](const auto&) { return "other"; },
                            },
                            *read);
  // The result is a const char*, so the characters are compared; EXPECT_EQ would compare the
  // addresses.
  EXPECT_STREQ(handled, "facility");
}

}  // namespace
}  // namespace zizo::api::desk
