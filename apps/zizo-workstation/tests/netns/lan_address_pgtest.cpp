// A PC finds its own address on a clinic network that has no route out, in
// namespaces made for the test. Without the rights to make them the program
// says so before its first test, and CTest reports it skipped.

#include "zizo/testing/net_namespaces.hpp"
#include "zizo/workstation/serve/ca.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zizo::workstation {
namespace {

namespace netns = zizo::testing::netns;

TEST(LanAddress, IsTheInterfacesWhereNoRouteLeadsOutAndNothingWithLoopbackAlone) {
  auto namespaces = netns::Namespaces::open();
  ASSERT_TRUE(namespaces) << namespaces.error();
  auto& made = **namespaces;
  auto wired = netns::run_name("wired");
  auto bare = netns::run_name("bare");
  auto link = "zl" + std::to_string(::getpid());
  ASSERT_TRUE(made.add(wired));
  ASSERT_TRUE(made.add(bare));
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"-n", wired, "link", "add", link, "type", "veth", "peer", "name", link + "p"},
           {"-n", wired, "addr", "add", "10.232.0.7/24", "dev", link},
           {"-n", wired, "link", "set", link, "up"},
           {"-n", wired, "link", "set", link + "p", "up"},
           {"-n", wired, "link", "set", "lo", "up"},
           {"-n", bare, "link", "set", "lo", "up"},
       }) {
    auto done = made.ip(step);
    ASSERT_TRUE(done) << done.error();
  }
  auto address_in = [](const std::string& name) {
    return netns::Namespaces::in(name, [] { return serve::lan_address(); }).value_or("<not entered>");
  };

  EXPECT_EQ(address_in(wired), "10.232.0.7");
  EXPECT_EQ(address_in(bare), std::nullopt);
}

}  // namespace
}  // namespace zizo::workstation
