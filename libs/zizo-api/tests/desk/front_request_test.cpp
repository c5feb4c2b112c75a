// The front desk's requests as the desk sends them: every refusal of a front
// command or query with its exact text, and every form that reads.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"

#include "request_reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::api::desk::front {
namespace {

using FrontVariant = FamilyCommand<family::Front>;
using FrontQueryVariant = FamilyQuery<family::Front>;
namespace cmd = front::front_command;
namespace qry = front::front_query;

// The order matters as much as the words. A tag may also be sent as an index into this list, so
// `book` is 0, `send_confirmation` is 3 and `opt_out` is 7. A new command changes this text, the
// upper bound of 8 in the integer refusal, and any index used below if it is not added at the end.
constexpr std::string_view kCommandWords =
    "expected one of `book`, `set_status`, `record_consent`, `send_confirmation`, `reply`, `mark_read`, "
    "`send_report`, `opt_out`";

// The payload goes in exactly as given, without quoting or escaping. That lets a case send null,
// an array, a bare string or an object with repeated keys, which a JSON builder would not easily
// produce.
std::string front_command(std::string_view payload) {
  return R"({"command":"front","front":)" + std::string(payload) + "}";
}

// A book command whose booking has what the case puts in it.
std::string book(std::string_view members) {
  // Takes the members without their surrounding braces, so a case can leave one out, repeat one or
  // add an unknown one.
  return front_command(R"({"front_command":"book","booking":{)" + std::string(members) + "}}");
}

// All eight members of a booking, with no braces and no trailing comma, so cases that add a member
// start theirs with a comma. The word false occurs once, and the boolean refusals below rely on
// that when they find it and replace its five characters. The values must match kAda.
constexpr std::string_view kBooking =
    R"("kind":"visit","first_name":"Ada","surname":"Obi","phone":"08031234567",)"
    R"("scheduled_at":"2030-01-01T09:00:00+01:00","address":"","note":"","consent":false)";

// Some bodies have more than one fault, and the expected text fixes which is reported. A null note
// is refused although `kind` is missing too, since values are checked as they are read and gaps
// only afterwards. Unknown members are refused beside `front` but skipped in a booking, so
// `firstName` leads to a missing `first_name`. Positional lengths leave out the tag: ["reply","c"]
// has length 1 where 2 are expected. An integer tag of 8 is out of range, while -1 is refused as
// the wrong type.
const RequestRefusal kCommandRefusals[] = {
    // The envelope.
    {R"({"command":"front"})", "missing field `front`"},
    {R"({"command":"front","front":{"front_command":"opt_out","conversation_id":"c"},"front":{}})",
     "duplicate field `front`"},
    {R"({"command":"front","front":{"front_command":"opt_out","conversation_id":"c"},"id":"x"})",
     "unknown field `id`, expected `front`"},
    {R"(["front"])", "invalid length 0, expected struct variant Command::Front with 1 element"},
    {front_command(R"("book")"), R"(invalid type: string "book", expected internally tagged enum FrontCommand)"},
    {front_command("null"), "invalid type: null, expected internally tagged enum FrontCommand"},

    // The tag.
    {front_command("{}"), "missing field `front_command`"},
    {front_command("[]"), "missing field `front_command`"},
    {front_command(R"({"conversation_id":5})"), "missing field `front_command`"},
    {front_command(R"({"front_command":"opt_out","conversation_id":"c","front_command":"opt_out"})"),
     "duplicate field `front_command`"},
    {front_command(R"({"front_command":"Reply","conversation_id":"c","text":"t"})"),
     "unknown variant `Reply`, " + std::string(kCommandWords)},
    {front_command(R"({"front_command":8})"), "invalid value: integer `8`, expected variant index 0 <= i < 8"},
    {front_command(R"({"front_command":-1})"), "invalid type: integer `-1`, expected variant identifier"},
    {front_command(R"({"front_command":4.0})"), "invalid type: floating point `4.0`, expected variant identifier"},
    {front_command(R"({"front_command":true})"), "invalid type: boolean `true`, expected variant identifier"},
    {front_command(R"({"front_command":null})"), "invalid type: null, expected variant identifier"},

    // Members.
    {front_command(R"({"front_command":"set_status","id":"b"})"), "missing field `status`"},
    {front_command(R"({"front_command":"set_status","status":"arrived"})"), "missing field `id`"},
    {front_command(R"({"front_command":"record_consent","phone":"080","subject_id":12})"),
     "invalid type: integer `12`, expected a string"},
    {front_command(R"({"front_command":"record_consent","subject_id":null})"), "missing field `phone`"},
    {front_command(R"({"front_command":"record_consent","phone":"080","subject_id":"12","subject_kind":"patient"})"),
     "unknown variant `patient`, expected `visit` or `person`"},
    {front_command(R"({"front_command":"send_confirmation","appointment_id":null})"),
     "invalid type: null, expected a string"},
    {front_command(R"({"front_command":"reply","conversation_id":"c","conversation_id":"c","text":"t"})"),
     "duplicate field `conversation_id`"},
    {front_command(R"({"front_command":"send_report","conversation_id":"c"})"), "missing field `slip_number`"},
    {front_command(R"({"front_command":"book"})"), "missing field `booking`"},
    {front_command(R"({"front_command":"book","booking":"x"})"),
     R"(invalid type: string "x", expected struct NewBooking)"},

    // The booking.
    {book(R"("kind":"visit")"), "missing field `first_name`"},
    {book(R"("first_name":"Ada","surname":"","phone":"","scheduled_at":"","address":"","consent":true)"),
     "missing field `kind`"},
    {book(R"("note":null,"first_name":"Ada")"), "invalid type: null, expected a string"},
    {book(std::string(kBooking).replace(std::string(kBooking).find("false"), 5, "\"true\"")),
     R"(invalid type: string "true", expected a boolean)"},
    {book(std::string(kBooking).replace(std::string(kBooking).find("false"), 5, "null")),
     "invalid type: null, expected a boolean"},
    {book(R"("kind":"visit","firstName":"Ada","surname":"Obi","phone":"","scheduled_at":"","address":"",)"
          R"("note":"","consent":false)"),
     "missing field `first_name`"},
    {book(std::string(kBooking) + R"(,"kind":"visit")"), "duplicate field `kind`"},

    // The positional forms.
    {front_command(R"(["reply","c"])"),
     "invalid length 1, expected struct variant FrontCommand::Reply with 2 elements"},
    {front_command(R"(["reply","c","t","x"])"), "invalid length 3, expected 2 elements in sequence"},
    {front_command(R"(["book"])"), "invalid length 0, expected struct variant FrontCommand::Book with 1 element"},
    {front_command(R"(["opt_out","c","x"])"), "invalid length 2, expected 1 element in sequence"},
    {front_command(R"(["record_consent","080"])"),
     "invalid length 1, expected struct variant FrontCommand::RecordConsent with 3 elements"},
    {front_command(R"(["book",["visit","Ada","Obi","080","2030-01-01T09:00:00Z","",""]])"),
     "invalid length 7, expected struct NewBooking with 8 elements"},
};

TEST(FrontCommandReader, RefusesWithTheFixedTexts) { expect_command_refusals(kCommandRefusals); }

// What kBooking must read as, so the two change together. It stands above kCommandsRead because
// namespace-scope objects in one file are initialised in order, and that table copies it.
const front::NewBooking kAda{"visit", "Ada", "Obi", "08031234567", "2030-01-01T09:00:00+01:00", "", "", false};

// The expected value is the whole FrontCommand variant, so a comparison checks which alternative
// was read as well as its members.
struct Accepted {
  std::string body;
  front::FrontCommand command;
};

// Several spellings lead to one command: the tag as a word or an index, the tag after the other
// members, and positional arrays at the inner or outer level. Unknown members are skipped whatever
// their type, as with the numeric `text` on opt_out. Texts are kept as sent, so " b " keeps its
// spaces and an empty phone still reads; judging them is not the reader's part. For
// record_consent, a missing member and a null both give an absent optional.
const Accepted kCommandsRead[] = {
    {book(kBooking), cmd::Book{kAda}},
    {book(std::string(kBooking) + R"(,"firstName":"x","extra":{"a":[1]})"), cmd::Book{kAda}},
    {front_command(R"({"booking":{)" + std::string(kBooking) + R"(},"front_command":0})"), cmd::Book{kAda}},
    {front_command(R"(["book",["visit","Ada","Obi","08031234567","2030-01-01T09:00:00+01:00","","",false]])"),
     cmd::Book{kAda}},
    {front_command(R"({"front_command":"set_status","id":" b ","status":"missed"})"), cmd::SetStatus{" b ", "missed"}},
    {front_command(R"({"front_command":"record_consent","phone":"080"})"), cmd::RecordConsent{"080", std::nullopt}},
    {front_command(R"({"front_command":"record_consent","phone":"080","subject_id":null})"),
     cmd::RecordConsent{"080", std::nullopt}},
    {front_command(R"(["record_consent","080",null,null])"), cmd::RecordConsent{"080", std::nullopt}},
    {front_command(R"({"front_command":"record_consent","phone":"","subject_id":"12"})"), cmd::RecordConsent{"", "12"}},
    {front_command(R"({"front_command":"record_consent","phone":"080","subject_id":"12","subject_kind":"person"})"),
     cmd::RecordConsent{"080", "12", cmd::ConsentSubject::Person}},
    {front_command(R"({"front_command":3,"appointment_id":"a"})"), cmd::SendConfirmation{"a"}},
    {front_command(R"({"conversation_id":"c","text":" hi ","front_command":4})"), cmd::Reply{"c", " hi "}},
    {front_command(R"(["reply","c","hi"])"), cmd::Reply{"c", "hi"}},
    {front_command(R"({"front_command":"mark_read","conversation_id":""})"), cmd::MarkRead{""}},
    {front_command(R"({"front_command":"send_report","conversation_id":"c","slip_number":" 12 "})"),
     cmd::SendReport{"c", " 12 "}},
    {front_command(R"({"front_command":"opt_out","conversation_id":"c","text":7})"), cmd::OptOut{"c"}},
    {R"(["front",["opt_out","c"]])", cmd::OptOut{"c"}},
};

// Each row is checked twice: first against the expected command, then by writing the command out
// and reading it again.
TEST(FrontCommandReader, ReadsEveryFormAndWritesItBack) {
  for (const auto& c : kCommandsRead) {
    auto read = read_command(c.body);
    // An ASSERT leaves the whole test, not just this row, which is needed here because the next
    // line dereferences the result. The EXPECT checks let the remaining rows run.
    ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().what();
    // get_if gives a null pointer when the command belongs to another family, so the following
    // assertion must come before the payload is used.
    const auto* carried = std::get_if<FrontVariant>(&*read);
    ASSERT_NE(carried, nullptr) << c.body;
    EXPECT_TRUE(carried->payload == c.command) << c.body;
    // The round trip compares commands rather than texts, because the writer has one form while
    // the reader takes several. A body with tag 0 and one with "book" both come back as the same
    // Book.
    auto again = read_command(command_json(*read));
    ASSERT_TRUE(again.has_value()) << command_json(*read);
    EXPECT_TRUE(*again == *read) << command_json(*read);
  }
  // Fixes the written text itself, which the loop cannot do: an absent member and a null read the
  // same, so a writer that dropped them would still pass the round trip. Here both absent
  // optionals must appear as null, in this order.
  EXPECT_EQ(command_json(FrontVariant{cmd::RecordConsent{"080", std::nullopt}}),
            R"({"command":"front","front":{"front_command":"record_consent","phone":"080","subject_id":null,)"
            R"("subject_kind":null}})");
}

// The query counterpart of front_command(), with the payload again inserted as it stands so that
// malformed shapes can be sent.
std::string front_query(std::string_view payload) {
  return R"({"query":"front","front":)" + std::string(payload) + "}";
}

// The tag follows the same rules as for commands, with six words and so indexes 0 to 5. The range
// is stricter: it may be a word or a map with a single key, so a number, an empty map and a map
// with two keys are each refused. Words are matched by exact case, which is why "Today" and
// "Inbox" fail. A phone sent as a number is refused rather than turned into text.
const RequestRefusal kQueryRefusals[] = {
    {R"({"query":"front"})", "missing field `front`"},
    {R"({"query":"front","front":{"front_query":"inbox"},"range":"today"})", "unknown field `range`, expected `front`"},
    {front_query("7"), "invalid type: integer `7`, expected internally tagged enum FrontQuery"},
    {front_query("{}"), "missing field `front_query`"},
    {front_query(R"({"front_query":"Inbox"})"),
     "unknown variant `Inbox`, expected one of `bookings`, `consent_for`, `request`, `inbox`, `thread`, `version`"},
    {front_query(R"({"front_query":6})"), "invalid value: integer `6`, expected variant index 0 <= i < 6"},
    {front_query(R"({"front_query":"inbox","front_query":"inbox"})"), "duplicate field `front_query`"},
    {front_query(R"({"front_query":"bookings"})"), "missing field `range`"},
    {front_query(R"({"front_query":"bookings","range":"month"})"),
     "unknown variant `month`, expected one of `today`, `tomorrow`, `week`"},
    {front_query(R"({"front_query":"bookings","range":"Today"})"),
     "unknown variant `Today`, expected one of `today`, `tomorrow`, `week`"},
    {front_query(R"({"front_query":"bookings","range":1})"), "invalid type: integer `1`, expected string or map"},
    {front_query(R"({"front_query":"bookings","range":{}})"), "invalid value: map, expected map with a single key"},
    {front_query(R"({"front_query":"bookings","range":{"today":null,"week":null}})"),
     "invalid value: map, expected map with a single key"},
    {front_query(R"({"front_query":"consent_for","phone":8031234567})"),
     "invalid type: integer `8031234567`, expected a string"},
    {front_query(R"({"front_query":"request"})"), "missing field `id`"},
    {front_query(R"({"front_query":"thread","id":"a","id":"a"})"), "duplicate field `id`"},
    {front_query(R"(["thread"])"), "invalid length 0, expected struct variant FrontQuery::Thread with 1 element"},
    {front_query(R"(["bookings"])"), "invalid length 0, expected struct variant FrontQuery::Bookings with 1 element"},
    {R"(["front"])", "invalid length 0, expected struct variant Query::Front with 1 element"},
};

TEST(FrontQueryReader, RefusesWithTheReadersText) { expect_query_refusals(kQueryRefusals); }

// These rows cover the accepted side of the same rules. The map form {"tomorrow":null} reads like
// the plain word, and the tag may follow the members it governs. Members a variant does not have
// are skipped without a type check, so version accepts a numeric `id` that thread would need as a
// string. An id's form is not checked here either, as "not a uuid" shows.
TEST(FrontQueryReader, ReadsEachVariant) {
  // The row type is local and unnamed because only this test uses it; the query member is the full
  // variant, as in Accepted.
  const struct {
    std::string body;
    front::FrontQuery query;
  } cases[] = {
      {front_query(R"({"front_query":"bookings","range":"week"})"), qry::Bookings{front::BookingRange::Week}},
      {front_query(R"({"range":{"tomorrow":null},"front_query":0})"), qry::Bookings{front::BookingRange::Tomorrow}},
      {front_query(R"(["bookings","today"])"), qry::Bookings{front::BookingRange::Today}},
      {front_query(R"({"front_query":"consent_for","phone":""})"), qry::ConsentFor{""}},
      {front_query(R"({"front_query":2,"id":"not a uuid"})"), qry::Request{"not a uuid"}},
      {front_query(R"({"front_query":"inbox","range":"today"})"), qry::Inbox{}},
      {front_query(R"({"front_query":4,"id":"c"})"), qry::Thread{"c"}},
      {front_query(R"({"front_query":"version","id":5})"), qry::Version{}},
  };
  // The template argument has to be given because the expected query alone does not name the
  // family wrapper it travels in.
  for (const auto& c : cases) expect_query_carried<FrontQueryVariant>(c.body, c.query);
}

}  // namespace
}  // namespace zizo::api::desk::front
