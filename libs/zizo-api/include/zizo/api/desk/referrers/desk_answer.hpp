#pragma once
// DeskAnswer: what the front desk reads of a visit (its printed slip).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/desk/setup/clinic.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::referrers {

struct SlipTest {
  std::string key;  // the package's id for a test ordered in one, else the line's own id
  std::string test_name;
  std::string department;  // lab when unset
  std::string specimen;
  std::optional<std::string> package_name;
  rules::Kobo price = 0;
};
BOOST_DESCRIBE_STRUCT(SlipTest, (), (key, test_name, department, specimen, package_name, price))

struct SlipTender {
  std::string method;  // as recorded
  rules::Kobo amount = 0;
};
BOOST_DESCRIBE_STRUCT(SlipTender, (), (method, amount))

struct SlipData {
  std::int64_t visit_id = 0;
  std::string slip_number;
  std::optional<std::string> mrn;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::string age;  // empty when none
  std::string sex;
  std::string phone;
  std::string registered_at;  // millisecond form
  rules::Kobo subtotal = 0;
  rules::Kobo discount = 0;
  rules::Kobo net = 0;
  rules::Kobo paid = 0;
  std::optional<std::string> discount_type;
  std::string discount_value;  // decimal text: naira, or percent for a percentage
  std::optional<std::string> payment_method;
  std::optional<std::string> payment_status;
  std::vector<SlipTest> tests;
  std::vector<SlipTender> tenders;
  setup::Clinic clinic;
  std::optional<std::string> whatsapp_number;
};
BOOST_DESCRIBE_STRUCT(SlipData, (),
                      (visit_id, slip_number, mrn, first_name, middle_name, surname, age, sex, phone, registered_at,
                       subtotal, discount, net, paid, discount_type, discount_value, payment_method, payment_status,
                       tests, tenders, clinic, whatsapp_number))

namespace desk_answer {

struct Slip {
  static constexpr std::string_view tag = "slip";
  SlipData slip;
};
BOOST_DESCRIBE_STRUCT(Slip, (), (slip))

}  // namespace desk_answer

struct DeskAnswer : std::variant<desk_answer::Slip> {
  using variant::variant;
  static constexpr std::string_view json_tag = "desk_answer";
};

}  // namespace zizo::api::desk::referrers
