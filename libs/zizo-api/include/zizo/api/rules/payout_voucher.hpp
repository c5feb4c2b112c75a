#pragma once
// The number printed on a commission payout voucher: the clinic's slip prefix
// and the payout's running number, "ABC-CV-000001".

#include <cstdint>
#include <string>
#include <string_view>

namespace zizo::api::rules {

// The prefix in upper case ("OSR" when empty), "-CV-", and the number padded
// with zeros to at least six characters.
std::string payout_voucher_code(std::string_view prefix, std::int64_t number);

inline std::string price_code(std::string_view prefix, std::int64_t number) {
  return payout_voucher_code(prefix, number);
}
std::string payout_voucher_number(std::string_view prefix, std::uint64_t number);

}  // namespace zizo::api::rules
