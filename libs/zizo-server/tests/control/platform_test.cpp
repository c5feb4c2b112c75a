/*
 * Checks the helpers behind the control pages: reading and writing a host's status as JSON,
 * working out current usage, building a search pattern, sorting versions and flagging busy
 * customers' rows by request rate. They run on values built in the tests, with no database. The
 * status parsed from JSON also feeds the usage figures, so fields missing from the text must have
 * settled defaults.
 */
#include "../../src/control/platform.hpp"
#include "../../src/control/costs.hpp"
#include "../../src/control/host_status.hpp"
#include "../../src/control/pcs.hpp"
#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zizo::server::control {
namespace {

TEST(HostStatus, ReadsByItsOwnRules) {
  const struct {
    std::string_view text;
    bool present;
  } cases[] = {
      {"{}", true},
      {R"({"other":{"x":null},"load":[1,2.5]})", true},
      {R"({"ocpus":4,"shape":{"ocpus":4}})", true},
      {R"({"containers":[{"restarts":-1}]})", true},
      {R"([12,"host"])", true},
      {"{}\n", true},
      {R"({"uptime_s":12.5})", false},
      {R"({"cpus":4.0})", false},
      {R"({"containers":[{"restarts":1e2}]})", false},
      {R"({"load":null})", false},
      {R"({"shape":null})", false},
      {R"({"hostname":null})", false},
      {R"({"at":1,"at":2})", false},
      {R"({"shape":{"name":"a","name":"b"}})", false},
      {"[0,\"\",0,0,[],0,0,0,0,0,0,[],[],{},{},{},1]", false},
      {"{} {}", false},
      {"\xEF\xBB\xBF{}", false},
      {"{\"hostname\":\"\xC3\x28\"}", false},
      {"", false},
      {"  ", false},
      {"4", false},
  };
  for (const auto& [text, present] : cases) EXPECT_EQ(host_status_from_json(text).has_value(), present) << text;

  auto two = host_status_from_json(R"([12,"host"])");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->at, 12);
  EXPECT_EQ(two->hostname, "host");
  EXPECT_EQ(host_status_from_json(R"({"shape":{"ocpus":4}})")->shape.ocpus, 4.0);
}

TEST(HostStatus, IsWrittenWithEveryMemberInOrder) {
  // Absent members are written with their defaults and the unknown "extra" is dropped. The 4 comes
  // back as 4.0 because the field holds a floating-point number.
  auto status = host_status_from_json(R"({"shape":{"ocpus":4},"extra":1})");
  ASSERT_TRUE(status);
  EXPECT_EQ(api::json::to_json(*status),
            R"({"at":0,"hostname":"","uptime_s":0,"cpus":0,"load":[],"mem_total_mb":0,"mem_available_mb":0,)"
            R"("swap_total_mb":0,"swap_used_mb":0,"disk_total_bytes":0,"disk_used_bytes":0,"parts":[],)"
            R"("containers":[],"backups":{"latest":"","latest_at":0,"latest_bytes":0,"count":0,"local_bytes":0,)"
            R"("offsite_ok":false,"offsite_at":0,"offsite_bytes":0,"offsite_count":0},)"
            R"("net":{"month":"","rx_bytes":0,"tx_bytes":0},)"
            R"("shape":{"name":"","ocpus":4.0,"memory_gb":0.0,"region":"","boot_volume_gb":0.0}})");
}

TEST(ServerPage, FillsWhatEachMeasureUses) {
  auto host = host_status_from_json(
      R"({"mem_total_mb":6144,"mem_available_mb":2048,"disk_used_bytes":53687091200,"shape":{"ocpus":4},)"
      R"("containers":[{"log_bytes":1073741824},{"log_bytes":536870912}]})");
  // Memory in use is total less available: (6144 - 2048) / 1024 = 4. Disk is 53687091200 / 1024^3
  // = 50, and the two container logs add up to 1.5. Database figures come from the last two
  // arguments and work without a host status, while a host measure without one gives nothing, not
  // 0. Measure names are matched by exact case.
  EXPECT_EQ(platform::used_now("memory_gb", host, 0, 0), 4.0);
  EXPECT_EQ(platform::used_now("disk_gb", host, 0, 0), 50.0);
  EXPECT_EQ(platform::used_now("ocpus", host, 0, 0), 4.0);
  EXPECT_EQ(platform::used_now("log_gb", host, 0, 0), 1.5);
  EXPECT_EQ(platform::used_now("block_gb", host, 0, 0), 0.0);
  EXPECT_EQ(platform::used_now("db_gb", std::nullopt, 2147483648, 7), 2.0);
  EXPECT_EQ(platform::used_now("db_connections", std::nullopt, 0, 7), 7.0);
  EXPECT_EQ(platform::used_now("ocpus", std::nullopt, 0, 7), std::nullopt);
  EXPECT_EQ(platform::used_now("OCPUS", host, 0, 7), std::nullopt);
  EXPECT_EQ(platform::used_now("manual", host, 0, 7), std::nullopt);
}

TEST(PcSearch, TakesWildcardsLiterally) {
  // Outer spaces are trimmed, so blank input becomes "%%", which matches any text. In a search
  // text, %, _ and the backslash each get a backslash before them; " 50% " becomes %50\%%, whose
  // last % alone is a wildcard.
  EXPECT_EQ(pcs::contains_pattern("   "), "%%");
  EXPECT_EQ(pcs::contains_pattern(" 50% "), "%50\\%%");
  EXPECT_EQ(pcs::contains_pattern("_"), "%\\_%");
  EXPECT_EQ(pcs::contains_pattern("a\\b"), "%a\\\\b%");
}

TEST(Releases, SortNewerVersionsFirst) {
  // The parts compare as numbers, so 0.1.10 comes before 0.1.9, which text order would reverse. A
  // leading v does not stop a version from being read, and text that is no version goes last.
  std::vector<CountPair> versions{{"not reported", 1}, {"0.1.9", 2}, {"0.1.10", 3}, {"v0.1.9", 4}};
  pcs::sort_versions(versions);
  EXPECT_EQ(versions, (std::vector<CountPair>{{"0.1.10", 3}, {"0.1.9", 2}, {"v0.1.9", 4}, {"not reported", 1}}));
}

TEST(Costs, FlagsAboveThreeTimesTheUsualRate) {
  auto flags = [](std::vector<std::int64_t> rates) {
    std::vector<CostRow> rows;
    for (auto rate : rates) rows.push_back(CostRow{.requests_per_day = rate});
    costs::flag_busy(rows);
    std::vector<bool> out;
    for (const auto& row : rows) out.push_back(row.flag.has_value());
    return out;
  };
  // A row needs more than 2000 requests a day and more than three times the middle rate. Here 3 *
  // 600 = 1800 is below 2001; next, 3 * 667 is exactly 2001, which is not enough. A middle rate of
  // 0 flags nothing, however high the other rate.
  EXPECT_EQ(flags({2001, 600, 600}), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(flags({2001, 667, 667}), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(flags({2000, 1, 1}), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(flags({5000, 0, 0}), (std::vector<bool>{false, false, false}));
  // Of an even number the upper middle is the usual rate: 700, not 600.
  EXPECT_EQ(flags({2001, 700, 600, 10}), (std::vector<bool>{false, false, false, false}));
  // The upper middle of the two is the largest 64-bit value, and three times that does not fit in
  // 64 bits. The comparison must not wrap round and raise a flag.
  EXPECT_EQ(flags({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() / 2}),
            (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace zizo::server::control
