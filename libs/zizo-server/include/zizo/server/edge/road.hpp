#pragma once
// The road every database request goes, the same for every area:
//
//   read the request (the job), answer it alone where the work does so; find
//   who asks; the slow preparation, with no connection held; begin; run;
//   commit; then, the connection back in the pool, the work that waited for
//   the commit and the answer written.
//
// An area is one object built at start with what it needs, and answers the
// road's questions about its requests (desk/area.hpp, auth/area.hpp,
// rest/area.hpp, sync/cloud/area.hpp, the control centre's src/control/area.hpp):
//
//   caller_first()              whether who asks is found before the request is read
//   who(request, tag)           who asks, as the type the route's handler takes,
//                               or the refusal written as the area words it
//   begin(who, one_snapshot)    the request's transaction
//   refused(error)              an error of the area as its answer
//   begin_failed(db error)      a transaction that could not begin
//   commit_failed(db error, who)
//   internal()                  the answer to a fault (an exception), never with its text
//
// Only an area's own source includes this header: the road, and the job of a
// typed route (job.hpp), are compiled once per area (and kind of caller), never
// once per route; the area's source instantiates `job` for its callers. A handler that returns
// an error has its transaction rolled back; an exception never leaves the road:
// it is logged and answered as the area's internal error, without its text.

#include "zizo/server/edge/job.hpp"
#include "zizo/server/http/router.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zizo::server::edge {

// "internal: POST /api/v1/query threw: <what>", at error level.
void log_thrown(const http::Request& request, std::string_view what);

template <class Area, class Who>
http::Response road(const Area& area, const Job<Who, typename Area::Error>& job, const http::Request& request) {
  try {
    std::optional<Who> who;
    auto find_who = [&]() -> std::optional<http::Response> {
      auto found = area.who(request, std::type_identity<Who>{});
      if (!found) return std::move(found.error());
      who.emplace(std::move(*found));
      return std::nullopt;
    };
    if (area.caller_first())
      if (auto refused = find_who()) return std::move(*refused);
    auto work = job(request);
    if (!work) return std::move(work.error());
    if (auto alone = (*work)->alone(request)) {
      if (!*alone) return area.refused(alone->error());
      return std::move(**alone);
    }
    if (!who)
      if (auto refused = find_who()) return std::move(*refused);
    if (auto ready = (*work)->prepare(*who, request); !ready) return area.refused(ready.error());
    {
      // BEGIN and the settings ride with the handler's first statement.
      auto tx = area.begin(*who, (*work)->one_snapshot());
      if (!tx) return area.begin_failed(tx.error());
      auto ran = (*work)->run(*tx, *who, request);
      // A transaction that could not begin is answered as such, whatever the
      // handler made of its first statement's failure. Returning here drops the
      // transaction unfinished, which rolls it back.
      if (const auto& refused = tx->start_failure()) return area.begin_failed(*refused);
      if (!ran) return area.refused(ran.error());
      // Nothing left to do when the handler's last statement went with COMMIT.
      if (auto done = tx->commit(); !done) return area.commit_failed(done.error(), *who);
    }  // the connection goes back to the pool here
    auto answer = (*work)->answer(request);
    if (!answer) return area.refused(answer.error());
    return std::move(*answer);
  } catch (const std::exception& failure) {
    log_thrown(request, failure.what());
  } catch (...) {
    log_thrown(request, "an exception of unknown type");
  }
  return area.internal();
}

namespace detail {

// The work of every typed route of a kind of caller: its steps, the request
// they read and the handler's answer, held.
template <class Who, class Error>
class Bound final : public Work<Who, Error> {
 public:
  Bound(std::shared_ptr<const Steps<Who, Error>> steps, Held request)
      : steps_(std::move(steps)), request_(std::move(request)) {}

  std::expected<void, Error> prepare(const Who& who, const http::Request& http) override {
    if (!steps_->prepare) return {};
    return steps_->prepare(who, request_, http);
  }

  std::expected<void, Error> run(db::Tx& tx, const Who& who, const http::Request& http) override {
    auto answer = steps_->run(tx, who, request_, http);
    if (!answer) return std::unexpected(std::move(answer.error()));
    answer_.emplace(std::move(*answer));
    return {};
  }

  std::expected<http::Response, Error> answer(const http::Request& http) override {
    return steps_->answer(*answer_, http);
  }

 private:
  std::shared_ptr<const Steps<Who, Error>> steps_;
  Held request_;
  std::optional<Held> answer_;
};

}  // namespace detail

template <class Who, class Error>
Job<Who, Error> job(Steps<Who, Error> steps) {
  auto shared = std::make_shared<const Steps<Who, Error>>(std::move(steps));
  return [shared](const http::Request& request) -> std::expected<std::unique_ptr<Work<Who, Error>>, http::Response> {
    auto read = shared->read(request);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::make_unique<detail::Bound<Who, Error>>(shared, std::move(*read));
  };
}

// A route's handler on `area`'s road: the area is copied into it.
template <class Area, class Who>
http::Handler on_road(Area area, Job<Who, typename Area::Error> job) {
  return [area = std::move(area), job = std::move(job)](http::Request& request) {
    return road<Area, Who>(area, job, request);
  };
}

}  // namespace zizo::server::edge
