// Golden JSON of the registration reply: the bill names its tests by the
// clinic's catalogue entries, stored parameters and all.

#include "golden.hpp"

#include "zizo/api/desk/register/registered.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zizo::api::desk {
namespace {

using golden::written;

// The catalogue as the setup read gives it to the registration.
std::vector<setup::CatalogueTest> catalogue() {
  // The three entries vary what may be absent: the first is full, the second has neither group,
  // specimen nor kind, and the third is a package that names the other two. Their stored
  // parameters are an array with its own spacing and the number 1.50, a null and an empty array.
  return {
      {"fbc",
       "Full blood count",
       "lab",
       "Haematology",
       "EDTA blood",
       json::RawJson::from_stored(R"([{"name": "Hb", "unit": "g/dL", "range": "11.5 - 16.5", "decimals": 1.50}])"),
       "investigation",
       {}},
      {"hbsag",
       "Hepatitis B surface antigen",
       "lab",
       std::nullopt,
       std::nullopt,
       json::RawJson::from_stored("null"),
       std::nullopt,
       {}},
      {"pkg-antenatal",
       "Antenatal panel",
       "lab",
       "Packages",
       std::nullopt,
       json::RawJson::from_stored("[]"),
       "package",
       {"fbc", "hbsag"}},
  };
}

// The same tests as the bill rule reads them, and one the catalogue above
// does not hold.
std::vector<rules::TestRow> test_rows() {
  // Texts that are absent in the catalogue are empty here, and the entry without a kind is an
  // investigation. The extra test is usg, whose parameter has a nested one.
  return {
      {"fbc",
       "Full blood count",
       "lab",
       "Haematology",
       "EDTA blood",
       {{"Hb", "g/dL", "11.5 - 16.5", {}}},
       "investigation",
       {},
       true},
      {"hbsag", "Hepatitis B surface antigen", "lab", "", "", {}, "investigation", {}, true},
      {"pkg-antenatal", "Antenatal panel", "lab", "Packages", "", {}, "package", {"fbc", "hbsag"}, true},
      {"usg",
       "Pelvic scan",
       "radiology",
       "Ultrasound",
       "",
       {{"Uterus", "", "", {{"Size", "cm", "", {}}}}},
       "investigation",
       {},
       true},
  };
}

registration::Bill bill(std::vector<std::string> picked) {
  const std::vector<billing::PriceRow> prices{
      {"pkg-antenatal", 750000, "percentage", 1000, 0, "none", 0},
      {"fbc", 500000, "flat", 20000, 120000, "percentage", 250},
      {"usg", 1200000, std::nullopt, 0, 300000, "flat", 5000},
  };
  auto priced = billing::registration_bill(picked, test_rows(), prices, true,
                                           billing::Discount{billing::Discount::Basis::Flat, 50000});
  // A non-fatal check is needed because the ASSERT macros can't be used in a function that returns
  // a value. If pricing failed, the next line would go on with an empty bill instead of throwing.
  EXPECT_TRUE(priced.has_value());
  return registration::registered_bill(priced.value_or(billing::Bill{}), catalogue());
}

// The id is 2 to the power 53 plus 1, the first whole number a double can't hold, so a detour
// through floating point would show in the text. Picking usg puts a test on the bill that the
// catalogue lacks.
registration::Registered registered() {
  return {9007199254740993,
          "C-00042",
          std::nullopt,
          "2026-03-01T08:15:30.250Z",
          bill({"pkg-antenatal", "usg"}),
          300000,
          registration::VisitPaymentStatus::Partial,
          "split",
          false};
}

// Amount and status are set by hand, not worked out from the bill. In the paid row 450000 is the
// price of 500000 less the flat discount of 50000. The row with nothing billed still runs an empty
// pick through the pricing.
const golden::Table kRegister{
    "register",
    {
        {"registered", written(registered())},
        {"registered_nothing_billed",
         written(registration::Registered{1, "C-00001", "MRN-000001", "2026-03-01T08:15:30.250Z", bill({}), 0,
                                          registration::VisitPaymentStatus::Unpaid, "credit", true})},
        {"registered_paid",
         written(registration::Registered{2, "C-00002", "MRN-000002", "2026-03-01T08:15:30.250Z", bill({"fbc"}), 450000,
                                          registration::VisitPaymentStatus::Paid, "cash", false})},
    }};

}  // namespace
}  // namespace zizo::api::desk
