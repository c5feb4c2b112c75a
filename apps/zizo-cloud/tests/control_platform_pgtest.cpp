// The control centre's platform pages on the real cloud: the server page with
// its host document and limits, the limits' edits, the costs and their flag,
// paired PCs and the release policy.

#include "control_fixture.hpp"
#include "zizo/api/json/write.hpp"

#include <fstream>
#include <sstream>

namespace zizo::cloud::test {
namespace {

// The same id that the costs test builds for n = 1, by padding the number to 12 digits.
constexpr std::string_view kClinic = "00000000-0000-4000-8000-000000000001";

// Adds to the owner's fixture a host document and a releases folder that a test can change while
// the cloud runs, and direct access to the database for rows that no call creates.
class Platform : public OwnerControl {
 protected:
  // The paths go into env_, which the limits test passes again when it starts a second cloud.
  // Neither the host document nor a release exists yet, so a test that needs one writes it first.
  void before_start() override {
    host_file_ = root() / "server.json";
    std::filesystem::create_directories(root() / "releases");
    env_.emplace_back("ZIZO_HOST_STATUS", host_file_.string());
    env_.emplace_back("ZIZO_RELEASES_DIR", (root() / "releases").string());
  }

  // A confirmed session of a new operator of `role`, as sign-in leaves one.
  std::string operator_session(const std::string& role) {
    // Token and address are built from the role alone, so a test should ask for each role once and
    // keep the token.
    const std::string token = "session-of-" + role;
    // The database gets only the SHA-256 of the token, while the caller gets the token itself.
    // Both confirmed times are set because the session has to count as past the code step. The
    // password hash 'x' matches no password, so this operator cannot sign in the usual way.
    seed("insert into zizo_cc_staff (email, name, role, password_hash, totp_confirmed_at) values ('" + role +
         "@example.com', 'A " + role + "', '" + role +
         "', 'x', now());"
         "insert into zizo_cc_sessions (token_sha256, staff_id, confirmed_at) select encode(sha256(convert_to('" +
         token + "', 'UTF8')), 'hex'), id, now() from zizo_cc_staff where email = '" + role + "@example.com'");
    return token;
  }

  // Runs statements as the database's superuser; their error is the test's failure.
  void seed(const std::string& sql) {
    // Opened at the first use and kept for the rest of the test. Its connection stays open between
    // calls, so the database page can list it as an idle session.
    if (!pool_) pool_ = server::db::Pool::open(testing::cluster().conninfo(database_)).value();
    auto lease = pool_->acquire();
    // A failed ASSERT leaves only this helper; the test that called it runs on, already marked as
    // failed.
    ASSERT_TRUE(lease.has_value());
    auto done = (*lease)->exec_script(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // The stream is a temporary, closed at the end of the statement, so the whole document is on
  // disk before the next call. Each write replaces the earlier one.
  void write_host(const std::string& text) { std::ofstream(host_file_, std::ios::trunc) << text; }

  // For calls that must succeed. A bad status fails the test without stopping it, and a body that
  // does not parse comes back as an empty value.
  api::json::Value reply(const std::string& body, const std::string& token) {
    auto answer = call(body, token);
    EXPECT_EQ(answer.status, 200) << body << " " << answer.body;
    auto value = api::json::parse(answer.body);
    return value ? *value : api::json::Value();
  }

  void expect_refused(const std::string& body, const std::string& detail, const std::string& token) {
    auto answer = call(body, token);
    EXPECT_EQ(answer.status, 422) << body;
    EXPECT_EQ(answer.body, refused(detail)) << body;
  }

  std::filesystem::path host_file_;
};

// The result points into `server`, which has to outlive it. A null pointer means that no limit has
// this measure; a limit whose use is unknown gives a JSON null instead.
const api::json::Value* limit_used(const api::json::Value& server, std::string_view measure) {
  for (const auto& row : *server.find("server")->find("limits")->get_if<api::json::Array>())
    if (*row.find("limit")->find("measure")->get_if<std::string>() == measure) return row.find("used");
  return nullptr;
}

// A JSON number may be held as a decimal, a signed or an unsigned integer. Anything else, a
// missing member included, gives -1, so a check for 0 or more also proves that the number is
// there.
double number(const api::json::Value* value) {
  if (!value) return -1;
  if (const auto* d = value->get_if<api::json::Decimal>()) return d->to_double();
  if (const auto* i = value->get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* u = value->get_if<std::uint64_t>()) return static_cast<double>(*u);
  return -1;
}

TEST_F(Platform, ServerPageFillsTheLimitsFromTheHostDocument) {
  // Thirty seconds old when written; the bounds of 30 to 40 below leave ten seconds for a slow
  // run.
  const auto at = std::time(nullptr) - 30;
  write_host(R"({"at":)" + std::to_string(at) +
             R"(,"mem_total_mb":6144,"mem_available_mb":2048,"disk_used_bytes":53687091200,"shape":{"ocpus":4}})");
  auto answer = call(R"({"call":"server"})", owner_);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_NE(answer.body.find(R"("reply":"server")"), std::string::npos);
  // The document names neither containers nor network counts, and the page still shows both, as an
  // empty list and as zeros.
  EXPECT_NE(answer.body.find(R"("containers":[])"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find(R"("net":{"month":"","rx_bytes":0,"tx_bytes":0})"), std::string::npos) << answer.body;
  auto server = api::json::parse(answer.body).value();
  auto age = number(server.find("server")->find("age_s"));
  EXPECT_GE(age, 30);
  EXPECT_LE(age, 40);
  EXPECT_EQ(server.find("server")->find("limits")->get_if<api::json::Array>()->size(), 9u);
  // Memory in use is total less available: 6144 - 2048 = 4096 MB, or 4 GB. The disk's 53687091200
  // bytes are 50 times 1024^3, so GB here means powers of 1024.
  EXPECT_EQ(number(limit_used(server, "memory_gb")), 4);
  EXPECT_EQ(number(limit_used(server, "disk_gb")), 50);
  EXPECT_EQ(number(limit_used(server, "ocpus")), 4);
  EXPECT_EQ(number(limit_used(server, "log_gb")), 0);

  // An integer member given with a fraction spoils the whole document.
  write_host(R"({"cpus":4.0})");
  server = reply(R"({"call":"server"})", owner_);
  EXPECT_TRUE(server.find("server")->find("host")->is_null());
  EXPECT_TRUE(server.find("server")->find("age_s")->is_null());
  EXPECT_TRUE(limit_used(server, "ocpus")->is_null());
  // The database's own measures do not come from the host document, so they are filled even when
  // it cannot be read.
  EXPECT_GT(number(limit_used(server, "db_gb")), 0);
  EXPECT_GE(number(limit_used(server, "db_connections")), 1);
}

TEST_F(Platform, DatabasePageSeesOtherSessions) {
  // One row on each side of the 24 hour edge.
  seed(
      "insert into zizo_sync_log (organization_id, table_name, key, at) values"
      " (null, 'public.x', '{}', now() - interval '23 hours'), (null, 'public.x', '{}', now() - interval '25 hours')");
  auto database = reply(R"({"call":"database"})", owner_);
  const auto* view = database.find("database");
  ASSERT_NE(view, nullptr);
  // Compared with the database's own count and not with a fixed 1, so other rows in the log do not
  // upset the test.
  EXPECT_EQ(number(view->find("sync_changes_24h")), std::stod(value("select count(*) from zizo_sync_log where at > "
                                                                    "now() - interval '24 hours'")));
  // This test's own idle connection is another session, seen through the
  // statistics role.
  bool idle = false;
  // Each entry is a pair that starts with the connection's state.
  for (const auto& pair : *view->find("connections")->get_if<api::json::Array>())
    idle = idle || *pair.get_if<api::json::Array>()->front().get_if<std::string>() == "idle";
  EXPECT_TRUE(idle) << api::json::to_json(*view->find("connections"));
  EXPECT_GE(number(view->find("oldest_transaction_s")), 0);
  EXPECT_FALSE(view->find("tables")->get_if<api::json::Array>()->empty());
}

TEST_F(Platform, LimitsAreCheckedAndTheNineComeBack) {
  // An empty id asks for a new limit. The only thing wrong with this form is the warning at 0
  // percent.
  const std::string form =
      R"({"call":"save_limit","reason":"raise it","limit":{"id":"","measure":"disk_gb","label":"Disk","unit":"GB",)"
      R"("limit":100,"warn_percent":0,"note":""}})";
  expect_refused(form, "Warn at a percentage from 1 to 100.", owner_);
  // The same faulty form gets 403 here and not the message about the percentage, so the role is
  // checked before the values.
  auto support = call(form, operator_session("support"));
  EXPECT_EQ(support.status, 403);
  EXPECT_EQ(support.body, R"({"code":"NotAllowed","detail":null})");

  // 1 is the lowest percentage allowed. The new row joins the nine already there, although one of
  // them measures disk_gb too, so a measure may have more than one limit.
  reply(std::regex_replace(form, std::regex(R"("warn_percent":0)"), R"("warn_percent":1)"), owner_);
  EXPECT_EQ(value("select count(*) from zizo_cc_limits"), "10");
  EXPECT_EQ(value("select target = (select id::text from zizo_cc_limits where label = 'Disk') from zizo_cc_audit "
                  "where action = 'limit.save'"),
            "t");

  std::string batch = R"({"call":"batch","calls":[)";
  std::stringstream ids(value("select string_agg(id::text, ',') from zizo_cc_limits"));
  for (std::string id; std::getline(ids, id, ',');)
    batch += R"({"call":"delete_limit","id":")" + id + R"(","reason":"clear out"},)";
  // Each call was added with a comma after it; the last comma becomes the bracket that closes the
  // list, and the brace follows below. This needs at least one id, or the opening bracket would be
  // overwritten.
  batch.back() = ']';
  reply(batch + "}", owner_);
  EXPECT_EQ(value("select count(*) from zizo_cc_limits"), "0");
  // The running cloud has to go first: a plain assignment would start the new one before
  // destroying the old. On its start the cloud finds no limits and puts the nine back, with
  // updated_by null because no operator saved them.
  cloud_.reset();
  cloud_ = copy("control", env_);
  ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
  EXPECT_EQ(value("select count(*) from zizo_cc_limits where updated_by is null"), "9");
}

TEST_F(Platform, CostsFlagAClinicFarAboveTheUsualRate) {
  // Each clinic gets one row, for today in Lagos, holding a week's requests: 2001 * 7 = 14007 for
  // the first and 600 * 7 = 4200 for the other two.
  seed(
      "insert into organizations (id, name, slug) select ('00000000-0000-4000-8000-' || lpad(n::text, 12, '0'))::uuid,"
      " 'Clinic ' || n, 'clinic-' || n from generate_series(1, 3) n;"
      "insert into zizo_cc_usage (organization_id, day, requests) select ('00000000-0000-4000-8000-' || "
      "lpad(n::text, 12, '0'))::uuid, (now() at time zone 'Africa/Lagos')::date, case n when 1 then 2001 * 7 "
      "else 600 * 7 end from generate_series(1, 3) n");
  // The array is copied on return, because the reply it lies in is gone once the statement ends.
  auto rows = [&] { return *reply(R"({"call":"costs"})", owner_).find("rows")->get_if<api::json::Array>(); };
  auto costs = rows();
  ASSERT_GE(costs.size(), 3u);
  EXPECT_EQ(*costs[0].find("org")->get_if<std::string>(), kClinic);
  // The week's total is divided by 7 although only one day has a row: 14007 / 7 = 2001. Three
  // times the others' 600 is 1800, so this clinic is flagged.
  EXPECT_EQ(number(costs[0].find("requests_per_day")), 2001);
  EXPECT_EQ(*costs[0].find("flag")->get_if<std::string>(),
            "Over three times the usual requests: check its PC's clock and open screens");
  EXPECT_TRUE(costs[1].find("flag")->is_null());

  // Only the two clinics with 4200 requests match. At 667 a day three times the usual is exactly
  // 2001, and the flag needs more than that, so it goes away.
  seed("update zizo_cc_usage set requests = 667 * 7 where requests = 600 * 7");
  costs = rows();
  EXPECT_TRUE(costs[0].find("flag")->is_null());
}

TEST_F(Platform, PcsShowSilenceAndRevokeOnce) {
  seed("insert into organizations (id, name, slug) values ('" + std::string(kClinic) +
       "', 'Clinic 1', 'clinic-1');"
       "insert into zizo_workstations (id, organization_id, name, token_sha256, paired_by, last_seen_at, version) "
       "values ('00000000-0000-4000-a000-000000000001', '" +
       std::string(kClinic) +
       "', 'Front', 'h1', gen_random_uuid(), now() - interval '89 seconds', '0.1.9'),"
       " ('00000000-0000-4000-a000-000000000002', '" +
       std::string(kClinic) +
       "', 'Back', 'h2', gen_random_uuid(), now() - interval '90 seconds', '0.1.10'),"
       " ('00000000-0000-4000-a000-000000000003', '" +
       std::string(kClinic) + "', 'Lab', 'h3', gen_random_uuid(), null, null)");
  auto pcs = *reply(R"({"call":"pcs","text":""})", owner_).find("pcs")->get_if<api::json::Array>();
  ASSERT_EQ(pcs.size(), 3u);
  EXPECT_EQ(*pcs[0].find("name")->get_if<std::string>(), "Front");
  // Silence is rounded to the nearest minute: 89 seconds is 1.48 minutes and shows 1, while 90
  // seconds is 1.5 and shows 2. A PC never seen has no figure at all.
  EXPECT_EQ(number(pcs[0].find("silent_min")), 1);
  EXPECT_EQ(number(pcs[1].find("silent_min")), 2);
  EXPECT_TRUE(pcs[2].find("silent_min")->is_null());

  auto releases = call(R"({"call":"releases"})", owner_);
  ASSERT_EQ(releases.status, 200);
  // The releases folder is still empty, so nothing is published. The PC without a version is
  // counted under "not reported" and not left out.
  EXPECT_NE(releases.body.find(R"({"reply":"releases","releases":{"published":null,)"), std::string::npos)
      << releases.body;
  EXPECT_NE(releases.body.find(R"("versions":[["0.1.10",1],["0.1.9",1],["not reported",1]])"), std::string::npos)
      << releases.body;
  // Written while the cloud runs, and the next call already shows it. The file names no channel;
  // the "stable" in the reply is not read from it.
  std::ofstream(root() / "releases" / "workstation.json")
      << R"({"version":"0.1.10","url":"https://x/z.zip","sha256":"ab","signature":"cd"})";
  const std::string support = operator_session("support");
  releases = call(R"({"call":"releases"})", support);
  EXPECT_NE(releases.body.find(R"("published":["0.1.10","stable"])"), std::string::npos) << releases.body;

  const std::string policy =
      R"({"call":"set_release_policy","paused":true,"share_percent":50,"roll_back":" 0.1.4 ","notes":"  ",)"
      R"("reason":"bad build"})";
  // Support could read the releases just above but may not change the policy or choose testers.
  EXPECT_EQ(call(policy, support).status, 403);
  EXPECT_EQ(call(policy, owner_).body, R"({"reply":"done"})");
  // The spaces around the version are gone, and notes made only of spaces are stored as null,
  // which the query shows as 'none'.
  EXPECT_EQ(value("select roll_back || ' ' || share_percent || ' ' || coalesce(notes, 'none') "
                  "from zizo_release_policy"),
            "0.1.4 50 none");
  const std::string tester =
      R"({"call":"set_tester","workstation_id":"00000000-0000-4000-a000-000000000002","on":true})";
  EXPECT_EQ(call(tester, support).status, 403);
  EXPECT_EQ(call(tester, owner_).body, R"({"reply":"done"})");
  // Setting a tester who is already set is accepted and audited again, which makes two rows; the
  // call refused to support adds none.
  EXPECT_EQ(call(tester, owner_).body, R"({"reply":"done"})");
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'release.tester'"), "2");

  const std::string revoke = R"({"call":"revoke_pc","id":"00000000-0000-4000-a000-000000000001","reason":"stolen"})";
  EXPECT_EQ(call(revoke, owner_).body, R"({"reply":"done"})");
  // Unlike the tester switch, revoking works once. The second call is refused and leaves no audit
  // row, and the one row there is names the PC and not its id.
  expect_refused(revoke, "That PC is already revoked.", owner_);
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'pc.revoke' and target = 'Front'"), "1");
  expect_refused(R"({"call":"set_tester","workstation_id":"00000000-0000-4000-a000-000000000001","on":true})",
                 "That PC is not here or was revoked.", owner_);

  // 101 is the first share above the range. In the next call the share is fine and the version is
  // at fault, because of the suffix after the plus sign.
  expect_refused(R"({"call":"set_release_policy","paused":false,"share_percent":101,"notes":"","reason":"slow"})",
                 "The share is 0% to 100%.", owner_);
  expect_refused(R"({"call":"set_release_policy","paused":false,"share_percent":50,"roll_back":"0.1.4+1",)"
                 R"("notes":"","reason":"slow"})",
                 "Give the version to roll back, such as 0.1.4.", owner_);
}

}  // namespace
}  // namespace zizo::cloud::test
