// The seal of backups and of what the cloud keeps for clinics.

#include "zizo/server/seal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::server::seal {
namespace {

const std::string kKey(kKeyBytes, 'k');
const std::string kOtherKey(kKeyBytes, 'o');

TEST(Seal, ATextOpensOnlyWithItsKeyAndUnchanged) {
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEI\n-----END PRIVATE KEY-----\n";
  auto sealed = seal_text(pem, kKey);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(sealed->starts_with("enc1:"));
  EXPECT_EQ(sealed->find("BEGIN"), std::string::npos);
  EXPECT_NE(*sealed, *seal_text(pem, kKey)) << "a fresh nonce each time";

  EXPECT_EQ(open_text(*sealed, kKey), pem);
  EXPECT_FALSE(open_text(*sealed, kOtherKey));
  auto changed = *sealed;
  changed.back() = changed.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(open_text(changed, kKey));
  EXPECT_FALSE(open_text("enc1:", kKey));
  EXPECT_FALSE(open_text("enc1:!!", kKey));
  EXPECT_FALSE(open_text(pem, kKey)) << "a text in clear is not opened as sealed";
}

TEST(Seal, SealsInPlaceAfterTheBytesItIsToldToKeep) {
  std::string buffer = "HEAD" + std::string(kNonceBytes, '\0') + "the dump";
  ASSERT_TRUE(seal_in_place(buffer, 4, kKey));
  EXPECT_EQ(buffer.size(), 4 + kNonceBytes + 8 + kTagBytes);
  EXPECT_TRUE(buffer.starts_with("HEAD"));
  EXPECT_EQ(open(std::string_view(buffer).substr(4), kKey), "the dump");
  EXPECT_EQ(open(std::string_view(buffer).substr(4, kNonceBytes - 1), kKey).error(), OpenFailure::CutShort);
  EXPECT_EQ(open(std::string_view(buffer).substr(4), kOtherKey).error(), OpenFailure::WrongKey);
  EXPECT_EQ(open(std::string_view(buffer).substr(4), "short").error(), OpenFailure::BadKey);

  std::string no_key = std::string(kNonceBytes, '\0') + "x";
  EXPECT_FALSE(seal_in_place(no_key, 0, std::string(kKeyBytes - 1, 'k')));
}

TEST(Seal, KeysAreSixtyFourHexDigits) {
  auto key = key_from_hex(std::string(64, 'A'));
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, std::string(32, '\xaa'));
  EXPECT_FALSE(key_from_hex(std::string(62, 'a')));
  EXPECT_FALSE(key_from_hex(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace zizo::server::seal
