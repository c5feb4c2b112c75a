// The main of every test program that needs PostgreSQL: one cluster for the
// whole program, started before the first test and removed after the last.

#include "zizo/platform/memory.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace zizo::testing {
namespace {

std::unique_ptr<PgCluster> the_cluster;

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

}  // namespace zizo::testing

int main(int argc, char** argv) {
  // The servers these tests start run in this process, as in the programs.
  zizo::platform::keep_freed_memory();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new zizo::testing::PgEnvironment);
  return RUN_ALL_TESTS();
}
