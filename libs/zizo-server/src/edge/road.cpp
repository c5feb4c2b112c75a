#include "zizo/server/edge/road.hpp"

#include "zizo/platform/log.hpp"

namespace zizo::server::edge {

void log_thrown(const http::Request& request, std::string_view what) {
  log::error("zizo_server::error", "internal: {} {} threw: {}", request.method, request.path(), what);
}

void run_after_commit(const std::function<void()>& then, const http::Request& request) {
  if (!then) return;
  try {
    then();
  } catch (const std::exception& failure) {
    log_thrown(request, failure.what());
  } catch (...) {
    log_thrown(request, "an exception of unknown type");
  }
}

}  // namespace zizo::server::edge
