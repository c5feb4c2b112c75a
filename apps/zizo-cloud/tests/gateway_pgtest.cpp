// The gateway of the real zizo-cloud: functions called and files stored and
// read back over its HTTP port, its catalogue read by its own start; and a
// member's writes held to what the database lists as naming a clinic's rows.

#include "clinic_rows_fixture.hpp"
#include "cloud_fixture.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/testing/migrated_db.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace zizo::cloud::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// gw_mark leaves a row as proof that it ran, and gw_closed always fails. Both run with the rights
// of their caller, which is why the signed-in role needs the insert grant on the table.
constexpr std::string_view kFunctions = R"sql(
  create table public.gw_marks (note text);
  grant insert on public.gw_marks to authenticated;
  create function public.gw_mark() returns void language sql as $$ insert into public.gw_marks values ('ran') $$;
  create function public.gw_closed() returns void language plpgsql stable as
    $$ begin raise exception 'closed today'; end $$;
)sql";

// Must be the same in the body and in the content-type header, or the parts cannot be told apart.
constexpr std::string_view kBoundary = "cloud-form-b";
// The length is given because the bytes contain zeros, at the first of which a plain C string
// would end: 8 + 4 + 4 = 16.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Writes a form with a single file part. The boundary is preceded by two dashes at the start and
// also followed by two at the end, which closes the form.
std::string form(std::string_view bytes, std::string_view type) {
  return "--" + std::string(kBoundary) +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"sig.png\"\r\nContent-Type: " +
         std::string(type) + "\r\n\r\n" + std::string(bytes) + "\r\n--" + std::string(kBoundary) + "--\r\n";
}

// Runs the real program on a database of its own and keeps a second way in beside it: admin_ is a
// direct pool, used to add functions and to check what the requests really stored.
class CloudGateway : public CloudProgram {
 protected:
  void SetUp() override {
    // A new database for each test, so that no file, function or clinic is left over from another.
    auto name = testing::cluster().create_database("cloud_gateway");
    ASSERT_TRUE(name) << name.error();
    database_ = *name;
    auto admin = server::db::Pool::open(testing::cluster().conninfo(database_), {.max_connections = 2});
    ASSERT_TRUE(admin) << admin.error().message;
    admin_ = *admin;
  }

  // May be called more than once in a test. Each start uses the same database, so a later one
  // finds what the earlier one left.
  std::unique_ptr<testing::CloudProcess> cloud() {
    return start("cloud", {{"OSTREL_CLOUD_DATABASE_URL", testing::cluster().tcp_conninfo(database_)}});
  }

  template <class... Args>
  std::string value(std::string_view sql, const Args&... args) {
    // Without a connection it returns a text that no expectation matches, so the test fails with a
    // readable message instead of following an empty lease.
    auto lease = admin_->acquire();
    return lease ? testing::value_of((*lease)->query(sql, args...)) : "<no connection>";
  }

  // A new clinic's administrator, signed in: (clinic id, access token).
  std::pair<std::string, std::string> workspace(testing::CloudProcess& cloud, std::string_view slug) {
    const std::string email = std::string(slug) + "@lab.ng";
    auto made = cloud.send(json_post("/auth/v1/workspace", R"({"organization":{"name":"Lab )" + std::string(slug) +
                                                               R"(","slug":")" + std::string(slug) +
                                                               R"("},"admin":{"full_name":"A B","email":")" + email +
                                                               R"(","password":"long-enough"}})"));
    EXPECT_EQ(made.status, 200) << made.body;
    auto org = value("select p.organization_id::text from public.profiles p where p.email = $1", email);
    return {org, text_member(made.body, "access_token")};
  }

  http::Response send(testing::CloudProcess& cloud, std::string_view method, std::string target, std::string body,
                      const Headers& headers) {
    auto request = testing::make(method, std::move(target), std::move(body));
    for (const auto& [name, v] : headers) request.headers.set(name, v);
    return cloud.send(std::move(request));
  }

  std::string database_;
  std::shared_ptr<server::db::Pool> admin_;
};

// Goes through two starts of the program: the first to migrate, the second to know the added
// functions. The second one then answers calls to functions, uploads and a public read.
TEST_F(CloudGateway, CallsFunctionsAndStoresFiles) {
  // The first start migrates the database; the functions made after it are
  // known from the next start on.
  auto first = this->cloud();
  ASSERT_TRUE(first->healthy()) << first->process().errors();
  {
    auto lease = admin_->acquire();
    ASSERT_TRUE(lease && (*lease)->exec_script(kFunctions));
  }
  // The function is in the database by now, but the running program still goes by the catalogue it
  // read at its start.
  auto before = send(*first, "POST", "/rest/v1/rpc/gw_mark", "", {});
  EXPECT_EQ(before.status, 404) << before.body;
  first->process().interrupt();
  // The first program must have ended, and with success, before the second is started on the same
  // database.
  ASSERT_EQ(first->process().wait(std::chrono::seconds(60)), 0) << first->process().errors();
  auto cloud = this->cloud();
  ASSERT_TRUE(cloud->healthy()) << cloud->process().errors();
  auto [clinic_c, token_c] = workspace(*cloud, "lab-c");
  auto [clinic_d, token_d] = workspace(*cloud, "lab-d");
  const Headers as_c{{"authorization", "Bearer " + token_c}};
  const auto rpc = [&](std::string name, std::string body) {
    return send(*cloud, "POST", "/rest/v1/rpc/" + name, std::move(body), as_c);
  };

  auto array = rpc("f", "[]");
  EXPECT_EQ(array.status, 400);
  EXPECT_EQ(text_member(array.body, "message"), "RPC arguments must be a JSON object");
  // The arguments are sent as b, a and named in the message as f(a, b), so they are sorted and do
  // not follow the body.
  auto unknown = rpc("f", R"({"b":1,"a":2})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(text_member(unknown.body, "code"), "PGRST202");
  EXPECT_EQ(text_member(unknown.body, "message"), "Could not find the function public.f(a, b) in the schema cache");
  // A function returning void has no result to send, hence 204. An empty body counts as a call
  // without arguments.
  EXPECT_EQ(rpc("gw_mark", "").status, 204);
  // A single mark: the call refused with 404 before the restart did not run the function.
  EXPECT_EQ(value("select string_agg(note, ',') from public.gw_marks"), "ran");
  // P0001 is PostgreSQL's code for an exception raised without one of its own. It reaches the
  // caller as a 400 with that code, not as a server error.
  auto closed = rpc("gw_closed", "{}");
  EXPECT_EQ(closed.status, 400);
  EXPECT_EQ(text_member(closed.body, "code"), "P0001");
  EXPECT_EQ(rpc("get_my_org_id", "").status, 404);

  // The clinic's id is the first part of the path within the bucket, and that decides below who
  // may write there.
  const std::string target = "/storage/v1/object/signatures/" + clinic_c + "/sig.png";
  // Takes its headers by value, because it adds the content type with the boundary to them and the
  // callers use theirs again.
  const auto upload = [&](std::string bytes, std::string type, Headers headers) {
    headers.emplace_back("content-type", "multipart/form-data; boundary=" + std::string(kBoundary));
    return send(*cloud, "POST", target, form(bytes, type), headers);
  };
  auto anonymous = upload(kPng, "image/png", {});
  EXPECT_EQ(anonymous.status, 403);
  EXPECT_EQ(text_member(anonymous.body, "code"), "Unauthorized");
  EXPECT_EQ(text_member(anonymous.body, "message"), "Sign in to upload");
  auto stored = upload(kPng, "image/png", as_c);
  ASSERT_EQ(stored.status, 200) << stored.body;
  const auto id = text_member(stored.body, "Id");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f-]{36}"))) << stored.body;
  EXPECT_EQ(text_member(stored.body, "Key"), "signatures/" + clinic_c + "/sig.png");
  // The same path a second time, without asking to overwrite, is a conflict even for the clinic
  // that stored the file.
  auto again = upload(kPng, "image/png", as_c);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(text_member(again.body, "code"), "Duplicate");
  EXPECT_EQ(text_member(again.body, "message"), "The resource already exists, or the bucket does not");
  Headers upsert = as_c;
  upsert.emplace_back("x-upsert", "true");
  auto overwritten = upload(kPng, "image/png", upsert);
  EXPECT_EQ(overwritten.status, 200);
  // Overwriting keeps the object's id, so it replaces the stored object and does not add a second
  // one.
  EXPECT_EQ(text_member(overwritten.body, "Id"), id);
  // This administrator is signed in but belongs to lab-d, so the path under lab-c's id is closed
  // to him. 42501 is PostgreSQL's code for missing rights, unlike the gateway's own "Unauthorized"
  // for nobody signed in.
  auto other_clinic = upload(kPng, "image/png", {{"authorization", "Bearer " + token_d}});
  EXPECT_EQ(other_clinic.status, 403);
  EXPECT_EQ(text_member(other_clinic.body, "code"), "42501");
  // Sent with the overwrite header, so that the existing file cannot be the reason for the refusal
  // and only the type is left.
  auto html = upload("<b>", "text/html", upsert);
  EXPECT_EQ(html.status, 415);
  EXPECT_EQ(text_member(html.body, "code"), "InvalidMimeType");
  // Sent without upload(), which would add the boundary. Nobody is signed in here either, yet the
  // answer is about the boundary, so the form is judged before the caller. The body is plain text,
  // not JSON.
  auto no_boundary = send(*cloud, "POST", target, form(kPng, "image/png"), {{"content-type", "multipart/form-data"}});
  EXPECT_EQ(no_boundary.status, 400);
  EXPECT_EQ(no_boundary.body, "Invalid `boundary` for `multipart/form-data` request");

  // Read without any header, and so without signing in. The comparison covers all 16 bytes, the
  // zeros included.
  auto read = send(*cloud, "GET", "/storage/v1/object/public/signatures/" + clinic_c + "/sig.png", {}, {});
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, kPng);
  EXPECT_EQ(testing::header(read, "content-type"), "image/png");
  EXPECT_EQ(testing::header(read, "cache-control"), "public, max-age=3600");
  EXPECT_EQ(testing::header(read, "x-content-type-options"), "nosniff");
}

// A clinic's administrator writing through the gateway names another
// clinic's rows in a text or a JSON member no more than a PC's push may: each
// such write is refused as a column with a reference rule is, 409
// OTHER_CLINICS_ROW, and nothing of it is stored; the same write naming the
// clinic's own row lands.
class GatewayReferences : public ClinicRows {};

// The same set of writes is sent twice, first naming the other clinic's rows and then the clinic's
// own. Since only the named values differ, the refusals cannot come from anything else in the
// requests.
TEST_F(GatewayReferences, AMembersWriteNamingAnotherClinicsRowInATextOrJsonIsRefused) {
  auto a = planted(paired("Front desk"), 1001);
  auto b = planted(second_clinic(), 2001);
  // The statement is known only at run time, hence fmt::runtime; the clinic's id takes the place
  // of the braces.
  auto of = [&](const Clinic& clinic, std::string_view sql) {
    return value(fmt::format(fmt::runtime(sql), clinic.ws.organization_id));
  };
  struct Ids {
    std::string signature, conversation, booking, visit, wallet, message, entry;
  };
  // Collects from one clinic a row of each kind that a write below can name. The audit entry must
  // be one that does not itself undo another.
  auto ids = [&](const Clinic& clinic) {
    return Ids{
        of(clinic, "select id::text from public.zizo_signatures where organization_id = '{}'"),
        of(clinic, "select id::text from public.whatsapp_conversations where organization_id = '{}'"),
        of(clinic, "select id::text from public.appointments where organization_id = '{}'"),
        std::to_string(clinic.visit),
        of(clinic, "select id::text from public.billing_accounts where organization_id = '{}'"),
        of(clinic, "select id::text from public.whatsapp_messages where organization_id = '{}'"),
        of(clinic, "select id::text from public.audit_log where organization_id = '{}' and reverses_id is null"),
    };
  };
  const auto own = ids(a);
  const auto theirs = ids(b);
  // The clinic's own test in both rounds: the row being edited is always allowed, and only the
  // signature written into it changes.
  const auto test_id = of(a, "select id::text from public.patient_tests where organization_id = '{}'");
  auto gateway = [&](std::string_view method, std::string target, std::string body) {
    auto request = testing::make(method, "/rest/v1/" + std::move(target), std::move(body));
    request.headers.set("content-type", "application/json");
    request.headers.set("authorization", "Bearer " + admin_token_);
    return cloud_->send(std::move(request));
  };
  // A new row of a queued request or an audit entry, or an edit of the
  // clinic's test or its administrator's profile; `stored` counts the rows
  // holding the value named.
  struct Write {
    std::string_view what;
    std::string method, target, body, stored;
  };
  // Called once for each round, so the new rows get fresh ids and the second round cannot collide
  // with the first.
  auto writes = [&](const Ids& named) {
    // Returns the body together with the query that counts its row. The payload and the message id
    // are spliced in as finished JSON, so a message id has to bring its own quotes, as the call
    // for `message` does.
    auto request = [&](std::string payload, std::string message = "null") {
      auto id = value("select gen_random_uuid()::text");
      return std::pair{fmt::format(R"({{"id":"{}","organization_id":"{}","kind":"reply",)"
                                   R"("requested_at":"2026-03-01T10:00:00Z","payload":{},"message_id":{}}})",
                                   id, a.ws.organization_id, payload, message),
                       "select count(*) from public.whatsapp_requests where id = '" + id + "'"};
    };
    auto [conversation, conversation_stored] = request(R"({"conversationId":")" + named.conversation + R"("})");
    auto [booking, booking_stored] = request(R"({"appointmentId":")" + named.booking + R"("})");
    // The visit is named by number, so it goes into the JSON without quotes, unlike the other ids.
    auto [visit, visit_stored] = request(R"({"visitId":)" + named.visit + "}");
    auto [wallet, wallet_stored] = request(R"({"accountId":")" + named.wallet + R"("})");
    auto [message, message_stored] = request("{}", "\"" + named.message + "\"");
    auto entry_id = value("select gen_random_uuid()::text");
    // The signature's id is only part of a longer text here, so the check has to find it behind
    // the prefix.
    auto signature = "zizo-signature:" + named.signature;
    // The edits change rows that exist already, so their queries count by the value written. The
    // new rows are counted by their ids.
    return std::vector<Write>{
        {"a test signed with the signature", "PATCH", "patient_tests?id=eq." + test_id,
         R"({"completed_by_signature_url":")" + signature + R"("})",
         "select count(*) from public.patient_tests where completed_by_signature_url = '" + signature +
             "' and organization_id = '" + a.ws.organization_id + "'"},
        {"a member's own signature", "PATCH", "profiles?id=eq." + admin_id_,
         R"({"signature_url":")" + signature + R"("})",
         "select count(*) from public.profiles where signature_url = '" + signature + "' and organization_id = '" +
             a.ws.organization_id + "'"},
        {"a reply to the conversation", "POST", "whatsapp_requests", conversation, conversation_stored},
        {"a confirmation of the booking", "POST", "whatsapp_requests", booking, booking_stored},
        {"a reminder of the visit", "POST", "whatsapp_requests", visit, visit_stored},
        {"a statement of the wallet", "POST", "whatsapp_requests", wallet, wallet_stored},
        {"a request answered by the message", "POST", "whatsapp_requests", message, message_stored},
        {"an entry undoing the entry", "POST", "audit_log",
         fmt::format(R"({{"id":"{}","organization_id":"{}","action":"visit.undone","entity_type":"visit",)"
                     R"("entity_id":"1001","origin":"cloud","reverses_id":"{}"}})",
                     entry_id, a.ws.organization_id, named.entry),
         "select count(*) from public.audit_log where id = '" + entry_id + "'"},
    };
  };
  for (const auto& write : writes(theirs)) {
    auto reply = gateway(write.method, write.target, write.body);
    EXPECT_EQ(reply.status, 409) << write.what << ": " << reply.body;
    // 23503 is PostgreSQL's code for a broken foreign key, so a caller sees the same code as for a
    // column with a real one.
    EXPECT_EQ(text_member(reply.body, "code"), "23503") << write.what;
    EXPECT_THAT(text_member(reply.body, "message"), ::testing::StartsWith("OTHER_CLINICS_ROW: ")) << write.what;
    EXPECT_EQ(value(write.stored), "0") << write.what;
  }
  for (const auto& write : writes(own)) {
    auto reply = gateway(write.method, write.target, write.body);
    // Edits and new rows may succeed with different codes, so anything below 300 will do; the
    // count that follows shows that the write landed.
    EXPECT_LT(reply.status, 300) << write.what << ": " << reply.body;
    EXPECT_EQ(value(write.stored), "1") << write.what;
  }
  // A visit by a number no row holds is the clinic's to name within the
  // blocks it was handed alone: another clinic's visit may stand there later.
  for (auto [number, handed] : {std::pair{"999998", true}, std::pair{"5000000000", false}}) {
    auto id = value("select gen_random_uuid()::text");
    auto reply = gateway("POST", "whatsapp_requests",
                         fmt::format(R"({{"id":"{}","organization_id":"{}","kind":"reply",)"
                                     R"("requested_at":"2026-03-01T10:00:00Z","payload":{{"visitId":{}}}}})",
                                     id, a.ws.organization_id, number));
    EXPECT_EQ(reply.status, handed ? 201 : 409) << number << ": " << reply.body;
    // The refusal has a text of its own, naming the member of the payload and saying that the row
    // exists nowhere, since there is no other clinic's row to point to.
    if (!handed) {
      EXPECT_THAT(text_member(reply.body, "message"),
                  ::testing::HasSubstr("payload.visitId names a row that exists nowhere"));
    }
    EXPECT_EQ(value("select count(*) from public.whatsapp_requests where id = '" + id + "'"), handed ? "1" : "0")
        << number;
  }
}

}  // namespace
}  // namespace zizo::cloud::test
