/*
 * Points three environment variables at fresh places before a test and puts the old values back
 * after it. Workstation::SetUp asks the keychain for the key only once the variables are set, so
 * that the lookup sees the test's own secrets path. The environment belongs to the whole process,
 * so two such tests must not run at once in one process.
 */
#pragma once
// A temporary workstation for start-up tests: its own data folder, secrets
// file and free database port, removed afterwards.

#include "zizo/testing/pg_cluster.hpp"
#include "zizo/workstation/keychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zizo::workstation::testing {

// Remembers the old value, or that there was none, and restores just that. A copy would restore a
// second time, hence no copying.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may make the pointer from getenv invalid.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object, as a literal does.
  const char* name_;
  std::optional<std::string> old_;
};

class Workstation : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zizo-dbstart-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the array holds the real path afterwards.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root_ = folder;
    // As root the database runs as the postgres account, which must reach the folder.
    ::chmod(folder, 0755);
    data_ = root_ / "data";
    data_env_.emplace("OSTREL_WORKSTATION_DATA", data_.string());
    secrets_env_.emplace("OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string());
    port_env_.emplace("OSTREL_DB_PORT", std::to_string(zizo::testing::free_port()));
    auto key = keychain::secret_or_create("db_key", true);
    ASSERT_TRUE(key.has_value()) << key.error();
    db_key_ = *key;
  }
  void TearDown() override {
    port_env_.reset();
    secrets_env_.reset();
    data_env_.reset();
    std::error_code ec;
    // With an error code a file that cannot be removed does not throw out of the teardown.
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path root_;
  std::filesystem::path data_;
  std::string db_key_;

 private:
  std::optional<ScopedEnv> data_env_;
  std::optional<ScopedEnv> secrets_env_;
  std::optional<ScopedEnv> port_env_;
};

}  // namespace zizo::workstation::testing
