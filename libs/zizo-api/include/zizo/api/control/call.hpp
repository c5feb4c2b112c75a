/*
 * Gives each operator request a typed form: one plain struct per call, gathered in a std::variant
 * that `read_call` fills from JSON text and `call_json` turns back into compact JSON. Every call
 * struct carries its wire tag and type name as static constants and lists its members for
 * Boost.Describe, which is how the JSON traits can walk it without a parser written per call. A
 * new call therefore needs a struct, a description and a place in `Variants`. `Batch` holds
 * further calls, so the type is recursive: `Call` is declared before the structs and defined after
 * them. Equality is defined throughout, so a call can be compared with the one read back from its
 * own text.
 */
#pragma once
// Call: the body of POST /control/v1, one operator request. The member "call"
// names one of 39 variants and the variant's members stand beside it (object
// form), or the tag comes first in an array followed by the members in
// declaration order (array form). Members a variant does not know are skipped,
// even when repeated; the readers check presence and JSON type only and never
// change a text: trimming, blank rules and ranges belong to the actions.

#include "zizo/api/json/error.hpp"
#include "zizo/api/json/traits.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zizo::api::control {

// An operator's role; the declaration order is the order of rank.
enum class ControlRole { Owner, Admin, Support, Finance };
// Boost.Describe finds a description by argument-dependent lookup, so this must stand in the
// enum's own namespace. The namespace closes right after it because `kWordsOnly` belongs to
// `zizo::api::json` and cannot be specialized from inside `control`. That specialization must also
// come before anything that uses the value for this enum.
BOOST_DESCRIBE_ENUM(ControlRole, Owner, Admin, Support, Finance)
}  // namespace zizo::api::control

// A role is given only as its word, compared exactly.
template <>
inline constexpr bool zizo::api::json::kWordsOnly<zizo::api::control::ControlRole> = true;

namespace zizo::api::control {

std::string_view role_word(ControlRole role);
// Empty when the word names no role, so a caller has to handle that case before using the result.
std::optional<ControlRole> control_role_from_str(std::string_view word);

// A clinic's editable details; the action trims every member.
struct ClinicForm {
  // Static and left out of the description below, so it labels the type without becoming a member
  // of the JSON.
  static constexpr std::string_view json_name = "ClinicForm";
  std::string name;
  std::string slug;
  std::string address;
  std::string phone;
  std::string email;
  std::string letterhead_line2;
  bool operator==(const ClinicForm&) const = default;
};
// This list is kept by hand and must match the struct in names and order. A member missing here
// would still compile and still take part in `==`, but code that walks the description would not
// see it; a changed order changes what each position means in the array form.
BOOST_DESCRIBE_STRUCT(ClinicForm, (), (name, slug, address, phone, email, letterhead_line2))

// One platform limit; an empty id adds a new one.
struct Limit {
  static constexpr std::string_view json_name = "Limit";
  std::string id;
  std::string measure;
  std::string label;
  std::string unit;
  // The defaulted `==` compares this double exactly, with no tolerance. A call holding a limit
  // therefore equals its re-read copy only if the number is written with enough digits to give
  // back the same value.
  double limit = 0;
  // The range is not checked on reading: 250 or -5 fits the type and arrives here unchanged, so
  // the action must judge it.
  std::int64_t warn_percent = 0;
  std::string note;
  bool operator==(const Limit&) const = default;
};
BOOST_DESCRIBE_STRUCT(Limit, (), (id, measure, label, unit, limit, warn_percent, note))

struct Call;

namespace call {

// Makes a call without members. `#Name` turns the struct's name into text, so (SignOut,
// "sign_out") gives tag "sign_out" and json_name "SignOut". The empty description is still needed,
// since it marks the type as described with nothing to walk. Two values of such a struct always
// compare equal.
#define ZIZO_CONTROL_UNIT(Name, wire)                    \
  struct Name {                                          \
    static constexpr std::string_view tag = wire;        \
    static constexpr std::string_view json_name = #Name; \
    bool operator==(const Name&) const = default;        \
  };                                                     \
  BOOST_DESCRIBE_STRUCT(Name, (), ())

// The order of these lines has no effect on the wire table; a call's place comes from its position
// in `Variants` alone.
ZIZO_CONTROL_UNIT(SignOut, "sign_out")
ZIZO_CONTROL_UNIT(Me, "me")
ZIZO_CONTROL_UNIT(Overview, "overview")
ZIZO_CONTROL_UNIT(Staff, "staff")
ZIZO_CONTROL_UNIT(Releases, "releases")
ZIZO_CONTROL_UNIT(Messaging, "messaging")
ZIZO_CONTROL_UNIT(Costs, "costs")
ZIZO_CONTROL_UNIT(Server, "server")
ZIZO_CONTROL_UNIT(Database, "database")
#undef ZIZO_CONTROL_UNIT

struct SignIn {
  // The tag is what travels in the request, while json_name is the C++ type's name. Renaming the
  // struct is invisible to clients, but changing the tag breaks them.
  static constexpr std::string_view tag = "sign_in";
  static constexpr std::string_view json_name = "SignIn";
  std::string email;
  std::string password;
  bool operator==(const SignIn&) const = default;
};
BOOST_DESCRIBE_STRUCT(SignIn, (), (email, password))

struct Confirm {
  static constexpr std::string_view tag = "confirm";
  static constexpr std::string_view json_name = "Confirm";
  std::string code;
  bool operator==(const Confirm&) const = default;
};
BOOST_DESCRIBE_STRUCT(Confirm, (), (code))

struct Clinics {
  static constexpr std::string_view tag = "clinics";
  static constexpr std::string_view json_name = "Clinics";
  std::string text;
  bool operator==(const Clinics&) const = default;
};
BOOST_DESCRIBE_STRUCT(Clinics, (), (text))

struct Clinic {
  static constexpr std::string_view tag = "clinic";
  static constexpr std::string_view json_name = "Clinic";
  std::string org;
  bool operator==(const Clinic&) const = default;
};
BOOST_DESCRIBE_STRUCT(Clinic, (), (org))

struct ResetClinicPassword {
  static constexpr std::string_view tag = "reset_clinic_password";
  static constexpr std::string_view json_name = "ResetClinicPassword";
  std::string org;
  std::string email;
  bool operator==(const ResetClinicPassword&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResetClinicPassword, (), (org, email))

struct Audit {
  static constexpr std::string_view tag = "audit";
  static constexpr std::string_view json_name = "Audit";
  // An empty optional and an empty text are different values here and compare unequal, so an
  // action can tell "not given" from "given as blank".
  std::optional<std::string> org;
  std::optional<std::string> staff;
  std::optional<std::string> action;
  std::optional<std::int64_t> before;
  bool operator==(const Audit&) const = default;
};
BOOST_DESCRIBE_STRUCT(Audit, (), (org, staff, action, before))

struct AddStaff {
  static constexpr std::string_view tag = "add_staff";
  static constexpr std::string_view json_name = "AddStaff";
  std::string email;
  std::string name;
  // The default is the last role in rank order. Reading demands the member, so the default matters
  // only for a value built in code.
  ControlRole role = ControlRole::Finance;
  std::string password;
  bool operator==(const AddStaff&) const = default;
};
BOOST_DESCRIBE_STRUCT(AddStaff, (), (email, name, role, password))

struct SetStaffRole {
  static constexpr std::string_view tag = "set_staff_role";
  static constexpr std::string_view json_name = "SetStaffRole";
  std::string id;
  ControlRole role = ControlRole::Finance;
  bool operator==(const SetStaffRole&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetStaffRole, (), (id, role))

struct SetStaffActive {
  static constexpr std::string_view tag = "set_staff_active";
  static constexpr std::string_view json_name = "SetStaffActive";
  std::string id;
  bool active = false;
  bool operator==(const SetStaffActive&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetStaffActive, (), (id, active))

struct ResetAuthenticator {
  static constexpr std::string_view tag = "reset_authenticator";
  static constexpr std::string_view json_name = "ResetAuthenticator";
  std::string id;
  bool operator==(const ResetAuthenticator&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResetAuthenticator, (), (id))

struct SignOutEverywhere {
  static constexpr std::string_view tag = "sign_out_everywhere";
  static constexpr std::string_view json_name = "SignOutEverywhere";
  std::string id;
  bool operator==(const SignOutEverywhere&) const = default;
};
BOOST_DESCRIBE_STRUCT(SignOutEverywhere, (), (id))

struct SetMyPassword {
  static constexpr std::string_view tag = "set_my_password";
  static constexpr std::string_view json_name = "SetMyPassword";
  std::string old;
  // `new` is a C++ keyword, hence the underscore, and the description records the name with it. In
  // the array form only position counts: ["set_my_password", "a", "b"] gives old "a" and new_ "b".
  std::string new_;
  bool operator==(const SetMyPassword&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetMyPassword, (), (old, new_))

struct Pcs {
  static constexpr std::string_view tag = "pcs";
  static constexpr std::string_view json_name = "Pcs";
  std::string text;
  bool operator==(const Pcs&) const = default;
};
BOOST_DESCRIBE_STRUCT(Pcs, (), (text))

struct RevokePc {
  static constexpr std::string_view tag = "revoke_pc";
  static constexpr std::string_view json_name = "RevokePc";
  std::string id;
  std::string reason;
  bool operator==(const RevokePc&) const = default;
};
BOOST_DESCRIBE_STRUCT(RevokePc, (), (id, reason))

struct SetReleasePolicy {
  static constexpr std::string_view tag = "set_release_policy";
  static constexpr std::string_view json_name = "SetReleasePolicy";
  bool paused = false;
  std::int64_t share_percent = 0;
  // Optional, unlike the two texts after it: `notes` and `reason` are plain strings and can only
  // be blank, not missing.
  std::optional<std::string> roll_back;
  std::string notes;
  std::string reason;
  bool operator==(const SetReleasePolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetReleasePolicy, (), (paused, share_percent, roll_back, notes, reason))

struct SetTester {
  static constexpr std::string_view tag = "set_tester";
  static constexpr std::string_view json_name = "SetTester";
  std::string workstation_id;
  bool on = false;
  bool operator==(const SetTester&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetTester, (), (workstation_id, on))

struct AskHelp {
  static constexpr std::string_view tag = "ask_help";
  static constexpr std::string_view json_name = "AskHelp";
  std::string org;
  std::string reason;
  bool operator==(const AskHelp&) const = default;
};
BOOST_DESCRIBE_STRUCT(AskHelp, (), (org, reason))

struct HelpSessions {
  static constexpr std::string_view tag = "help_sessions";
  static constexpr std::string_view json_name = "HelpSessions";
  std::optional<std::string> org;
  bool operator==(const HelpSessions&) const = default;
};
BOOST_DESCRIBE_STRUCT(HelpSessions, (), (org))

struct OpenHelp {
  static constexpr std::string_view tag = "open_help";
  static constexpr std::string_view json_name = "OpenHelp";
  std::string id;
  bool operator==(const OpenHelp&) const = default;
};
BOOST_DESCRIBE_STRUCT(OpenHelp, (), (id))

struct EndHelp {
  static constexpr std::string_view tag = "end_help";
  static constexpr std::string_view json_name = "EndHelp";
  std::string id;
  bool operator==(const EndHelp&) const = default;
};
BOOST_DESCRIBE_STRUCT(EndHelp, (), (id))

struct Reports {
  static constexpr std::string_view tag = "reports";
  static constexpr std::string_view json_name = "Reports";
  bool open_only = false;
  bool operator==(const Reports&) const = default;
};
BOOST_DESCRIBE_STRUCT(Reports, (), (open_only))

struct ReplyReport {
  static constexpr std::string_view tag = "reply_report";
  static constexpr std::string_view json_name = "ReplyReport";
  std::string id;
  std::string reply;
  bool close = false;
  bool operator==(const ReplyReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReplyReport, (), (id, reply, close))

struct CloseReport {
  static constexpr std::string_view tag = "close_report";
  static constexpr std::string_view json_name = "CloseReport";
  std::string id;
  bool operator==(const CloseReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(CloseReport, (), (id))

struct SaveReply {
  static constexpr std::string_view tag = "save_reply";
  static constexpr std::string_view json_name = "SaveReply";
  std::string title;
  std::string body;
  bool operator==(const SaveReply&) const = default;
};
BOOST_DESCRIBE_STRUCT(SaveReply, (), (title, body))

struct RetireReply {
  static constexpr std::string_view tag = "retire_reply";
  static constexpr std::string_view json_name = "RetireReply";
  std::string id;
  bool operator==(const RetireReply&) const = default;
};
BOOST_DESCRIBE_STRUCT(RetireReply, (), (id))

struct SaveLimit {
  static constexpr std::string_view tag = "save_limit";
  static constexpr std::string_view json_name = "SaveLimit";
  // A struct nested as an object of its own, so its inner `limit` number does not clash with this
  // member: {"call": "save_limit", "limit": {"limit": 90, ...}, "reason": "..."}. It carries no
  // tag, because only calls are told apart by one.
  Limit limit;
  std::string reason;
  bool operator==(const SaveLimit&) const = default;
};
BOOST_DESCRIBE_STRUCT(SaveLimit, (), (limit, reason))

struct DeleteLimit {
  static constexpr std::string_view tag = "delete_limit";
  static constexpr std::string_view json_name = "DeleteLimit";
  std::string id;
  std::string reason;
  bool operator==(const DeleteLimit&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeleteLimit, (), (id, reason))

// Several calls in one request; which of them the endpoint runs, and how many,
// it decides after reading.
struct Batch {
  static constexpr std::string_view tag = "batch";
  static constexpr std::string_view json_name = "Batch";
  // `Call` is still incomplete here, which std::vector allows as long as the type is complete
  // before the vector's members are used. A batch may hold batches; each level costs two levels of
  // JSON, the call and its list, so the limit of 127 in `read_call` leaves room for about 63 of
  // them.
  std::vector<Call> calls;
  // Only declared, because comparing the elements needs the complete `Call`; the definition
  // follows that struct.
  bool operator==(const Batch&) const;
};
BOOST_DESCRIBE_STRUCT(Batch, (), (calls))

struct SaveClinic {
  static constexpr std::string_view tag = "save_clinic";
  static constexpr std::string_view json_name = "SaveClinic";
  std::string org;
  // The whole form travels with each save, every member a plain string, so a blank member cannot
  // be told from one the sender meant to leave alone.
  ClinicForm form;
  std::string reason;
  bool operator==(const SaveClinic&) const = default;
};
BOOST_DESCRIBE_STRUCT(SaveClinic, (), (org, form, reason))

struct DeleteClinic {
  static constexpr std::string_view tag = "delete_clinic";
  static constexpr std::string_view json_name = "DeleteClinic";
  std::string org;
  std::string reason;
  bool operator==(const DeleteClinic&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeleteClinic, (), (org, reason))

// The order is the wire order of the table of calls.
using Variants =
    std::variant<SignIn, Confirm, SignOut, Me, Overview, Clinics, Clinic, ResetClinicPassword, Audit, Staff, AddStaff,
                 SetStaffRole, SetStaffActive, ResetAuthenticator, SignOutEverywhere, SetMyPassword, Pcs, RevokePc,
                 Releases, SetReleasePolicy, SetTester, AskHelp, HelpSessions, OpenHelp, EndHelp, Messaging, Reports,
                 ReplyReport, CloseReport, SaveReply, RetireReply, Costs, Server, Database, SaveLimit, DeleteLimit,
                 Batch, SaveClinic, DeleteClinic>;

}  // namespace call

// A struct rather than an alias, since an alias cannot be declared ahead and `Batch` needs the
// name early. The inherited constructors let any variant struct convert straight to a `Call`. A
// default-constructed `Call` holds the first alternative, a `SignIn` with empty texts, not an
// empty state.
struct Call : call::Variants {
  using variant::variant;
  static constexpr std::string_view json_name = "Call";
  // The object-form member that names the variant, as in {"call": "confirm", "code": "..."}. No
  // variant may have a member of this name, or the two would collide.
  static constexpr std::string_view json_tag = "call";
};

// Compares length first, then the calls in order, so the same calls in another order are a
// different batch. Nested batches come back through this function. It is inline because the header
// is included by several source files.
inline bool call::Batch::operator==(const Batch& other) const { return calls == other.calls; }

// The wire name of a call's variant ("sign_in").
std::string_view call_tag(const Call& call);

// Looks a tag up exactly, case and all; the variant's place in the table.
std::optional<std::size_t> call_tag_from_name(std::string_view name);

// Reads a request body: JSON nested at most 127 deep, an object or array form call,
// nothing but white space after it. A refusal's text is for tests, never for callers.
std::expected<Call, json::Error> read_call(std::string_view body);

// The compact JSON of a call, the tag first.
std::string call_json(const Call& call);

}  // namespace zizo::api::control
