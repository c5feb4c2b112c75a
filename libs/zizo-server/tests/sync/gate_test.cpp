// The workstation gate's reading of its headers, before any database work.

#include "zizo/server/sync/cloud/gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zizo::server::sync::cloud {
namespace {

struct VersionCase {
  std::optional<std::string_view> value;
  std::optional<std::uint32_t> read;
};
const VersionCase kVersions[] = {
    {"1", 1u},          {"+1", 1u},
    {"0002", 2u},       {"4294967295", 4294967295u},
    {std::nullopt, {}}, {"", {}},
    {"+", {}},          {"-1", {}},
    {"1.0", {}},        {"4294967296", {}},
    {" 1", {}},         {"1\x7f", {}},
    {"++1", {}},        {"99999999999999999999", {}},
};

TEST(SyncGate, ReadsVersionsAsUnsignedDecimalNumbers) {
  for (const auto& c : kVersions) EXPECT_EQ(version_header(c.value), c.read) << c.value.value_or("<missing>");
}

struct HeaderCase {
  std::optional<std::string> protocol;
  std::optional<std::string> schema;
  std::optional<std::string> authorization;
  std::uint16_t status;  // 0: passes
  std::string token;
};
const HeaderCase kHeaders[] = {
    {"1", "2", "Workstation abc", 0, "abc"}, {"0", "1", "Workstation abc", 0, "abc"},
    {"+1", "2", "Workstation ", 0, ""},      {std::nullopt, "2", "Workstation abc", 400, ""},
    {"1", "", "Workstation abc", 400, ""},   {"2", "2", "Workstation abc", 426, ""},
    {"0", "0", "Workstation abc", 426, ""},  {"1", "3", "nothing at all", 426, ""},
    {"1", "2", "Bearer abc", 401, ""},       {"1", "2", "workstation abc", 401, ""},
    {"1", "2", "Workstationabc", 401, ""},   {"1", "2", "Workstation", 401, ""},
    {"1", "2", std::nullopt, 401, ""},       {"1", "2", "Workstation ab\x01", 401, ""},
};

TEST(SyncGate, ChecksVersionsBeforeTheToken) {
  for (const auto& c : kHeaders) {
    http::Headers headers;
    if (c.protocol) headers.set("x-zizo-protocol", *c.protocol);
    if (c.schema) headers.set("X-Zizo-Schema", *c.schema);
    if (c.authorization) headers.set("Authorization", *c.authorization);
    auto checked = gate_headers(headers);
    auto label = c.protocol.value_or("-") + "/" + c.schema.value_or("-") + "/" + c.authorization.value_or("-");
    if (c.status == 0) {
      ASSERT_TRUE(checked) << label;
      EXPECT_EQ(checked->token, c.token) << label;
    } else {
      ASSERT_FALSE(checked) << label;
      EXPECT_EQ(checked.error().status, c.status) << label;
      EXPECT_EQ(checked.error().code, "ZIZO-SYNC-" + std::to_string(c.status)) << label;
    }
  }
}

}  // namespace
}  // namespace zizo::server::sync::cloud
