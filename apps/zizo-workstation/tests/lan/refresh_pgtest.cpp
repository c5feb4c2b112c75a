// The serving PC's answer follows the clinic in the sync state, read through
// the admin pool as the serve process does.

#include "zizo/server/runtime_asio.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/workstation/discovery.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <gtest/gtest.h>

namespace zizo::workstation::discovery {
namespace {

using namespace std::chrono_literals;

// Runs keep_answer_current as a coroutine on a small runtime against a freshly migrated database,
// and watches the answer it keeps up to date. The first half changes organization_id and waits for
// the clinic to follow; the second stops an answerer whose refresher is pausing for an hour. Both
// halves stop the answerer first and then wait on the coroutine's future, which shows that the
// refresher has ended.
TEST(KeepAnswerCurrent, CarriesTheSyncStatesClinicAndEndsWithTheAnswerer) {
  auto db = testing::migrated_db("refresh");
  ASSERT_TRUE(db) << db.error();
  server::Runtime runtime{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  auto answering = [&] {
    auto answerer = Answerer::start(answer_new(3000, 3443, "from clinic.txt", "DESK-1", 1), 0);
    EXPECT_TRUE(answerer) << answerer.error();
    // ASSERT_TRUE cannot be used in a lambda that returns a value, so a failed start comes back as
    // null and the caller's ASSERT_TRUE ends the test.
    return answerer.value_or(nullptr);
  };
  auto refresh = [&](std::shared_ptr<Answerer> answerer, std::chrono::milliseconds interval) {
    return boost::asio::co_spawn(server::io_context(runtime),
                                 keep_answer_current(answerer, db->admin, server::blocking_pool(runtime), interval),
                                 boost::asio::use_future);
  };
  auto clinic_becomes = [](Answerer& answerer, std::string_view clinic) {
    return testing::eventually([&] { return answerer.answer().clinic == clinic; }, 60s);
  };

  auto answerer = answering();
  ASSERT_TRUE(answerer);
  auto refreshing = refresh(answerer, 20ms);
  // The answerer started with "from clinic.txt", so the empty text can only come from the
  // refresher's first look.
  EXPECT_TRUE(clinic_becomes(*answerer, "")) << "no organization_id yet: the empty text";
  ASSERT_TRUE(sync::sync_state_set(*db->admin, "organization_id", "org-7"));
  EXPECT_TRUE(clinic_becomes(*answerer, "org-7"));
  EXPECT_EQ(answerer->answer().name, "DESK-1");
  answerer->stop();
  EXPECT_EQ(refreshing.wait_for(60s), std::future_status::ready);

  // A refresher in a pause of an hour, after its first look.
  auto resting = answering();
  ASSERT_TRUE(resting);
  auto pausing = refresh(resting, 1h);
  // This answerer too began with "from clinic.txt", so seeing "org-7" proves the first look is
  // over before stop() is called.
  ASSERT_TRUE(clinic_becomes(*resting, "org-7"));
  resting->stop();
  EXPECT_EQ(pausing.wait_for(60s), std::future_status::ready) << "the refresher ends without waiting out its pause";
}

}  // namespace
}  // namespace zizo::workstation::discovery
