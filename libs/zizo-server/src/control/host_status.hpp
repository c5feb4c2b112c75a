/*
 * Holds the records a host status text is read into and declares the two functions that produce
 * them: one parses a text, the other finds the file and passes its text to the first. A member of
 * a record stands in three places that must agree: the field, json_defaulted and the
 * BOOST_DESCRIBE_STRUCT list. Since a missing member keeps its default, code using these records
 * cannot tell a missing number from a reported zero.
 */
#pragma once
// The host status document: one JSON file a program on the cloud's machine
// writes and the server page reads afresh at every call. Every member of every
// record may be missing (it keeps its default); none may be null or given
// twice, an array form may be shorter than its record but not longer.

#include <boost/describe.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::control {

namespace host {

// A named amount of bytes. As a record may also come in array form, the order of the described
// members matters, and inserting one in the middle would shift those after it.
struct Part {
  static constexpr std::string_view json_name = "Part";
  // The size is written by hand: a name too many does not compile, but a size too large compiles
  // and leaves an empty name at the end.
  static constexpr std::array<std::string_view, 3> json_defaulted{"label", "bytes", "reclaimable"};
  std::string label;
  std::int64_t bytes = 0;
  bool reclaimable = false;
};
BOOST_DESCRIBE_STRUCT(Part, (), (label, bytes, reclaimable))

struct Container {
  static constexpr std::string_view json_name = "Container";
  static constexpr std::array<std::string_view, 8> json_defaulted{
      "name", "state", "health", "restarts", "started_at", "log_bytes", "mem_bytes", "cpu_percent"};
  std::string name;
  std::string state;
  std::string health;
  std::int64_t restarts = 0;
  // Kept as text, unlike the integer times in Backups; empty when the document leaves it out.
  std::string started_at;
  std::int64_t log_bytes = 0;
  std::int64_t mem_bytes = 0;
  double cpu_percent = 0;
};
BOOST_DESCRIBE_STRUCT(Container, (), (name, state, health, restarts, started_at, log_bytes, mem_bytes, cpu_percent))

struct Backups {
  // Describes the newest backup, the local total and the offsite copies.
  static constexpr std::string_view json_name = "Backups";
  static constexpr std::array<std::string_view, 9> json_defaulted{"latest",     "latest_at",     "latest_bytes",
                                                                  "count",      "local_bytes",   "offsite_ok",
                                                                  "offsite_at", "offsite_bytes", "offsite_count"};
  std::string latest;
  // Zero when missing, so test for it before showing it as a time.
  std::int64_t latest_at = 0;
  std::int64_t latest_bytes = 0;
  std::int64_t count = 0;
  std::int64_t local_bytes = 0;
  // False both when the document says so and when it leaves the member out.
  bool offsite_ok = false;
  std::int64_t offsite_at = 0;
  std::int64_t offsite_bytes = 0;
  std::int64_t offsite_count = 0;
};
BOOST_DESCRIBE_STRUCT(Backups, (),
                      (latest, latest_at, latest_bytes, count, local_bytes, offsite_ok, offsite_at, offsite_bytes,
                       offsite_count))

struct Net {
  static constexpr std::string_view json_name = "Net";
  static constexpr std::array<std::string_view, 3> json_defaulted{"month", "rx_bytes", "tx_bytes"};
  std::string month;
  // The two byte counts belong to the month named beside them, which is text and may be empty.
  std::int64_t rx_bytes = 0;
  std::int64_t tx_bytes = 0;
};
BOOST_DESCRIBE_STRUCT(Net, (), (month, rx_bytes, tx_bytes))

struct Shape {
  static constexpr std::string_view json_name = "Shape";
  static constexpr std::array<std::string_view, 5> json_defaulted{"name", "ocpus", "memory_gb", "region",
                                                                  "boot_volume_gb"};
  std::string name;
  // The figures of a shape are doubles, so a fraction such as 0.5 is kept.
  double ocpus = 0;
  double memory_gb = 0;
  std::string region;
  double boot_volume_gb = 0;
};
BOOST_DESCRIBE_STRUCT(Shape, (), (name, ocpus, memory_gb, region, boot_volume_gb))

}  // namespace host

// The whole document. As each member may be missing, {} is valid too and gives zeros, empty
// strings and empty lists; having a HostStatus therefore does not mean the host reported anything.
struct HostStatus {
  static constexpr std::string_view json_name = "HostStatus";
  static constexpr std::array<std::string_view, 16> json_defaulted{"at",
                                                                   "hostname",
                                                                   "uptime_s",
                                                                   "cpus",
                                                                   "load",
                                                                   "mem_total_mb",
                                                                   "mem_available_mb",
                                                                   "swap_total_mb",
                                                                   "swap_used_mb",
                                                                   "disk_total_bytes",
                                                                   "disk_used_bytes",
                                                                   "parts",
                                                                   "containers",
                                                                   "backups",
                                                                   "net",
                                                                   "shape"};
  std::int64_t at = 0;
  std::string hostname;
  std::int64_t uptime_s = 0;
  std::int64_t cpus = 0;
  // No length is fixed here and the list may be empty, so check its size before taking an element.
  std::vector<double> load;
  // Memory and swap are counted in megabytes but disk, parts and containers in bytes; convert
  // before comparing or adding them.
  std::int64_t mem_total_mb = 0;
  // Memory is given as what is available, swap as what is used: 8000 total with 3000 available
  // means 5000 in use, while swap_used_mb needs no subtraction.
  std::int64_t mem_available_mb = 0;
  std::int64_t swap_total_mb = 0;
  std::int64_t swap_used_mb = 0;
  std::int64_t disk_total_bytes = 0;
  std::int64_t disk_used_bytes = 0;
  // An empty list stands both for no parts and for a document that does not mention them.
  std::vector<host::Part> parts;
  std::vector<host::Container> containers;
  // Held by value, so a missing backups, net or shape is a record of defaults, not a null to test
  // for.
  host::Backups backups;
  host::Net net;
  host::Shape shape;
};
BOOST_DESCRIBE_STRUCT(HostStatus, (),
                      (at, hostname, uptime_s, cpus, load, mem_total_mb, mem_available_mb, swap_total_mb, swap_used_mb,
                       disk_total_bytes, disk_used_bytes, parts, containers, backups, net, shape))

inline constexpr std::string_view kHostStatusPath = "/run/ostrel-status/server.json";

// The document of a text; nothing when it is no valid document.
std::optional<HostStatus> host_status_from_json(std::string_view text);

// The file ZIZO_HOST_STATUS names (kHostStatusPath when unset), read now;
// nothing when it is missing, unreadable or no valid document. Never reports.
std::optional<HostStatus> read_host_status();

}  // namespace zizo::server::control
