/*
 * Models the outcome of a portal command as nested tagged variants: PortalReply picks the kind of
 * answer, and two of its alternatives hold a further variant, FindResult or LinkView, with a tag
 * key of its own. Much of what is returned here is input for a later call: tokens, the challenge
 * state and the WhatsApp id and secret reappear as members of PortalCommand or PortalQuery
 * variants. Reflection sees just the members named in the describe lines, so a new member has to
 * be added there as well.
 */
#pragma once
// PortalReply: what a patient-portal command answers: a code sent, a sign-in,
// an unlocked visit, a visit looked for, a result link opened, a WhatsApp
// sign-in started.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zizo/api/desk/visit/result_document.hpp"

namespace zizo::api::desk::portal {

// Both phone and email may be none, so a reader has to cope with a clinic known by name alone.
struct ClinicContact {
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
};
BOOST_DESCRIBE_STRUCT(ClinicContact, (), (name, phone, email))

namespace find_result {

struct Nothing {
  static constexpr std::string_view tag = "nothing";
};
BOOST_DESCRIBE_STRUCT(Nothing, (), ())

struct Yours {
  static constexpr std::string_view tag = "yours";
};
BOOST_DESCRIBE_STRUCT(Yours, (), ())

struct Elsewhere {
  static constexpr std::string_view tag = "elsewhere";
  ClinicContact clinic;
  std::optional<std::string> on_file;
};
BOOST_DESCRIBE_STRUCT(Elsewhere, (), (clinic, on_file))

}  // namespace find_result

// Default construction gives the first alternative, Nothing, so a result that was never filled in
// reads as no match; keep Nothing first.
struct FindResult : std::variant<find_result::Nothing, find_result::Yours, find_result::Elsewhere> {
  using variant::variant;
  static constexpr std::string_view json_tag = "found";
};

// What a result link shows; every state but "invalid" names the clinic first.
namespace link_view {

struct Invalid {
  static constexpr std::string_view tag = "invalid";
};
BOOST_DESCRIBE_STRUCT(Invalid, (), ())

#define ZIZO_LINK_STATE(Type, wire)               \
  struct Type {                                   \
    static constexpr std::string_view tag = wire; \
    std::string clinic;                           \
  };                                              \
  BOOST_DESCRIBE_STRUCT(Type, (), (clinic))

ZIZO_LINK_STATE(Locked, "locked")
ZIZO_LINK_STATE(Used, "used")
ZIZO_LINK_STATE(SlowDown, "slow_down")

#undef ZIZO_LINK_STATE

struct NeedsSlip {
  static constexpr std::string_view tag = "needs_slip";
  std::string clinic;
  // Set this whenever the struct is built: the default 0 would tell the patient that no tries
  // remain. The slip itself comes back in portal_command::OpenLink::slip, together with the same
  // link.
  std::int32_t attempts_left = 0;
  bool wrong = false;
};
BOOST_DESCRIBE_STRUCT(NeedsSlip, (), (clinic, attempts_left, wrong))

struct Report {
  static constexpr std::string_view tag = "report";
  std::string clinic;
  visit::ResultDocument document;
};
BOOST_DESCRIBE_STRUCT(Report, (), (clinic, document))

struct SignedIn {
  static constexpr std::string_view tag = "signed_in";
  std::string clinic;
  // Token, visit_id and unlock line up with the members of portal_query::Visit, so the browser can
  // ask for the visit's document without a separate Unlock command when unlock is present.
  std::string token;
  std::int64_t visit_id = 0;
  std::optional<std::string> unlock;
};
BOOST_DESCRIBE_STRUCT(SignedIn, (), (clinic, token, visit_id, unlock))

}  // namespace link_view

// A default-built view is Invalid, the one state without a clinic. The tag key is "state", so no
// alternative may have a member of that name, or two values would compete for one key.
struct LinkView : std::variant<link_view::Invalid, link_view::Locked, link_view::Used, link_view::SlowDown,
                               link_view::NeedsSlip, link_view::Report, link_view::SignedIn> {
  using variant::variant;
  static constexpr std::string_view json_tag = "state";
};

struct WaStarted {
  std::string id;
  // Goes back with id in each portal_query::WaStatus poll. The server keeps just a digest of it,
  // so it cannot be read back from storage later and the browser must hold on to this copy.
  std::string secret;
  std::string code;
  std::string link;
  std::int64_t expires_at = 0;
  // Plain text here although portal_command::WaStart::device is optional: when the browser names
  // no device, this member still holds a text, possibly an empty one.
  std::string device;
};
BOOST_DESCRIBE_STRUCT(WaStarted, (), (id, secret, code, link, expires_at, device))

namespace portal_reply {

// `state` is the code challenge's handle, which the browser sends back with the code.
struct CodeSent {
  static constexpr std::string_view tag = "code_sent";
  std::string state;
};
BOOST_DESCRIBE_STRUCT(CodeSent, (), (state))

struct Signed {
  static constexpr std::string_view tag = "signed";
  std::string token;
  std::string email;
};
BOOST_DESCRIBE_STRUCT(Signed, (), (token, email))

struct Unlocked {
  static constexpr std::string_view tag = "unlocked";
  std::string unlock;  // the unlock token
};
BOOST_DESCRIBE_STRUCT(Unlocked, (), (unlock))

struct Found {
  static constexpr std::string_view tag = "found";
  // Nested under its own key, so a visit the patient already has reads
  // {"portal_reply":"found","result":{"found":"yours"}}: the outer "found" is a tag, the inner one
  // a key.
  FindResult result;
};
BOOST_DESCRIBE_STRUCT(Found, (), (result))

struct Link {
  static constexpr std::string_view tag = "link";
  LinkView view;
};
BOOST_DESCRIBE_STRUCT(Link, (), (view))

struct WaStarted {
  static constexpr std::string_view tag = "wa_started";
  // The portal:: prefix is needed because inside this struct the bare name WaStarted means the
  // struct itself, which is still incomplete and cannot be its own member.
  portal::WaStarted started;
};
BOOST_DESCRIBE_STRUCT(WaStarted, (), (started))

}  // namespace portal_reply

struct PortalReply : std::variant<portal_reply::CodeSent, portal_reply::Signed, portal_reply::Unlocked,
                                  portal_reply::Found, portal_reply::Link, portal_reply::WaStarted> {
  using variant::variant;
  static constexpr std::string_view json_tag = "portal_reply";
};

}  // namespace zizo::api::desk::portal
