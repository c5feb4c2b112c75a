// Stored JSON as the setup reads pass it on: a JSON string of JSON text is
// read once more, and a value of the wrong shape is never a failure.

// The readers are the setup's own, not an interface of the server.
#include "../../src/desk/setup/stored_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zizo::server::desk::setup {
namespace {

using api::rules::PaymentMethod;

TEST(StoredJson, AStringOfJsonIsReadOnceMore) {
  const struct {
    std::optional<std::string> column;
    std::string text;
  } cases[] = {
      {std::nullopt, "null"},
      {R"([{"name": "Hb", "decimals": 1.50}])", R"([{"name":"Hb","decimals":1.50}])"},
      {R"("[{\"name\": \"Hb\"}]")", R"([{"name":"Hb"}])"},
      {R"("not json")", "null"},
      {R"("\"text\"")", R"("text")"},
      {"7", "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_json_text(c.column).text(), c.text) << c.column.value_or("<null>");
}

TEST(StoredJson, StringsOfAnArrayOnly) {
  const struct {
    std::optional<std::string> column;
    std::vector<std::string> strings;
  } cases[] = {
      {R"(["fbc", 7, null, "hbsag"])", {"fbc", "hbsag"}},
      {R"("[\"fbc\"]")", {"fbc"}},
      {R"({"0": "fbc"})", {}},
      {"null", {}},
      {std::nullopt, {}},
      {R"("fbc")", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_strings(c.column), c.strings) << c.column.value_or("<null>");
}

TEST(StoredJson, PaymentMethodsInTheFixedOrder) {
  const std::vector<PaymentMethod> all{PaymentMethod::Cash, PaymentMethod::Pos, PaymentMethod::Transfer,
                                       PaymentMethod::Wallet};
  const struct {
    std::optional<std::string> column;
    std::vector<PaymentMethod> methods;
  } cases[] = {
      {R"(["pos", "cash"])", {PaymentMethod::Cash, PaymentMethod::Pos}},
      {R"(["wallet", "wallet"])", {PaymentMethod::Wallet}},
      {R"(["Cash"])", all},
      {R"(["cheque"])", all},
      {"[]", all},
      {std::nullopt, all},
      {"null", all},
      {"5", all},
      {R"({"cash": true})", all},
      {R"("[\"transfer\"]")", {PaymentMethod::Transfer}},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_payment_methods(c.column), c.methods) << c.column.value_or("<null>");
}

}  // namespace
}  // namespace zizo::server::desk::setup
