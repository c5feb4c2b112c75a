#pragma once
// Scratch state for one test: a temporary folder and environment variables,
// each put back as it was when the test ends.

#include "zizo/testing/leftovers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::testing {

// A new folder under /tmp, removed with everything in it (also when the
// program is killed first). Database tests pass
// 0755 so that the postgres account can reach it when the tests run as root.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zizo", unsigned mode = 0700) {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      path_ = pattern;
      ::chmod(pattern.c_str(), mode);
      // A program killed before this folder's end leaves neither it nor a
      // database server started in it.
      remove_when_gone(path_);
    } else {
      ADD_FAILURE() << "cannot make a folder like " << pattern;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, given nothing, removes) a variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace zizo::testing
