/*
 * Copies a Boost.JSON value into the toolkit's own value tree and has the toolkit's writer turn
 * that into text. An object with b before a keeps that order in the tree and comes out with a
 * first.
 */
#include "zizo/server/http/json_map.hpp"

#include "zizo/api/json/write.hpp"

#include <boost/json.hpp>

namespace zizo::server::http {
namespace {

// Calls itself for each item and member, so its stack use grows with the nesting depth.
api::json::Value to_value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return nullptr;
    case boost::json::kind::bool_:
      return v.get_bool();
    case boost::json::kind::int64:
      return v.get_int64();
    // Kept apart from int64 because 9223372036854775808 and above do not fit a signed 64-bit
    // integer.
    case boost::json::kind::uint64:
      return v.get_uint64();
    case boost::json::kind::double_:
      return v.get_double();
    case boost::json::kind::string:
      return std::string_view(v.get_string());
    case boost::json::kind::array: {
      api::json::Array items;
      items.reserve(v.get_array().size());
      for (const auto& item : v.get_array()) items.push_back(to_value(item));
      return items;
    }
    case boost::json::kind::object: {
      api::json::Object members;
      members.reserve(v.get_object().size());
      for (const auto& m : v.get_object()) members.push_back({std::string(m.key()), to_value(m.value())});
      return members;
    }
  }
  // Each kind listed returns above; this covers a value outside the enum.
  return nullptr;
}

}  // namespace

// The toolkit's writer sorts generic objects by byte order at every depth.
std::string write_sorted(const boost::json::value& value) {
  api::json::Writer writer;
  writer.value(to_value(value));
  return writer.take();
}

}  // namespace zizo::server::http
