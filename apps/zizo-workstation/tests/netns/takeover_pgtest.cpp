// Two PCs of one clinic and the cloud as three hosts on one network: each in
// a network namespace of its own, joined by a bridge in a fourth, made for
// each test and removed after it. The real `zizo-cloud` and two real serves
// run there, so LAN discovery answers by real broadcast and a PC can lose the
// cloud while it still reaches the other PC, as on a clinic's network.
// Without the rights to make namespaces the program says so before its first test.

#include "../sync/stations.hpp"
#include "zizo/testing/cloud_process.hpp"
#include "zizo/testing/json_member.hpp"
#include "zizo/testing/net_namespaces.hpp"
#include "zizo/workstation/discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zizo::workstation::sync_test {
namespace {

using namespace std::chrono_literals;
namespace netns = zizo::testing::netns;
using netns::Namespaces;

// A host on the clinic's network: its namespace and its address there.
struct Host {
  std::string name;
  std::string address;
};

// W1, W2 and the cloud, each with a veth link to a bridge, an address, a
// default route over the link and loopback up. Addresses repeat between runs:
// each run's network is its own.
class ClinicNetwork {
 public:
  // Nothing and the reason when this machine does not let the test make it.
  static std::expected<std::unique_ptr<ClinicNetwork>, std::string> make() {
    auto namespaces = Namespaces::open();
    if (!namespaces) return std::unexpected(namespaces.error());
    std::unique_ptr<ClinicNetwork> network(new ClinicNetwork(std::move(*namespaces)));
    auto& made = *network->namespaces_;
    const auto& bridge = network->bridge_;
    if (auto added = made.add(bridge); !added) return std::unexpected(added.error());
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"-n", bridge, "link", "add", "br0", "type", "bridge"}, {"-n", bridge, "link", "set", "br0", "up"}})
      if (auto done = made.ip(step); !done) return std::unexpected(done.error());
    for (const auto& [port, host] : {std::pair{"w1", network->w1_}, {"w2", network->w2_}, {"cloud", network->cloud_}}) {
      if (auto added = made.add(host.name); !added) return std::unexpected(added.error());
      const std::vector<std::vector<std::string>> steps = {
          {"-n", bridge, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", host.name},
          {"-n", bridge, "link", "set", port, "master", "br0"},
          {"-n", bridge, "link", "set", port, "up"},
          {"-n", host.name, "addr", "add", host.address + "/24", "dev", "eth0"},
          {"-n", host.name, "link", "set", "lo", "up"},
          {"-n", host.name, "link", "set", "eth0", "up"},
          {"-n", host.name, "route", "add", "default", "dev", "eth0"},
      };
      for (const auto& step : steps)
        if (auto done = made.ip(step); !done) return std::unexpected(done.error());
    }
    return network;
  }

  const Host& w1() const { return w1_; }
  const Host& w2() const { return w2_; }
  const Host& cloud() const { return cloud_; }

  // The host's packets to the cloud go nowhere; the rest of the network it still reaches.
  std::expected<void, std::string> cut_from_cloud(const Host& host) const {
    return namespaces_->ip({"-n", host.name, "route", "add", "blackhole", cloud_.address + "/32"});
  }

 private:
  explicit ClinicNetwork(std::unique_ptr<Namespaces> namespaces) : namespaces_(std::move(namespaces)) {}

  std::unique_ptr<Namespaces> namespaces_;
  std::string bridge_ = netns::run_name("lan");
  Host w1_{netns::run_name("w1"), "10.232.0.1"};
  Host w2_{netns::run_name("w2"), "10.232.0.2"};
  Host cloud_{netns::run_name("cloud"), "10.232.0.3"};
};

// Work on the host: the connections it makes and the programs it starts are there.
template <class F>
auto on(const Host& host, F work) {
  return Namespaces::in(host.name, std::move(work));
}

class Takeover : public ::testing::Test {
 protected:
  void SetUp() override {
    auto network = ClinicNetwork::make();
    ASSERT_TRUE(network) << network.error();
    network_ = std::move(*network);

    // The cloud's database is a database of the test cluster, reached through
    // its socket file, which no network namespace hides.
    auto database = zizo::testing::cluster().create_database("cloud");
    ASSERT_TRUE(database) << database.error();
    auto port = static_cast<std::uint16_t>(zizo::testing::free_port());
    cloud_url_ = fmt::format("http://{}:{}/", network_->cloud().address, port);
    start_cloud(*database, port);
    auto pool = sdb::Pool::open(zizo::testing::cluster().conninfo(*database), {.max_connections = 2});
    ASSERT_TRUE(pool) << pool.error().message;
    cloud_sql_ = std::move(*pool);

    auto workspace = on(network_->cloud(), [&] {
      return cloud_->send(json_request("/auth/v1/workspace",
                                       fmt::format(R"({{"organization":{{"name":"Two PCs","slug":"two-pcs"}},)"
                                                   R"("admin":{{"full_name":"A B","email":"{}","password":"{}"}}}})",
                                                   email_, password_),
                                       {}));
    });
    ASSERT_TRUE(workspace);
    ASSERT_EQ(workspace->status, 200) << workspace->body;
    organization_ = cloud_value(
        "select organization_id::text from public.profiles p join auth.users u on u.id = p.id where u.email = $1",
        email_);
    // The visit ids these tests write on the PCs by hand, handed to the
    // clinic as the cloud records the blocks it reserves for its PCs.
    cloud_value(
        "insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)"
        " select $1, e, 70000000, 79999999 from unnest(array['patients', 'patient_profiles']) e",
        sdb::uuid(organization_));
  }

  void start_cloud(const std::string& database, std::uint16_t port) {
    auto started = on(network_->cloud(), [&] {
      cloud_ = std::make_unique<zizo::testing::CloudProcess>(zizo::testing::CloudOptions{
          .program = ZIZO_CLOUD_BIN,
          .data = temp_.path() / "cloud",
          .secrets = temp_.path() / "cloud-secrets.json",
          .port = port,
          .env = {{"OSTREL_CLOUD_DATABASE_URL", zizo::testing::cluster().conninfo(database)},
                  {"OSTREL_CLOUD_ADDRESS", "0.0.0.0"},
                  {"OSTREL_CLOUD_PUBLIC_URL", cloud_url_}},
      });
      return cloud_->healthy();
    });
    ASSERT_EQ(started, true) << (cloud_ ? cloud_->process().errors() : "");
  }

  // The PC started on its host, asking by the real broadcast, as on a clinic's PC.
  void start_on(Station& pc, const Host& host, std::string_view run = "") {
    std::pair<std::string, std::string> broadcast{"OSTREL_DISCOVERY_BROADCAST", ""};
    if (std::ranges::find(pc.settings, broadcast) == pc.settings.end()) pc.settings.push_back(broadcast);
    on(host, [&] {
      pc.start(cloud_url_, run);
      return true;
    });
  }

  // Both PCs set up through the cloud on the network; W1 serves, W2 stands by.
  void two_pcs() {
    for (auto [pc, host] : {std::pair{&w1_pc_, network_->w1()}, {&w2_pc_, network_->w2()}}) start_on(*pc, host);
    ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
    ASSERT_TRUE(w2_pc_.ready()) << w2_pc_.output();
    ASSERT_EQ(on(network_->w1(), [&] { return w1_pc_.set_up(email_, password_); }), true);
    ASSERT_TRUE(zizo::testing::eventually([&] { return w1_pc_.file("role.txt") == "serving"; })) << w1_pc_.output();
    // The second PC's setup page finds the first by broadcast across the network.
    ASSERT_TRUE(zizo::testing::eventually([&] {
      auto page = on(network_->w2(), [&] { return w2_pc_.get("/workstation/setup", "text/html").body; });
      return page && page->find("already serves the desks on this network") != std::string::npos;
    }));
    ASSERT_EQ(on(network_->w2(), [&] { return w2_pc_.set_up(email_, password_); }), true);
    ASSERT_TRUE(zizo::testing::eventually([&] { return w2_pc_.file("role.txt") == "standby"; })) << w2_pc_.output();
  }

  // Waits until the PC has logged `rounds` failed rounds that did not reach the cloud.
  static bool failed_rounds(Station& pc, int rounds) {
    return zizo::testing::eventually([&] { return pc.count("sync: cloud unreachable") >= rounds; });
  }

  // Waits until `rounds` more of the workstation's lease requests reached the cloud.
  bool rounds_at_cloud(const std::string& workstation, int rounds) {
    auto reported = [&] {
      return cloud_value("select reported_at::text from public.zizo_workstations where id = $1::uuid",
                         sdb::uuid(workstation));
    };
    for (int round = 0; round < rounds; ++round) {
      auto seen = reported();
      if (!zizo::testing::eventually([&] { return reported() != seen; })) return false;
    }
    return true;
  }

  std::string lease_holder() {
    return cloud_value("select workstation_id::text from public.zizo_leases where organization_id = $1::uuid",
                       sdb::uuid(organization_));
  }

  template <class... Args>
  std::string cloud_value(std::string_view sql, Args&&... args) {
    auto lease = cloud_sql_->acquire();
    if (!lease) return "<error: " + lease.error().message + ">";
    return testing::value_of((*lease)->query(sql, std::forward<Args>(args)...));
  }

  // Declared first, so it goes last: the programs end before their network.
  std::unique_ptr<ClinicNetwork> network_;
  zizo::testing::TempDir temp_{"zizo-takeover", 0755};
  std::string cloud_url_;
  std::unique_ptr<zizo::testing::CloudProcess> cloud_;
  std::shared_ptr<sdb::Pool> cloud_sql_;
  std::string email_ = "head@two.ng";
  std::string password_ = "long-enough";
  std::string organization_;
  Station w1_pc_{"W1"};
  Station w2_pc_{"W2"};
};

// 120 s of the PCs' takeover timers pass in 8 s here; the rounds fail every 2 s.
TEST_F(Takeover, AStandbyPcTakesOverOnlyWhenNeitherTheCloudNorTheServingPcAnswers) {
  two_pcs();
  cloud_.reset();
  ASSERT_TRUE(failed_rounds(w2_pc_, 6)) << w2_pc_.output();
  EXPECT_EQ(w2_pc_.file("role.txt"), "standby") << "the serving PC still answers on the network";
  EXPECT_EQ(w2_pc_.count("neither the cloud"), 0) << w2_pc_.output();
  EXPECT_EQ(w1_pc_.file("role.txt"), "serving") << "no other PC serves the clinic";

  w1_pc_.stop();
  ASSERT_TRUE(zizo::testing::eventually([&] { return w2_pc_.file("role.txt") == "serving"; })) << w2_pc_.output();
  EXPECT_EQ(w2_pc_.count("warning zizo_workstation::sync: neither the cloud nor the serving workstation answers: "
                         "serving the desks"),
            1)
      << w2_pc_.output();
}

// W1's disk cloned to W2 while W1 was off, then W1 serving and syncing again
// when the clone starts on the other host: the cloud refuses the clone for
// W1's sake, and the clone answers no discovery, so the clinic's windows and
// desks find W1 alone.
TEST_F(Takeover, AClonedDiskStartedBesideTheServingPcLeavesTheNetworkToIt) {
  start_on(w1_pc_, network_->w1());
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_EQ(on(network_->w1(), [&] { return w1_pc_.set_up(email_, password_); }), true);
  ASSERT_TRUE(zizo::testing::eventually([&] { return w1_pc_.file("role.txt") == "serving"; })) << w1_pc_.output();
  auto workstation = cloud_value("select id::text from public.zizo_workstations where organization_id = $1::uuid",
                                 sdb::uuid(organization_));
  auto database = zizo::testing::postmaster_pid(w1_pc_.data() / "postgres" / "data");
  w1_pc_.stop();
  ASSERT_TRUE(zizo::testing::eventually([&] { return database <= 0 || !zizo::testing::process_runs(database); }));
  fs::remove(w1_pc_.data() / "start-status.json");
  auto copied = platform::run({.argv = {"cp", "-a", w1_pc_.data().string(), w2_pc_.data().string()}});
  ASSERT_TRUE(copied && copied->ok()) << (copied ? copied->output : copied.error());
  fs::copy_file(w1_pc_.home() / "secrets.json", w2_pc_.home() / "secrets.json", fs::copy_options::overwrite_existing);

  start_on(w1_pc_, network_->w1(), "-again");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_TRUE(rounds_at_cloud(workstation, 2)) << w1_pc_.output();

  start_on(w2_pc_, network_->w2(), "-clone");
  ASSERT_TRUE(w2_pc_.ready()) << w2_pc_.output();
  ASSERT_TRUE(zizo::testing::eventually([&] {
    // Its listeners start again meanwhile: a moment without answer.
    auto status =
        on(network_->w2(), [&] { return w2_pc_.call("GET", "/workstation/status", "", {}, w1_pc_.desk_cookie()); });
    return status && *status && (*status)->body.find("cloud said 409") != std::string::npos;
  })) << w1_pc_.output()
      << w2_pc_.output();
  std::vector<discovery::Found> found;
  EXPECT_TRUE(zizo::testing::eventually([&] {
    found = on(network_->cloud(), [] {
              return discovery::probe(discovery::ProbeSettings{.listening = std::chrono::milliseconds(1500)});
            }).value_or(std::vector<discovery::Found>{});
    return found.size() == 1 && found[0].address == boost::asio::ip::make_address(network_->w1().address);
  })) << found.size()
      << " answered\n"
      << w2_pc_.output();
  EXPECT_EQ(w1_pc_.file("role.txt"), "serving") << w1_pc_.output();
  EXPECT_EQ(w1_pc_.count("workstation is now standby"), 0) << w1_pc_.output();
}

// The lease lapses at the cloud while W1 alone cannot reach it: W2 is handed
// the lease but stays standby while W1 answers on the network, and W1 goes on
// serving, since no other PC answers its discovery.
TEST_F(Takeover, APcCutFromTheCloudAloneKeepsServingAndNeverTwoServe) {
  two_pcs();
  auto first_holder = lease_holder();
  ASSERT_TRUE(network_->cut_from_cloud(network_->w1()));
  ASSERT_TRUE(failed_rounds(w1_pc_, 6)) << w1_pc_.output();
  cloud_value("update public.zizo_leases set expires_at = now() - interval '1 second' where organization_id = $1::uuid",
              sdb::uuid(organization_));
  ASSERT_TRUE(zizo::testing::eventually([&] { return lease_holder() != first_holder; }));
  ASSERT_TRUE(rounds_at_cloud(lease_holder(), 2)) << w2_pc_.output();
  ASSERT_TRUE(failed_rounds(w1_pc_, w1_pc_.count("sync: cloud unreachable") + 2)) << w1_pc_.output();
  EXPECT_EQ(w2_pc_.file("role.txt"), "standby") << w2_pc_.output();
  EXPECT_EQ(w1_pc_.file("role.txt"), "serving") << w1_pc_.output();
  EXPECT_EQ(w2_pc_.count("workstation is now serving"), 0) << w2_pc_.output();
  EXPECT_EQ(w1_pc_.count("workstation is now standby"), 0) << w1_pc_.output();
}

}  // namespace
}  // namespace zizo::workstation::sync_test
