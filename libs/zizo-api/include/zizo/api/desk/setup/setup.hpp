#pragma once
// The registration setup: everything the registration screen needs before a
// visit is entered. The bench has a setup of its own (desk::bench::Setup).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zizo/api/billing/commission.hpp"
#include "zizo/api/desk/referrers/referrers.hpp"
#include "zizo/api/desk/setup/catalogue_test.hpp"
#include "zizo/api/desk/setup/clinic.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/api/rules/payment_settings.hpp"

namespace zizo::api::desk::setup {

// An open wallet a registration can be charged to.
struct Wallet {
  std::string id;
  std::string name;
  rules::Kobo balance = 0;
  rules::Kobo credit_limit = 0;
};
BOOST_DESCRIBE_STRUCT(Wallet, (), (id, name, balance, credit_limit))

struct DiscountPolicy {
  bool enabled = false;
  rules::Kobo threshold = 0;                // the approval threshold
  std::int64_t percent = 0;                 // hundredths of a percent: the approval percent
  std::optional<std::int64_t> max_percent;  // hundredths of a percent; none: no ceiling
};
BOOST_DESCRIBE_STRUCT(DiscountPolicy, (), (enabled, threshold, percent, max_percent))

struct PaymentSettings {
  std::vector<rules::PaymentMethod> methods;
  bool allow_part = false;
  bool allow_unpaid = false;
};
BOOST_DESCRIBE_STRUCT(PaymentSettings, (), (methods, allow_part, allow_unpaid))

struct Staff {
  std::string id;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Staff, (), (id, name))

struct Setup {
  Clinic clinic;
  std::vector<CatalogueTest> catalogue;
  std::vector<billing::PriceRow> prices;
  std::vector<referrers::Doctor> doctors;  // active ones
  std::vector<referrers::Facility> facilities;
  std::vector<Wallet> wallets;  // open ones
  DiscountPolicy policy;
  PaymentSettings payments;
  std::vector<Staff> staff;
};
BOOST_DESCRIBE_STRUCT(Setup, (), (clinic, catalogue, prices, doctors, facilities, wallets, policy, payments, staff))

}  // namespace zizo::api::desk::setup
