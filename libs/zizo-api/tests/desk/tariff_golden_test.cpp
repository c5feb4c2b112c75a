// Golden JSON of the tariff answers and replies.

#include "golden.hpp"

#include "zizo/api/desk/tariff/tariff_answer.hpp"
#include "zizo/api/desk/tariff/tariff_reply.hpp"

namespace zizo::api::desk {
namespace {

using golden::written;

// Between them the two rows show each optional field both present and absent: the doctor has a
// facility, phone and email but no address, and the facility has only an address. The flag and
// both numbers likewise appear set in one row and false or zero in the other. Keep that contrast
// when editing, or one of the two written forms drops out of the golden text.
tariff::ReferrersData referrers() {
  // The doctor's "f-1" is the id of the second row, and the facility name beside it repeats that
  // row's name.
  return {{{"d-1", tariff::ReferrerKind::Doctor, "Dr Bello", "f-1", "St Mary Clinic", "08031234567", "bello@example.ng",
            std::nullopt, true, 12, 150000},
           {"f-1", tariff::ReferrerKind::Facility, "St Mary Clinic", std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, "4 Broad St", false, 0, 0}},
          "Ostrel Diagnostics"};
}

// The first visit is paid and itemised, and the second is unpaid with no lines, so both forms of
// the optional id, payment time and note are written. Nothing here adds up the lines, so the
// totals must be kept in step by hand: 500000 + 250000 = 750000 for the prices and 50000 + 25000 =
// 75000 for the commissions.
tariff::CommissionsData commissions() {
  return {{{101,
            "Adaeze Okafor",
            "C-00101",
            "2025-01-31T07:59:00.000Z",
            "Dr Bello",
            tariff::ReferrerKind::Doctor,
            "d-1",
            {{"fbc", "Full blood count", 500000, 50000}, {"hbsag", "Hepatitis B", 250000, 25000}},
            750000,
            75000,
            true,
            "2025-02-01T10:00:00.000Z",
            "Paid by transfer"},
           {102,
            "Chidi Obi",
            "C-00102",
            "2025-01-31T08:00:00.000Z",
            "East Side Clinic",
            tariff::ReferrerKind::Facility,
            std::nullopt,
            {},
            0,
            0,
            false,
            std::nullopt,
            std::nullopt}},
          "2025-02-01T12:00:00.000Z",
          {"Ostrel Diagnostics", "RC 123456", "12 Marina, Lagos", "08031234567", "lab@example.ng", std::nullopt},
          std::nullopt,
          "p-1"};
}

// The tariff's parameter tree leaves out an empty "children".
rules::TestRow own_test() {
  // Volume is a leaf and Motility holds two leaves of its own, so one record shows a parameter
  // without "children", a parameter with them, and leaves at both depths.
  return {"ct-1",
          "Semen analysis",
          "lab",
          "Andrology",
          "Semen",
          {{"Volume", "mL", "1.5-5.0", {}},
           {"Motility", "", "", {{"Progressive", "%", "> 32", {}}, {"Non-progressive", "%", "", {}}}}},
          "investigation",
          {},
          true};
}

// The counterpart of own_test(): it has no parameters, lists the ids it is made of and is
// inactive, whereas the test has parameters, an empty id list and is active. Its "ct-1" is the id
// of own_test().
rules::TestRow own_package() {
  return {"cp-1", "Fertility panel", "lab", "Packages", "", {}, "package", {"ct-1", "fbc"}, false};
}

// Each entry pairs a name with the text written() makes of one value. Answers and replies are
// wrapped in TariffAnswer or TariffReply first, so the text is that of the whole variant and not
// of the bare alternative; only param_leaf is written on its own. Several alternatives appear
// twice, once filled and once bare, to fix how empty lists and absent optionals are written. In
// the full catalogue "fbc" has a price but no test row, "cp-1" has a test row but no price, and
// "ct-1" has both.
const golden::Table kTariff{
    "tariff",
    {
        {"answer_referrers", written(tariff::TariffAnswer{tariff::tariff_answer::Referrers{referrers()}})},
        {"answer_referrers_none", written(tariff::TariffAnswer{tariff::tariff_answer::Referrers{{{}, "New Clinic"}}})},
        {"answer_consent", written(tariff::TariffAnswer{tariff::tariff_answer::Consent{true}})},
        {"answer_commissions", written(tariff::TariffAnswer{tariff::tariff_answer::Commissions{commissions()}})},
        {"answer_catalogue", written(tariff::TariffAnswer{tariff::tariff_answer::Catalogue{
                                 {{own_test(), own_package()},
                                  {{"fbc", "Full blood count", 500000, "percentage", 1000, 120000, "flat", 5000},
                                   {"ct-1", "Semen analysis", 0, "none", 0, 0, "none", 0}}}}})},
        {"answer_catalogue_empty", written(tariff::TariffAnswer{tariff::tariff_answer::Catalogue{}})},
        {"param_leaf", written(rules::Param{"Hb", "g/dL", "11.5-16.5", {}})},
        {"reply_referrer_saved", written(tariff::TariffReply{tariff::tariff_reply::ReferrerSaved{true}})},
        {"reply_referrer_active", written(tariff::TariffReply{tariff::tariff_reply::ReferrerActive{"audit-9"}})},
        {"reply_referrer_active_unaudited", written(tariff::TariffReply{tariff::tariff_reply::ReferrerActive{}})},
        {"reply_settled", written(tariff::TariffReply{tariff::tariff_reply::Settled{
                              {101, 102}, {{103, "That commission was already paid."}}, "audit-10"}})},
        {"reply_settled_nothing", written(tariff::TariffReply{tariff::tariff_reply::Settled{}})},
        {"reply_reversed", written(tariff::TariffReply{tariff::tariff_reply::Reversed{}})},
        {"reply_payout_recorded", written(tariff::TariffReply{tariff::tariff_reply::PayoutRecorded{
                                      {"PV-2025-0001", "Dr Bello", 150000, 3, "transfer", "TRF-88", std::nullopt,
                                       "2025-02-01T10:00:00.000Z", "Ngozi Eze"},
                                      3}})},
        {"reply_payout_recorded_bare", written(tariff::TariffReply{tariff::tariff_reply::PayoutRecorded{
                                           {"PV-2025-0002", "East Side Clinic", 0, 0, "cash", std::nullopt,
                                            std::nullopt, "2025-02-01T10:00:00.000Z", std::nullopt},
                                           0}})},
        {"reply_test_saved", written(tariff::TariffReply{tariff::tariff_reply::TestSaved{"ct-1"}})},
        {"reply_test_retired", written(tariff::TariffReply{tariff::tariff_reply::TestRetired{}})},
        {"reply_prices_saved", written(tariff::TariffReply{tariff::tariff_reply::PricesSaved{3}})},
    }};

}  // namespace
}  // namespace zizo::api::desk
