#pragma once
// The Asio side of the runtime, for the sources that run coroutines.

#include "zizo/server/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <optional>
#include <type_traits>

namespace zizo::server {

namespace asio = boost::asio;

asio::io_context& io_context(Runtime& runtime);
// The next of the loops that each run on one thread of their own, in turn:
// a connection placed on one runs its every step on that thread.
asio::io_context& connection_loop(Runtime& runtime);
asio::thread_pool& blocking_pool(Runtime& runtime);
// For calls to the outside world that may take long: libcurl and pg_dump.
asio::thread_pool& slow_pool(Runtime& runtime);

// Runs `work` on the blocking pool and resumes the awaiting coroutine on its own
// executor with the result, if it has one. An exception of `work` is thrown
// again in the awaiting coroutine: escaping a pool thread it would end the
// process.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<R> run_blocking(asio::thread_pool& pool, F work) {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  std::exception_ptr failure;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        asio::post(pool, [&result, &failure, &work, handler = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              work();
              result.emplace(true);
            } else {
              result.emplace(work());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          asio::post(std::move(handler));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

// Runs a coroutine on the runtime's io_context and waits for it from a thread
// that is not one of the runtime's own.
template <class T>
T block_on(Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(io_context(runtime), std::move(task), asio::use_future).get();
}

}  // namespace zizo::server
