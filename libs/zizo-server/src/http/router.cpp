/*
 * Keeps a table of path patterns with one slot per method and turns a request into a response.
 * Registration splits a pattern into segments; a lookup matches the path, keeps the most specific
 * entry, then picks the method's slot or fills in an error or preflight answer itself. `handle`
 * runs the whole course on the calling thread: gate, `find`, endpoint, `finish`. Limits and CORS
 * policies live on the slots, so setting them reaches the routes registered so far and no later
 * ones.
 */
#include "zizo/server/http/router.hpp"

#include "zizo/server/http/coroutine.hpp"
#include "zizo/server/http/query.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cassert>
#include <charconv>

namespace zizo::server::http {
namespace {

// The numbers are a ranking that `more_specific` compares: a literal beats a parameter, which
// beats the rest of a path.
enum class Kind { Rest = 0, Param = 1, Static = 2 };

struct Segment {
  Kind kind;
  std::string text;  // the literal, or the parameter's name
};

struct Slot {
  std::string method;
  Endpoint endpoint;
  std::optional<std::size_t> body_limit;
  std::shared_ptr<const CorsPolicy> cors;
};

struct Entry {
  std::string path;
  std::vector<Segment> segments;
  std::vector<Slot> slots;

  // An exact method returns at once, so a HEAD slot goes before GET, and for HEAD a GET slot goes
  // before "*". Null makes `find` answer 405.
  const Slot* slot(std::string_view method) const {
    const Slot* any = nullptr;
    const Slot* get = nullptr;
    for (const auto& s : slots) {
      if (s.method == method) return &s;
      if (s.method == "*") any = &s;
      if (s.method == "GET") get = &s;
    }
    // HEAD is GET without the body; the server leaves the body out.
    if (method == "HEAD" && get) return get;
    return any;
  }
  // The `Allow` value of a 405: what `slot` would take.
  std::string allowed() const {
    // `find` asks for this after `slot` found nothing, so no "*" is among the methods. Slots GET
    // and POST with a policy give "GET, POST, HEAD, OPTIONS".
    std::vector<std::string_view> methods;
    for (const auto& s : slots) methods.push_back(s.method);
    auto has = [&](std::string_view m) { return std::find(methods.begin(), methods.end(), m) != methods.end(); };
    if (has("GET") && !has("HEAD")) methods.push_back("HEAD");
    if (cors() && !has("OPTIONS")) methods.push_back("OPTIONS");
    std::string text;
    for (auto m : methods) text += (text.empty() ? "" : ", ") + std::string(m);
    return text;
  }
  std::shared_ptr<const CorsPolicy> cors() const {
    for (const auto& s : slots)
      if (s.cors) return s.cors;
    return nullptr;
  }
};

// Drops one leading slash and keeps empty parts: "/a/" gives "a" and "", so it differs from "/a".
// The parts are views into the caller's text, which `match` needs to compute an offset.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::vector<Segment> parse_pattern(std::string_view path) {
  std::vector<Segment> segments;
  for (auto part : split_path(path)) {
    // Tested before the plain parameter, whose form "{*rest}" would fit as well.
    if (part.starts_with("{*") && part.ends_with('}'))
      segments.push_back({Kind::Rest, std::string(part.substr(2, part.size() - 3))});
    else if (part.starts_with('{') && part.ends_with('}'))
      segments.push_back({Kind::Param, std::string(part.substr(1, part.size() - 2))});
    else
      segments.push_back({Kind::Static, std::string(part)});
  }
  return segments;
}

// The parameters, percent-decoded, when the pattern takes the whole path.
std::optional<std::map<std::string, std::string, std::less<>>> match(const std::vector<Segment>& pattern,
                                                                     std::string_view path) {
  auto parts = split_path(path);
  std::map<std::string, std::string, std::less<>> params;
  std::size_t i = 0;
  for (const auto& seg : pattern) {
    // With "/files/{*rest}" and "/files/a/b" the second part starts at offset 7, so the rest is
    // "a/b". Neither "/files/" (an empty rest) nor "/files" (no part left) matches. Segments after
    // this one are not looked at.
    if (seg.kind == Kind::Rest) {
      if (i >= parts.size()) return std::nullopt;
      // The rest of the path as sent, slashes included.
      auto start = static_cast<std::size_t>(parts[i].data() - path.data());
      auto rest = path.substr(start);
      if (rest.empty()) return std::nullopt;
      params.emplace(seg.text, percent_decode(rest));
      return params;
    }
    if (i >= parts.size()) return std::nullopt;
    if (seg.kind == Kind::Static) {
      if (parts[i] != seg.text) return std::nullopt;
    } else {
      if (parts[i].empty()) return std::nullopt;
      // Decoded after the split, so an encoded slash stays inside its parameter. When a name
      // repeats, the first value stays.
      params.emplace(seg.text, percent_decode(parts[i]));
    }
    ++i;
  }
  if (i != parts.size()) return std::nullopt;
  return params;
}

// The first segment that differs in kind decides: "/users/me" beats "/users/{id}" at the second.
// With equal kinds throughout, the longer pattern wins.
bool more_specific(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i].kind != b[i].kind) return a[i].kind > b[i].kind;
  return a.size() > b.size();
}

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

// Echoes the caller's origin instead of "*", which browsers refuse for requests with credentials.
// The answer thus depends on the request, hence the `vary` header its callers set.
void put_origin(const CorsPolicy& policy, const Request& request, Response& response) {
  auto origin = request.headers.get("origin");
  if (!origin) return;
  response.headers.set("access-control-allow-origin", *origin);
  if (policy.allows_credentials(*origin)) response.headers.set("access-control-allow-credentials", "true");
}

Response preflight(const CorsPolicy& policy, const Request& request) {
  Response r = empty_response(200);
  put_origin(policy, request, r);
  if (auto method = request.headers.get("access-control-request-method"))
    r.headers.set("access-control-allow-methods", *method);
  if (auto headers = request.headers.get("access-control-request-headers"))
    r.headers.set("access-control-allow-headers", *headers);
  r.headers.set("vary", kVary);
  return r;
}

// Blocks the calling thread until the coroutine is done. The loop must run before `get`, since
// nothing else drives it; `get` then rethrows what the coroutine threw.
Response run_to_end(const CoroutineEndpoint& endpoint, Request& request) {
  boost::asio::io_context loop;
  auto answer = boost::asio::co_spawn(loop, endpoint.run(request), boost::asio::use_future);
  loop.run();
  return answer.get();
}

// Empty only for a missing header or one that is not wholly a number within 64 bits: "12x" and
// "-1" give nothing. `find` then lets the request on, and `handle` still measures the body.
std::optional<std::uint64_t> content_length(const Request& request) {
  auto text = request.headers.get("content-length");
  if (!text) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

}  // namespace

struct Router::Table {
  std::vector<Entry> entries;
  std::optional<Endpoint> fallback;
  std::optional<Gate> gate;
  std::optional<FirstLook> first_look;

  // Patterns are compared as text. The reference holds until the next entry is added, which may
  // move the vector.
  Entry& entry(std::string_view path) {
    for (auto& e : entries)
      if (e.path == path) return e;
    entries.push_back(Entry{std::string(path), parse_pattern(path), {}});
    return entries.back();
  }
  void add(std::string_view path, Slot slot) {
    auto& e = entry(path);
    bool taken = std::any_of(e.slots.begin(), e.slots.end(), [&](const Slot& s) { return s.method == slot.method; });
    // Without asserts the first registration stays and the later one is dropped.
    assert(!taken && "a route registered twice");
    if (!taken) e.slots.push_back(std::move(slot));
  }
};

Router::Router() : table_(std::make_unique<Table>()) {}
// Defaulted here, where `Table` is complete, as `unique_ptr` needs. A moved-from router has no
// table and must not be called.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(std::string_view path, std::initializer_list<std::string_view> methods, Handler handler,
                      Mode mode) {
  for (auto method : methods) table_->add(path, Slot{std::string(method), Endpoint{handler, mode}, {}, {}});
  return *this;
}

Router& Router::route(std::string_view path, std::initializer_list<std::string_view> methods, Endpoint endpoint) {
  for (auto method : methods) table_->add(path, Slot{std::string(method), endpoint, {}, {}});
  return *this;
}

Router& Router::merge(Router other) { return nest("", std::move(other)); }

// Joins the texts, so "/api" and "/users" register "/api/users", parsed anew. Slots bring their
// limits and policies along.
Router& Router::nest(std::string_view prefix, Router other) {
  assert(!other.table_->gate && "a gated router nested into another");
  for (auto& e : other.table_->entries)
    for (auto& slot : e.slots) table_->add(std::string(prefix) + e.path, std::move(slot));
  // The first fallback stays, and one taken over serves the whole router, not just the prefix.
  if (other.table_->fallback && !table_->fallback) table_->fallback = std::move(other.table_->fallback);
  return *this;
}

Router& Router::fallback(Handler handler, Mode mode) {
  table_->fallback = Endpoint{std::move(handler), mode};
  return *this;
}

Router& Router::gate(Gate gate) {
  table_->gate = std::move(gate);
  // A first look set earlier belonged to the gate being replaced.
  table_->first_look.reset();
  return *this;
}

Router& Router::gate(FirstLook first_look, Gate gate) {
  table_->gate = std::move(gate);
  table_->first_look = std::move(first_look);
  return *this;
}

const Gate* Router::gate() const { return table_->gate ? &*table_->gate : nullptr; }

const FirstLook* Router::first_look() const { return table_->first_look ? &*table_->first_look : nullptr; }

Router& Router::body_limit(std::size_t bytes) {
  for (auto& e : table_->entries)
    for (auto& slot : e.slots) slot.body_limit = bytes;
  return *this;
}

Router& Router::cors(CorsPolicy policy) {
  auto shared = std::make_shared<const CorsPolicy>(std::move(policy));
  for (auto& e : table_->entries)
    for (auto& slot : e.slots) slot.cors = shared;
  return *this;
}

// The result points into the table, so the router must outlive it and take no new routes
// meanwhile. `request.params` changes only when a slot is chosen.
Routed Router::find(Request& request) const {
  auto path = request.path();
  const Entry* best = nullptr;
  std::map<std::string, std::string, std::less<>> params;
  for (const auto& e : table_->entries) {
    // Spares a match that could not win; on a tie the entry registered first stays.
    if (best && !more_specific(e.segments, best->segments)) continue;
    if (auto found = match(e.segments, path)) {
      best = &e;
      params = std::move(*found);
    }
  }
  Routed routed;
  if (!best) {
    if (table_->fallback)
      routed.endpoint = &*table_->fallback;
    else
      routed.answer = empty_response(404);
    return routed;
  }
  // The path's policy for now, so that a 405 carries CORS headers too; the chosen slot's own
  // replaces it below.
  routed.cors = best->cors();
  if (request.method == "OPTIONS" && routed.cors) {
    routed.answer = preflight(*routed.cors, request);
    routed.cors = nullptr;  // the preflight carries its own headers
    return routed;
  }
  const Slot* slot = best->slot(request.method);
  if (!slot) {
    routed.answer = empty_response(405);
    routed.answer.headers.set("allow", best->allowed());
    return routed;
  }
  routed.cors = slot->cors;
  routed.body_limit = slot->body_limit;
  // Refuses on the declared length, before the body is looked at.
  if (auto length = content_length(request); length && slot->body_limit && *length > *slot->body_limit) {
    routed.answer = empty_response(413);
    return routed;
  }
  request.params = std::move(params);
  routed.endpoint = &slot->endpoint;
  return routed;
}

void Router::finish(const Routed& routed, const Request& request, Response& response) {
  if (!routed.cors) return;
  put_origin(*routed.cors, request, response);
  response.headers.set("access-control-expose-headers", "content-range,x-total-count");
  response.headers.set("vary", kVary);
}

Response Router::handle(Request request) const {
  // Comes before the lookup, so unknown paths pass the gate as well. Without a first look the gate
  // is always asked; an answer from either returns without `finish`.
  if (table_->gate) {
    Looked looked = table_->first_look ? (*table_->first_look)(request) : Looked::ask();
    if (looked.verdict == Looked::Verdict::Stop) return std::move(looked.answer);
    if (looked.verdict == Looked::Verdict::Ask)
      if (auto stopped = (*table_->gate)(request)) return std::move(*stopped);
  }
  auto routed = find(request);
  Response response = std::move(routed.answer);
  if (routed.endpoint) {
    const Endpoint& endpoint = *routed.endpoint;
    // Catches a body whose length was not declared or not readable.
    if (routed.body_limit && request.body.size() > *routed.body_limit)
      response = empty_response(413);
    else if (endpoint.upgrade)
      response = empty_response(501);
    else if (endpoint.coroutine)
      response = run_to_end(*endpoint.coroutine, request);
    else
      response = endpoint.handler(request);
  }
  finish(routed, request, response);
  return response;
}

}  // namespace zizo::server::http
