#pragma once
// PortalAnswer: a patient's history across clinics, one visit's result
// document, and the state of a sign-in to the portal by WhatsApp.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/desk/visit/result_document.hpp"

namespace zizo::api::desk::portal {

// How the patient signed in.
enum class PortalIdentityKind { Email, Phone };
BOOST_DESCRIBE_ENUM(PortalIdentityKind, Email, Phone)

// The step a lapsed WhatsApp sign-in was waiting for.
enum class WaWaiting { Message, Answer };
BOOST_DESCRIBE_ENUM(WaWaiting, Message, Answer)

struct PortalTest {
  std::string id;
  std::string test_name;
  std::optional<std::string> department;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(PortalTest, (), (id, test_name, department, status))

struct PortalVisit {
  std::int64_t id = 0;
  std::optional<std::string> slip_number;
  std::string registered_at;
  bool private_ = false;  // sensitive tests: shown once the visit is unlocked
  std::uint64_t test_count = 0;
  std::uint64_t ready_count = 0;
  std::vector<PortalTest> tests;
};
BOOST_DESCRIBE_STRUCT(PortalVisit, (), (id, slip_number, registered_at, private_, test_count, ready_count, tests))

// One patient at a clinic.
struct PortalPerson {
  std::string key;
  std::string name;
  std::optional<std::string> age;
  std::optional<std::string> sex;
  std::optional<std::string> mrn;
  std::string last_visit_at;
  std::vector<PortalVisit> visits;
};
BOOST_DESCRIBE_STRUCT(PortalPerson, (), (key, name, age, sex, mrn, last_visit_at, visits))

struct PortalClinic {
  std::string id;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::string last_visit_at;
  std::vector<PortalPerson> people;
};
BOOST_DESCRIBE_STRUCT(PortalClinic, (), (id, name, email, phone, address, last_visit_at, people))

namespace wa_status {

#define ZIZO_WA_STATE(Type, wire)                 \
  struct Type {                                   \
    static constexpr std::string_view tag = wire; \
  };                                              \
  BOOST_DESCRIBE_STRUCT(Type, (), ())

ZIZO_WA_STATE(Pending, "pending")
ZIZO_WA_STATE(Asked, "asked")
ZIZO_WA_STATE(Declined, "declined")
ZIZO_WA_STATE(Undelivered, "undelivered")
ZIZO_WA_STATE(Used, "used")

#undef ZIZO_WA_STATE

struct Expired {
  static constexpr std::string_view tag = "expired";
  std::optional<WaWaiting> waiting;  // none when the step is not known
};
BOOST_DESCRIBE_STRUCT(Expired, (), (waiting))

struct Confirmed {
  static constexpr std::string_view tag = "confirmed";
  std::string token;  // the portal token issued for this sign-in
  std::string phone;
};
BOOST_DESCRIBE_STRUCT(Confirmed, (), (token, phone))

}  // namespace wa_status

// Tagged by "status" and written under the key "status" of its answer, so the
// key stands at both levels: {"status":{"status":"pending"}}.
struct WaStatus : std::variant<wa_status::Pending, wa_status::Asked, wa_status::Declined, wa_status::Undelivered,
                               wa_status::Used, wa_status::Expired, wa_status::Confirmed> {
  using variant::variant;
  static constexpr std::string_view json_tag = "status";
};

namespace portal_answer {

struct History {
  static constexpr std::string_view tag = "history";
  PortalIdentityKind kind = PortalIdentityKind::Email;
  std::string label;
  std::vector<PortalClinic> clinics;
};
BOOST_DESCRIBE_STRUCT(History, (), (kind, label, clinics))

struct Visit {
  static constexpr std::string_view tag = "visit";
  visit::ResultDocument document;
};
BOOST_DESCRIBE_STRUCT(Visit, (), (document))

// The number patients message to sign in; none when the server has none.
struct WaNumber {
  static constexpr std::string_view tag = "wa_number";
  std::optional<std::string> number;
};
BOOST_DESCRIBE_STRUCT(WaNumber, (), (number))

struct WaStatus {
  static constexpr std::string_view tag = "wa_status";
  portal::WaStatus status;
};
BOOST_DESCRIBE_STRUCT(WaStatus, (), (status))

}  // namespace portal_answer

struct PortalAnswer
    : std::variant<portal_answer::History, portal_answer::Visit, portal_answer::WaNumber, portal_answer::WaStatus> {
  using variant::variant;
  static constexpr std::string_view json_tag = "portal_answer";
};

}  // namespace zizo::api::desk::portal
