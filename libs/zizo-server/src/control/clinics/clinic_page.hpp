#pragma once
// The body of the `clinic` reply: a clinic's row, letterhead, whether it may
// be deleted, its administrators, every PC ever paired and its latest
// control-centre changes.

#include "../staff/audit_row.hpp"
#include "clinic_row.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zizo::server::control {

struct ClinicAdmin {
  std::string name;  // empty without a full name
  std::optional<std::string> email;
  std::optional<std::string> phone;  // never shown on this page
  bool operator==(const ClinicAdmin&) const = default;
};
BOOST_DESCRIBE_STRUCT(ClinicAdmin, (), (name, email, phone))

struct ClinicPc {
  std::string id;
  std::string name;
  std::string paired_at;  // empty when unknown
  std::optional<std::string> last_seen;
  bool holds_lease = false;
  bool revoked = false;
  bool operator==(const ClinicPc&) const = default;
};
BOOST_DESCRIBE_STRUCT(ClinicPc, (), (id, name, paired_at, last_seen, holds_lease, revoked))

struct ClinicPage {
  ClinicRow row;
  std::optional<std::string> address;
  std::optional<std::string> letterhead_line2;
  bool deletable = false;
  std::vector<ClinicAdmin> admins;
  std::vector<ClinicPc> pcs;
  std::vector<AuditRow> history;
  bool operator==(const ClinicPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(ClinicPage, (), (row, address, letterhead_line2, deletable, admins, pcs, history))

}  // namespace zizo::server::control
