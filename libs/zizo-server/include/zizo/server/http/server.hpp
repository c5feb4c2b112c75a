#pragma once
// An HTTP/1.1 listener with keep-alive that answers through a Router: inline
// handlers on the I/O thread, blocking ones on the runtime's blocking pool. A
// Server must end before the Runtime it runs on.

#include "zizo/server/http/router.hpp"
#include "zizo/server/runtime.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zizo::server::http {

class Server {
 public:
  // Binds `address`:`port` (port 0 picks a free one) and starts accepting.
  static std::expected<std::unique_ptr<Server>, std::string> listen(Runtime& runtime,
                                                                    std::shared_ptr<const Router> router,
                                                                    std::string_view address, std::uint16_t port);
  ~Server();

  std::uint16_t port() const;
  // Stops accepting; open connections end with their current request.
  void stop();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zizo::server::http
