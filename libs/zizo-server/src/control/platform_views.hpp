/*
 * Defines the shapes that carry query results to the JSON reply without a mapping layer between.
 * Row structs hold single results, views gather them, and each struct in the reply namespace wraps
 * one view or list under a tag. Reading and writing go by the BOOST_DESCRIBE_STRUCT lists, so a
 * new member must be added to its list as well, and renaming one changes both the column it is
 * read from and the key the page receives.
 */
#pragma once
// The bodies of the platform replies: paired PCs, the release policy, the
// server, the database and the costs. Rows the database gives are read straight
// into these by column name and written back in member order.

#include "host_status.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::control {

struct PcRow {
  std::string id;
  std::string name;
  std::string org;
  std::string clinic;
  // From here to free_disk_mb each member may be null, which keeps a value that is absent apart
  // from a real zero: a backlog of 0 is not an unknown backlog.
  std::optional<std::string> version;
  std::optional<std::string> last_seen;
  std::optional<std::int64_t> silent_min;
  std::optional<std::int64_t> backlog;
  std::optional<std::int64_t> backup_age_h;
  std::optional<std::int64_t> clock_offset_s;
  std::optional<std::int64_t> free_disk_mb;
  bool holds_lease = false;
  bool tester = false;
  bool revoked = false;
};
BOOST_DESCRIBE_STRUCT(PcRow, (),
                      (id, name, org, clinic, version, last_seen, silent_min, backlog, backup_age_h, clock_offset_s,
                       free_disk_mb, holds_lease, tester, revoked))

using CountPair = std::pair<std::string, std::int64_t>;

struct ReleasesView {
  // One optional pair rather than two optionals, so version and stage are present or absent
  // together.
  std::optional<std::pair<std::string, std::string>> published;  // version, stage
  bool paused = false;
  std::int64_t share_percent = 0;
  std::optional<std::string> roll_back;
  std::string notes;
  std::optional<std::string> updated_by;
  // Each version with its count, in the type that sort_versions in pcs.hpp puts in order.
  std::vector<CountPair> versions;
};
BOOST_DESCRIBE_STRUCT(ReleasesView, (), (published, paused, share_percent, roll_back, notes, updated_by, versions))

struct LimitImage {
  std::string id;
  // The name used_now matches on to find the present use; a name it does not know leaves used
  // null.
  std::string measure;
  std::string label;
  std::string unit;
  double limit = 0;
  // Saving a limit accepts 1 to 100 here, both ends included.
  std::int64_t warn_percent = 0;
  std::string note;
};
BOOST_DESCRIBE_STRUCT(LimitImage, (), (id, measure, label, unit, limit, warn_percent, note))

struct LimitRow {
  LimitImage limit;
  // On the same scale as limit.limit, so the two can be compared directly: 15 used of a limit of
  // 20 is 75 percent. Null says the use is unknown, not that it is zero.
  std::optional<double> used;
};
BOOST_DESCRIBE_STRUCT(LimitRow, (), (limit, used))

struct ServerView {
  // host and age_s are set together or not at all; limits is filled in either case, with fewer
  // uses known when there is no host.
  std::optional<HostStatus> host;
  std::optional<std::int64_t> age_s;
  std::vector<LimitRow> limits;
};
BOOST_DESCRIBE_STRUCT(ServerView, (), (host, age_s, limits))

struct TableRow {
  std::string name;
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  std::int64_t dead_rows = 0;
  std::optional<std::string> last_vacuum;
};
BOOST_DESCRIBE_STRUCT(TableRow, (), (name, rows, bytes, dead_rows, last_vacuum))

struct ClinicCount {
  std::string org;
  std::string name;
  std::int64_t patients = 0;
  std::int64_t tests = 0;
  std::int64_t staff = 0;
};
BOOST_DESCRIBE_STRUCT(ClinicCount, (), (org, name, patients, tests, staff))

struct DatabaseView {
  std::string version;
  std::string started;
  std::vector<CountPair> databases;
  std::vector<TableRow> tables;
  std::vector<CountPair> connections;
  std::int64_t max_connections = 0;
  double cache_hit_percent = 0;
  std::int64_t commits = 0;
  std::int64_t rollbacks = 0;
  std::int64_t deadlocks = 0;
  // This and longest_query_s are copied from Ages with their nulls kept.
  std::optional<std::int64_t> oldest_transaction_s;
  std::optional<std::int64_t> longest_query_s;
  std::vector<ClinicCount> clinics;
  // Comes from kChanges, a query of its own, and not from the summary the counters above are taken
  // from.
  std::int64_t sync_changes_24h = 0;
};
BOOST_DESCRIBE_STRUCT(DatabaseView, (),
                      (version, started, databases, tables, connections, max_connections, cache_hit_percent, commits,
                       rollbacks, deadlocks, oldest_transaction_s, longest_query_s, clinics, sync_changes_24h))

struct CostRow {
  std::string org;
  std::string clinic;
  std::int64_t requests_per_day = 0;
  std::int64_t file_mb = 0;
  std::int64_t tests = 0;
  std::int64_t messages = 0;
  std::optional<std::string> flag;
};
BOOST_DESCRIBE_STRUCT(CostRow, (), (org, clinic, requests_per_day, file_mb, tests, messages, flag))

namespace reply {

struct Pcs {
  // The tag is the value of the "reply" key and the members stand beside it, so this body reads
  // {"reply":"pcs","pcs":[...]}.
  static constexpr std::string_view tag = "pcs";
  static constexpr std::string_view json_name = "Pcs";
  std::vector<PcRow> pcs;
};
BOOST_DESCRIBE_STRUCT(Pcs, (), (pcs))

struct Releases {
  static constexpr std::string_view tag = "releases";
  static constexpr std::string_view json_name = "Releases";
  ReleasesView releases;
};
BOOST_DESCRIBE_STRUCT(Releases, (), (releases))

struct Server {
  static constexpr std::string_view tag = "server";
  static constexpr std::string_view json_name = "Server";
  ServerView server;
};
BOOST_DESCRIBE_STRUCT(Server, (), (server))

struct Database {
  static constexpr std::string_view tag = "database";
  static constexpr std::string_view json_name = "Database";
  DatabaseView database;
};
BOOST_DESCRIBE_STRUCT(Database, (), (database))

struct Costs {
  static constexpr std::string_view tag = "costs";
  static constexpr std::string_view json_name = "Costs";
  // Sent under the key rows, unlike the other replies here, whose one member has the same name as
  // the tag.
  std::vector<CostRow> rows;
};
BOOST_DESCRIBE_STRUCT(Costs, (), (rows))

}  // namespace reply
}  // namespace zizo::server::control
