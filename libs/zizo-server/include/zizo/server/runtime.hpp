#pragma once
// The process's async runtime: an io_context run by one thread per core for
// network work, as many loops of one thread each for the server's
// connections, a blocking pool sized to the database pool for the database,
// files and bcrypt, and a small slow pool for outside work that can take
// seconds or minutes (libcurl calls to the cloud, pg_dump), so a slow cloud
// never holds the threads that requests need. Code that speaks Asio includes
// runtime_asio.hpp; everything else sees only this.

#include <memory>

namespace zizo::server {

struct RuntimeOptions {
  unsigned io_threads = 0;        // 0: one per core the process may use; as many connection loops
  unsigned blocking_threads = 0;  // 0: the API pool's size (10)
  unsigned slow_threads = 0;      // 0: 4
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // stops all three and waits for their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Ends the io_context's loops; work still queued on the pools finishes.
  void stop();
  void join();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zizo::server
