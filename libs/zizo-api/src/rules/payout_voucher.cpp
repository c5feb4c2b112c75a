#include "zizo/api/rules/payout_voucher.hpp"

#include <fmt/format.h>

#include "zizo/api/unicode.hpp"

namespace zizo::api::rules {

namespace {

std::string voucher_prefix(std::string_view prefix) {
  return prefix.empty() ? std::string("OSR") : unicode::to_upper(prefix);
}

}  // namespace

std::string payout_voucher_code(std::string_view prefix, std::int64_t number) {
  // A sign counts toward the six characters, as zero padding of a number does.
  return fmt::format("{}-CV-{:06}", voucher_prefix(prefix), number);
}

std::string payout_voucher_number(std::string_view prefix, std::uint64_t number) {
  return fmt::format("{}-CV-{:06}", voucher_prefix(prefix), number);
}

}  // namespace zizo::api::rules
