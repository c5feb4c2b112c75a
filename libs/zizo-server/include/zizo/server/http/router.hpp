#pragma once
// Routes of the HTTP server: "{name}" takes one path segment, "{*path}" the
// rest; the most specific path wins whatever the order of registration (a
// static segment beats a parameter, a parameter beats the rest-of-path). HEAD
// is answered wherever GET is. A path that matches but not its method is 405
// with the methods it takes in `Allow`; no match is the fallback or 404.
// Layers (body limit, CORS) apply to the routes present when they are added, so
// routes merged in later keep their own.

#include "zizo/server/http/message.hpp"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::http {

// Inline handlers answer on the I/O thread and must not block; Blocking ones
// (database, files, bcrypt) run on the blocking pool while the connection waits.
enum class Mode { Inline, Blocking };

using Handler = std::function<Response(Request&)>;

// A check in front of everything a router answers (its routes, its fallback,
// its preflights, 404 and 405 alike): an answer in their place, or nothing to
// let the request on. It sees the request's header before any body is read, and
// the server runs it on the blocking pool.
using Gate = std::function<std::optional<Response>(const Request&)>;

// What a gate's first look at a request decided.
struct Looked {
  enum class Verdict {
    Pass,  // on to the routes
    Stop,  // `answer` in place of everything behind the gate
    Ask,   // the gate itself decides, on the blocking pool
  };
  Verdict verdict = Verdict::Ask;
  Response answer;

  static Looked pass() { return {Verdict::Pass, {}}; }
  static Looked stop(Response answer) { return {Verdict::Stop, std::move(answer)}; }
  static Looked ask() { return {Verdict::Ask, {}}; }
};

// A look before the gate, on the I/O thread and so never blocking: what it
// can decide from the request and memory alone (an open path, a key seen a
// moment ago) costs no hop to the blocking pool.
using FirstLook = std::function<Looked(const Request&)>;

// Coroutine handlers (coroutine.hpp) and routes that take over the connection
// after the request header (upgrade.hpp) are declared apart, so that this
// header, which every handler includes, stays free of Asio.
struct CoroutineEndpoint;
struct UpgradeEndpoint;

struct Endpoint {
  Handler handler;
  Mode mode = Mode::Blocking;
  // Set instead of `handler` by `coroutine` and `upgrade`.
  std::shared_ptr<const CoroutineEndpoint> coroutine;
  std::shared_ptr<const UpgradeEndpoint> upgrade;
};

// Any origin is reflected; credentials are allowed only for the listed origins
// (scheme, host and port as a browser writes them in its Origin header).
struct CorsPolicy {
  std::vector<std::string> credential_origins;

  // Origins of full addresses ("https://clinic.local:8443/app" gives
  // "https://clinic.local:8443"); addresses that do not parse are left out.
  static CorsPolicy for_addresses(const std::vector<std::string>& addresses);
  bool allows_credentials(std::string_view origin) const;
};

// The outcome of looking a request up, before its body is read.
struct Routed {
  const Endpoint* endpoint = nullptr;  // nothing: `answer` is final
  Response answer;
  std::optional<std::size_t> body_limit;
  std::shared_ptr<const CorsPolicy> cors;
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Methods as sent ("GET", "POST"); "*" takes every method.
  Router& route(std::string_view path, std::initializer_list<std::string_view> methods, Handler handler,
                Mode mode = Mode::Blocking);
  Router& route(std::string_view path, std::initializer_list<std::string_view> methods, Endpoint endpoint);
  Router& merge(Router other);
  Router& nest(std::string_view prefix, Router other);
  Router& fallback(Handler handler, Mode mode = Mode::Blocking);
  // One per router, set on the outermost: a gated router is never merged or
  // nested into another.
  Router& gate(Gate gate);
  // The gate behind a first look, which it runs only when the look asks.
  Router& gate(FirstLook first_look, Gate gate);
  const Gate* gate() const;
  const FirstLook* first_look() const;

  Router& body_limit(std::size_t bytes);
  Router& cors(CorsPolicy policy);

  // Looks the request up by method and path and fills its parameters. OPTIONS
  // on a CORS route is answered here as a preflight.
  Routed find(Request& request) const;
  // Puts the CORS headers of a routed request on its response.
  static void finish(const Routed& routed, const Request& request, Response& response);

  // Passes the gate, looks up and runs the handler on this thread (tests, and
  // servers without a blocking pool); a coroutine handler runs to its end on a loop of its own,
  // and a route that takes over the connection answers 501 (there is none).
  Response handle(Request request) const;

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

// Bodies of the server's own routes are limited to 20 MiB.
inline constexpr std::size_t kBodyLimit = 20 * 1024 * 1024;

}  // namespace zizo::server::http
