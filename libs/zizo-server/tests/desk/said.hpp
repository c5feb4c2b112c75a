#pragma once
// A desk's answer as one comparable text, "{status} {body}", and the body of
// an ApiError as the desk endpoints write it, so a failing comparison shows
// both at once.

#include "desk_server.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::server::desk::test_support {

inline std::string said(const Answered& answered) { return std::to_string(answered.status) + " " + answered.body; }
inline std::string said(unsigned status, std::string_view body) {
  return std::to_string(status) + " " + std::string(body);
}

inline std::string error(std::string_view code, std::string_view detail) {
  return api::json::to_json(api::json::Value(api::json::Object{{"code", code}, {"detail", detail}}));
}
inline std::string error(std::string_view code) {
  return api::json::to_json(api::json::Value(api::json::Object{{"code", code}, {"detail", nullptr}}));
}

// The refusals many commands and reads answer with, as their bodies.
inline constexpr std::string_view kNotAllowed = R"({"code":"NotAllowed","detail":null})";
inline constexpr std::string_view kInternal = R"({"code":"Internal","detail":null})";
inline constexpr std::string_view kSignedOut = R"({"code":"SignedOut","detail":null})";

// An answer's body as a document; a body that is not JSON fails the test.
inline api::json::Value parsed(const std::string& body) {
  auto value = api::json::parse(body);
  EXPECT_TRUE(value) << body;
  return value ? std::move(*value) : api::json::Value{};
}

}  // namespace zizo::server::desk::test_support
