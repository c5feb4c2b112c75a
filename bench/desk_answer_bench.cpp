// How fast the desk's answers are written: a queue answer of 5000 visits with
// five tests each, written from its records by our JSON writer, against
// Boost.JSON's serializer writing the same document from a json::value built
// beforehand (so Boost's side is charged for serialising only). Both outputs
// are checked to be the same bytes first. The ratio of our MB/s to Boost's is
// the figure.
//
//   desk_answer_bench [rounds, default 30]

#include "smoke.hpp"
#include "zizo/api/desk/queue/queue_visit.hpp"
#include "zizo/api/json/write.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using zizo::api::desk::queue::BenchDepartment;
using zizo::api::desk::queue::QueueTest;
using zizo::api::desk::queue::QueueVisit;
using zizo::api::desk::queue::TestStatus;
namespace json = zizo::api::json;

constexpr int kVisits = 5000;
constexpr int kTestsPerVisit = 5;

// The envelope belongs to the dispatcher; this stands in for its queue variant.
struct Queue {
  static constexpr std::string_view tag = "queue";
  std::vector<QueueVisit> visits;
};
BOOST_DESCRIBE_STRUCT(Queue, (), (visits))
struct Answer : std::variant<Queue> {
  using variant::variant;
  // The key that names the variant's alternative, with Queue::tag as its value, so the document
  // opens {"answer":"queue","visits":[. boost_document spells the same pair out by hand; change
  // both together, or the byte check in main fails.
  static constexpr std::string_view json_tag = "answer";
};

std::string uuid_text(int n) {
  // 24 characters of prefix, 12 digits and the terminating zero fill the 37 exactly. An int never
  // needs more than 12 places, so nothing is cut off: 7 ends in 000000000007.
  char text[37];
  std::snprintf(text, sizeof text, "0192f5d4-6c1e-7a3b-9f00-%012d", n);
  return text;
}

// The order matters: queue_answer files index 4, the scan, under Radiology and the others under
// Lab.
const char* const kTestNames[kTestsPerVisit] = {"Full blood count", "Malaria parasite", "Widal test",
                                                "Fasting blood sugar", "Pelvic scan"};

// The remainders of v mix present and null fields, plain and multi-byte names, and quotes that
// need escaping, the same way on each run. Visit 0 has a middle name, an accented surname, no mrn,
// a quoted referrer and -250 written off; visit 1 has an mrn but neither middle name nor referrer.
Answer queue_answer() {
  Queue queue;
  queue.visits.reserve(kVisits);
  for (int v = 0; v < kVisits; ++v) {
    QueueVisit visit{
        .id = 1000000 + v,
        .slip_number = "C-" + std::to_string(100000 + v),
        .first_name = v % 3 == 0 ? "Adaeze" : "Oluwaseun",
        .middle_name = v % 2 == 0 ? std::optional<std::string>("Ngozi") : std::nullopt,
        .surname = v % 5 == 0 ? "Ọbáfẹ́mi" : "Okafor",
        .age = std::to_string(18 + v % 60) + "y",
        .sex = v % 2 == 0 ? "Female" : "Male",
        .mrn = v % 4 == 0 ? std::nullopt : std::optional<std::string>("MRN-" + std::to_string(v)),
        .referred_by = v % 7 == 0 ? std::optional<std::string>("Dr Bello \"St Mary\"") : std::nullopt,
        .registered_at = "2025-01-31T07:59:00.120Z",
        .net = 1250000 + v,
        .paid = 500000,
        .written_off = v % 11 == 0 ? -250 : 0,
    };
    for (int t = 0; t < kTestsPerVisit; ++t) {
      // One flag sets both status and completed_at, so they agree. Visit 0 completes tests 0 and
      // 3, visit 1 only test 2.
      bool done = (v + t) % 3 == 0;
      // v * kTestsPerVisit + t gives each test its own id: visit 1 takes 5 to 9.
      visit.tests.push_back(QueueTest{
          .id = uuid_text(v * kTestsPerVisit + t),
          .test_id = "test-" + std::to_string(t),
          .test_name = kTestNames[t],
          .department = t == 4 ? BenchDepartment::Radiology : BenchDepartment::Lab,
          .status = done ? TestStatus::Completed : TestStatus::InProgress,
          .completed_at = done ? std::optional<std::string>("2025-01-31T08:05:09.120Z") : std::nullopt,
          .package_name = t < 2 ? std::optional<std::string>("Antenatal panel") : std::nullopt,
      });
    }
    queue.visits.push_back(std::move(visit));
  }
  return queue;
}

// An absent field becomes an explicit null and is not left out, as the byte comparison with our
// writer requires.
boost::json::value optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::value(*text);
}

// The same document as a Boost.JSON value, members in the record's order.
boost::json::value boost_document(const Answer& answer) {
  // Boost.JSON objects keep the order in which members are inserted, so a field added to or moved
  // in the records has to follow here at the same place.
  boost::json::array visits;
  for (const auto& v : std::get<Queue>(answer).visits) {
    boost::json::array tests;
    for (const auto& t : v.tests) {
      tests.push_back(boost::json::object{
          {"id", t.id},
          {"test_id", t.test_id},
          {"test_name", t.test_name},
          {"department", json::word_of(t.department)},
          {"status", json::word_of(t.status)},
          {"completed_at", optional_text(t.completed_at)},
          {"package_name", optional_text(t.package_name)},
      });
    }
    visits.push_back(boost::json::object{
        {"id", v.id},
        {"slip_number", v.slip_number},
        {"first_name", v.first_name},
        {"middle_name", optional_text(v.middle_name)},
        {"surname", v.surname},
        {"age", optional_text(v.age)},
        {"sex", optional_text(v.sex)},
        {"mrn", optional_text(v.mrn)},
        {"referred_by", optional_text(v.referred_by)},
        {"registered_at", v.registered_at},
        {"net", v.net},
        {"paid", v.paid},
        {"written_off", v.written_off},
        {"tests", std::move(tests)},
    });
  }
  return boost::json::object{{"answer", "queue"}, {"visits", std::move(visits)}};
}

// The clock stops before the string is freed, so a run pays for allocating and filling its output
// but not for releasing it. Reading the size afterwards also puts the result to use.
template <class F>
double seconds_of(F&& write, std::size_t& bytes) {
  auto start = std::chrono::steady_clock::now();
  std::string text = write();
  auto stop = std::chrono::steady_clock::now();
  bytes = text.size();
  return std::chrono::duration<double>(stop - start).count();
}

// Takes a copy, so sorting leaves the caller's list as it was. Needs at least one value; for an
// even count it picks the upper middle, so 30 rounds give the 16th smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 30, 1));
  Answer answer = queue_answer();
  boost::json::value document = boost_document(answer);

  // These first, untimed runs also warm up both writers. Equal output is what lets a single byte
  // count serve both rates below.
  std::string ours = json::to_json(answer);
  std::string theirs = boost::json::serialize(document);
  if (ours != theirs) {
    std::fprintf(stderr, "the two writers disagree (%zu and %zu bytes)\n", ours.size(), theirs.size());
    return 1;
  }

  // Rounds alternate so that both writers see the same machine.
  std::vector<double> our_times, their_times;
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    our_times.push_back(seconds_of([&] { return json::to_json(answer); }, bytes));
    their_times.push_back(seconds_of([&] { return boost::json::serialize(document); }, bytes));
  }
  // Megabytes here are 10^6 bytes. Both rates divide the same size, so the ratio comes down to
  // Boost's median time over ours: 50 ms against 20 ms gives 2.50.
  double mb = static_cast<double>(bytes) / 1e6;
  double our_rate = mb / median(our_times);
  double their_rate = mb / median(their_times);

  std::printf("document                   %d visits, %d tests each, %.2f MB\n", kVisits, kTestsPerVisit, mb);
  std::printf("rounds                     %d (median)\n", rounds);
  std::printf("our writer, from records   %10.1f MB/s\n", our_rate);
  std::printf("Boost.JSON serialize       %10.1f MB/s\n", their_rate);
  std::printf("ratio ours / Boost.JSON    %10.2f\n", our_rate / their_rate);
  return 0;
}
