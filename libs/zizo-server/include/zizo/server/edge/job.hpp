#pragma once
// What a route gives the request road (road.hpp): a job that reads a request
// into its work, and the work's steps, which the road runs in their order:
//
//   alone     an answer that needs neither caller nor transaction (a patient's
//             portal request, a sign-in step), or nothing for the usual road
//   prepare   slow work (bcrypt) once the caller is known, before the
//             transaction, with no pooled connection held
//   run       the handler, in the transaction the road opens and commits
//   answer    after the commit, the connection back in the pool: the work
//             that waited for the commit, then the answer written
//
// The road never looks inside a work: a job says itself whether its
// transaction reads in one snapshot. Most routes bind a typed handler and a
// reader with `job(Steps{...})` (wire.hpp's typed_job); a route with a road of
// its own (the desk's query and command, the control centre's call) writes its
// Work.

#include "zizo/server/db/transaction.hpp"
#include "zizo/server/edge/shapes.hpp"
#include "zizo/server/http/message.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zizo::server::edge {

// One request of a route, as its job read it. `Who` is the caller as the area
// found them; `Error` the area's refusal, which the area words.
template <class Who, class Error>
class Work {
 public:
  virtual ~Work() = default;

  virtual std::optional<std::expected<http::Response, Error>> alone(const http::Request&) { return std::nullopt; }
  virtual std::expected<void, Error> prepare(const Who&, const http::Request&) { return {}; }
  virtual bool one_snapshot() const { return false; }
  virtual std::expected<void, Error> run(db::Tx& tx, const Who& who, const http::Request& request) = 0;
  virtual std::expected<http::Response, Error> answer(const http::Request& request) = 0;
};

// A route's job: its request read into the work the road runs, or the
// refusal of the reading, already written as the area words it.
template <class Who, class Error>
using Job = std::function<std::expected<std::unique_ptr<Work<Who, Error>>, http::Response>(const http::Request&)>;

// Runs `then` of an AfterCommit: its failure is logged ("internal: POST /x
// threw: ...") and leaves the answer as it is.
void run_after_commit(const std::function<void()>& then, const http::Request& request);

namespace detail {

template <class A>
struct Written {
  using type = A;
};
template <class A>
struct Written<AfterCommit<A>> {
  using type = A;
};
template <class A, class E>
struct Written<AfterCommitOr<A, E>> {
  using type = A;
};

// The parameter and result types of a handler: a plain function, or a lambda
// or function object with one call operator that is not a template.
template <class Handler>
using Signature = decltype(std::function{std::declval<Handler>()});

template <class F>
struct SignatureParts;
template <class R, class... Args>
struct SignatureParts<std::function<R(Args...)>> {
  using Result = R;
  template <std::size_t I>
  using Arg = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<Args...>>>;
};

template <class T>
inline constexpr bool kIsExpected = false;
template <class T, class E>
inline constexpr bool kIsExpected<std::expected<T, E>> = true;

template <class T>
inline constexpr bool kIsAfterCommit = false;
template <class T>
inline constexpr bool kIsAfterCommit<AfterCommit<T>> = true;

template <class T>
inline constexpr bool kIsAfterCommitOr = false;
template <class T, class E>
inline constexpr bool kIsAfterCommitOr<AfterCommitOr<T, E>> = true;

}  // namespace detail

// The `I`th parameter of a handler, and what it returns.
template <class Handler, std::size_t I>
using HandlerArg = typename detail::SignatureParts<detail::Signature<Handler>>::template Arg<I>;
template <class Handler>
using HandlerResult = typename detail::SignatureParts<detail::Signature<Handler>>::Result;

// Whether a handler returns std::expected<Answer, Error>.
template <class Handler, class Error>
inline constexpr bool kAnswersOr = [] {
  using Result = HandlerResult<Handler>;
  if constexpr (detail::kIsExpected<Result>)
    return std::is_same_v<typename Result::error_type, Error>;
  else
    return false;
}();

// What a handler's answer is written as once committed (the part of an
// AfterCommit or AfterCommitOr that goes out).
template <class Answer>
using WrittenOf = typename detail::Written<Answer>::type;

// A value of a route's own type (its request as read, its handler's answer)
// held where the road's code does not know the type, so that the work of a
// typed route is one class for every route of an area; only reading, calling
// the handler and writing are compiled per route.
class Held {
 public:
  template <class T>
  static Held of(T&& value) {
    using V = std::remove_cvref_t<T>;
    return Held(new V(std::forward<T>(value)), [](void* held) { delete static_cast<V*>(held); });
  }
  template <class T>
  T& as() const {
    return *static_cast<T*>(value_.get());
  }

 private:
  Held(void* value, void (*drop)(void*)) : value_(value, drop) {}
  std::unique_ptr<void, void (*)(void*)> value_;
};

// A typed route's steps, its types held: `read` reads the request (or writes
// its refusal), `run` calls the handler on it, `answer` runs what the answer
// left for after the commit and writes it; `prepare` (empty: none) is the
// slow step before the transaction.
template <class Who, class Error>
struct Steps {
  std::expected<Held, http::Response> (*read)(const http::Request&);
  std::function<std::expected<Held, Error>(db::Tx&, const Who&, Held& request, const http::Request&)> run;
  std::expected<http::Response, Error> (*answer)(Held& answer, const http::Request&);
  std::function<std::expected<void, Error>(const Who&, Held& request, const http::Request&)> prepare{};
};

// The job of a typed route. Made once per area (and kind of caller): its
// definition is in road.hpp, which only the areas' sources include.
template <class Who, class Error>
Job<Who, Error> job(Steps<Who, Error> steps);

// The reader of a typed route: `Read` reads its `Req`, which is held.
template <class Req, std::expected<Req, http::Response> (*Read)(const http::Request&)>
std::expected<Held, http::Response> read_held(const http::Request& request) {
  auto read = Read(request);
  if (!read) return std::unexpected(std::move(read.error()));
  return Held::of(std::move(*read));
}

// After the commit: the work an `Answer` left for then (AfterCommit,
// AfterCommitOr), then what goes out written by `write`.
template <class Answer, class Error, http::Response (*Write)(WrittenOf<Answer>&&)>
std::expected<http::Response, Error> answer_held(Held& held, const http::Request& request) {
  Answer& answer = held.as<Answer>();
  if constexpr (detail::kIsAfterCommitOr<Answer>) {
    if (answer.then)
      if (auto done = answer.then(); !done) return std::unexpected(std::move(done.error()));
    return Write(std::move(answer.answer));
  } else if constexpr (detail::kIsAfterCommit<Answer>) {
    run_after_commit(answer.then, request);
    return Write(std::move(answer.answer));
  } else {
    return Write(std::move(answer));
  }
}

// The writer of a finished response (a redirect, extra headers, another
// status): as it is.
inline http::Response as_finished(http::Response&& response) { return std::move(response); }

}  // namespace zizo::server::edge
