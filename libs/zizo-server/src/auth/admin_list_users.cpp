// GET /auth/v1/admin/users: every live account, a page at a time, oldest
// first, with the count of all of them in x-total-count.
#include "handlers.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/auth/admin.hpp"
#include "zizo/server/db/positional.hpp"

#include <boost/describe.hpp>

namespace zizo::server::auth {
namespace {

struct UserListing {
  std::string users;  // a JSON array of user objects
  std::int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(UserListing, (), (users, total))

}  // namespace

Reply<http::Response> list_users(const Service&, db::Tx& tx, const edge::WithQuery<>& request, const http::Request&) {
  UserPage page = user_page(request.query);
  auto result = tx.query(kUserListing, page.limit, page.offset);
  if (!result) return std::unexpected(internal_error(result.error()));
  auto rows = db::by_position<UserListing>(*result);
  if (!rows) return std::unexpected(internal_error(rows.error()));
  if (rows->size() != 1) return std::unexpected(internal_error_from_text("the user listing gave no row"));
  auto users = api::json::parse(rows->front().users);
  if (!users) return std::unexpected(internal_error_from_text("the user listing is not JSON: " + users.error().what()));
  auto response = http::json_response(
      200, api::json::to_json(api::json::Value(api::json::Object{{"aud", "authenticated"}, {"users", *users}})));
  response.headers.set("x-total-count", std::to_string(rows->front().total));
  return response;
}

}  // namespace zizo::server::auth
