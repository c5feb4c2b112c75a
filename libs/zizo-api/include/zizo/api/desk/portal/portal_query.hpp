#pragma once
// PortalQuery: the patient portal's reads (the member "portal" of a desk
// query): a signed-in patient's history, the platform's WhatsApp number, the
// poll of a WhatsApp sign-in and one visit's result document. Tokens, ids and
// secrets are taken as sent; the handler judges them. Members that a variant
// does not know are skipped.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::portal {

namespace portal_query {

struct History {
  static constexpr std::string_view tag = "history";
  static constexpr std::string_view json_name = "History";
  std::string token;  // a portal session
  bool operator==(const History&) const = default;
};
BOOST_DESCRIBE_STRUCT(History, (), (token))

struct WaNumber {
  static constexpr std::string_view tag = "wa_number";
  static constexpr std::string_view json_name = "WaNumber";
  bool operator==(const WaNumber&) const = default;
};
BOOST_DESCRIBE_STRUCT(WaNumber, (), ())

// The browser's poll of the WhatsApp sign-in it started.
struct WaStatus {
  static constexpr std::string_view tag = "wa_status";
  static constexpr std::string_view json_name = "WaStatus";
  std::string id;      // the sign-in, as its start gave it
  std::string secret;  // given with the id; only its digest is stored
  bool operator==(const WaStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(WaStatus, (), (id, secret))

struct Visit {
  static constexpr std::string_view tag = "visit";
  static constexpr std::string_view json_name = "Visit";
  std::string token;  // a session, or a one-visit token naming this visit
  std::int64_t visit_id = 0;
  std::optional<std::string> unlock;  // an unlock token for this visit
  bool operator==(const Visit&) const = default;
};
BOOST_DESCRIBE_STRUCT(Visit, (), (token, visit_id, unlock))

}  // namespace portal_query

struct PortalQuery
    : std::variant<portal_query::History, portal_query::WaNumber, portal_query::WaStatus, portal_query::Visit> {
  using variant::variant;
  static constexpr std::string_view json_name = "PortalQuery";
  static constexpr std::string_view json_tag = "portal_query";
};

}  // namespace zizo::api::desk::portal
