#pragma once
// A single-value broadcast cell: one writer, any number of readers that can
// wait for a newer value. The role and shutdown signals of the serve process
// are cells; a reader whose writer is gone stops waiting at once.

#include "zizo/server/runtime_asio.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zizo::server {

namespace asio = boost::asio;

template <class T>
class Signal {
  using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  struct Cell {
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool writer_gone = false;
    std::vector<std::shared_ptr<Wake>> waiters;

    void wake_all() {
      for (auto& waiter : waiters) waiter->try_send(boost::system::error_code{});
      waiters.clear();
    }
  };

 public:
  class Reader {
   public:
    // The current value; later waits see only values written after this read.
    T read() {
      std::lock_guard lock(cell_->mutex);
      seen_ = cell_->version;
      return cell_->value;
    }

    // Waits for a value newer than the last read. True: a new value; false:
    // the writer is gone.
    asio::awaitable<bool> changed() {
      std::shared_ptr<Wake> wake;
      {
        std::lock_guard lock(cell_->mutex);
        if (cell_->version != seen_) co_return true;
        if (cell_->writer_gone) co_return false;
        wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
        cell_->waiters.push_back(wake);
      }
      co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
      std::lock_guard lock(cell_->mutex);
      std::erase(cell_->waiters, wake);
      co_return cell_->version != seen_;
    }

   private:
    friend class Signal;
    explicit Reader(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}
    std::shared_ptr<Cell> cell_;
    std::uint64_t seen_ = 0;
  };

  class Writer {
   public:
    Writer(Writer&&) noexcept = default;
    Writer& operator=(Writer&&) noexcept = default;
    ~Writer() {
      if (!cell_) return;
      std::lock_guard lock(cell_->mutex);
      cell_->writer_gone = true;
      cell_->wake_all();
    }

    // Replaces the value, bumps the version and wakes every waiting reader.
    void write(T value) {
      std::lock_guard lock(cell_->mutex);
      cell_->value = std::move(value);
      ++cell_->version;
      cell_->wake_all();
    }

    Reader reader() const { return Reader(cell_); }

   private:
    friend class Signal;
    explicit Writer(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}
    std::shared_ptr<Cell> cell_;
  };

  static Writer make(T initial) {
    auto cell = std::make_shared<Cell>();
    cell->value = std::move(initial);
    return Writer(std::move(cell));
  }
};

}  // namespace zizo::server
