/*
 * Fans a database change out to the sockets registered here, which come in two kinds: desk feeds,
 * chosen by clinic and sent just the table's name, and channel sockets, chosen by their
 * subscriptions and sent a full event frame. deliver() pushes into each socket's FrameQueue and
 * drops a socket whose queue overflows. On the way it pokes the Recheck of sockets whose support
 * session the change may end. Desks, channels and the per-holder socket counts each have their own
 * mutex, and no method here holds two of them at once.
 */
#include "zizo/server/realtime/hub.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/realtime/change.hpp"
#include "zizo/server/realtime/frame_queue.hpp"

#include "recheck.hpp"

#include <algorithm>

namespace zizo::server::realtime {
namespace {

namespace json = api::json;

// Without a filter, each change of the table and event matches. A filter on a column other than
// these two matches nothing, and so does one whose value the change does not carry.
bool matches(const Subscription& subscription, const Change& change) {
  if (subscription.table != change.table) return false;
  if (subscription.event != "*" && subscription.event != change.event) return false;
  if (!subscription.filter) return true;
  const auto& filter = *subscription.filter;
  if (filter.column == "organization_id") return change.clinic && filter.value == *change.clinic;
  if (filter.column == "id") return change.id && filter.value == *change.id;
  return false;
}

void optional_text(json::Writer& writer, const std::optional<std::string>& text) {
  if (text)
    writer.string(*text);
  else
    writer.null();
}

// The `data` member of every event frame of one notification, written once.
std::string event_data(const Change& change, std::string_view commit_timestamp) {
  json::Writer writer;
  writer.begin_object();
  writer.key("columns");
  writer.begin_array();
  writer.end_array();
  writer.key("commit_timestamp");
  writer.string(commit_timestamp);
  writer.key("errors");
  writer.null();
  writer.key("old_record");
  writer.begin_object();
  writer.end_object();
  writer.key("record");
  writer.begin_object();
  writer.key("id");
  optional_text(writer, change.id);
  writer.key("organization_id");
  optional_text(writer, change.clinic);
  writer.end_object();
  writer.key("schema");
  writer.string("public");
  writer.key("table");
  writer.string(change.table);
  writer.key("type");
  writer.string(change.event);
  writer.end_object();
  return writer.take();
}

// The array is left open so that data, already serialised, can be spliced in without parsing it
// again. Ids 7 and 9 end the text with "ids":[7,9]}]. One frame serves all matching subscriptions
// of a topic, with join_ref and topic taken from the first.
std::string event_frame(const Subscription& first, const std::vector<std::uint64_t>& ids, std::string_view data) {
  json::Writer head;
  head.begin_array();
  head.value(first.join_ref);
  head.null();
  head.string(first.topic);
  head.string("postgres_changes");
  std::string text = head.take();
  text += ",{\"data\":";
  text += data;
  text += ",\"ids\":[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(ids[i]);
  }
  text += "]}]";
  return text;
}

// The support requests and answers of a clinic: a change to them may end a
// support session that sockets of that clinic hold.
bool help_table(std::string_view table) { return table == "zizo_help_requests" || table == "zizo_help_answers"; }

}  // namespace

// An entry already under this id is replaced whole, topics and support watch included.
void RealtimeHub::add_channel(std::uint64_t id, std::shared_ptr<FrameQueue> queue) {
  std::lock_guard lock(channels_mutex_);
  channels_.insert_or_assign(id, ChannelSocket{std::move(queue), {}, nullptr, {}});
}

// The new list replaces the topic's old one rather than adding to it, and an empty list removes
// the topic. An unknown id is ignored: deliver() may have dropped the socket after an overflow.
void RealtimeHub::set_topic(std::uint64_t id, std::string_view topic, std::vector<Subscription> subscriptions) {
  std::lock_guard lock(channels_mutex_);
  auto found = channels_.find(id);
  if (found == channels_.end()) return;
  auto& topics = found->second.topics;
  if (subscriptions.empty())
    topics.erase(std::string(topic));
  else
    topics.insert_or_assign(std::string(topic), std::move(subscriptions));
}

void RealtimeHub::drop_topic(std::uint64_t id, std::string_view topic) {
  std::lock_guard lock(channels_mutex_);
  if (auto found = channels_.find(id); found != channels_.end()) found->second.topics.erase(std::string(topic));
}

// Without a clinic the watch ends: the pointer is cleared, and deliver() tests it before it
// compares the clinic, so the empty text left behind is not looked at.
void RealtimeHub::watch_help(std::uint64_t id, std::shared_ptr<Recheck> recheck, std::optional<std::string> clinic) {
  std::lock_guard lock(channels_mutex_);
  auto found = channels_.find(id);
  if (found == channels_.end()) return;
  found->second.help = clinic ? std::move(recheck) : nullptr;
  found->second.help_clinic = clinic.value_or("");
}

void RealtimeHub::remove_channel(std::uint64_t id) {
  // Declared outside the locked block, so that if this is the queue's last owner, it is destroyed
  // after the mutex is released.
  std::shared_ptr<FrameQueue> released;
  {
    std::lock_guard lock(channels_mutex_);
    auto found = channels_.find(id);
    if (found == channels_.end()) return;
    released = std::move(found->second.queue);
    channels_.erase(found);
  }
}

void RealtimeHub::add_desk(std::uint64_t id, std::shared_ptr<FrameQueue> queue, std::string clinic,
                           std::shared_ptr<Recheck> help) {
  std::lock_guard lock(desks_mutex_);
  desks_.insert_or_assign(id, DeskFeed{std::move(queue), std::move(clinic), std::move(help)});
}

void RealtimeHub::remove_desk(std::uint64_t id) {
  std::shared_ptr<FrameQueue> released;
  {
    std::lock_guard lock(desks_mutex_);
    auto found = desks_.find(id);
    if (found == desks_.end()) return;
    released = std::move(found->second.queue);
    desks_.erase(found);
  }
}

// A change without a clinic skips the desks but can still reach channel subscriptions. The desks'
// lock ends before the channels' one is taken.
void RealtimeHub::deliver(const Change& change, std::string_view commit_timestamp) {
  const bool help_changed = change.clinic && help_table(change.table);
  if (change.clinic) {
    std::lock_guard lock(desks_mutex_);
    for (auto it = desks_.begin(); it != desks_.end();) {
      auto& feed = it->second;
      if (feed.clinic != *change.clinic) {
        ++it;
        continue;
      }
      // Poked before the push, so a feed that overflows on this very change has still been told.
      if (help_changed && feed.help) feed.help->help_changed();
      // Only Full removes the entry here; a queue that reports Closed stays until its owner
      // removes it. On Full, push() runs the queue's overflow callback before returning, thus
      // while this mutex is held.
      if (feed.queue->push(change.table) == FrameQueue::Pushed::Full)
        it = desks_.erase(it);
      else
        ++it;
    }
  }

  std::string data;
  std::vector<std::uint64_t> ids;
  std::lock_guard lock(channels_mutex_);
  for (auto it = channels_.begin(); it != channels_.end();) {
    auto& socket = it->second;
    if (help_changed && socket.help && socket.help_clinic == *change.clinic) socket.help->help_changed();
    bool overflowed = false;
    for (const auto& [topic, subscriptions] : socket.topics) {
      const Subscription* first = nullptr;
      ids.clear();
      for (const auto& subscription : subscriptions) {
        if (!matches(subscription, change)) continue;
        if (!first) first = &subscription;
        ids.push_back(subscription.id);
      }
      if (!first) continue;
      // Built at the first match and reused for the other topics and sockets; a change nobody
      // subscribed to is not serialised. Empty can mean "not built yet" because the built text is
      // at least an object's braces.
      if (data.empty()) data = event_data(change, commit_timestamp);
      if (socket.queue->push(event_frame(*first, ids, data)) == FrameQueue::Pushed::Full) {
        overflowed = true;
        // The queue is closed now, so the socket's other topics are skipped and its entry is
        // erased below, once the loop over its topics has ended.
        break;
      }
    }
    if (overflowed)
      it = channels_.erase(it);
    else
      ++it;
  }
}

// Counts a socket against its holder, at most `most` at a time: with most 2, a third call returns
// false and leaves the count at 2. Each true needs one release_socket() later; a false needs none.
bool RealtimeHub::hold_socket(const std::string& holder, std::size_t most) {
  std::lock_guard lock(holders_mutex_);
  auto& held = holders_[holder];
  if (held >= most) {
    // The lookup above creates a zero entry for a new holder; when most is 0, it must not stay
    // behind.
    if (held == 0) holders_.erase(holder);
    return false;
  }
  ++held;
  return true;
}

// The entry goes with its last socket, so the map keeps just the holders that have one open. An
// unknown holder is ignored, which also keeps the count from going below zero.
void RealtimeHub::release_socket(const std::string& holder) {
  std::lock_guard lock(holders_mutex_);
  auto found = holders_.find(holder);
  if (found != holders_.end() && --found->second == 0) holders_.erase(found);
}

std::size_t RealtimeHub::channel_count() const {
  std::lock_guard lock(channels_mutex_);
  return channels_.size();
}

std::size_t RealtimeHub::desk_count() const {
  std::lock_guard lock(desks_mutex_);
  return desks_.size();
}

}  // namespace zizo::server::realtime
