#pragma once
// The shapes a handler's request and answer take on the request road
// (edge/road.hpp): what a route reads besides its body, what its slow step
// before the transaction made, and the work an answer leaves for after the
// commit. Handlers name them in their signatures; the road reads and runs them.

#include "zizo/server/http/query.hpp"

#include <expected>
#include <functional>

namespace zizo::server::edge {

// The request type of a route that reads no body: nothing is read or refused.
struct NoBody {};

// The request type of a route whose JSON body earlier clients left out: an
// empty body reads as the body's defaults; any other is read and refused as
// the body's type would be.
template <class Body>
struct OptionalBody {
  Body body;
};

// The request type of a route that reads its query string as well as its body
// (or NoBody): the query is read first, as text members (http::query_map), and
// one that does not read is refused in plain text, 400 "Failed to deserialize
// query string: ...", before the body is looked at.
template <class Body = NoBody>
struct WithQuery {
  http::QueryMap query;
  Body body;
};

// The request type of a route with a slow step before its transaction: the
// body as read, and what that step made of it (`ready`, left as constructed
// until the step fills it).
template <class Body, class Ready>
struct WithReady {
  Body body;
  Ready ready{};
};

// An answer with work that waits for the commit: `then` runs once the
// request's transaction has committed and its connection is back in the pool,
// never after a rollback, and the answer is written after it. For what must
// not be undone with the request nor hold its connection: an audit in a
// transaction of its own, a mail. `then` reports its own failures; the answer
// stands whatever it does.
template <class Answer>
struct AfterCommit {
  Answer answer;
  std::function<void()> then;
};

// An answer whose work after the commit decides it: `then` runs as
// AfterCommit's does, and when it fails (returns the area's error, or throws)
// the request is answered with that failure instead. The commit stands either
// way. For a mail the answer promises (a reset the caller was told is on its
// way).
template <class Answer, class Error>
struct AfterCommitOr {
  Answer answer;
  std::function<std::expected<void, Error>()> then;
};

}  // namespace zizo::server::edge
