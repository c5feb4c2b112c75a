#pragma once
// The platform measures the server fills a live value for, each with its
// default label and unit. A limit may also be "manual", which nothing fills.

#include <array>
#include <string_view>

namespace zizo::api::platform {

struct Measure {
  std::string_view key;
  std::string_view label;
  std::string_view unit;
};

inline constexpr std::array<Measure, 9> kMeasures{{
    {"ocpus", "CPUs in use", "OCPU"},
    {"memory_gb", "Memory in use", "GB"},
    {"disk_gb", "Disk used", "GB"},
    {"block_gb", "Block storage allocated", "GB"},
    {"egress_gb_month", "Traffic out this month", "GB"},
    {"offsite_gb", "Off-site backups stored", "GB"},
    {"log_gb", "Logs kept on the server", "GB"},
    {"db_gb", "Database size", "GB"},
    {"db_connections", "Database connections", "connections"},
}};

inline constexpr std::string_view kManualMeasure = "manual";

// Whether a limit may carry the measure, compared exactly.
constexpr bool known_measure(std::string_view measure) {
  if (measure == kManualMeasure) return true;
  for (const auto& known : kMeasures)
    if (known.key == measure) return true;
  return false;
}

}  // namespace zizo::api::platform
