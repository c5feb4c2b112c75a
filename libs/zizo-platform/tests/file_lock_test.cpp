/*
 * Checks that a lock file admits one holder at a time, within a process and across processes, and
 * that the lock is free again once its holder is gone.
 */
#include "zizo/platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zizo::platform {
namespace {

namespace fs = std::filesystem;

fs::path fresh_folder() {
  char tmpl[] = "/tmp/zizo-lock-XXXXXX";
  return ::mkdtemp(tmpl);
}

TEST(FileLock, OneHolderAtATimeAndFreeOnceReleased) {
  auto dir = fresh_folder();
  auto path = dir / "serve.lock";
  {
    auto first = FileLock::try_lock(path);
    // The outer value tells whether the attempt worked, the inner one whether the lock was
    // obtained; being refused is not an error.
    ASSERT_TRUE(first && *first);
    auto second = FileLock::try_lock(path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "a second holder was let in";

    // Another process is refused too.
    pid_t child = ::fork();
    if (child == 0) {
      auto other = FileLock::try_lock(path);
      // The child answers by its exit code, 0 meaning refused, and _Exit keeps it from running the
      // test program's own cleanup.
      std::_Exit(other && !*other ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto again = FileLock::try_lock(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again) << "the lock stayed taken after its holder ended";
  fs::remove_all(dir);
}

TEST(FileLock, AFolderThatCannotHoldTheFileIsAnError) {
  auto missing = FileLock::try_lock("/nonexistent-zizo-folder/serve.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zizo::platform
