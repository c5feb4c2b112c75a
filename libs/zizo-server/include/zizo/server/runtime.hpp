#pragma once
// The process's async runtime: an io_context run by one thread per core for
// network work, and a blocking pool for the database, files and bcrypt. Code
// that speaks Asio includes runtime_asio.hpp; everything else sees only this.

#include <memory>

namespace zizo::server {

struct RuntimeOptions {
  unsigned io_threads = 0;        // 0: one per core
  unsigned blocking_threads = 0;  // 0: the API pool's size (10)
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // stops both and waits for their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Ends the io_context's loops; work still queued on the blocking pool finishes.
  void stop();
  void join();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zizo::server
