/*
 * Gathers every kind of successful answer into one variant that is written out by a single
 * function. Each alternative is a small struct with a tag and its own members; some are defined
 * here and the others come from the included headers. An action returns the alternative it needs,
 * which converts to Reply, and the tag tells the page which members to expect.
 */
#pragma once
// Reply: the answer of POST /control/v1 with status 200, tagged by "reply".
// Refusals are ApiErrors and never a Reply.

#include "help/help_reply.hpp"
#include "platform_views.hpp"
#include "staff/team_reply.hpp"
#include "support/reports_reply.hpp"
#include "clinics/clinic_page.hpp"
#include "clinics/overview_view.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zizo::server::control {

struct StaffMe {
  std::string id;
  std::string email;
  std::string name;
  std::string role;
  bool operator==(const StaffMe&) const = default;
};
BOOST_DESCRIBE_STRUCT(StaffMe, (), (id, email, name, role))

namespace reply {

// A right password: the new session's token and, for an operator still without
// a confirmed authenticator, the link to enrol one (null otherwise).
struct Step {
  static constexpr std::string_view tag = "step";
  static constexpr std::string_view json_name = "Step";
  std::string token;
  std::optional<std::string> enrol;
};
BOOST_DESCRIBE_STRUCT(Step, (), (token, enrol))

struct Me {
  static constexpr std::string_view tag = "me";
  static constexpr std::string_view json_name = "Me";
  StaffMe me;
};
BOOST_DESCRIBE_STRUCT(Me, (), (me))

struct Done {
  // With no members, the whole body is {"reply":"done"}.
  static constexpr std::string_view tag = "done";
  static constexpr std::string_view json_name = "Done";
};
BOOST_DESCRIBE_STRUCT(Done, (), ())

struct Batch {
  static constexpr std::string_view tag = "batch";
  static constexpr std::string_view json_name = "Batch";
  // The number of calls the batch held. It is set only after all of them have run, so a batch of 3
  // answers 3 and a partial count is never sent.
  std::uint64_t done = 0;
};
BOOST_DESCRIBE_STRUCT(Batch, (), (done))

struct Overview {
  static constexpr std::string_view tag = "overview";
  static constexpr std::string_view json_name = "Overview";
  // Qualified because inside this struct the bare name would mean reply::Overview itself.
  control::Overview overview;
};
BOOST_DESCRIBE_STRUCT(Overview, (), (overview))

struct Clinics {
  static constexpr std::string_view tag = "clinics";
  static constexpr std::string_view json_name = "Clinics";
  std::vector<ClinicRow> clinics;
};
BOOST_DESCRIBE_STRUCT(Clinics, (), (clinics))

struct Clinic {
  static constexpr std::string_view tag = "clinic";
  static constexpr std::string_view json_name = "Clinic";
  ClinicPage clinic;
};
BOOST_DESCRIBE_STRUCT(Clinic, (), (clinic))

struct Audit {
  static constexpr std::string_view tag = "audit";
  static constexpr std::string_view json_name = "Audit";
  std::vector<AuditRow> rows;
};
BOOST_DESCRIBE_STRUCT(Audit, (), (rows))

}  // namespace reply

// A struct rather than an alias, so that it can carry the names the JSON writer needs. The
// inherited constructors let an action return, say, reply::Done{} where a Reply is expected. A new
// kind of answer has to be listed here, with a tag no other alternative uses.
struct Reply
    : std::variant<reply::Step, reply::Me, reply::Done, reply::Batch, reply::Overview, reply::Clinics, reply::Clinic,
                   reply::Audit, reply::Staff, reply::Reports, reply::Help, reply::HelpOpen, reply::Pcs,
                   reply::Releases, reply::Server, reply::Database, reply::Costs> {
  using variant::variant;
  static constexpr std::string_view json_name = "Reply";
  static constexpr std::string_view json_tag = "reply";
};

// {"reply":"<kind>", ...its members}
std::string reply_json(const Reply& reply);

}  // namespace zizo::server::control
