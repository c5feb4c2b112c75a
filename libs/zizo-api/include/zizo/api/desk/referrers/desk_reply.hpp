/*
 * Wraps a doctor, a facility or a copy number in its own tagged struct, and a std::variant holds
 * one of them as the reply.
 */
#pragma once
// DeskReply: the front desk's quick entry of a referrer and its receipt reprints.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string_view>
#include <variant>

#include "zizo/api/desk/referrers/referrers.hpp"

namespace zizo::api::desk::referrers {

namespace desk_reply {

struct Doctor {
  static constexpr std::string_view tag = "doctor";
  // The qualifier is needed: inside this struct, plain Doctor would name the wrapper itself, not
  // the record.
  referrers::Doctor doctor;
};
BOOST_DESCRIBE_STRUCT(Doctor, (), (doctor))

struct Facility {
  static constexpr std::string_view tag = "facility";
  referrers::Facility facility;
};
BOOST_DESCRIBE_STRUCT(Facility, (), (facility))

struct PrintRecorded {
  static constexpr std::string_view tag = "print_recorded";
  std::int32_t copy_number = 0;
};
BOOST_DESCRIBE_STRUCT(PrintRecorded, (), (copy_number))

}  // namespace desk_reply

// Default construction gives the Doctor alternative with empty id and name.
struct DeskReply : std::variant<desk_reply::Doctor, desk_reply::Facility, desk_reply::PrintRecorded> {
  using variant::variant;
  static constexpr std::string_view json_tag = "desk_reply";
};

}  // namespace zizo::api::desk::referrers
