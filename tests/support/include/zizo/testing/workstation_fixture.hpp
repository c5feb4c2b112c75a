#pragma once
// A temporary workstation for start-up tests: its own data folder, secrets
// file and free database port, removed afterwards.

#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/keychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zizo::testing {

class Workstation : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    data_ = root_ / "data";
    data_env_.emplace("OSTREL_WORKSTATION_DATA", data_.string());
    secrets_env_.emplace("OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string());
    port_env_.emplace("OSTREL_DB_PORT", std::to_string(zizo::testing::free_port()));
    auto key = workstation::keychain::secret_or_create("db_key", true);
    ASSERT_TRUE(key.has_value()) << key.error();
    db_key_ = *key;
  }
  void TearDown() override {
    port_env_.reset();
    secrets_env_.reset();
    data_env_.reset();
  }

  std::filesystem::path root_;
  std::filesystem::path data_;
  std::string db_key_;

 private:
  // As root the database runs as the postgres account, which must reach the folder.
  zizo::testing::TempDir temp_{"zizo-dbstart", 0755};
  std::optional<ScopedEnv> data_env_;
  std::optional<ScopedEnv> secrets_env_;
  std::optional<ScopedEnv> port_env_;
};

}  // namespace zizo::testing
