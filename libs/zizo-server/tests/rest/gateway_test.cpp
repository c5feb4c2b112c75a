/*
 * Checks pure functions, with no server or database: how a database error becomes an HTTP status
 * and body, and how an upload form is taken apart. The first half feeds SQLSTATE codes and DbError
 * values to the gateway's error mapping. The second reads the boundary out of a content type and
 * then the file out of a body split by that boundary.
 */
#include "zizo/server/rest/gateway_statement.hpp"
#include "zizo/server/storage/multipart.hpp"

#include <gtest/gtest.h>

namespace zizo::server::rest {
namespace {

TEST(DatabaseErrors, StatusBySqlstate) {
  struct Case {
    std::string code;
    bool anonymous;
    unsigned status;
  };
  // Some codes are matched whole and others by their class. 23505 is a conflict, while 23514 and
  // the cut-off 2350 fall back to 400. 42501 is 401 for an anonymous caller and 403 for a known
  // one, but 425011 is not that code and gives 400. 08006 is 503, yet 08007 is 500, so class 08 is
  // not taken as a whole.
  const Case cases[] = {
      {"23503", false, 409}, {"23505", false, 409}, {"40001", false, 409}, {"40P01", false, 409}, {"42501", true, 401},
      {"42501", false, 403}, {"42883", false, 404}, {"42P01", false, 404}, {"25006", false, 405}, {"P0001", false, 400},
      {"57014", false, 500}, {"08006", false, 503}, {"53300", false, 503}, {"XX000", false, 503}, {"22P02", false, 400},
      {"23514", false, 400}, {"42703", false, 400}, {"P0002", false, 400}, {"0A000", false, 500}, {"", false, 500},
      {"4", false, 500},     {"2350", false, 400},  {"425011", true, 400}, {"08007", false, 500},
  };
  for (const auto& c : cases) EXPECT_EQ(status_of_sqlstate(c.code, c.anonymous), c.status) << c.code;
}

TEST(DatabaseErrors, ARefusalKeepsItsTextsAndAClientFailureIsInternal) {
  db::DbError refused{"23505", "duplicate key", true};
  refused.detail = "Key (a)=(1) already exists.";
  auto reply = db_error_response(refused, false);
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.code, "23505");
  EXPECT_EQ(reply.details, refused.detail);
  EXPECT_EQ(reply.hint, std::nullopt);
  // The text about the lost connection does not reach the client; it gets a general 500 answer
  // instead.
  auto lost = db_error_response(db::DbError{db::kConnectionFailure, "server closed the connection"}, false);
  EXPECT_EQ(lost, HttpError(500, "ZIZO500", "Server error"));
}

}  // namespace
}  // namespace zizo::server::rest

namespace zizo::server::storage {
namespace {

TEST(UploadForm, TheBoundaryOfAContentType) {
  struct Case {
    std::optional<std::string_view> header;
    FormBoundary::Kind kind;
    std::string boundary;
  };
  // The type and parameter names match in any case, and a quoted boundary may hold a space. A
  // missing or empty boundary is Invalid, while one with non-ASCII bytes counts as NotMultipart.
  const Case cases[] = {
      {std::nullopt, FormBoundary::NotMultipart, ""},
      {"image/png", FormBoundary::NotMultipart, ""},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b\"", FormBoundary::Multipart, "a b"},
      {"multipart/form-data; boundary=xyz", FormBoundary::Multipart, "xyz"},
      {"multipart/form-data", FormBoundary::Invalid, ""},
      {"multipart/form-data; boundary=", FormBoundary::Invalid, ""},
      {"not a type", FormBoundary::Invalid, ""},
      {"multipart/form-data; boundary=\xc3\xa9", FormBoundary::NotMultipart, ""},
  };
  for (const auto& c : cases) {
    auto found = form_boundary(c.header);
    EXPECT_EQ(found.kind, c.kind) << c.header.value_or("<none>");
    EXPECT_EQ(found.boundary, c.boundary) << c.header.value_or("<none>");
  }
}

// Builds one part for the boundary `b` and leaves out the closing `--b--`, which callers add, or
// omit on purpose.
std::string part(std::string_view disposition, std::string_view type, std::string_view bytes) {
  std::string out = "--b\r\nContent-Disposition: " + std::string(disposition) + "\r\n";
  if (!type.empty()) out += "Content-Type: " + std::string(type) + "\r\n";
  return out + "\r\n" + std::string(bytes) + "\r\n";
}

TEST(UploadForm, TheLastFilePartWinsWithinTheLimit) {
  const std::string first = part("form-data; name=\"file\"; filename=\"a.png\"", "IMAGE/png; x=Y", "one");
  const std::string field = part("form-data; name=\"note\"", "text/plain", "not a file");
  const std::string second = part("form-data; name=\"file\"; filename=\"b.png\"", "", "second");
  // The limit is inclusive: `second` is exactly 6 bytes and fits. That part has no type, so the
  // type of the earlier file part stays, its name in lower case and its parameter value as sent.
  auto both = read_form_file("preamble\r\n" + first + field + second + "--b--\r\n", "b", 6);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->bytes, "second");
  EXPECT_EQ(both->content_type, "image/png; x=Y");
  auto over = read_form_file(first + second + "--b--", "b", 5);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->too_large);
  // The same parts in the other order: the 3 bytes of `one` replace the part that was too large,
  // so the last file part decides.
  auto then_small = read_form_file(second + first + "--b--", "b", 5);
  ASSERT_TRUE(then_small);
  EXPECT_EQ(then_small->bytes, "one");
  // A part with neither name nor file name counts as a file, here an empty one, unlike the named
  // field below.
  auto unnamed = read_form_file(part("form-data", "", "") + "--b--", "b", 5);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->bytes, "");
  EXPECT_EQ(unnamed->content_type, std::nullopt);

  EXPECT_EQ(read_form_file(field + "--b--", "b", 100).error(), FormFault::NoFile);
  EXPECT_EQ(read_form_file(first, "b", 100).error(), FormFault::Malformed) << "no close delimiter";
  EXPECT_EQ(read_form_file("--b\r\nno colon here\r\n\r\nx\r\n--b--", "b", 100).error(), FormFault::Malformed);
  EXPECT_EQ(read_form_file("", "b", 100).error(), FormFault::Malformed);
}

}  // namespace
}  // namespace zizo::server::storage
