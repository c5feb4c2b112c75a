// The stored half of a desk password change, on a request's transaction as the
// command road opens it. The current password was checked before that
// transaction, with no connection held, so the new hash goes in only over the
// hash it was checked against: a change made in between (another desk, the
// authentication service) is neither undone nor passed by an old password.
#include "desk_server.hpp"

#include "../../src/desk/people/write.hpp"
#include "zizo/server/tokens.hpp"

#include <gtest/gtest.h>

namespace zizo::server::desk {
namespace {

using namespace test_support;

TEST(PeoplePassword, TheNewHashGoesInOnlyOverTheHashTheCurrentPasswordWasCheckedAgainst) {
  auto& db = DeskDb::shared();
  auto user = db.person(db.clinic(), "reception", "Tunde Bello");
  const CheckedPassword checked{*tokens::bcrypt_hash("old-secret", 4), *tokens::bcrypt_hash("new-secret", 4)};
  const auto meanwhile = *tokens::bcrypt_hash("set-elsewhere", 4);
  auto stored_hash = [&] {
    return db.value("select encrypted_password from auth.users where id = $1", sdb::uuid(user));
  };
  auto store = [&](const std::string& hash) {
    ASSERT_TRUE(db.sql("update auth.users set encrypted_password = $2 where id = $1", sdb::uuid(user), hash));
  };
  auto change = [&]() -> std::expected<void, ApiError> {
    auto tx = db.as(user);
    const AppState state;
    const Caller caller{"authenticated", api::json::Object{{"sub", user}, {"role", "authenticated"}}};
    Context ctx(tx, caller, user, state);
    auto changed = people::change_password(ctx, checked, std::nullopt);
    if (!changed) return std::unexpected(changed.error());
    EXPECT_TRUE(tx.commit());
    return {};
  };

  store(meanwhile);
  auto refused = change();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (ApiError{ErrorCode::PeopleRefused, "The current password is not right."}));
  EXPECT_EQ(stored_hash(), meanwhile);

  store(checked.seen_hash);
  auto changed = change();
  EXPECT_TRUE(changed.has_value()) << changed.error().debug();
  EXPECT_EQ(stored_hash(), checked.new_hash);
}

}  // namespace
}  // namespace zizo::server::desk
