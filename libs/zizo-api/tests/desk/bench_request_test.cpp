// The bench's requests as the desk sends them: every refusal of a bench
// command or query with its exact text, and every form that reads.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"

#include "request_reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::api::desk::bench {
namespace {

using BenchVariant = FamilyCommand<family::Bench>;
using BenchQueryVariant = FamilyQuery<family::Bench>;
namespace cmd = bench::bench_command;

// Tail of the unknown-variant texts. The order of the words is the order of the numeric tags too:
// 0 reads as `start`, 1 as `release`, 2 as `save_panel` and 4 as `delete_template`, so moving a
// word here means the indices have moved as well.
constexpr std::string_view kCommandWords =
    "expected one of `start`, `release`, `save_panel`, `save_template`, `delete_template`";

// The payload is pasted in as raw JSON without quoting, so bench("5") gives
// {"command":"bench","bench":5} and a string payload must bring its own quotes. The function
// shares its name with the namespace, yet `bench::Gram` still resolves, because name lookup before
// `::` ignores functions.
std::string bench(std::string_view payload) { return R"({"command":"bench","bench":)" + std::string(payload) + "}"; }

// A release with everything right but what the case puts after the tag.
std::string release(std::string_view members) {
  // The members come without braces and follow a comma written here, so they must not be empty.
  // For example, "results":[5],"test_id":7 becomes
  // {"bench_command":"release","results":[5],"test_id":7} inside the bench envelope.
  return bench(R"({"bench_command":"release",)" + std::string(members) + "}");
}

// Once the tag is known, members are read in the order they stand and the first fault wins: with
// "results":[5],"test_id":7 the text names the 5, not the 7. A repeated key is refused before its
// second value is looked at, so "test_id":"a","test_id":5 is a duplicate and not a wrong type.
// Missing fields come up after the members given have been read, the first in declaration order
// being named: a release without `notes` and `professional` reports `notes`. In positional forms
// the tag is not counted, so ["start"] has length 0.
const RequestRefusal kCommandRefusals[] = {
    // The payload of Command::Bench.
    {R"({"command":"bench"})", "missing field `bench`"},
    {R"({"command":"bench","bench":{"bench_command":"start","test_id":"t"},"bench":{}})", "duplicate field `bench`"},
    {R"({"command":"bench","bench":{"bench_command":"start","test_id":"t"},"department":"lab"})",
     "unknown field `department`, expected `bench`"},
    {R"(["bench"])", "invalid length 0, expected struct variant Command::Bench with 1 element"},
    {R"(["bench",["start","t"],1])", "invalid length 2, expected 1 element in sequence"},
    {bench(R"("start")"), R"(invalid type: string "start", expected internally tagged enum BenchCommand)"},
    {bench("5"), "invalid type: integer `5`, expected internally tagged enum BenchCommand"},
    {bench("null"), "invalid type: null, expected internally tagged enum BenchCommand"},

    // The tag.
    {bench("{}"), "missing field `bench_command`"},
    {bench("[]"), "missing field `bench_command`"},
    {bench(R"({"test_id":"t"})"), "missing field `bench_command`"},
    {bench(R"({"bench_command":"start","test_id":"t","bench_command":"start"})"), "duplicate field `bench_command`"},
    // A member skipped as unknown is still read once.
    {bench(R"({"bench_command":"start","test_id":"t","x":[{"y":1,"y":2}]})"), "duplicate field `y`"},
    {bench(R"({"bench_command":"Start","test_id":"t"})"), "unknown variant `Start`, " + std::string(kCommandWords)},
    {bench(R"({"bench_command":"","test_id":"t"})"), "unknown variant ``, " + std::string(kCommandWords)},
    {bench(R"({"bench_command":5})"), "invalid value: integer `5`, expected variant index 0 <= i < 5"},
    {bench(R"({"bench_command":18446744073709551615})"),
     "invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 5"},
    {bench(R"({"bench_command":-1})"), "invalid type: integer `-1`, expected variant identifier"},
    {bench(R"({"bench_command":1.5})"), "invalid type: floating point `1.5`, expected variant identifier"},
    {bench(R"({"bench_command":null})"), "invalid type: null, expected variant identifier"},
    {bench(R"({"bench_command":true})"), "invalid type: boolean `true`, expected variant identifier"},
    {bench(R"({"bench_command":["start"]})"), "invalid type: sequence, expected variant identifier"},
    {bench(R"({"bench_command":{}})"), "invalid type: map, expected variant identifier"},
    // The tag is read before any field, wherever it stands.
    {bench(R"({"test_id":42,"bench_command":"nope"})"), "unknown variant `nope`, " + std::string(kCommandWords)},

    // Fields.
    {bench(R"({"bench_command":"start"})"), "missing field `test_id`"},
    {bench(R"({"bench_command":"start","test_id":42})"), "invalid type: integer `42`, expected a string"},
    {bench(R"({"bench_command":"start","test_id":null})"), "invalid type: null, expected a string"},
    {bench(R"({"bench_command":"start","test_id":"a","test_id":5})"), "duplicate field `test_id`"},
    {release(R"("test_id":"t","results":[],"acknowledged":false)"), "missing field `notes`"},
    {release(R"("test_id":"t","results":[],"notes":"","professional":"Dr Ade")"), "missing field `acknowledged`"},
    {release(R"("test_id":"t","results":[],"notes":"","professional":"Dr Ade","acknowledged":null)"),
     "invalid type: null, expected a boolean"},
    {release(R"("test_id":"t","results":[],"notes":"","professional":"Dr Ade","acknowledged":"yes")"),
     R"(invalid type: string "yes", expected a boolean)"},
    {release(R"("test_id":"t","results":"x","notes":"","professional":"","acknowledged":false)"),
     R"(invalid type: string "x", expected a sequence)"},
    {release(R"("test_id":"t","results":{},"notes":"","professional":"","acknowledged":false)"),
     "invalid type: map, expected a sequence"},
    {release(R"("results":[5],"test_id":7)"), "invalid type: integer `5`, expected struct ResultRow"},
    {release(R"("results":[["K","7.0","mmol/L","3.5-5.1"]])"),
     "invalid length 4, expected struct ResultRow with 5 elements"},
    {release(R"("results":[["K","7.0","mmol/L","3.5-5.1",null,"x"]])"),
     "invalid length 6, expected 5 elements in sequence"},
    {release(R"("results":[{"parameter":"K","result":"7.0","unit":"mmol/L"}])"), "missing field `range`"},
    {release(R"("results":[{"parameter":"K","result":"7.0","unit":"","range":"","flag":3}])"),
     "invalid type: integer `3`, expected a string"},
    {release(R"("results":[{"parameter":"K","parameter":"K"}])"), "duplicate field `parameter`"},
    {bench(R"({"bench_command":"save_panel","gram":"Positive","antibiotics":[]})"),
     "unknown variant `Positive`, expected `positive` or `negative`"},
    {bench(R"({"bench_command":"save_panel","gram":0,"antibiotics":[]})"),
     "invalid type: integer `0`, expected string or map"},
    {bench(R"({"bench_command":"save_panel","gram":null,"antibiotics":[]})"),
     "invalid type: null, expected string or map"},
    {bench(R"({"bench_command":"save_panel","gram":{},"antibiotics":[]})"),
     "invalid value: map, expected map with a single key"},
    {bench(R"({"bench_command":"save_panel","gram":{"positive":null,"negative":null},"antibiotics":[]})"),
     "invalid value: map, expected map with a single key"},
    {bench(R"({"bench_command":"save_panel","gram":"positive","antibiotics":[5]})"),
     "invalid type: integer `5`, expected struct Antibiotic"},
    {bench(R"({"bench_command":"save_panel","gram":"positive","antibiotics":[["Rocephin"]]})"),
     "invalid length 1, expected struct Antibiotic with 2 elements"},
    {bench(R"({"bench_command":"save_panel","gram":"positive","antibiotics":[{"antibiotic":"Rocephin"}]})"),
     "missing field `code`"},
    {bench(R"({"bench_command":"save_panel","antibiotics":[]})"), "missing field `gram`"},
    {bench(R"({"bench_command":"save_template","id":null,"name":"n","findings":"f","impression":"i"})"),
     "missing field `key`"},
    {bench(R"({"bench_command":"save_template","id":7,"key":"k"})"), "invalid type: integer `7`, expected a string"},
    {bench(R"({"bench_command":"delete_template","id":null})"), "invalid type: null, expected a string"},

    // The positional forms.
    {bench(R"(["start"])"), "invalid length 0, expected struct variant BenchCommand::Start with 1 element"},
    {bench(R"(["start","t","x"])"), "invalid length 2, expected 1 element in sequence"},
    {bench(R"(["release","t",[],"n","p"])"),
     "invalid length 4, expected struct variant BenchCommand::Release with 5 elements"},
    {bench(R"(["save_panel","positive"])"),
     "invalid length 1, expected struct variant BenchCommand::SavePanel with 2 elements"},
    {bench(R"(["save_template","k","n","f","i"])"),
     "invalid length 4, expected struct variant BenchCommand::SaveTemplate with 5 elements"},
    {bench(R"(["delete_template"])"),
     "invalid length 0, expected struct variant BenchCommand::DeleteTemplate with 1 element"},
    {bench(R"([5,"t"])"), "invalid value: integer `5`, expected variant index 0 <= i < 5"},
};

// The table also marks where the reader stops being lenient. A positional result row needs all
// five elements, even though the keyed form may leave `flag` out, and a gram given as a map must
// have exactly one key. Texts for too few elements name the struct or variant, while those for too
// many speak of a sequence.
TEST(BenchCommandReader, RefusesWithTheFixedTexts) { expect_command_refusals(kCommandRefusals); }

// Unit and range are fixed to the values used in the bodies below, so a case spells out just what
// it varies. The default flag stands for a body where `flag` is missing or null; an empty string
// passed as the flag is a different, present value.
visit::ResultRow row(std::string parameter, std::string result, std::optional<std::string> flag = std::nullopt) {
  return {std::move(parameter), std::move(result), "mmol/L", "3.5-5.1", std::move(flag)};
}

// Pairs a request text with the bench command it must read as.
struct Accepted {
  // The whole request with its outer envelope, which also labels the case when an expectation
  // fails.
  std::string body;
  // The inner bench command alone; the test compares it with the payload of the family wrapper and
  // not with the outer Command.
  bench::BenchCommand command;
};

// A tag may be a name or an index and may stand after the fields it governs. Unknown members are
// skipped inside the bench payload, so `department` passes there, though beside `bench` in the
// envelope it is refused. A missing or null `flag` or `id` reads as no value, while an empty
// string is kept as given. Text is taken without trimming or change of case, as " Ceftazidime "
// and "caz" show. A gram may be a plain word or a map of one key holding null or {}.
const Accepted kCommandsRead[] = {
    {bench(R"({"test_id":"pt-1","bench_command":"start"})"), cmd::Start{"pt-1"}},
    {bench(R"({"bench_command":"start","test_id":"pt-1","department":"lab","x":[{"y":1,"z":2}]})"), cmd::Start{"pt-1"}},
    {bench(R"({"bench_command":0,"test_id":""})"), cmd::Start{""}},
    {bench(R"(["start","pt-1"])"), cmd::Start{"pt-1"}},
    {bench(R"([0,"pt-1"])"), cmd::Start{"pt-1"}},
    {release(R"("test_id":"pt-1","results":[{"parameter":"K","result":"7.0","unit":"mmol/L","range":"3.5-5.1"},)"
             R"({"parameter":"Na","result":"140","unit":"mmol/L","range":"3.5-5.1","flag":null,"note":"x"},)"
             R"(["Cl","99","mmol/L","3.5-5.1","N"]],"notes":" n ","professional":"Dr Ade","acknowledged":true)"),
     cmd::Release{"pt-1", {row("K", "7.0"), row("Na", "140"), row("Cl", "99", "N")}, " n ", "Dr Ade", true}},
    {bench(R"({"bench_command":1,"test_id":"t","results":[],"notes":"","professional":"","acknowledged":false})"),
     cmd::Release{"t", {}, "", "", false}},
    {release(R"("test_id":"t","results":[{"parameter":"K","result":"7.0","unit":"mmol/L","range":"3.5-5.1",)"
             R"("flag":""}],"notes":"","professional":"","acknowledged":false)"),
     cmd::Release{"t", {row("K", "7.0", "")}, "", "", false}},
    {bench(R"(["release","t",[],"n","p",true])"), cmd::Release{"t", {}, "n", "p", true}},
    {bench(R"({"bench_command":"save_panel","gram":"negative","antibiotics":[{"antibiotic":" Ceftazidime ",)"
           R"("code":"caz","x":1},["Other","CAZ"]]})"),
     cmd::SavePanel{bench::Gram::Negative, {{" Ceftazidime ", "caz"}, {"Other", "CAZ"}}}},
    {bench(R"({"bench_command":"save_panel","gram":{"positive":null},"antibiotics":[]})"),
     cmd::SavePanel{bench::Gram::Positive, {}}},
    {bench(R"({"bench_command":2,"gram":{"negative":{}},"antibiotics":[]})"),
     cmd::SavePanel{bench::Gram::Negative, {}}},
    {bench(R"({"bench_command":"save_template","key":"k","name":"n","findings":"f","impression":"i"})"),
     cmd::SaveTemplate{std::nullopt, "k", "n", "f", "i"}},
    {bench(R"({"bench_command":"save_template","id":null,"key":"k","name":"n","findings":"f","impression":"i"})"),
     cmd::SaveTemplate{std::nullopt, "k", "n", "f", "i"}},
    {bench(R"({"bench_command":"save_template","id":"","key":"","name":"","findings":"","impression":""})"),
     cmd::SaveTemplate{"", "", "", "", ""}},
    {bench(R"(["save_template",null,"k","n","f","i"])"), cmd::SaveTemplate{std::nullopt, "k", "n", "f", "i"}},
    {bench(R"({"bench_command":4,"id":"tpl-1"})"), cmd::DeleteTemplate{"tpl-1"}},
    {bench(R"(["delete_template","tpl-1"])"), cmd::DeleteTemplate{"tpl-1"}},
};

// Takes each body through reading, comparing, writing and reading again. The second read is held
// against the first and not against the body, because a body with a numeric tag, a positional form
// or extra members is not what the writer puts out.
TEST(BenchCommandReader, ReadsEveryFormAndWritesItBack) {
  for (const auto& c : kCommandsRead) {
    auto read = read_command(c.body);
    // The streamed message is evaluated on failure alone, so error() is not called on a result
    // that holds a value. ASSERT also leaves the test here, before the dereferences below.
    ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().what();
    // get_if gives null when the command belongs to another family, so the check on the next line
    // has to come before payload is touched.
    const auto* carried = std::get_if<BenchVariant>(&*read);
    ASSERT_NE(carried, nullptr) << c.body;
    // A failure here prints the body and not the two commands, since the comparison is made inside
    // EXPECT_TRUE.
    EXPECT_TRUE(carried->payload == c.command) << c.body;
    // Everything the writer puts out must be acceptable to the reader, including the nulls it
    // writes for absent optionals such as `flag` and `id`.
    auto again = read_command(command_json(*read));
    ASSERT_TRUE(again.has_value()) << command_json(*read);
    // This compares the whole Command, so the family has to survive the trip as well as the
    // payload.
    EXPECT_TRUE(*again == *read) << command_json(*read);
  }
  // The round trip accepts whatever text the reader takes back, so the exact text is fixed here:
  // the tag comes first, then the members in declaration order, and a row without a flag is
  // written with "flag":null and not without the member.
  EXPECT_EQ(command_json(BenchVariant{cmd::Release{"t", {row("K", "7.0")}, "", "Dr Ade", true}}),
            R"({"command":"bench","bench":{"bench_command":"release","test_id":"t","results":[{"parameter":"K",)"
            R"("result":"7.0","unit":"mmol/L","range":"3.5-5.1","flag":null}],"notes":"","professional":"Dr Ade",)"
            R"("acknowledged":true}})");
}

// The query counterpart of bench(), again pasting raw JSON. It also builds the expected texts of
// the reading test, so both sides of a case share one envelope.
std::string bench_query(std::string_view payload) {
  return R"({"query":"bench","bench":)" + std::string(payload) + "}";
}

// There are three variants here, so the first index refused is 3, where the commands refuse from 5
// upwards. Department names are matched by exact case: `Lab` is unknown although `lab` reads.
// `completed_since` must be present and a string, so null does not count as leaving it out. A
// second `department` is reported at once, before the missing `completed_since` of the same body
// can be noticed.
const RequestRefusal kQueryRefusals[] = {
    {R"({"query":"bench"})", "missing field `bench`"},
    {R"({"query":"bench","bench":{"bench_query":"setup"},"since":"x"})", "unknown field `since`, expected `bench`"},
    {bench_query("{}"), "missing field `bench_query`"},
    {bench_query(R"({"bench_query":"tests"})"), "unknown variant `tests`, expected one of `queue`, `setup`, `test`"},
    {bench_query(R"({"bench_query":3})"), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
    {bench_query(R"({"bench_query":"queue","department":"Lab","completed_since":"2025-03-01T00:00:00Z"})"),
     "unknown variant `Lab`, expected `lab` or `radiology`"},
    {bench_query(R"({"bench_query":"queue","department":"xray","completed_since":"2025-03-01T00:00:00Z"})"),
     "unknown variant `xray`, expected `lab` or `radiology`"},
    {bench_query(R"({"bench_query":"queue","department":"lab"})"), "missing field `completed_since`"},
    {bench_query(R"({"bench_query":"queue","department":"lab","completed_since":null})"),
     "invalid type: null, expected a string"},
    {bench_query(R"({"bench_query":"queue","department":"lab","department":"lab"})"), "duplicate field `department`"},
    {bench_query(R"({"bench_query":"test"})"), "missing field `test_id`"},
    {bench_query(R"({"bench_query":"test","test_id":7})"), "invalid type: integer `7`, expected a string"},
};

// These texts carry no line and column, because the faults lie in the members of a query whose
// outer tag has already been accepted.
TEST(BenchQueryReader, RefusesWithTheReadersText) { expect_query_refusals(kQueryRefusals); }

// Instead of building the expected query as a value, this compares the text written from what was
// read. The text shows both whether the members were understood and which of them were dropped.
TEST(BenchQueryReader, ReadsEachVariantAndWritesItBack) {
  const struct {
    // Any accepted spelling: members out of order, numeric tags, extra members or the positional
    // form.
    std::string body;
    // The single form the writer gives for it. In the first case `completed_since` stands ahead of
    // `department` and an unknown `other` follows; the written text has the tag first, then
    // department and completed_since, and no `other`. The value "x" passes through, so the reader
    // does not check that it is a time.
    std::string written;
  } cases[] = {
      {bench_query(R"({"completed_since":"x","department":"radiology","bench_query":"queue","other":1})"),
       bench_query(R"({"bench_query":"queue","department":"radiology","completed_since":"x"})")},
      {bench_query(R"({"bench_query":0,"department":"lab","completed_since":""})"),
       bench_query(R"({"bench_query":"queue","department":"lab","completed_since":""})")},
      {bench_query(R"({"bench_query":"setup","test_id":5})"), bench_query(R"({"bench_query":"setup"})")},
      {bench_query(R"({"bench_query":2,"test_id":"pt-1"})"), bench_query(R"({"bench_query":"test","test_id":"pt-1"})")},
      {bench_query(R"(["test","pt-1"])"), bench_query(R"({"bench_query":"test","test_id":"pt-1"})")},
  };
  for (const auto& c : cases) {
    auto read = read_query(c.body);
    ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().what();
    // Only the family is checked here; which query it holds and with what members shows in the
    // text compared next.
    ASSERT_NE(std::get_if<BenchQueryVariant>(&*read), nullptr) << c.body;
    // A numeric tag comes out as its name: 2 is written as "test" and 0 as "queue".
    EXPECT_EQ(query_json(*read), c.written) << c.body;
  }
}

}  // namespace
}  // namespace zizo::api::desk::bench
