// The fan-out: which desk feeds and channel subscriptions a notification
// reaches, the frames it queues, and the socket that lets too many pile up.

#include "zizo/server/realtime/hub.hpp"
#include "zizo/server/realtime/change.hpp"
#include "zizo/server/realtime/frame_queue.hpp"

#include "clinic_id.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <vector>

namespace zizo::server::realtime {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::system_clock;
using std::chrono::time_point_cast;

using test_support::kClinic;
// A fixed instant, 01:00:00.120, so that the commit_timestamp in a frame can be compared as exact
// text.
const auto kNow = sys_days{2026y / 12 / 15} + 1h + 120ms;

// Builds the object form that read_change takes. An empty id or clinic is written as JSON null,
// which is how the tests say that a row has none. Nothing is escaped, so the arguments must not
// contain quotes or backslashes.
std::string payload(std::string_view table, std::string_view event, std::string_view id, std::string_view clinic) {
  auto text = [](std::string_view v) { return v.empty() ? std::string("null") : "\"" + std::string(v) + "\""; };
  return "{\"t\":\"" + std::string(table) + "\",\"e\":\"" + std::string(event) + "\",\"id\":" + text(id) +
         ",\"o\":" + text(clinic) + "}";
}

// The join reference is derived from the id, 10 giving "j-10", so a frame shows which subscription
// its reference was taken from.
Subscription subscription(std::uint64_t id, std::string topic, std::string table, std::string event,
                          std::optional<SubscriptionFilter> filter = std::nullopt) {
  return {id,
          std::move(topic),
          api::json::Value("j-" + std::to_string(id)),
          std::move(table),
          std::move(event),
          std::move(filter)};
}

// Runs the hub without sockets or a database. The io_context is never run: fan_out puts frames on
// the queues before it returns, and the tests take them off with try_next.
class Hub : public ::testing::Test {
 protected:
  // The queue is shared because a test keeps its own handle to look into after registering it with
  // the hub. A small limit lets a test reach overflow in a few frames.
  std::shared_ptr<FrameQueue> queue(std::size_t limit = kQueuedFrameLimit) {
    return std::make_shared<FrameQueue>(io_.get_executor(), limit);
  }
  // Empties the queue, so a later drain returns just the frames queued since this one.
  static std::vector<std::string> drain(FrameQueue& queue) {
    std::vector<std::string> frames;
    while (auto frame = queue.try_next()) frames.push_back(std::move(*frame));
    return frames;
  }
  // Sends one change through the same path as a real payload, text first, stamped with kNow.
  void notify(std::string_view table, std::string_view event, std::string_view id, std::string_view clinic) {
    fan_out(hub_, payload(table, event, id, clinic), time_point_cast<system_clock::duration>(kNow));
  }

  // Declared before the hub so that it is destroyed after it: the queues are built on this
  // context's executor.
  boost::asio::io_context io_;
  RealtimeHub hub_;
};

TEST_F(Hub, DesksHearTheTableNamesOfTheirOwnClinicOnly) {
  auto own = queue();
  auto other = queue();
  hub_.add_desk(hub_.take_id(), own, std::string(kClinic));
  hub_.add_desk(hub_.take_id(), other, "another-clinic");
  notify("patients", "UPDATE", "7", kClinic);
  notify("patients", "INSERT", "8", kClinic);
  // The row's id is the desk's own clinic, but the payload names no clinic, so the desk hears
  // nothing.
  notify("organizations", "UPDATE", kClinic, "");
  // Without an event the payload cannot be read, and no frame is queued for anyone.
  fan_out(hub_, R"({"t":"patients"})");
  // Two changes to the same table give two frames; they are not merged into one.
  EXPECT_EQ(drain(*own), (std::vector<std::string>{"patients", "patients"}));
  EXPECT_TRUE(drain(*other).empty());
}

TEST_F(Hub, AnEventFrameCarriesTheRowsIdsOnlyAndEveryMatchingIdOfItsTopic) {
  auto socket = queue();
  hub_.add_channel(1, socket);
  // An UPDATE of patients matches 10 by its wildcard and 11 by name, while 12 watches another
  // table. The topic therefore gets one frame with the ids 10 and 11, not two frames.
  hub_.set_topic(1, "realtime:a",
                 {subscription(10, "realtime:a", "patients", "*"), subscription(11, "realtime:a", "patients", "UPDATE"),
                  subscription(12, "realtime:a", "visits", "*")});
  hub_.set_topic(1, "realtime:b", {subscription(13, "realtime:b", "patients", "*", SubscriptionFilter{"id", "7"})});

  notify("patients", "UPDATE", "7", kClinic);
  auto frames = drain(*socket);
  ASSERT_EQ(frames.size(), 2u);
  // Sorting keeps the test independent of the order in which the hub visits topics; "j-10" sorts
  // before "j-13".
  std::sort(frames.begin(), frames.end());
  const std::string data =
      R"({"data":{"columns":[],"commit_timestamp":"2026-12-15T01:00:00.120+00:00","errors":null,"old_record":{},)"
      R"("record":{"id":"7","organization_id":")" +
      std::string(kClinic) + R"("},"schema":"public","table":"patients","type":"UPDATE"},)";
  // A frame has room for one join reference, and here it is that of subscription 10, although 11
  // was given "j-11".
  EXPECT_EQ(frames[0], R"(["j-10",null,"realtime:a","postgres_changes",)" + data + R"("ids":[10,11]}])");
  EXPECT_EQ(frames[1], R"(["j-13",null,"realtime:b","postgres_changes",)" + data + R"("ids":[13]}])");

  // An INSERT of row 8 rules out 11, which wants UPDATE, and 13, which wants id 7, so 10 alone is
  // left. The absent clinic shows as null in the record.
  notify("patients", "INSERT", "8", "");
  frames = drain(*socket);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].find(R"("record":{"id":"8","organization_id":null})"), std::string::npos) << frames[0];
  EXPECT_NE(frames[0].find(R"("ids":[10]})"), std::string::npos) << frames[0];
}

TEST_F(Hub, SubscriptionsMatchTheirTableEventAndFilterExactly) {
  struct MatchCase {
    Subscription subscription;
    std::string_view table, event, id, clinic;
    bool delivered;
  };
  // The wildcard works for events but not for tables, and event names are compared with their
  // case. A filter on a column other than id or organization_id matches nothing, and an empty
  // filter value does not match a row whose id is null.
  const MatchCase cases[] = {
      {subscription(1, "t", "patients", "*"), "patients", "INSERT", "1", kClinic, true},
      {subscription(1, "t", "patients", "INSERT"), "patients", "UPDATE", "1", kClinic, false},
      {subscription(1, "t", "patients", "insert"), "patients", "INSERT", "1", kClinic, false},
      {subscription(1, "t", "*", "*"), "patients", "INSERT", "1", kClinic, false},
      {subscription(1, "t", "patients", "*", SubscriptionFilter{"organization_id", std::string(kClinic)}), "patients",
       "INSERT", "1", kClinic, true},
      {subscription(1, "t", "patients", "*", SubscriptionFilter{"organization_id", "other"}), "patients", "INSERT", "1",
       kClinic, false},
      {subscription(1, "t", "organizations", "*", SubscriptionFilter{"id", std::string(kClinic)}), "organizations",
       "UPDATE", kClinic, "", true},
      {subscription(1, "t", "antibiotic_panels", "*", SubscriptionFilter{"id", ""}), "antibiotic_panels", "INSERT", "",
       kClinic, false},
      {subscription(1, "t", "patients", "*", SubscriptionFilter{"name", "Ada"}), "patients", "INSERT", "1", kClinic,
       false},
  };
  for (const auto& c : cases) {
    auto socket = queue();
    hub_.add_channel(1, socket);
    hub_.set_topic(1, "t", {c.subscription});
    notify(c.table, c.event, c.id, c.clinic);
    EXPECT_EQ(drain(*socket).size(), c.delivered ? 1u : 0u)
        << c.subscription.table << " " << c.subscription.event << " " << c.table << " " << c.event;
    // Each case registers its socket under id 1 again, so the previous one must go first.
    hub_.remove_channel(1);
  }
}

TEST_F(Hub, TopicsAreReplacedDroppedAndRemovedWithTheirSocket) {
  auto socket = queue();
  hub_.add_channel(1, socket);
  hub_.set_topic(1, "a", {subscription(2, "a", "patients", "*")});
  // Setting a topic replaces its whole list: subscription 2 on patients is gone, not joined by 3.
  hub_.set_topic(1, "a", {subscription(3, "a", "visits", "*")});
  notify("patients", "INSERT", "1", kClinic);
  EXPECT_TRUE(drain(*socket).empty()) << "the second join replaced the first";
  hub_.set_topic(1, "b", {subscription(4, "b", "patients", "*")});
  notify("patients", "INSERT", "1", kClinic);
  EXPECT_EQ(drain(*socket).size(), 1u);
  hub_.drop_topic(1, "b");
  notify("patients", "INSERT", "1", kClinic);
  EXPECT_TRUE(drain(*socket).empty());
  // Socket 9 was never added. Once socket 1 is removed, a count of zero proves that this call did
  // not create an entry for it.
  hub_.set_topic(9, "a", {subscription(5, "a", "patients", "*")});
  hub_.remove_channel(1);
  EXPECT_EQ(hub_.channel_count(), 0u) << "a topic set for a socket that is not there is dropped";
}

TEST_F(Hub, ASocketThatLetsTooManyFramesPileUpIsClosedAndUnregistered) {
  auto slow = queue(2);
  auto reading = queue(2);
  auto slow_desk = queue(2);
  hub_.add_channel(1, slow);
  hub_.add_channel(2, reading);
  hub_.set_topic(1, "t", {subscription(3, "t", "patients", "*")});
  hub_.set_topic(2, "t", {subscription(4, "t", "patients", "*")});
  hub_.add_desk(5, slow_desk, std::string(kClinic));
  // The queues hold two frames, so the third notification overflows those that are not drained.
  // The reading queue is emptied each round and never holds more than one.
  for (int i = 0; i < 3; ++i) {
    notify("patients", "INSERT", std::to_string(i), kClinic);
    drain(*reading);
  }
  EXPECT_TRUE(slow->overflowed());
  EXPECT_TRUE(slow_desk->overflowed());
  EXPECT_FALSE(reading->closed());
  // No test code removed the slow socket or desk: the hub dropped both itself during fan-out.
  EXPECT_EQ(hub_.channel_count(), 1u);
  EXPECT_EQ(hub_.desk_count(), 0u);
  EXPECT_EQ(slow->push("late"), FrameQueue::Pushed::Closed);
  // Two frames were still waiting when the third closed the queue, and closing discards them.
  EXPECT_FALSE(slow->try_next()) << "frames left when it closed are never sent";
}

}  // namespace
}  // namespace zizo::server::realtime
