/*
 * Models a reply as a std::variant, so it holds one payload struct at a time. Each struct pairs a
 * static tag with a Boost.Describe list of its data members.
 */
#pragma once
// RecordsReply: what a patient-records command answers.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::records {

namespace records_reply {

struct Done {
  static constexpr std::string_view tag = "done";
};
BOOST_DESCRIBE_STRUCT(Done, (), ())

struct WrittenOff {
  static constexpr std::string_view tag = "written_off";
  rules::Kobo written_off = 0;
};
BOOST_DESCRIBE_STRUCT(WrittenOff, (), (written_off))

struct Export {
  static constexpr std::string_view tag = "export";
  std::string file_name;
  std::string data;  // the file's contents
  std::uint64_t rows = 0;
};
// A member left out of this list still compiles, but code that walks the description misses it.
BOOST_DESCRIBE_STRUCT(Export, (), (file_name, data, rows))

struct Requested {
  static constexpr std::string_view tag = "requested";
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Requested, (), (id))

}  // namespace records_reply

// A default-constructed reply holds Done, the first alternative, so reordering the list changes
// that.
struct RecordsReply
    : std::variant<records_reply::Done, records_reply::WrittenOff, records_reply::Export, records_reply::Requested> {
  using variant::variant;
  static constexpr std::string_view json_tag = "records_reply";
};

}  // namespace zizo::api::desk::records
