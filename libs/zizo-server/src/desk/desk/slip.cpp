/*
 * Gathers what the reception prints for one visit. The visit's row is read first, and its clinic
 * check decides whether anything else is read; then come the tests, the catalogue, the payments,
 * the clinic's settings and the WhatsApp account. The statements here are read by position, so
 * each select list and the struct it fills must keep the same order. The slip is put together only
 * after every read has succeeded, so a failure gives an error and not a partial slip.
 */
#include "steps.hpp"

#include "zizo/api/rules/catalogue.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/server/db/positional.hpp"
#include "zizo/server/desk/positional_rows.hpp"
#include "zizo/server/desk/setup_reads.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::referrers {
namespace {

// The visit's identity and money in one row, amounts in kobo (the
// discount value in hundredths).
constexpr std::string_view kSlipVisit = R"sql(
  select coalesce(slip_number, ''), mrn, coalesce(first_name, ''), middle_name, coalesce(surname, ''),
         coalesce(age, ''), coalesce(sex, ''), coalesce(phone, ''),
         to_char(registered_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
         coalesce(kobo_of(total_amount), 0), coalesce(kobo_of(discount_amount), 0),
         coalesce(kobo_of(net_amount), 0), coalesce(kobo_of(paid_amount), 0),
         discount_type, coalesce(kobo_of(discount_value), 0), payment_method, payment_status
    from patients where id = $1 and organization_id = get_my_org_id()
)sql";
// The first column is the package's id, or the test's own id when it has none, so tests bought as
// one package share a key: two tests of package A and a single test 7 give A, A, 7. The id settles
// the order of tests created at the same moment.
constexpr std::string_view kTests = R"sql(
  select coalesce(package_id, id::text), coalesce(test_name, ''), coalesce(department, 'lab'), specimen,
         package_name, test_id, coalesce(kobo_of(price), 0)
    from patient_tests where patient_id = $1 and organization_id = get_my_org_id()
   order by created_at, id
)sql";
// A payment reversed later still shows; the reversal row itself does not,
// nor money kept apart from the visit's (taken after another site settled it).
constexpr std::string_view kTenders = R"sql(
  select method, coalesce(kobo_of(amount), 0)
    from visit_payments
   where patient_id = $1 and organization_id = get_my_org_id() and reverses_id is null and follow_up is null
   order by received_at, receipt_serial
)sql";
constexpr std::string_view kWhatsApp =
    "select status, display_phone from whatsapp_accounts where organization_id = get_my_org_id() limit 1";

// Filled by position from the visit's select, where some columns have other names: total_amount is
// read into subtotal and net_amount into net. Two neighbouring amounts swapped on one side only
// would still build and print the wrong figures.
struct VisitRow {
  std::string slip_number;
  std::optional<std::string> mrn;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::string age;
  std::string sex;
  std::string phone;
  std::string registered_at;
  std::int64_t subtotal = 0;
  std::int64_t discount = 0;
  std::int64_t net = 0;
  std::int64_t paid = 0;
  std::optional<std::string> discount_type;
  // In hundredths whatever the discount's type, so 12.5 is held as 1250. It goes out as text,
  // unlike the other amounts, which stay whole numbers of kobo.
  std::int64_t discount_value = 0;
  std::optional<std::string> payment_method;
  std::optional<std::string> payment_status;
};
BOOST_DESCRIBE_STRUCT(VisitRow, (),
                      (slip_number, mrn, first_name, middle_name, surname, age, sex, phone, registered_at, subtotal,
                       discount, net, paid, discount_type, discount_value, payment_method, payment_status))

struct TestRow {
  // The package's id or the test's own, so it need not be unique within a visit.
  std::string key;
  std::string test_name;
  std::string department;
  std::optional<std::string> specimen;
  std::optional<std::string> package_name;
  std::optional<std::string> test_id;
  std::int64_t price = 0;
};
BOOST_DESCRIBE_STRUCT(TestRow, (), (key, test_name, department, specimen, package_name, test_id, price))

struct WhatsAppRow {
  std::optional<std::string> status;
  std::optional<std::string> display_phone;
};
BOOST_DESCRIBE_STRUCT(WhatsAppRow, (), (status, display_phone))

// A test stored without its specimen shows the catalogue's, else none.
std::string specimen_of(TestRow& test, const std::vector<api::desk::setup::CatalogueTest>& catalogue) {
  // An empty stored specimen counts as missing. The text is moved out of the row, so this can be
  // asked only once for each test.
  if (test.specimen && !test.specimen->empty()) return std::move(*test.specimen);
  // Without a catalogue id there is nothing to look up, and the specimen stays empty.
  if (!test.test_id) return {};
  const auto* entry = api::rules::find_by_key(catalogue, *test.test_id);
  return entry && entry->specimen ? *entry->specimen : std::string();
}

}  // namespace

std::expected<wire::SlipData, ApiError> read_desk_slip(Context& ctx, std::int64_t visit_id) {
  db::Tx& tx = ctx.tx;
  auto visits = rows_by_position<VisitRow>(tx, kSlipVisit, visit_id);
  // These reads already give an ApiError, so it is passed on without the conversion that a
  // database error needs.
  if (!visits) return std::unexpected(std::move(visits.error()));
  // Another clinic's visit cannot be told from a missing one.
  if (visits->empty()) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto tests = rows_by_position<TestRow>(tx, kTests, visit_id);
  if (!tests) return std::unexpected(std::move(tests.error()));
  // Read once for the whole visit, so that each test's missing specimen is looked up in memory and
  // not by a query of its own.
  auto catalogue = setup::custom_tests(tx);
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));
  auto tenders = rows_by_position<wire::SlipTender>(tx, kTenders, visit_id);
  if (!tenders) return std::unexpected(std::move(tenders.error()));
  auto settings = setup::organisation_settings(tx);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto whatsapp = rows_by_position<WhatsAppRow>(tx, kWhatsApp);
  if (!whatsapp) return std::unexpected(std::move(whatsapp.error()));

  // The id picks a single visit, so the first row is the one wanted. Its strings are moved into
  // the slip below and must not be read from the row afterwards.
  auto& v = visits->front();
  wire::SlipData slip{.visit_id = visit_id,
                      .slip_number = std::move(v.slip_number),
                      .mrn = std::move(v.mrn),
                      .first_name = std::move(v.first_name),
                      .middle_name = std::move(v.middle_name),
                      .surname = std::move(v.surname),
                      .age = std::move(v.age),
                      .sex = std::move(v.sex),
                      .phone = std::move(v.phone),
                      .registered_at = std::move(v.registered_at),
                      .subtotal = v.subtotal,
                      .discount = v.discount,
                      .net = v.net,
                      .paid = v.paid,
                      .discount_type = std::move(v.discount_type),
                      .discount_value = api::rules::money_text_kobo(v.discount_value),
                      .payment_method = std::move(v.payment_method),
                      .payment_status = std::move(v.payment_status),
                      .tests = {},
                      .tenders = std::move(*tenders),
                      .clinic = std::move(settings->clinic),
                      .whatsapp_number = std::nullopt};
  // The tests keep the order of their select, and a visit without tests leaves the list empty.
  slip.tests.reserve(tests->size());
  for (auto& test : *tests) {
    auto specimen = specimen_of(test, *catalogue);
    slip.tests.push_back({.key = std::move(test.key),
                          .test_name = std::move(test.test_name),
                          .department = std::move(test.department),
                          .specimen = std::move(specimen),
                          .package_name = std::move(test.package_name),
                          .price = test.price});
  }
  // A clinic need not have a WhatsApp account; without a row the slip's number stays none.
  if (!whatsapp->empty()) {
    auto& account = whatsapp->front();
    // The number is shown only for a connected account that has one. A null status compares
    // unequal to the text, so it needs no test of its own.
    if (account.status == "connected" && account.display_phone && !account.display_phone->empty())
      slip.whatsapp_number = std::move(account.display_phone);
  }
  return slip;
}

}  // namespace zizo::server::desk::referrers
