#pragma once
// Two desks at once, made certain: a row locked as another desk's payment
// would lock it, the requests sent while it is held, and released once they
// all wait for it, so they meet the lock one after another.

#include "desk_server.hpp"
#include "zizo/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::test_support {

// Holds the rows `lock` (a statement ending in "for update", binding $1 to
// `arg`) selects in `db`, until released.
class RowsHeld {
 public:
  RowsHeld(std::string_view lock, const std::string& arg, DeskDb& db = DeskDb::shared()) {
    auto tx = db.admin().acquire();
    EXPECT_TRUE(tx.has_value());
    lease_.emplace(std::move(*tx));
    EXPECT_TRUE((*lease_)->exec_script("begin"));
    EXPECT_TRUE((*lease_)->query(lock, arg));
  }
  void release() { EXPECT_TRUE((*lease_)->exec_script("commit")); }

 private:
  std::optional<sdb::Lease> lease_;
};

// Waits until `count` statements of the cluster wait for a row lock.
inline bool waiting_for_locks(int count) {
  return testing::eventually([&] {
    return DeskDb::shared().value("select count(*) from pg_catalog.pg_locks where not granted") ==
           std::to_string(count);
  });
}

// The commands `bodies`, sent at once while `held` holds their row; the
// answers by status.
inline std::vector<Answered> commands_at_once(DeskServer& desk, RowsHeld held, const std::vector<std::string>& bodies,
                                              const std::string& token) {
  std::vector<std::future<Answered>> running;
  for (const auto& body : bodies)
    running.push_back(std::async(std::launch::async, [&desk, body, token] { return desk.command(body, token); }));
  EXPECT_TRUE(waiting_for_locks(static_cast<int>(bodies.size())));
  held.release();
  std::vector<Answered> out;
  for (auto& r : running) out.push_back(r.get());
  std::sort(out.begin(), out.end(), [](const Answered& a, const Answered& b) { return a.status < b.status; });
  return out;
}

// A visit held as a payment at another desk would hold it.
inline std::vector<Answered> at_once(DeskServer& desk, const std::string& visit, const std::vector<std::string>& bodies,
                                     const std::string& token, DeskDb& db = DeskDb::shared()) {
  return commands_at_once(desk, RowsHeld("select id from public.patients where id = $1::bigint for update", visit, db),
                          bodies, token);
}

}  // namespace zizo::server::desk::test_support
