// The main of every test program that needs PostgreSQL: one cluster for the
// whole program, started before the first test and removed after the last.

#include "zizo/platform/memory.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/program_needs.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace zizo::testing {
namespace {

std::unique_ptr<PgCluster> the_cluster;

std::vector<Need>& needs() {
  static std::vector<Need> all;
  return all;
}

class PgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = PgCluster::start();
    if (!started) {
      std::fprintf(stderr, "test cluster: %s\n", started.error().c_str());
      std::exit(1);
    }
    the_cluster = std::move(*started);
  }
  void TearDown() override { the_cluster.reset(); }
};

}  // namespace

PgCluster& cluster() { return *the_cluster; }

bool program_needs(Need need) {
  needs().push_back(need);
  return true;
}

void check_program_needs(std::string_view program) {
  for (Need need : needs()) {
    auto met = need();
    if (met) continue;
    std::fprintf(stdout, "%.*s: cannot run here: %s\n", static_cast<int>(program.size()), program.data(),
                 met.error().c_str());
    std::fflush(stdout);
    std::exit(kCannotRunHere);
  }
}

}  // namespace zizo::testing

int main(int argc, char** argv) {
  // The servers these tests start run in this process, as in the programs.
  zizo::platform::keep_freed_memory();
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs nothing of the machine.
  if (!GTEST_FLAG_GET(list_tests))
    zizo::testing::check_program_needs(std::filesystem::path(argc > 0 ? argv[0] : "").filename().string());
  ::testing::AddGlobalTestEnvironment(new zizo::testing::PgEnvironment);
  return RUN_ALL_TESTS();
}
