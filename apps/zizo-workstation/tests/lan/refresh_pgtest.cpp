// The serving PC's answer follows the clinic in the sync state, read through
// the admin pool as the serve process does.

#include "zizo/server/runtime_asio.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/workstation/discovery.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zizo::workstation::discovery {
namespace {

using namespace std::chrono_literals;

TEST(KeepAnswerCurrent, CarriesTheSyncStatesClinicAndEndsWithTheAnswerer) {
  auto db = testing::migrated_db("refresh");
  ASSERT_TRUE(db) << db.error();
  auto answerer = Answerer::start(answer_new(3000, 3443, "from clinic.txt", "DESK-1", 1), 0);
  ASSERT_TRUE(answerer) << answerer.error();
  server::Runtime runtime{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  auto refreshing = boost::asio::co_spawn(
      server::io_context(runtime), keep_answer_current(*answerer, db->admin, server::blocking_pool(runtime), 20ms),
      boost::asio::use_future);

  auto clinic_becomes = [&](std::string_view clinic) {
    auto until = std::chrono::steady_clock::now() + 5s;
    while ((*answerer)->answer().clinic != clinic && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    return (*answerer)->answer().clinic == clinic;
  };
  EXPECT_TRUE(clinic_becomes("")) << "no organization_id yet: the empty text";
  ASSERT_TRUE(sync::sync_state_set(*db->admin, "organization_id", "org-7"));
  EXPECT_TRUE(clinic_becomes("org-7"));
  EXPECT_EQ((*answerer)->answer().name, "DESK-1");

  (*answerer)->stop();
  EXPECT_EQ(refreshing.wait_for(1s), std::future_status::ready) << "the refresher ends without waiting out its pause";
}

}  // namespace
}  // namespace zizo::workstation::discovery
