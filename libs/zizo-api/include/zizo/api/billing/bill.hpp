#pragma once
// The bill of a registration: the tests and packages picked at the desk,
// priced into the lines the visit will carry (a package is billed as its
// member investigations), with subtotal, discount, net amount and the
// referral commission of the whole visit.

#include <boost/describe/class.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zizo/api/billing/commission.hpp"
#include "zizo/api/rules/catalogue.hpp"

namespace zizo::api::billing {

struct Picked {
  rules::TestRow test;
  Kobo price = 0;
  std::vector<rules::TestRow> members;  // a package's investigations, as listed
};
BOOST_DESCRIBE_STRUCT(Picked, (), (test, price, members))

struct Bill {
  std::vector<Picked> picked;
  std::vector<BillLine> lines;
  Kobo subtotal = 0;
  Kobo discount = 0;
  Kobo net = 0;
  Kobo commission = 0;
};
BOOST_DESCRIBE_STRUCT(Bill, (), (picked, lines, subtotal, discount, net, commission))

struct Discount {
  enum class Basis { Percentage, Flat };
  Basis basis = Basis::Flat;
  std::int64_t value = 0;  // hundredths of a percent, or kobo
};

// Why a bill cannot be made; the registration answers with the code of the
// same name and the message as its detail.
struct BillError {
  enum class Code { PackageIncomplete, MoneyOverflow };
  Code code = Code::PackageIncomplete;
  std::optional<std::string> message;
};

// A package: kind "package", the health-check plans' category, or no kind
// with a list of investigations.
bool is_package(const rules::TestRow& test);

// Ids not in the catalogue are skipped; a package with a member that is
// missing or itself a package refuses the whole bill.
std::expected<Bill, BillError> registration_bill(std::span<const std::string> picked_ids,
                                                 const std::vector<rules::TestRow>& catalogue,
                                                 std::span<const PriceRow> prices, bool referred,
                                                 std::optional<Discount> discount);

}  // namespace zizo::api::billing
