/*
 * Answers the operators' calls on paired PCs and on the release policy: listing and revoking PCs,
 * showing and setting the policy, and choosing the test group. A changing call checks the role
 * first, then its input or the PC, then writes, and adds its audit entry through the same
 * transaction; it answers Done only when both succeeded. The releases view joins the policy row,
 * the counts of reported versions and the manifest, which is taken only from what is at hand.
 */
#include "pcs.hpp"

#include "audit.hpp"
#include "reason.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/api/updates/version.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/control/statements.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/updates/manifest.hpp"
#include "zizo/server/updates/release.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace zizo::server::control::pcs {
namespace {

using namespace control::sql;

constexpr std::string_view kLog = "zizo_server::control";

// Guards the release policy and the test group alike; revoking a PC has a wider rule of its own.
bool may_steer_releases(const ControlCaller& caller) {
  return caller.role == api::control::ControlRole::Owner || caller.role == api::control::ControlRole::Admin;
}

ApiError not_allowed() { return ApiError{ErrorCode::NotAllowed, std::nullopt}; }

// The policy is one row with id 1 that these calls read and update but never insert, so its
// absence is an internal error and not a refusal.
ApiError missing_policy() {
  log::warn(kLog, "control: the release policy row is missing");
  return ApiError{ErrorCode::Internal, std::nullopt};
}

// The lease and the test-group place go with the revocation, in one statement.
constexpr std::string_view kRevoke = R"sql(
  with gone as (
    update public.zizo_workstations set revoked_at = now()
     where id = $1::uuid and revoked_at is null
    returning id, organization_id, name),
  lease as (delete from public.zizo_leases where workstation_id in (select id from gone)),
  tester as (delete from public.zizo_release_testers where workstation_id in (select id from gone))
  select organization_id::text as org, name from gone)sql";

// What the audit entry needs of the revoked PC, returned by the same statement that revokes it.
struct Revoked {
  std::string org;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Revoked, (), (org, name))

struct Policy {
  bool paused = false;
  std::int64_t share_percent = 0;
  // Null when no version is being rolled back.
  std::optional<std::string> roll_back;
  std::optional<std::string> notes;
  std::optional<std::string> updated_by;
};
BOOST_DESCRIBE_STRUCT(Policy, (), (paused, share_percent, roll_back, notes, updated_by))

constexpr std::string_view kPolicy =
    "select paused, share_percent::bigint as share_percent, roll_back, notes, updated_by "
    "from public.zizo_release_policy where id = 1";

struct VersionCount {
  // PCs with a null version are counted together under the words 'not reported', so this is not
  // always a version number.
  std::string version;
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(VersionCount, (), (version, count))

constexpr std::string_view kVersionCounts =
    "select coalesce(version, 'not reported') as version, count(*) as count "
    "from public.zizo_workstations where revoked_at is null group by 1";

// Overwrites the whole policy, so a call has to give each setting again, even those it means to
// keep.
constexpr std::string_view kSavePolicy =
    "update public.zizo_release_policy set paused = $1, share_percent = $2, roll_back = $3, notes = $4, "
    "updated_by = $5, updated_at = now() where id = 1";

struct Paired {
  std::string org;
};
BOOST_DESCRIBE_STRUCT(Paired, (), (org))

constexpr std::string_view kPairedPc =
    "select organization_id::text as org from public.zizo_workstations where id = $1::uuid and revoked_at is null";
// Adding a PC twice is no error, and the first added_by stays.
constexpr std::string_view kAddTester =
    "insert into public.zizo_release_testers (workstation_id, added_by) values ($1::uuid, $2) "
    "on conflict (workstation_id) do nothing";
constexpr std::string_view kRemoveTester = "delete from public.zizo_release_testers where workstation_id = $1::uuid";

// Checks only length and characters, not the shape of a version: 0.1.4 passes and "0.1.4 beta"
// fails on its space, but "..." and an empty text pass too. The caller sorts out the empty one
// beforehand.
bool version_text(std::string_view text) {
  constexpr std::size_t kLongest = 32;
  return text.size() <= kLongest && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
         });
}

// The policy as the audit entry keeps it, used for both before and after so that the two can be
// compared. Notes are left out, and a missing roll_back is written as null.
std::string policy_json(bool paused, std::int64_t share, const std::optional<std::string>& roll_back) {
  return api::json::to_json(
      api::json::Value(api::json::Object{{"paused", paused},
                                         {"share_percent", share},
                                         {"roll_back", roll_back ? api::json::Value(*roll_back) : nullptr}}));
}

// The manifest without waiting on the release host while the transaction is
// open: the folder's file, else what the host last gave within its hold. When
// that has lapsed, a fetch starts after the commit for the calls that follow.
std::optional<std::string> manifest_now(Context& ctx) {
  const auto& releases = ctx.state.releases;
  if (!releases) return std::nullopt;
  // A variable set to an empty text counts as unset. Once a folder is named it is the only source:
  // an unreadable file gives nothing, without a turn to the cache.
  if (const char* folder = std::getenv("ZIZO_RELEASES_DIR"); folder && *folder) {
    auto text = zizo::platform::read_file(std::filesystem::path(folder) / "workstation.json");
    if (!text) return std::nullopt;
    return std::move(*text);
  }
  if (auto held = releases->cache.fresh()) return std::move(*held);
  if (Runtime* runtime = ctx.state.runtime) {
    // The callback runs after this call has returned, so it holds its own shared pointer to the
    // releases; the runtime is a plain pointer and has to outlive the fetch.
    ctx.after_commit([runtime, releases] {
      boost::asio::co_spawn(
          io_context(*runtime),
          [](Runtime& runtime, std::shared_ptr<const updates::Releases> releases) -> boost::asio::awaitable<void> {
            // The coroutine takes what it needs as parameters, which live in its own frame.
            // Captures would live in the lambda, which is gone by the time the coroutine resumes.
            co_await updates::load_release_manifest(runtime, *releases);
          }(*runtime, releases),
          boost::asio::detached);
    });
  }
  return std::nullopt;
}

}  // namespace

// Builds a LIKE pattern that finds the trimmed text anywhere, with the wildcards in it escaped to
// stand for themselves: " 50%_a " becomes %50\%\_a%. An empty search becomes %%, which matches any
// text.
std::string contains_pattern(std::string_view search) {
  std::string pattern = "%";
  for (char c : api::unicode::trim(search)) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// Orders the versions newest first by the version rule, not by text, under which 0.9.0 would come
// ahead of 0.10.0.
void sort_versions(std::vector<CountPair>& versions) {
  std::sort(versions.begin(), versions.end(), [](const CountPair& a, const CountPair& b) {
    if (api::updates::version_is_newer(a.first, b.first)) return true;
    // Asked both ways round, because a first answer of no may also mean that neither is newer; the
    // text then decides, which keeps the order the same from call to call.
    if (api::updates::version_is_newer(b.first, a.first)) return false;
    return a.first < b.first;
  });
}

std::expected<Reply, ApiError> run(Context& ctx, const call::Pcs& form) {
  auto rows = ctx.tx.rows<PcRow>(kListPcs, contains_pattern(form.text));
  if (!rows) return std::unexpected(Context::refused(rows.error()));
  return reply::Pcs{std::move(*rows)};
}

std::expected<Reply, ApiError> run(Context& ctx, const call::RevokePc& form) {
  // Only Finance is refused here, whereas the release calls below admit just Owner and Admin.
  if (ctx.caller.role == api::control::ControlRole::Finance) return std::unexpected(not_allowed());
  auto reason = require_reason(form.reason);
  if (!reason) return std::unexpected(reason.error());
  auto revoked = ctx.tx.one_or_none<Revoked>(kRevoke, form.id);
  if (!revoked) return std::unexpected(Context::refused(revoked.error()));
  // An id that matches no PC gives no row either and gets the same answer as one revoked earlier.
  if (!*revoked) return std::unexpected(ApiError{ErrorCode::ControlRefused, "That PC is already revoked."});
  if (auto written = audit(
          ctx.tx, ctx.caller,
          AuditEntry{
              .action = "pc.revoke", .organization = (*revoked)->org, .target = (*revoked)->name, .reason = *reason});
      !written)
    return std::unexpected(written.error());
  return reply::Done{};
}

std::expected<Reply, ApiError> run(Context& ctx, const call::Releases&) {
  auto policy = ctx.tx.one_or_none<Policy>(kPolicy);
  if (!policy) return std::unexpected(Context::refused(policy.error()));
  if (!*policy) return std::unexpected(missing_policy());
  auto counts = ctx.tx.rows<VersionCount>(kVersionCounts);
  if (!counts) return std::unexpected(Context::refused(counts.error()));

  ReleasesView view;
  // Either switch pauses releases, so the view can say paused although the saved policy does not.
  view.paused = (*policy)->paused || updates::paused_by_env();
  view.share_percent = (*policy)->share_percent;
  view.roll_back = (*policy)->roll_back;
  view.notes = (*policy)->notes.value_or("");
  view.updated_by = (*policy)->updated_by;
  for (auto& count : *counts) view.versions.emplace_back(std::move(count.version), count.count);
  sort_versions(view.versions);
  // A missing or unreadable manifest leaves published empty and the rest of the view still goes
  // out; after a lapsed cache a later call may show it.
  if (auto manifest = manifest_now(ctx)) {
    if (auto release = updates::release_from_json(*manifest))
      view.published.emplace(release->version, release->stage.empty() ? "stable" : release->stage);
  }
  return reply::Releases{std::move(view)};
}

std::expected<Reply, ApiError> run(Context& ctx, const call::SetReleasePolicy& form) {
  if (!may_steer_releases(ctx.caller)) return std::unexpected(not_allowed());
  auto reason = require_reason(form.reason);
  if (!reason) return std::unexpected(reason.error());
  // Both ends are allowed: 0 and 100 pass, -1 and 101 do not.
  if (form.share_percent < 0 || form.share_percent > 100)
    return std::unexpected(ApiError{ErrorCode::ControlRefused, "The share is 0% to 100%."});
  std::optional<std::string> roll_back;
  if (form.roll_back) {
    auto trimmed = api::unicode::trim(*form.roll_back);
    // A blank text is treated like none at all and clears the version to roll back.
    if (!trimmed.empty()) {
      if (!version_text(trimmed))
        return std::unexpected(ApiError{ErrorCode::ControlRefused, "Give the version to roll back, such as 0.1.4."});
      roll_back = std::string(trimmed);
    }
  }
  // Read ahead of the update, since the audit entry needs the values that are about to be
  // overwritten.
  auto before = ctx.tx.one_or_none<Policy>(kPolicy);
  if (!before) return std::unexpected(Context::refused(before.error()));
  if (!*before) return std::unexpected(missing_policy());

  auto notes = api::unicode::trim(form.notes);
  auto saved = ctx.tx.query(kSavePolicy, form.paused, form.share_percent,
                            roll_back ? db::to_param(*roll_back) : db::null(db::Type::Text),
                            notes.empty() ? db::null(db::Type::Text) : db::to_param(notes), ctx.caller.email);
  if (!saved) return std::unexpected(Context::refused(saved.error()));
  // An update that matches no row is not a database error, so the count has to be checked as well.
  if (saved->affected() != 1) return std::unexpected(missing_policy());
  if (auto written =
          audit(ctx.tx, ctx.caller,
                AuditEntry{.before = policy_json((*before)->paused, (*before)->share_percent, (*before)->roll_back),
                           .after = policy_json(form.paused, form.share_percent, roll_back),
                           .action = "release.policy",
                           .reason = *reason});
      !written)
    return std::unexpected(written.error());
  return reply::Done{};
}

std::expected<Reply, ApiError> run(Context& ctx, const call::SetTester& form) {
  if (!may_steer_releases(ctx.caller)) return std::unexpected(not_allowed());
  // Asked when switching off as well, and it also supplies the clinic for the audit entry. A
  // revoked PC needs no switching off, since kRevoke already removed its place in the test group.
  auto paired = ctx.tx.one_or_none<Paired>(kPairedPc, form.workstation_id);
  if (!paired) return std::unexpected(Context::refused(paired.error()));
  if (!*paired) return std::unexpected(ApiError{ErrorCode::ControlRefused, "That PC is not here or was revoked."});
  auto changed = form.on ? ctx.tx.query(kAddTester, form.workstation_id, ctx.caller.email)
                         : ctx.tx.query(kRemoveTester, form.workstation_id);
  if (!changed) return std::unexpected(Context::refused(changed.error()));
  // Written even when nothing changed, as when a PC already in the group is added again.
  if (auto written =
          audit(ctx.tx, ctx.caller,
                AuditEntry{.after = api::json::to_json(api::json::Value(api::json::Object{{"tester", form.on}})),
                           .action = "release.tester",
                           .organization = (*paired)->org,
                           .target = form.workstation_id});
      !written)
    return std::unexpected(written.error());
  return reply::Done{};
}

}  // namespace zizo::server::control::pcs
