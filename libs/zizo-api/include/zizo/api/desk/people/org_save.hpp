#pragma once
// OrgSave: the organisation settings form as an administrator's desk saves it
// in one go. The reader checks shape only: every member is required and none
// may be null, texts stay exactly as typed (the numbers of the payment rules
// too), and members the form does not know are skipped. Values are checked by
// the command that saves them and by the database.

#include "zizo/api/rules/payment_settings.hpp"

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>

namespace zizo::api::desk::people {

struct OrgSave {
  static constexpr std::string_view json_name = "OrgSave";
  std::string name;
  std::string letterhead_line2;  // empty clears it
  std::string email;
  std::string phone;
  std::string address;
  std::string letterhead_html;  // empty clears it; may be megabytes
  std::string slip_prefix;      // empty for none; trimmed and upper-cased when saved
  std::string mrn_prefix;
  rules::PaymentForm payments;
  bool letterhead_changed = false;  // the desk says the letterhead was edited; not stored

  bool operator==(const OrgSave&) const = default;
};
BOOST_DESCRIBE_STRUCT(OrgSave, (),
                      (name, letterhead_line2, email, phone, address, letterhead_html, slip_prefix, mrn_prefix,
                       payments, letterhead_changed))

}  // namespace zizo::api::desk::people
