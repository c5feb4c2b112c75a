#pragma once
// FrontQuery: what the front desk reads (the member "front" of a desk query):
// the bookings of a day or a week, the service consent of a phone, a queued
// WhatsApp request, the inbox, one conversation and the inbox's version.
// Texts are taken as sent; members that a variant does not know are skipped.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::front {

// Which days of bookings: today, tomorrow, or the seven days from today.
enum class BookingRange { Today, Tomorrow, Week };
BOOST_DESCRIBE_ENUM(BookingRange, Today, Tomorrow, Week)

namespace front_query {

struct Bookings {
  static constexpr std::string_view tag = "bookings";
  static constexpr std::string_view json_name = "Bookings";
  BookingRange range = BookingRange::Today;
  bool operator==(const Bookings&) const = default;
};
BOOST_DESCRIBE_STRUCT(Bookings, (), (range))

struct ConsentFor {
  static constexpr std::string_view tag = "consent_for";
  static constexpr std::string_view json_name = "ConsentFor";
  std::string phone;  // as typed
  bool operator==(const ConsentFor&) const = default;
};
BOOST_DESCRIBE_STRUCT(ConsentFor, (), (phone))

struct Request {
  static constexpr std::string_view tag = "request";
  static constexpr std::string_view json_name = "Request";
  std::string id;  // a queued WhatsApp request
  bool operator==(const Request&) const = default;
};
BOOST_DESCRIBE_STRUCT(Request, (), (id))

struct Inbox {
  static constexpr std::string_view tag = "inbox";
  static constexpr std::string_view json_name = "Inbox";
  bool operator==(const Inbox&) const = default;
};
BOOST_DESCRIBE_STRUCT(Inbox, (), ())

struct Thread {
  static constexpr std::string_view tag = "thread";
  static constexpr std::string_view json_name = "Thread";
  std::string id;  // a conversation
  bool operator==(const Thread&) const = default;
};
BOOST_DESCRIBE_STRUCT(Thread, (), (id))

struct Version {
  static constexpr std::string_view tag = "version";
  static constexpr std::string_view json_name = "Version";
  bool operator==(const Version&) const = default;
};
BOOST_DESCRIBE_STRUCT(Version, (), ())

}  // namespace front_query

// The tag "front_query" names the variant by wire name or by its number in this list.
struct FrontQuery : std::variant<front_query::Bookings, front_query::ConsentFor, front_query::Request,
                                 front_query::Inbox, front_query::Thread, front_query::Version> {
  using variant::variant;
  static constexpr std::string_view json_name = "FrontQuery";
  static constexpr std::string_view json_tag = "front_query";
};

}  // namespace zizo::api::desk::front
