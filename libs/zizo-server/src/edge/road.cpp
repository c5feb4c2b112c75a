#include "zizo/server/edge/road.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/http_error.hpp"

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

// The job of a typed route of a signed-in caller whose refusals are the
// general body: the gateway's routes and the sync service's pairing share it.
template zizo::server::edge::Job<zizo::server::Caller, zizo::server::HttpError> zizo::server::edge::job(
    zizo::server::edge::Steps<zizo::server::Caller, zizo::server::HttpError>);
