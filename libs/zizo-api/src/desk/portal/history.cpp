/*
 * Builds the portal's history as clinics, each with its people, each with their visits, newest
 * first. Visits are sorted once and then placed into groups one by one, so the first visit seen
 * for a clinic or person supplies its details. For a phone identity, clinics that are not
 * confirmed show locked people without details, and visits with a sensitive test hide their test
 * list even in confirmed clinics.
 */
#include "zizo/api/desk/portal/history.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/api/rules/words.hpp"
#include "zizo/api/unicode.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace zizo::api::desk::portal {
namespace {

constexpr std::string_view kNoClinicName = "Your clinic";
constexpr std::string_view kLockedName = "Locked record";
constexpr std::string_view kNoPatientName = "Patient";

// Returns a reference, so a missing time needs a static empty string to refer to. Empty text sorts
// before any other and so ends up last in a newest-first order.
const std::string& registered_at(const row::PortalPatient& visit) {
  static const std::string kNone;
  return visit.registered_at ? *visit.registered_at : kNone;
}

std::string_view trimmed(const std::optional<std::string>& text) {
  return text ? unicode::trim(*text) : std::string_view{};
}

bool sensitive(const row::PortalTest& test) { return rules::sensitive_test(test.test_name.value_or("")); }

// The clinic row may be null; the entry then has the fallback name and no contact details.
PortalClinic clinic_entry(const row::PortalPatient& visit, const row::PortalClinic* clinic) {
  PortalClinic entry{.id = visit.organization_id, .last_visit_at = registered_at(visit)};
  auto name = clinic ? trimmed(clinic->name) : std::string_view{};
  entry.name = name.empty() ? std::string(kNoClinicName) : std::string(name);
  if (clinic) {
    entry.email = clinic->email;
    entry.phone = clinic->phone;
    entry.address = clinic->address;
  }
  return entry;
}

// Visits with the same profile in a clinic share a key. Without a profile each visit is its own
// person. The p and v keep the two kinds of id apart: profile 7 gives "c1:p7" and visit 7 gives
// "c1:v7".
std::string person_key(const row::PortalPatient& visit) {
  if (visit.patient_profile_id && !visit.patient_profile_id->empty())
    return visit.organization_id + ":p" + *visit.patient_profile_id;
  return visit.organization_id + ":v" + std::to_string(visit.id);
}

PortalPerson person_entry(std::string key, const row::PortalPatient& visit, bool locked) {
  PortalPerson person{.key = std::move(key), .last_visit_at = registered_at(visit)};
  // Returns before any personal field is copied, so a locked person carries only the key, the
  // placeholder name and the visit time.
  if (locked) {
    person.name = kLockedName;
    return person;
  }
  person.name = rules::join_name_parts(trimmed(visit.first_name), trimmed(visit.middle_name), trimmed(visit.surname),
                                       std::string_view{});
  if (person.name.empty()) person.name = kNoPatientName;
  if (visit.age && !visit.age->empty()) person.age = visit.age;
  person.sex = visit.sex;
  person.mrn = visit.mrn;
  return person;
}

// A private visit keeps its counts but gets no test entries: three tests with two completed give
// test_count 3, ready_count 2 and an empty list.
PortalVisit visit_entry(const row::PortalPatient& visit, const std::vector<const row::PortalTest*>& tests,
                        bool private_) {
  PortalVisit entry{.id = visit.id,
                    .slip_number = visit.slip_number,
                    .registered_at = registered_at(visit),
                    .private_ = private_,
                    .test_count = tests.size()};
  for (const auto* test : tests) {
    // A test without a status is not ready, and is listed below as pending.
    if (test->status == "completed") ++entry.ready_count;
    if (private_) continue;
    entry.tests.push_back({.id = test->id,
                           .test_name = test->test_name.value_or(""),
                           .department = test->department,
                           .status = test->status.value_or("pending")});
  }
  return entry;
}

template <class Entries>
void newest_first(Entries& entries) {
  // Times are compared as text, so the order is right only while they share one format. Equal
  // times keep their earlier order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.last_visit_at > b.last_visit_at; });
}

}  // namespace

bool group_has_sensitive_test(std::span<const row::PortalTest> tests) {
  return std::any_of(tests.begin(), tests.end(), sensitive);
}

std::vector<row::PortalPatient> visits_of_clinic(std::vector<row::PortalPatient> visits,
                                                 std::string_view organization_id) {
  std::erase_if(visits, [&](const row::PortalPatient& visit) { return visit.organization_id != organization_id; });
  return visits;
}

// Groups the visits for one identity. The lookup maps hold pointers and views into the spans, so
// those must stay unchanged during the call; the returned entries do not refer to the maps.
std::vector<PortalClinic> history_clinics(PortalIdentityKind kind, std::span<const row::PortalPatient> visits,
                                          std::span<const row::PortalTest> tests,
                                          std::span<const row::PortalClinic> clinics,
                                          const std::unordered_set<std::string>& confirmed) {
  std::unordered_map<std::int64_t, std::vector<const row::PortalTest*>> tests_of;
  // A test's patient_id is matched against the id of a visit, not against a person.
  for (const auto& test : tests) tests_of[test.patient_id].push_back(&test);
  std::unordered_map<std::string_view, const row::PortalClinic*> clinic_of;
  // If an id occurs twice, emplace keeps the first clinic.
  for (const auto& clinic : clinics) clinic_of.emplace(clinic.id, &clinic);

  std::vector<const row::PortalPatient*> ordered;
  ordered.reserve(visits.size());
  for (const auto& visit : visits) ordered.push_back(&visit);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return registered_at(*a) > registered_at(*b); });

  static const std::vector<const row::PortalTest*> kNoTests;
  std::vector<PortalClinic> out;
  std::unordered_map<std::string, std::size_t> clinic_at;
  std::unordered_map<std::string, std::size_t> person_at;  // within its clinic's people
  for (const auto* visit : ordered) {
    // The current size is the index the new entry will get, so push_back must follow whenever the
    // key is new.
    auto [clinic_slot, new_clinic] = clinic_at.try_emplace(visit->organization_id, out.size());
    if (new_clinic) {
      auto found = clinic_of.find(visit->organization_id);
      out.push_back(clinic_entry(*visit, found == clinic_of.end() ? nullptr : found->second));
    }
    // Taken after the push_back above, which may move the clinics in memory.
    auto& people = out[clinic_slot->second].people;

    bool phone = kind == PortalIdentityKind::Phone;
    // Only a phone identity can be locked; for other kinds the confirmed set has no effect.
    bool locked = phone && !confirmed.contains(visit->organization_id);
    auto key = person_key(*visit);
    // The position is valid only inside this clinic's people, which works because the key starts
    // with the clinic's id. The map copies the key, so it can be moved into the entry afterwards.
    auto [person_slot, new_person] = person_at.try_emplace(key, people.size());
    if (new_person) people.push_back(person_entry(std::move(key), *visit, locked));

    auto found_tests = tests_of.find(visit->id);
    const auto& own_tests = found_tests == tests_of.end() ? kNoTests : found_tests->second;
    // Judged for each visit, so one sensitive test hides the whole list of its visit but not the
    // person's other visits.
    bool private_ = phone && (locked || std::any_of(own_tests.begin(), own_tests.end(),
                                                    [](const auto* test) { return sensitive(*test); }));
    people[person_slot->second].visits.push_back(visit_entry(*visit, own_tests, private_));
  }

  // Sorting has to wait until every visit is placed, because clinic_at and person_at store
  // positions in these vectors.
  for (auto& clinic : out) newest_first(clinic.people);
  newest_first(out);
  return out;
}

}  // namespace zizo::api::desk::portal
