/*
 * Turns a link's token, and where needed a slip number, into a view of one visit. open_link finds
 * the link by its hash, reads the clinic's name and hands both to an Opening, which checks in a
 * fixed order: the link's own state, the visit, the number the link was sent to, then the slip.
 * Expired, used, locked and slowed links are answered as LinkView values, not as errors. The
 * attempts and openings written on the way last only if the caller commits, after a refusal too.
 */
#include "commands.hpp"
#include "reads.hpp"
#include "statements.hpp"

#include "zizo/api/desk/portal/confirmed.hpp"
#include "zizo/api/rules/phone.hpp"
#include "zizo/server/desk/portal/session.hpp"
#include "zizo/server/desk/savepoint.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/tokens.hpp"

#include <algorithm>

namespace zizo::server::desk::portal {
namespace {

namespace view = api::desk::portal::link_view;
using api::desk::portal::LinkView;

constexpr std::int64_t kWindowMs = 1'800'000;       // a report link opens again for 30 minutes
constexpr std::int64_t kAddressWindowMs = 900'000;  // wrong slips per address are counted over 15 minutes
constexpr std::int64_t kWrongSlipsPerAddress = 20;  // and the 20th is the last one heard
constexpr std::int32_t kSlipTries = 5;

// Times are read as epoch milliseconds so that they compare directly with the frame's now_ms.
constexpr std::string_view kLink =
    "select id::text as id, organization_id::text as organization_id, kind, subject_id, "
    "(extract(epoch from expires_at) * 1000)::bigint as expires_ms, "
    "(extract(epoch from opened_at) * 1000)::bigint as opened_ms, attempts from whatsapp_links where token_hash = $1";
constexpr std::string_view kClinicName = "select name from organizations where id = $1::uuid";
// The clinic condition ties the visit to the link's own clinic: a subject_id of another clinic
// finds no row, and the link is Invalid.
constexpr std::string_view kVisit =
    "select phone, slip_number from patients where id = $1 and organization_id = $2::uuid";
constexpr std::string_view kRecordOpen =
    "insert into whatsapp_link_opens (link_id, organization_id, outcome, ip_hash) values ($1::uuid, $2::uuid, $3, $4)";
// coalesce keeps the first opening's time, so opening again raises open_count but does not extend
// the 30 minutes.
constexpr std::string_view kOpened =
    "update whatsapp_links set opened_at = coalesce(opened_at, now()), open_count = open_count + 1 where id = $1::uuid";
// The outcome must stay the same word that open() passes to record() for a wrong slip, or the
// address limit counts nothing.
constexpr std::string_view kWrongSlips =
    "select count(*) from whatsapp_link_opens where ip_hash = $1 and outcome = 'wrong_slip' and created_at >= $2";
constexpr std::string_view kWrongSlip = "update whatsapp_links set attempts = attempts + 1 where id = $1::uuid";
constexpr std::string_view kConfirmNumber =
    "insert into portal_unlock_attempts (visit_id, wa_id, ok) values ($1, $2, true)";

struct LinkRow {
  std::string id;
  std::string organization_id;
  std::string kind;
  std::string subject_id;
  std::int64_t expires_ms = 0;
  // Empty until the first opening; the 30-minute window is measured from it.
  std::optional<std::int64_t> opened_ms;
  std::int32_t attempts = 0;
};
BOOST_DESCRIBE_STRUCT(LinkRow, (), (id, organization_id, kind, subject_id, expires_ms, opened_ms, attempts))

struct NameRow {
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(NameRow, (), (name))

struct VisitRow {
  std::optional<std::string> phone;
  std::optional<std::string> slip_number;
};
BOOST_DESCRIBE_STRUCT(VisitRow, (), (phone, slip_number))

struct SentToRow {
  std::optional<std::string> wa_id;
};
BOOST_DESCRIBE_STRUCT(SentToRow, (), (wa_id))

// 16 to 64 letters, digits, "-" and "_": anything else is no token of ours,
// and is not looked up.
bool token_shaped(std::string_view token) {
  return token.size() >= 16 && token.size() <= 64 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

// False when either number is absent, so a true result also means that wa_id is set; open() relies
// on this before it dereferences it.
bool wa_matches_phone(const std::optional<std::string>& wa_id, const std::optional<std::string>& phone) {
  if (!wa_id) return false;
  auto digits = api::rules::wa_phone_digits(phone);
  return digits && *digits == *wa_id;
}

// Judges one request's try at one link. It keeps references to the frame and its transaction, so
// it must not outlive them.
class Opening {
 public:
  Opening(PortalCommandFrame& frame, LinkRow link, std::string clinic)
      : frame_(frame), tx_(frame.tx), link_(std::move(link)), clinic_(std::move(clinic)) {}

  std::expected<LinkView, ApiError> open(const std::optional<std::string>& slip);

 private:
  // Every decisive try is kept; losing one record is no reason to refuse.
  void record(std::string_view outcome) {
    (void)in_savepoint(tx_, "zizo_portal_link_open", [&] {
      // In PostgreSQL a failed statement aborts the whole transaction. The savepoint confines that
      // to this insert, so the opening or the wrong slip counted beside it can still be committed.
      return tx_.query(kRecordOpen, link_.id, link_.organization_id, outcome, frame_.address_hash);
    });
  }
  std::expected<void, ApiError> mark_opened() {
    // Unlike the record below, a failure here is returned: without opened_at the link's window
    // would never start.
    if (auto marked = tx_.query(kOpened, link_.id); !marked)
      return std::unexpected(desk_internal_error(marked.error()));
    record("opened");
    return {};
  }
  // Wrong slips from this address over the last 15 minutes, on any link; an
  // address whose count cannot be read is not held back.
  bool address_slowed() {
    auto counted = in_savepoint(tx_, "zizo_portal_link_count", [&] {
      return tx_.one<CountRow>(kWrongSlips, frame_.address_hash, timestamp_param(frame_.now_ms - kAddressWindowMs));
    });
    // With 19 wrong slips counted the next slip is still compared; if it is wrong too, it makes
    // 20, and further slips from the address are held back until older ones leave the window.
    return counted && *counted && (*counted)->count >= kWrongSlipsPerAddress;
  }
  std::expected<LinkView, ApiError> signed_in(const std::string& wa_id, std::int64_t visit_id, std::int64_t window_end,
                                              bool with_unlock);

  PortalCommandFrame& frame_;
  db::Tx& tx_;
  LinkRow link_;
  std::string clinic_;
};

// Signs the session for the number and visit, ending at window_end. The unlock token is added only
// when the slip was given, and a token that cannot be signed makes the answer Invalid.
std::expected<LinkView, ApiError> Opening::signed_in(const std::string& wa_id, std::int64_t visit_id,
                                                     std::int64_t window_end, bool with_unlock) {
  const auto& secret = frame_.state.signing_secret;
  auto session = sign_link_visit_token(secret, wa_id, visit_id, window_end);
  std::optional<std::string> unlock;
  if (with_unlock) {
    unlock = sign_unlock_token(secret, visit_id, wa_id);
    if (!unlock) return view::Invalid{};
  }
  if (!session) return view::Invalid{};
  return view::SignedIn{clinic_, std::move(*session), visit_id, std::move(unlock)};
}

std::expected<LinkView, ApiError> Opening::open(const std::optional<std::string>& slip) {
  const std::int64_t now = frame_.now_ms;
  const bool report = link_.kind == "report";
  // Expired before used before locked, whatever else holds.
  if (link_.expires_ms < now) {
    record("expired");
    return view::Invalid{};
  }
  // The limit itself still passes: exactly 30 minutes after the first opening the link opens, a
  // millisecond later it is used.
  if (report && link_.opened_ms && now - *link_.opened_ms > kWindowMs) {
    record("used");
    return view::Used{clinic_};
  }
  if (link_.attempts >= kSlipTries) {
    record("locked");
    return view::Locked{clinic_};
  }
  // Links of other kinds have had their expiry and lock checked and recorded above, but cannot
  // open a visit here.
  if (!report) return view::Invalid{};
  // From 1 to 5, since five or more attempts have already returned Locked.
  const std::int32_t left = kSlipTries - link_.attempts;
  auto visit_id = api::desk::portal::unlocked_visit_id(link_.subject_id);
  if (!visit_id) return view::Invalid{};

  auto visit = tx_.one_or_none<VisitRow>(kVisit, *visit_id, link_.organization_id);
  if (!visit) return std::unexpected(desk_internal_error(visit.error()));
  if (!*visit) return view::Invalid{};
  auto sent_to = tx_.one_or_none<SentToRow>(kLinkSentTo, link_.id);
  if (!sent_to) return std::unexpected(desk_internal_error(sent_to.error()));
  std::optional<std::string> wa_id = *sent_to ? (*sent_to)->wa_id : std::nullopt;
  const bool phone_match = wa_matches_phone(wa_id, (*visit)->phone);

  bool known = false;
  if (phone_match) {
    auto confirmed = number_confirmed_at(tx_, *wa_id, link_.organization_id);
    if (!confirmed) return std::unexpected(std::move(confirmed.error()));
    known = *confirmed;
  }
  auto sensitive = visit_is_sensitive(tx_, *visit_id);
  if (!sensitive) return std::unexpected(std::move(sensitive.error()));
  // Counted from the first opening, not from this one: opened at 10:00 and again at 10:20, the
  // session still ends at 10:30.
  const std::int64_t window_end = link_.opened_ms.value_or(now) + kWindowMs;

  // The link went to the visit's own number, confirmed at this clinic, and
  // nothing on the visit is private: no slip is asked.
  if (!*sensitive && known) {
    if (auto opened = mark_opened(); !opened) return std::unexpected(std::move(opened.error()));
    return signed_in(*wa_id, *visit_id, window_end, false);
  }
  // Asking for the slip costs no attempt and leaves no record, so the page can be loaded without
  // one freely.
  if (!slip || slip->empty()) return view::NeedsSlip{clinic_, left, false};
  // Checked before the slip is compared, so a slowed address learns nothing even from the right
  // slip, and the link's attempts stay as they were.
  if (address_slowed()) {
    record("rate_limited");
    return view::SlowDown{clinic_};
  }

  if (!api::rules::portal_slip_match(*slip, (*visit)->slip_number)) {
    // This counter is what locks the link, so a failure to raise it is an error and not passed
    // over.
    if (auto counted = tx_.query(kWrongSlip, link_.id); !counted)
      return std::unexpected(desk_internal_error(counted.error()));
    record("wrong_slip");
    // left was taken before this try: a fresh link has 5 and answers 4 after one wrong slip; with
    // 4 attempts behind it left is 1, and this fifth miss answers Locked at once.
    if (left - 1 > 0) return view::NeedsSlip{clinic_, left - 1, true};
    return view::Locked{clinic_};
  }
  if (auto opened = mark_opened(); !opened) return std::unexpected(std::move(opened.error()));
  if (phone_match) {
    // The right slip proves the number for the visit, and so for the clinic.
    if (!known)
      if (auto confirmed = tx_.query(kConfirmNumber, std::to_string(*visit_id), *wa_id); !confirmed)
        return std::unexpected(desk_internal_error(confirmed.error()));
    return signed_in(*wa_id, *visit_id, window_end, true);
  }
  // The right slip came without a matching number, so there is no number to sign a session for:
  // the document itself is the answer.
  auto document = portal_result_document(tx_, *visit_id);
  if (!document) return std::unexpected(std::move(document.error()));
  return view::Report{clinic_, std::move(*document)};
}

}  // namespace

// A result link opens its visit for whoever holds the link and the visit's
// slip number, within 72 hours and for 30 minutes after its first opening.
// Five wrong slips lock it; twenty from one address in 15 minutes, on any
// links, slow that address down.
std::expected<PortalReply, ApiError> open_link(PortalCommandFrame& frame, const command::OpenLink& request) {
  auto answer = [](LinkView view) -> PortalReply { return api::desk::portal::portal_reply::Link{std::move(view)}; };
  if (!token_shaped(request.link)) return answer(view::Invalid{});
  auto& tx = frame.tx;
  // The table holds only the token's hash, so the token sent is hashed before the look-up.
  auto link = tx.one_or_none<LinkRow>(kLink, tokens::sha256_hex(request.link));
  if (!link) return std::unexpected(desk_internal_error(link.error()));
  // An unknown token gets the same Invalid as an expired link, and no record, as there is no link
  // row to attach one to.
  if (!*link) return answer(view::Invalid{});
  auto name = tx.one_or_none<NameRow>(kClinicName, (*link)->organization_id);
  if (!name) return std::unexpected(desk_internal_error(name.error()));
  std::string clinic = *name && (*name)->name ? *(*name)->name : "The clinic";

  // The link is moved from here, so the clinic's name has to be read before this line.
  auto opened = Opening(frame, std::move(**link), std::move(clinic)).open(request.slip);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return answer(std::move(*opened));
}

}  // namespace zizo::server::desk::portal
