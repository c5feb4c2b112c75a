// A member of the support team at a clinic's desk: the gate's edges, what
// "allow" and "allow_changes" let through, and the audit of every read.

#include "desk_server.hpp"
#include "said.hpp"

#include "zizo/server/desk/help.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using ::testing::HasSubstr;

// Compared as a whole body, this tells a refusal for want of permission to change apart from the
// plain NotAllowed, whose detail is null.
constexpr std::string_view kNoChanges =
    R"({"code":"NotAllowed","detail":"The clinic has not allowed support to make changes."})";

struct SupportClinic {
  std::string org;
  std::string support;  // the clinic's support member
};

// Makes a new clinic on each call. The audit and row counts below are taken by organization, so
// they see only what their own test did.
SupportClinic support_clinic() {
  auto& db = DeskDb::shared();
  auto org = db.clinic();
  return {org, db.support_member(org)};
}

// A request allowed `allowed_ago` before now and its session used `used_ago`
// before now (never when empty); returns the request's id.
std::string allowed(const SupportClinic& c, std::string_view answer, std::string_view allowed_ago,
                    std::string_view used_ago) {
  auto& db = DeskDb::shared();
  // The request is given the same age as its answer, so the answer is never older than the request
  // it belongs to.
  auto request = db.ask(c.org, allowed_ago);
  db.answer(request, c.org, answer, allowed_ago);
  db.session(request, used_ago);
  return request;
}

// Rows planted relative to now(): a moment before an edge is inside it, the
// edge itself is not (the request's transaction starts after the planting).
TEST(SupportGate, AdmitsOnlyWithinTwoHoursOfTheFirstAllowanceAndTwentyMinutesOfTheLastUse) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto c = support_clinic();
  // Two clocks are tried separately: in each case one is at or near its limit while the other is
  // well inside. A session that was never used counts its twenty minutes from the allowance. "2
  // hours -5 seconds" is an interval of 1:59:55, and those five seconds leave room for the time
  // between planting the rows and the gate's check.
  const struct {
    std::string name;
    std::string allowed_ago;
    std::string used_ago;  // empty: never used
    bool admitted;
  } cases[] = {
      {"allowed 1h59m ago, used 19m ago", "1 hour 59 minutes", "19 minutes", true},
      {"allowed 2h less a few seconds ago, used just now", "2 hours -5 seconds", "1 second", true},
      {"allowed exactly 2h ago, used just now", "2 hours", "1 second", false},
      {"allowed 3h ago, used just now", "3 hours", "1 second", false},
      {"used 20m less a few seconds ago", "1 hour", "20 minutes -5 seconds", true},
      {"used exactly 20m ago", "1 hour", "20 minutes", false},
      {"never used, allowed 20m less a few seconds ago", "20 minutes -5 seconds", "", true},
      {"never used, allowed exactly 20m ago", "20 minutes", "", false},
  };
  for (const auto& k : cases) {
    auto request = allowed(c, "allow", k.allowed_ago, k.used_ago);
    // Read before the request, so that a refusal can be compared with the value the session had,
    // whatever the case planted.
    auto before = db.last_used_seconds_ago(request);
    auto answered = desk.query(R"({"query":"me"})", support_token(c.support, request, c.org));
    EXPECT_EQ(answered.status, k.admitted ? 200 : 401) << k.name << ": " << answered.body;
    if (k.admitted) {
      // The age is back to zero seconds although these requests were only allowed to view, so
      // recording the use must work for a reader too.
      EXPECT_EQ(db.last_used_seconds_ago(request), "0") << k.name << ": the use is recorded";
    } else {
      EXPECT_EQ(answered.body, kSignedOut) << k.name;
      EXPECT_EQ(db.last_used_seconds_ago(request), before) << k.name << ": a refused use records nothing";
    }
  }
}

TEST(SupportGate, RefusesRequestsThatAreNotOpenAndAllowed) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto c = support_clinic();
  // Sends the same harmless read for any request id, with a token that is otherwise in order, so
  // that only the state of the request can cause the refusal.
  auto refused = [&](const std::string& request) {
    return desk.query(R"({"query":"me"})", support_token(c.support, request, c.org));
  };

  // Each request below is well within both time limits except the last, so one fact alone should
  // shut it out. Here an allowance is followed by a newer "decline", and the newer answer has to
  // win.
  auto declined = allowed(c, "allow", "10 minutes", "1 minute");
  db.answer(declined, c.org, "decline", "5 minutes");
  auto ended_by_answer = allowed(c, "allow_changes", "10 minutes", "1 minute");
  db.answer(ended_by_answer, c.org, "end", "5 minutes");
  auto ended_by_support = allowed(c, "allow", "10 minutes", "1 minute");
  // This ends the request on its own row and leaves "allow" as its latest answer, so looking at
  // the answers alone would wrongly admit it.
  EXPECT_TRUE(
      db.sql("update public.zizo_help_requests set ended_at = now() where id = $1", sdb::uuid(ended_by_support)));
  // The next two are halves of a valid state: first a session without any answer, then an
  // allowance without a session. Neither is enough by itself.
  auto never_allowed = db.ask(c.org);
  db.session(never_allowed, "1 minute");
  auto without_session = db.ask(c.org, "10 minutes");
  db.answer(without_session, c.org, "allow", "10 minutes");
  // Allowed, declined, allowed again: the 2 hours count from the first allowance.
  auto allowed_again = allowed(c, "allow", "2 hours 5 minutes", "1 minute");
  // The latest allowance is only 1 hour 30 minutes old and would pass if it counted. The first is
  // 2 hours 5 minutes old, so answering again must not restart the two hours.
  db.answer(allowed_again, c.org, "decline", "1 hour 45 minutes");
  db.answer(allowed_again, c.org, "allow", "1 hour 30 minutes");

  // The last id is a well-formed UUID that this test never planted. It must get the same status
  // and body as the others, so the answer doesn't reveal whether a request exists.
  for (const auto& request : {declined, ended_by_answer, ended_by_support, never_allowed, without_session,
                              allowed_again, std::string("0192f5d4-0000-7000-8000-0000000000ff")}) {
    auto answered = refused(request);
    EXPECT_EQ(answered.status, 401) << request;
    EXPECT_EQ(answered.body, kSignedOut) << request;
  }

  // The capture has to exist before the request is sent. An id that is not a UUID fails in the
  // database instead of being judged by the gate, so the caller sees only Internal and the cause
  // is in the log.
  testing::LogCapture log;
  auto not_a_uuid = refused("request-1");
  EXPECT_EQ(not_a_uuid.status, 500);
  EXPECT_EQ(not_a_uuid.body, R"({"code":"Internal","detail":null})");
  EXPECT_TRUE(log.has("desk: invalid input syntax for type uuid")) << log.text();
}

// A command with its handler: a test that does not exist is gone.
constexpr std::string_view kBenchStart = R"({"command":"bench","bench":{"bench_command":"start","test_id":"none"}})";
// One the handler refuses before it writes anything.
constexpr std::string_view kFrontMarkRead =
    R"({"command":"front","front":{"front_command":"mark_read","conversation_id":""}})";
// The id matches nobody, so past the gate the command is expected to end in PeopleGone and remove
// no one.
constexpr std::string_view kRemoveNobody =
    R"({"command":"people","people":{"people_command":"remove_staff","staff_id":"x"}})";

// Commands with their handlers that meet their own checks past the gate.
constexpr std::string_view kSettleNothing =
    R"({"command":"visit","visit":{"visit_command":"settle_balance","visit_id":1,"tenders":[]}})";
// An empty account id matches no wallet; past the gate the answer is WalletRowGone.
constexpr std::string_view kUpgradeNothing =
    R"({"command":"wallet","wallet":{"wallet_command":"upgrade","account_id":""}})";
// The amount of 0 is what the handler is expected to object to, even though the referrer and the
// patient list are empty as well.
constexpr std::string_view kPayNothing =
    R"({"command":"tariff","tariff":{"tariff_command":"record_payout","payout":{"referrer_type":"doctor",)"
    R"("referrer_id":"","referrer_name":"","amount":0,"method":"cash","patient_ids":[]}}})";
// The one command in the list that is complete and succeeds under "allow_changes", so it proves
// that a change really goes through.
constexpr std::string_view kAddFacility = R"({"command":"desk","desk":{"desk_command":"add_facility","name":"Mercy"}})";
// The support member is one of the clinic's administrators, but support reads
// and helps: it never carries the clinic's records away.
constexpr std::string_view kExportData = R"({"command":"records","records":{"records_command":"export"}})";

// "allow": reads run read-only and every command is refused; "allow_changes":
// commands go on, but support never answers for the clinic or reports for it.
TEST(SupportGate, AllowLetsSupportReadAndAllowChangesLetsItChange) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto c = support_clinic();
  // Both requests belong to the same clinic and member and have the same ages. Only the answer
  // differs, so any difference in the results below comes from it.
  auto viewing = allowed(c, "allow", "10 minutes", "1 minute");
  auto changing = allowed(c, "allow_changes", "10 minutes", "1 minute");

  const std::vector<std::string> commands = {
      std::string(kUpgradeNothing),
      std::string(kSettleNothing),
      std::string(kAddFacility),
      std::string(kBenchStart),
      std::string(kExportData),
      std::string(kRemoveNobody),
      std::string(kPayNothing),
      std::string(kFrontMarkRead),
      R"({"command":"help","request_id":")" + viewing + R"(","answer":"end"})",
      R"({"command":"report","report":{"message":"Printer jams"}})",
  };
  // Most of these bodies would be turned down by their handlers anyway, with other codes. Getting
  // 403 and the same body for each one shows that the gate decides before a handler looks at the
  // command.
  for (const auto& body : commands) {
    auto answered = desk.command(body, support_token(c.support, viewing, c.org));
    EXPECT_EQ(answered.status, 403) << body;
    EXPECT_EQ(answered.body, kNoChanges) << body;
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto answered = desk.command(commands[i], support_token(c.support, changing, c.org));
    const auto& body = commands[i];
    // These two are recognized by how they begin, because the help command's body carries a
    // request id that changes from run to run.
    bool speaks_for_the_clinic = body.starts_with(R"({"command":"help")") || body.starts_with(R"({"command":"report")");
    bool not_allowed = speaks_for_the_clinic || body == kExportData;
    bool served = body == kSettleNothing || body == kAddFacility;
    bool refused = body == kSettleNothing || body == kFrontMarkRead || body == kUpgradeNothing ||
                   body == kRemoveNobody || body == kPayNothing || body == kBenchStart;
    // The groups are tried in order: not allowed gives 403, then refused 422, then served 200.
    // Settling nothing is in both of the later groups and so expects 422. A command in no group
    // would expect 500, so a new entry in `commands` must also be placed in a group above.
    EXPECT_EQ(answered.status, not_allowed ? 403 : refused ? 422 : served ? 200 : 500) << body;
    if (speaks_for_the_clinic) {
      EXPECT_EQ(answered.body, kNoChanges) << commands[i];
    } else if (body == kExportData) {
      // The detail is null here, unlike the gate's own refusal: changes are allowed, and it is the
      // export itself that support may not have.
      EXPECT_EQ(answered.body, R"({"code":"NotAllowed","detail":null})");
    } else if (body == kSettleNothing) {
      EXPECT_EQ(answered.body, R"({"code":"BadAmount","detail":"No payment was entered."})");
    } else if (body == kAddFacility) {
      // Only the beginning is compared, since what follows depends on the facility that was just
      // created.
      EXPECT_TRUE(answered.body.starts_with(R"({"reply":"desk","desk":{"desk_reply":"facility")")) << answered.body;
    } else if (body == kBenchStart) {
      EXPECT_EQ(answered.body, R"x({"code":"BenchRowGone","detail":"No patient_tests row was updated (it may )x"
                               R"x(belong to another clinic or no longer exist)"})x");
    } else if (body == kUpgradeNothing) {
      EXPECT_EQ(answered.body, R"x({"code":"WalletRowGone","detail":"No billing_accounts row was updated (it may )x"
                               R"x(belong to another clinic or no longer exist)"})x");
    } else if (body == kPayNothing) {
      EXPECT_EQ(answered.body, R"({"code":"TariffRefused","detail":"Enter the amount being paid"})");
    } else if (body == kFrontMarkRead) {
      EXPECT_EQ(answered.body, R"({"code":"FrontRefused","detail":"Which conversation is missing."})");
    } else if (body == kRemoveNobody) {
      EXPECT_EQ(answered.body, R"({"code":"PeopleGone","detail":null})");
    }
  }
  EXPECT_EQ(db.value("select count(*) from public.audit_log where organization_id = $1 and action = 'data.exported'",
                     sdb::uuid(c.org)),
            "0")
      << "no export was made";
  // A registration passes the gate only when changes are allowed; this one
  // then meets the registration's own check.
  const std::string registration =
      R"({"command":"register","registration":{"first_name":"Ada","middle_name":"","surname":"Obi","age":"34",)"
      R"("sex":"F","phone":"08031234567","email":"","address":"","referred_by":"Dr. Typed","referring_facility":"",)"
      R"("tests":[],"intent":"credit","tenders":[],"consent_service":false,"consent_marketing":false}})";
  auto refused = desk.command(registration, support_token(c.support, viewing, c.org));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, kNoChanges);
  // The same body and member as the refusal above, with only the request changed. The registration
  // then fails on its empty list of tests, which shows that it got past the gate.
  auto checked = desk.command(registration, support_token(c.support, changing, c.org));
  EXPECT_EQ(checked.status, 422);
  EXPECT_EQ(checked.body, R"({"code":"FormIncomplete","detail":"Select at least one test"})");
  // A typed family's command reaches its handler past the gate.
  const std::string plan =
      R"({"command":"insight","insight":{"insight_command":"set_performance_commission","staff_id":")" + c.support +
      R"(","kind":"bonus","value":1}})";
  // The pair differs only in the request: the first stops at the gate, and the second reaches the
  // handler, which doesn't know a plan of kind "bonus".
  EXPECT_EQ(desk.command(plan, support_token(c.support, viewing, c.org)).body, kNoChanges);
  EXPECT_EQ(desk.command(plan, support_token(c.support, changing, c.org)).body,
            R"({"code":"PeopleRefused","detail":"Unknown commission plan"})");
  // The patient portal is no desk's: support reaches it as anyone does.
  testing::ScopedEnv number("OSTREL_WA_NUMBER", std::nullopt);
  // Both variables are cleared for this scope, so that the expected PortalWaOff doesn't depend on
  // the environment of the machine running the test.
  testing::ScopedEnv public_number("NEXT_PUBLIC_OSTREL_WA_NUMBER", std::nullopt);
  // The viewing request is used on purpose: a desk command would get 403 with it, so a 422 from
  // the portal shows that the gate was not applied.
  auto portal = desk.command(R"({"command":"portal","portal":{"portal_command":"wa_start"}})",
                             support_token(c.support, viewing, c.org));
  EXPECT_EQ(portal.status, 422);
  EXPECT_EQ(portal.body, R"({"code":"PortalWaOff","detail":null})");
  // The single answer is the "allow" planted at the start. The attempts to end this request, made
  // under both requests, must have stored nothing, and neither must the two attempts to send a
  // report.
  EXPECT_EQ(db.value("select count(*) from public.zizo_help_answers where request_id = $1", sdb::uuid(viewing)), "1");
  EXPECT_EQ(db.value("select count(*) from public.zizo_support_reports where organization_id = $1", sdb::uuid(c.org)),
            "0");
}

// A refused command rolls the gate's record of the use back with it: only
// what commits keeps a session alive.
TEST(SupportGate, ARefusedCommandLeavesTheLastUseAsItWas) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto c = support_clinic();
  // Five minutes since the last use is far enough from zero to show a change and well inside the
  // twenty minutes, so the session itself is in order.
  auto viewing = allowed(c, "allow", "30 minutes", "5 minutes");
  EXPECT_EQ(desk.command(R"({"command":"wallet","wallet":{"wallet_command":"upgrade","account_id":""}})",
                         support_token(c.support, viewing, c.org))
                .status,
            403);
  // Still the planted five minutes, 300 seconds. The read that follows is the counterpart: it
  // succeeds under the same request and brings the age to 0.
  EXPECT_EQ(db.last_used_seconds_ago(viewing), "300");
  EXPECT_EQ(desk.query(R"({"query":"help"})", support_token(c.support, viewing, c.org)).status, 200);
  EXPECT_EQ(db.last_used_seconds_ago(viewing), "0");
}

// The gate on the request's own transaction, as the dispatchers run it.
TEST(SupportGate, UnderAllowTheTransactionIsReadOnly) {
  auto& db = DeskDb::shared();
  auto c = support_clinic();
  const struct {
    std::string answer;
    bool changes;
  } cases[] = {{"allow", false}, {"allow_changes", true}};
  for (const auto& k : cases) {
    auto request = allowed(c, k.answer, "10 minutes", "1 minute");
    // This calls the gate directly on a transaction opened as the support member, because its
    // settings end with the transaction and can't be seen from an HTTP answer.
    auto tx = db.as(c.support);
    auto gate = help_access(tx, request);
    // Stops the test here on a refusal, since the next line reads the value. That value says
    // whether changes are allowed, not whether the member was admitted.
    ASSERT_TRUE(gate.has_value()) << k.answer;
    EXPECT_EQ(*gate, k.changes) << k.answer;
    // The rest of the request runs as whatever role the gate leaves behind, so it must still be
    // the ordinary signed-in role.
    EXPECT_EQ(testing::value_of(tx.query("select current_user")), "authenticated") << k.answer;
    // PostgreSQL refuses table writes once this is on, so a use recorded in this same transaction
    // has to be written before the switch.
    EXPECT_EQ(testing::value_of(tx.query("select current_setting('transaction_read_only')")), k.changes ? "off" : "on")
        << k.answer;
    auto write = tx.query("insert into public.referring_facilities (organization_id, name) values ($1, 'Mercy')",
                          sdb::uuid(c.org));
    if (k.changes) {
      EXPECT_TRUE(write.has_value()) << write.error().message;
    } else {
      ASSERT_FALSE(write.has_value());
      // The wording is PostgreSQL's own. Matching it exactly shows that the read-only transaction
      // stopped the write, and not a missing permission or a row policy.
      EXPECT_EQ(write.error().message, "cannot execute INSERT in a read-only transaction");
    }
  }
}

// Both audit trails of one clinic, each flattened to one text so that a comparison covers columns
// and number of rows together; empty text means no rows.
struct AuditRows {
  std::string clinic;   // audit_log
  std::string support;  // zizo_cc_audit
};

// `concat_ws` skips nulls along with their separator, so a column that turns null makes the text
// shorter instead of leaving a gap. `string_agg` would give null for no rows, which `coalesce`
// turns into empty text. The rows have no fixed order, so exact comparisons suit at most one row
// per table.
AuditRows audit_of(const std::string& org) {
  auto& db = DeskDb::shared();
  return {db.value("select coalesce(string_agg(concat_ws(' | ', actor_id, actor_name, action, entity_type, entity_id, "
                   "after::text, origin), ', '), '') from public.audit_log where organization_id = $1",
                   sdb::uuid(org)),
          db.value("select coalesce(string_agg(concat_ws(' | ', staff_id, staff_email, action, target, after::text), "
                   "', '), '') from public.zizo_cc_audit where organization_id = $1",
                   sdb::uuid(org))};
}

TEST(SupportReads, EveryReadIsAuditedAfterItCommits) {
  DeskServer desk;
  auto c = support_clinic();
  auto request = allowed(c, "allow", "10 minutes", "1 minute");
  // The extra member must not show up in the audit: what is kept is the query as understood,
  // `{"query": "me"}`, and not the text that was sent.
  auto me = desk.query(R"({"query":"me","extra":1})", support_token(c.support, request, c.org));
  EXPECT_EQ(me.status, 200);
  EXPECT_THAT(me.body, HasSubstr(R"("role":"admin")"));
  auto audit = audit_of(c.org);
  EXPECT_EQ(audit.clinic,
            c.support + R"( | Ostrel support (Tunde) | support.viewed | me | - | {"query": "me"} | cloud)");
  EXPECT_EQ(audit.support,
            R"(0192f5d4-0000-7000-8000-0000000000aa | tunde@ostrel.example | help.viewed | me | {"query": "me"})");

  // A read that fails is not audited; a clinic member's read never is.
  testing::LogCapture log;
  // A bare date as `since` makes this read fail with 500 after the gate has let it in, so being
  // admitted is not enough to be audited.
  EXPECT_EQ(desk.query(R"({"query":"queue","since":"2025-01-31"})", support_token(c.support, request, c.org)).status,
            500);
  auto staff = DeskDb::shared().person(c.org, "admin", "Ngozi");
  EXPECT_EQ(desk.query(R"({"query":"help"})", desk_token(staff)).status, 200);
  // Both texts are compared with those taken after the first read, so a single extra row in either
  // table, from the failed read or from the staff member's, would show.
  EXPECT_EQ(audit_of(c.org).clinic, audit.clinic);
  EXPECT_EQ(audit_of(c.org).support, audit.support);
}

TEST(SupportReads, AFailedAuditLeavesNoRowAndTheReadStands) {
  DeskServer desk;
  auto c = support_clinic();
  auto request = allowed(c, "allow", "10 minutes", "1 minute");
  // No zizo_org: the clinic cannot be named, so neither row is kept.
  auto without_clinic = token({{"role", "authenticated"}, {"sub", c.support}, {"zizo_help", request}});
  testing::LogCapture log;
  auto answered = desk.query(R"({"query":"help"})", without_clinic);
  EXPECT_EQ(answered.status, 200);
  EXPECT_THAT(answered.body, HasSubstr(R"("state":"viewing","viewer_is_support":true)"));
  // The failure is logged once and stays out of the answer: the support member still gets the 200
  // and the full body.
  EXPECT_EQ(log.count("help: could not log a support read: ApiError { code: Internal, detail: None }"), 1)
      << log.text();
  EXPECT_TRUE(log.has("desk: invalid input syntax for type uuid"));
  // Neither table may hold a row for the clinic, so the two trails can't disagree about whether
  // the read took place.
  auto audit = audit_of(c.org);
  EXPECT_EQ(audit.clinic, "");
  EXPECT_EQ(audit.support, "");
}

// Past 2000 bytes of compact JSON only the query's kind is kept.
TEST(SupportReads, ALargeQueryIsAuditedByItsKindAlone) {
  auto& db = DeskDb::shared();
  // The audit is called directly with a pool, without a server, so that the test controls the
  // exact number of bytes in the query.
  auto pool = db.api_pool();
  auto c = support_clinic();
  Caller caller{"authenticated",
                api::json::Object{
                    {"sub", c.support}, {"zizo_org", c.org}, {"zizo_staff", "0192f5d4-0000-7000-8000-0000000000aa"}}};
  // Pads the text so that the whole query is exactly `size` bytes; the 2 stands for the closing
  // quote and brace. The head is 33 bytes, so 2000 takes 1965 letters. A `size` below 35 would
  // wrap the unsigned subtraction.
  auto query_of_size = [](std::size_t size) {
    std::string head = R"({"query":"find_profiles","text":")";
    return head + std::string(size - head.size() - 2, 'a') + R"("})";
  };
  // One query exactly at the limit and one a single byte over it, so an off-by-one in the
  // comparison changes one of the two results.
  log_support_read(*pool, caller, "find_profiles", query_of_size(2000));
  log_support_read(*pool, caller, "find_profiles", query_of_size(2001));
  // The `?` operator asks whether the stored object has a `text` member. A whole query is reported
  // as "whole" to keep the comparison short, and a reduced one is shown as stored.
  auto kept = db.value(
      "select string_agg(case when after ? 'text' then 'whole' else after::text end, ', ' order by created_at)"
      " from public.audit_log where organization_id = $1",
      sdb::uuid(c.org));
  EXPECT_EQ(kept, R"(whole, {"query": "find_profiles"})") << "2000 bytes are stored whole, 2001 by kind";
  // The second trail must have made the same choice for both queries, so it is compared with the
  // first one's result. It is ordered by id here, where the other uses the creation time.
  EXPECT_EQ(db.value("select string_agg(case when after ? 'text' then 'whole' else after::text end, ', ' order by id)"
                     " from public.zizo_cc_audit where organization_id = $1",
                     sdb::uuid(c.org)),
            kept);
  // The caller's claims hold no name for the staff member, and the actor's name is then written
  // with empty parentheses instead of the audit failing.
  EXPECT_EQ(db.value("select actor_name from public.audit_log where organization_id = $1 limit 1", sdb::uuid(c.org)),
            "Ostrel support ()");
}

}  // namespace
}  // namespace zizo::server::desk
