#pragma once
// The real zizo-cloud in a temporary folder, and the requests a browser makes
// of it.

#include "zizo/api/json/value.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/testing/cloud_process.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zizo::cloud::test {

namespace http = server::http;

inline http::Request json_post(std::string target, std::string body, std::string bearer = {}) {
  auto request = testing::make("POST", std::move(target), std::move(body));
  request.headers.set("content-type", "application/json");
  if (!bearer.empty()) request.headers.set("authorization", "Bearer " + bearer);
  return request;
}

class CloudProgram : public ::testing::Test {
 protected:
  // A cloud on `folder` (under the test's scratch folder); more of its
  // environment in `env`.
  std::unique_ptr<testing::CloudProcess> start(std::string folder = "cloud",
                                               std::vector<std::pair<std::string, std::string>> env = {},
                                               std::filesystem::path secrets = {}, std::string name = {}) {
    return std::make_unique<testing::CloudProcess>(testing::CloudOptions{
        .program = ZIZO_CLOUD_BIN,
        .data = root() / folder,
        .name = name.empty() ? folder : name,
        .secrets = std::move(secrets),
        .env = std::move(env),
    });
  }
  std::filesystem::path root() const { return temp_.path(); }

  // As root the database runs as the postgres account, which must reach the folder.
  testing::TempDir temp_{"zizo-cloud", 0755};
};

}  // namespace zizo::cloud::test
