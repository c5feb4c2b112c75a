// When a WhatsApp number counts as confirmed at a clinic: the slip its
// "confirm my number" message names, and the visits it unlocked.

#include "zizo/api/desk/portal/confirmed.hpp"

#include "portal_clinics.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace zizo::api::desk::portal {
namespace {

// Table-driven checks of how a patient's WhatsApp number comes to count as confirmed at a clinic.
// One function takes a slip out of message text, another parses a visit id strictly, and
// clinics_confirmed sets messages and unlocked visit ids against the patient's visits to give a
// set of clinic ids. Each table puts accepted input beside near misses, so loosening a match shows
// up as a failing row.
struct SlipCase {
  std::string body;
  // The slip as it should come back, in upper case; nullopt when the text names none.
  std::optional<std::string> slip;
};

// Letter case is ignored, and the slip may follow "slip" directly or after blanks, one colon or a
// "#". A leading dash or a second colon leaves nothing to read. Reading ends at a character that
// can't belong to a slip, so "ab/12-c. Thanks" gives "AB/12-C", and at 40 characters, so 45 sevens
// give 40.
const SlipCase kSlips[] = {
    {"Confirm my number. Slip OSR-000123", "OSR-000123"},
    {"confirm my number slip: OSR000123", "OSR000123"},
    {"CONFIRM MY NUMBER - SLIP #OSR-000123", "OSR-000123"},
    {"confirm my number slip 123", "123"},
    {"confirm my number slipOSR-000123", "OSR-000123"},
    {"Hello! Confirm my number…  slip # \t ab/12-c. Thanks", "AB/12-C"},
    {"confirm my number slip " + std::string(45, '7'), std::string(40, '7')},
    {"confirm my number for slip OSR-000123", std::nullopt},
    {"confirm my number sli", std::nullopt},
    {"confirm my number slip", std::nullopt},
    {"confirm my number slip -12", std::nullopt},
    {"confirm my number slip ::12", std::nullopt},
    {"please confirm my numbers slip 12", std::nullopt},  // "s" is a word character before "slip"
    {"confirm  my number slip 12", std::nullopt},
    {"slip 12, confirm my number", std::nullopt},
    // Only the first phrase counts.
    {"confirm my number later. confirm my number slip 12", std::nullopt},
};

TEST(PortalConfirmed, TakesTheSlipAMessageNames) {
  for (const auto& c : kSlips) EXPECT_EQ(slip_from_confirmation(c.body), c.slip) << c.body;
}

TEST(PortalConfirmed, ReadsTheVisitIdOfAnUnlock) {
  // The whole text must be a number: a sign and leading zeros pass, blanks and trailing letters
  // don't. One past either INT64_MAX is refused, not clamped.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0042", 42},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"4x", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(unlocked_visit_id(text), id) << text;
}

row::PortalPatient patient_with_slip(std::int64_t id, std::string_view org, std::optional<std::string> slip) {
  return {.id = id, .organization_id = std::string(org), .slip_number = std::move(slip)};
}

TEST(PortalConfirmed, AClinicCountsByAMessageToItOrAnUnlockThere) {
  // Clinic B holds a visit without a slip, so the unlock row can confirm B through visit 2 alone.
  const std::vector<row::PortalPatient> visits = {patient_with_slip(1, kClinicA, "OSR-000123"),
                                                  patient_with_slip(2, kClinicB, std::nullopt),
                                                  patient_with_slip(3, kClinicB, "HH-9")};
  struct Case {
    std::string name;
    std::vector<ConfirmMessage> messages;
    std::unordered_set<std::int64_t> unlocked;
    std::unordered_set<std::string> confirmed;
  };
  // Slips also match by their digits without leading zeros: OSR-000123 becomes 123. "000" leaves
  // no digits and so matches nothing.
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"the slip of a visit there",
       {{std::string(kClinicA), "Confirm my number. Slip OSR-000123"}},
       {},
       {std::string(kClinicA)}},
      {"digits only, zeros ignored",
       {{std::string(kClinicA), "confirm my number slip 123"}},
       {},
       {std::string(kClinicA)}},
      {"all zeros", {{std::string(kClinicA), "confirm my number slip 000"}}, {}, {}},
      {"sent to the other clinic", {{std::string(kClinicB), "Confirm my number. Slip OSR-000123"}}, {}, {}},
      {"no slip named", {{std::string(kClinicA), "confirm my number please"}}, {}, {}},
      {"an unlock", {}, {2}, {std::string(kClinicB)}},
      {"an unlock of someone else's visit", {}, {99}, {}},
      {"both clinics",
       {{std::string(kClinicB), "confirm my number slip hh-9"},
        {std::string(kClinicA), "confirm my number slip OSR000123"}},
       {},
       {std::string(kClinicA), std::string(kClinicB)}},
  };
  for (const auto& c : cases) EXPECT_EQ(clinics_confirmed(c.messages, c.unlocked, visits), c.confirmed) << c.name;
  // A visit without a slip is confirmed by an unlock only.
  const std::vector<row::PortalPatient> slipless = {patient_with_slip(2, kClinicB, std::nullopt)};
  // The text names 2, which is the visit's id, to show that an id doesn't stand in for a missing
  // slip.
  const ConfirmMessage message{std::string(kClinicB), "confirm my number slip 2"};
  EXPECT_TRUE(clinics_confirmed({&message, 1}, {}, slipless).empty());
}

}  // namespace
}  // namespace zizo::api::desk::portal
