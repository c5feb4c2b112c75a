#pragma once
// The patient portal's history: the visits, tests and clinics of a patient as
// the portal reads them from every clinic, grouped by clinic, person and visit,
// with what a WhatsApp patient may not see withheld.

#include "zizo/api/desk/portal/portal_answer.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace zizo::api::desk::portal {

// The records as read: one visit (a `patients` row), one of its tests, one clinic.
namespace row {

struct PortalPatient {
  std::int64_t id = 0;
  std::string organization_id;
  std::optional<std::string> patient_profile_id;
  std::optional<std::string> mrn;
  std::optional<std::string> slip_number;
  std::optional<std::string> first_name;
  std::optional<std::string> middle_name;
  std::optional<std::string> surname;
  std::optional<std::string> age;
  std::optional<std::string> sex;
  std::optional<std::string> registered_at;  // millisecond form; none reads as the empty text
};
BOOST_DESCRIBE_STRUCT(PortalPatient, (),
                      (id, organization_id, patient_profile_id, mrn, slip_number, first_name, middle_name, surname, age,
                       sex, registered_at))

struct PortalTest {
  std::string id;
  std::int64_t patient_id = 0;  // the visit
  std::optional<std::string> test_name;
  std::optional<std::string> department;
  std::optional<std::string> status;
};
BOOST_DESCRIBE_STRUCT(PortalTest, (), (id, patient_id, test_name, department, status))

struct PortalClinic {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> address;
};
BOOST_DESCRIBE_STRUCT(PortalClinic, (), (id, name, email, phone, address))

}  // namespace row

// Whether the portal keeps a visit with these tests private: one sensitive
// test is enough.
bool group_has_sensitive_test(std::span<const row::PortalTest> tests);

// The visits of a clinic, in their order; clinic ids compare as stored.
std::vector<row::PortalPatient> visits_of_clinic(std::vector<row::PortalPatient> visits,
                                                 std::string_view organization_id);

// The history's clinics, newest visit first at every level. A WhatsApp
// patient (kind Phone) sees the people at a clinic where the number is not
// `confirmed` as "Locked record" and those visits as private, and every visit
// with a sensitive test as private; private visits keep their counts but not
// their tests. An e-mail patient sees everything.
std::vector<PortalClinic> history_clinics(PortalIdentityKind kind, std::span<const row::PortalPatient> visits,
                                          std::span<const row::PortalTest> tests,
                                          std::span<const row::PortalClinic> clinics,
                                          const std::unordered_set<std::string>& confirmed);

}  // namespace zizo::api::desk::portal
