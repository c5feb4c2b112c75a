/*
 * Uploads files as multipart forms and reads them back through the public address, checking
 * statuses, error codes, headers and stored rows. The first test follows one object through
 * refusals, a first upload, conflicts, an overwrite and a read, and its steps must keep that order
 * because later ones compare with the id and bytes of earlier ones. The second runs separate
 * uploads against size limits and malformed forms. Paths start with the clinic's id, which ties a
 * file to the members who may write it.
 */
#include "gateway_server.hpp"

#include "zizo/api/json/document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace zizo::server::rest {
namespace {

using namespace test_support;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The header names this text as it stands, while the body puts two more dashes before it; both
// must come from this constant or the form cannot be read.
constexpr std::string_view kBoundary = "----gw-form-7d1";
// A PNG's signature and a little more, bytes a text reader would trip on.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A form of one file part, as a browser sends it.
std::string form(std::string_view bytes, std::string_view type) {
  std::string out;
  out += "--" + std::string(kBoundary) + "\r\n";
  out += "Content-Disposition: form-data; name=\"\"; filename=\"sig.png\"\r\n";
  // An empty type leaves the line out altogether, which is how the cases below send a file of no
  // stated type.
  if (!type.empty()) out += "Content-Type: " + std::string(type) + "\r\n";
  // The line break before the closing boundary belongs to the boundary and not to the file, so the
  // stored bytes equal the bytes given.
  out += "\r\n" + std::string(bytes) + "\r\n--" + std::string(kBoundary) + "--\r\n";
  return out;
}

// Works on its own copy and appends, so the caller's list is unchanged and a header already
// present would be sent twice.
Headers with(Headers headers, std::string_view name, std::string_view value) {
  headers.emplace_back(std::string(name), std::string(value));
  return headers;
}

// An empty token sends no authorization header at all, which makes the request anonymous.
Headers multipart(const std::string& token = {}) {
  Headers headers{{"content-type", "multipart/form-data; boundary=" + std::string(kBoundary)}};
  if (!token.empty()) headers.emplace_back("authorization", "Bearer " + token);
  return headers;
}

TEST(FileUpload, StoresAClinicsFilesAndServesThemPublicly) {
  GatewayServer server;
  auto& db = GatewayDb::shared();
  const auto clinic_c = db.clinic("C");
  const auto clinic_d = db.clinic("D");
  const auto member_c = db.member(clinic_c);
  const auto user_c = user_token(member_c);
  const auto user_d = user_token(db.member(clinic_d));
  const std::string target = "/storage/v1/object/signatures/" + clinic_c + "/sig.png";

  // The boundary is looked at before the caller.
  auto no_boundary = server.send("POST", target, form(kPng, "image/png"), {{"content-type", "multipart/form-data"}});
  EXPECT_EQ(no_boundary.status, 400u);
  EXPECT_EQ(no_boundary.body, "Invalid `boundary` for `multipart/form-data` request");
  EXPECT_THAT(testing::header(no_boundary, "content-type"), ::testing::StartsWith("text/plain"));

  auto anonymous = server.send("POST", target, form(kPng, "image/png"), multipart());
  EXPECT_EQ(anonymous.status, 403u);
  EXPECT_EQ(anonymous.body, R"({"code":"Unauthorized","details":null,"hint":null,"message":"Sign in to upload"})");

  // The name still ends in .png, so it is the part's stated type that gets refused.
  auto html = server.send("POST", target, form("<script>", "text/html"), multipart(user_c));
  EXPECT_EQ(html.status, 415u);
  EXPECT_EQ(
      html.body,
      R"({"code":"InvalidMimeType","details":null,"hint":null,"message":"This bucket does not take files of type text/html"})");

  // The mixed case of the type is deliberate: the bucket's list of types has to match it
  // regardless of case.
  auto stored = server.send("POST", target, form(kPng, "Image/PNG"), multipart(user_c));
  // The later steps need this object and its id, so the test stops here if the upload fails.
  ASSERT_EQ(stored.status, 200u) << stored.body;
  const auto id = text_member(stored.body, "Id");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(stored.body, R"({"Id":")" + id + R"(","Key":"signatures/)" + clinic_c + R"(/sig.png"})");

  // Overwriting takes the exact value true: with no header, which the empty string stands for, or
  // with TRUE, the upload still conflicts. PUT is used here and meets the same rule as POST.
  for (const auto& upsert : {"", "TRUE"}) {
    auto headers = multipart(user_c);
    if (*upsert) headers = with(headers, "x-upsert", upsert);
    auto again = server.send("PUT", target, form("other", "image/png"), headers);
    EXPECT_EQ(again.status, 409u) << upsert;
    EXPECT_EQ(
        again.body,
        R"({"code":"Duplicate","details":null,"hint":null,"message":"The resource already exists, or the bucket does not"})");
  }

  // With x-upsert set, an existing file is no longer a reason to refuse, so the 403 comes from the
  // database's own permission error for a member of another clinic.
  auto other_clinic = server.send("POST", target, form(kPng, "image/png"), with(multipart(user_d), "x-upsert", "true"));
  EXPECT_EQ(other_clinic.status, 403u);
  EXPECT_EQ(text_member(other_clinic.body, "code"), "42501");

  // Other bytes than the first upload, so the read below can tell which of the two was kept.
  const std::string png2 = kPng + "v2";
  auto overwritten = server.send("POST", target, form(png2, "image/png"), with(multipart(user_c), "x-upsert", "true"));
  EXPECT_EQ(overwritten.status, 200u);
  // An overwrite updates the existing row, so the id handed out earlier stays valid.
  EXPECT_EQ(text_member(overwritten.body, "Id"), id);

  // Anyone reads it, token or none.
  for (const auto& headers : {Headers{}, Headers{{"authorization", "Bearer not.a.token"}}}) {
    auto read = server.send("GET", "/storage/v1/object/public/signatures/" + clinic_c + "/sig.png", {}, headers);
    EXPECT_EQ(read.status, 200u);
    EXPECT_EQ(read.body, png2);
    EXPECT_EQ(testing::header(read, "content-type"), "image/png");
    EXPECT_EQ(testing::header(read, "cache-control"), "public, max-age=3600");
    EXPECT_EQ(testing::header(read, "x-content-type-options"), "nosniff");
    EXPECT_EQ(testing::header(read, "content-security-policy"), "sandbox");
  }
  auto wrong_case = server.send("GET", "/storage/v1/object/public/signatures/" + clinic_c + "/SIG.png");
  EXPECT_EQ(wrong_case.status, 404u);
  EXPECT_EQ(wrong_case.body, R"({"code":"not_found","details":null,"hint":null,"message":"Object not found"})");
  EXPECT_EQ(db.value("select owner::text from storage.objects where id = $1", server::db::uuid(id)), member_c);
}

TEST(FileUpload, LimitsAndFormsThatDoNotRead) {
  GatewayServer server;
  auto& db = GatewayDb::shared();
  const auto clinic = db.clinic();
  const auto user = user_token(db.member(clinic));
  // The bucket is private and is given neither a size limit nor a list of types, so the cases
  // below meet the general limit of 5 MiB.
  ASSERT_TRUE(db.sql("insert into storage.buckets (id, name, public) values ('gw-open', 'gw-open', false)"));
  const auto in = [&](std::string_view bucket, std::string_view name) {
    return "/storage/v1/object/" + std::string(bucket) + "/" + clinic + "/" + std::string(name);
  };
  // 2 * 1024 * 1024 and 5 * 1024 * 1024. The limits count the file's bytes and not the form around
  // them: a file of exactly 2097152 bytes passes although its request body is longer.
  const std::size_t kTwoMiB = 2097152, kFiveMiB = 5242880;
  // An empty code means that the error code is not compared, as for uploads that succeed.
  struct Case {
    std::string name;
    std::string target;
    std::string body;
    Headers headers;
    unsigned status;
    std::string code;
  };
  const std::string end = "\r\n--" + std::string(kBoundary) + "--\r\n";
  // A part without a filename is a plain field, so a form holding just this one has no file to
  // store.
  const std::string field =
      "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi";
  // The form cut at 60 characters ends inside its header: the boundary line takes 19, and the next
  // 41 stop just before filename=. A bucket that does not exist gives the same 409 as a duplicate,
  // so the answer does not tell the two apart.
  const Case cases[] = {
      {"bucket limit exactly", in("signatures", "a.png"), form(std::string(kTwoMiB, 'x'), "image/png"), multipart(user),
       200, ""},
      {"bucket limit and a byte", in("signatures", "b.png"), form(std::string(kTwoMiB + 1, 'x'), "image/png"),
       multipart(user), 413, "EntityTooLarge"},
      {"largest file", in("gw-open", "c.bin"), form(std::string(kFiveMiB, 'x'), ""), multipart(user), 200, ""},
      {"largest and a byte", in("gw-open", "d.bin"), form(std::string(kFiveMiB + 1, 'x'), ""), multipart(user), 413,
       "EntityTooLarge"},
      {"fields only", in("gw-open", "e.bin"), field + end, multipart(user), 400, "InvalidRequest"},
      {"no close", in("gw-open", "f.bin"), form("abc", "").substr(0, 60), multipart(user), 400, "InvalidRequest"},
      {"not multipart", in("gw-open", "g.bin"), "abc", with(bearer(user), "content-type", "image/png"), 400,
       "InvalidRequest"},
      {"no such bucket", in("gw-none", "h.bin"), form("abc", ""), multipart(user), 409, "Duplicate"},
  };
  for (const auto& c : cases) {
    auto response = server.send("POST", c.target, c.body, c.headers);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body.substr(0, 200);
    if (!c.code.empty()) {
      EXPECT_EQ(text_member(response.body, "code"), c.code) << c.name;
    }
  }
  // The stored size is the file's own, and a part without a type is recorded as
  // application/octet-stream. jsonb orders keys by length first, which puts size before mimetype.
  EXPECT_EQ(db.value("select metadata::text from storage.objects where name = $1", clinic + "/c.bin"),
            R"({"size": 5242880, "mimetype": "application/octet-stream"})");
  // Not public: stored, but not handed out.
  EXPECT_EQ(server.send("GET", "/storage/v1/object/public/gw-open/" + clinic + "/c.bin").status, 404u);
}

}  // namespace
}  // namespace zizo::server::rest
