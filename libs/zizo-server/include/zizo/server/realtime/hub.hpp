#pragma once
// The live subscribers of one server process: the channel websockets with
// their subscriptions, and the desks' change feeds. The listener's fan-out
// reads them; the sessions add and remove their own entries. Each map has its
// own mutex, held for one operation only and never across a wait.

#include "zizo/api/json/value.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zizo::server::realtime {

// A socket's outgoing frames; its session drains it into the websocket.
class FrameQueue;
// A socket session's cue to look at its caller's rights again.
class Recheck;

struct Change;

// A filter "column=eq.value".
struct SubscriptionFilter {
  std::string column;
  std::string value;
};

// One accepted element of a join's postgres_changes list.
struct Subscription {
  std::uint64_t id = 0;
  std::string topic;
  api::json::Value join_ref;  // as the client sent it
  std::string table;
  std::string event;  // "*" or the operation
  std::optional<SubscriptionFilter> filter;
};

class RealtimeHub {
 public:
  // Ids start at 1 and are never reused within a process; socket, subscription
  // and desk-feed ids all come from here.
  std::uint64_t take_id() noexcept { return next_id_.fetch_add(1, std::memory_order_relaxed) + 1; }

  void add_channel(std::uint64_t id, std::shared_ptr<FrameQueue> queue);
  // Replaces the socket's subscriptions of `topic` with `subscriptions`.
  void set_topic(std::uint64_t id, std::string_view topic, std::vector<Subscription> subscriptions);
  void drop_topic(std::uint64_t id, std::string_view topic);
  // A socket whose token is a support session's in `clinic` is told when
  // that clinic's support requests or answers change; none: it is not.
  void watch_help(std::uint64_t id, std::shared_ptr<Recheck> recheck, std::optional<std::string> clinic);
  void remove_channel(std::uint64_t id);

  // `help`: set for a support session's feed, told as watch_help tells.
  void add_desk(std::uint64_t id, std::shared_ptr<FrameQueue> queue, std::string clinic,
                std::shared_ptr<Recheck> help = nullptr);
  void remove_desk(std::uint64_t id);

  // Queues one notification for the desks of its clinic and the matching
  // subscriptions; `commit_timestamp` is the text every event frame carries.
  // A socket whose queue is full is unregistered and its queue closed.
  void deliver(const Change& change, std::string_view commit_timestamp);

  // One more socket for `holder`, unless it holds `most` already.
  bool hold_socket(const std::string& holder, std::size_t most);
  void release_socket(const std::string& holder);

  std::size_t channel_count() const;
  std::size_t desk_count() const;

 private:
  struct ChannelSocket {
    std::shared_ptr<FrameQueue> queue;
    // Each topic's subscriptions apart, so that the fan-out groups them as it
    // walks them.
    std::unordered_map<std::string, std::vector<Subscription>> topics;
    std::shared_ptr<Recheck> help;
    std::string help_clinic;
  };
  struct DeskFeed {
    std::shared_ptr<FrameQueue> queue;
    std::string clinic;
    std::shared_ptr<Recheck> help;
  };

  std::atomic<std::uint64_t> next_id_{0};
  mutable std::mutex channels_mutex_;
  std::unordered_map<std::uint64_t, ChannelSocket> channels_;
  mutable std::mutex desks_mutex_;
  std::unordered_map<std::uint64_t, DeskFeed> desks_;
  std::mutex holders_mutex_;
  std::unordered_map<std::string, std::size_t> holders_;
};

}  // namespace zizo::server::realtime
