#pragma once
// Registered: the reply to a registration, with the visit's priced bill. The
// bill names each test by its catalogue entry as the clinic's catalogue holds
// it (stored parameters included), not by the priced row the bill was made of.
//
// The family is "register", a C++ keyword, so its namespace is `registration`.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zizo/api/billing/bill.hpp"
#include "zizo/api/desk/setup/catalogue_test.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::registration {

// How much of the bill was paid at registration.
enum class VisitPaymentStatus { Paid, Partial, Unpaid };
BOOST_DESCRIBE_ENUM(VisitPaymentStatus, Paid, Partial, Unpaid)

struct Picked {
  setup::CatalogueTest test;
  rules::Kobo price = 0;
  std::vector<setup::CatalogueTest> members;  // a package's investigations
};
BOOST_DESCRIBE_STRUCT(Picked, (), (test, price, members))

struct BillLine {
  setup::CatalogueTest test;
  rules::Kobo price = 0;
  std::string commission_type;
  std::int64_t commission_value = 0;  // hundredths of a percent, or kobo
  rules::Kobo commission_amount = 0;
  rules::Kobo average_cost = 0;
  std::string staff_bonus_type;
  std::int64_t staff_bonus_value = 0;
  rules::Kobo staff_bonus_amount = 0;
  std::optional<std::string> package_id;  // the package the line came from
  std::optional<std::string> package_name;
};
BOOST_DESCRIBE_STRUCT(BillLine, (),
                      (test, price, commission_type, commission_value, commission_amount, average_cost,
                       staff_bonus_type, staff_bonus_value, staff_bonus_amount, package_id, package_name))

struct Bill {
  std::vector<Picked> picked;
  std::vector<BillLine> lines;
  rules::Kobo subtotal = 0;
  rules::Kobo discount = 0;
  rules::Kobo net = 0;
  rules::Kobo commission = 0;
};
BOOST_DESCRIBE_STRUCT(Bill, (), (picked, lines, subtotal, discount, net, commission))

struct Registered {
  std::int64_t visit_id = 0;
  std::string slip_number;
  std::optional<std::string> mrn;
  std::string registered_at;  // millisecond form
  Bill bill;
  rules::Kobo paid = 0;
  VisitPaymentStatus status = VisitPaymentStatus::Unpaid;
  std::string method;
  bool consent_failed = false;  // recording the patient's messaging consent failed
};
BOOST_DESCRIBE_STRUCT(Registered, (),
                      (visit_id, slip_number, mrn, registered_at, bill, paid, status, method, consent_failed))

// The bill as the reply writes it: every test replaced by the first catalogue
// entry with its id. The bill is made from the same catalogue, so an entry is
// always there; were one missing, the bill's own row would stand in for it.
Bill registered_bill(const billing::Bill& bill, std::span<const setup::CatalogueTest> catalogue);

}  // namespace zizo::api::desk::registration
