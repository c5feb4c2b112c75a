#include "zizo/server/realtime/hub.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/realtime/change.hpp"
#include "zizo/server/realtime/frame_queue.hpp"

#include <algorithm>

namespace zizo::server::realtime {
namespace {

namespace json = api::json;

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

struct Group {
  const Subscription* first;
  std::vector<std::uint64_t> ids;
};

std::string event_frame(const Group& group, std::string_view data) {
  json::Writer head;
  head.begin_array();
  head.value(group.first->join_ref);
  head.null();
  head.string(group.first->topic);
  head.string("postgres_changes");
  std::string text = head.take();
  text += ",{\"data\":";
  text += data;
  text += ",\"ids\":[";
  for (std::size_t i = 0; i < group.ids.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(group.ids[i]);
  }
  text += "]}]";
  return text;
}

void remove_topic(std::vector<Subscription>& subscriptions, std::string_view topic) {
  std::erase_if(subscriptions, [&](const Subscription& s) { return s.topic == topic; });
}

}  // namespace

void RealtimeHub::add_channel(std::uint64_t id, std::shared_ptr<FrameQueue> queue) {
  std::lock_guard lock(channels_mutex_);
  channels_.insert_or_assign(id, ChannelSocket{std::move(queue), {}});
}

void RealtimeHub::set_topic(std::uint64_t id, std::string_view topic, std::vector<Subscription> subscriptions) {
  std::lock_guard lock(channels_mutex_);
  auto found = channels_.find(id);
  if (found == channels_.end()) return;
  auto& held = found->second.subscriptions;
  remove_topic(held, topic);
  std::move(subscriptions.begin(), subscriptions.end(), std::back_inserter(held));
}

void RealtimeHub::drop_topic(std::uint64_t id, std::string_view topic) {
  std::lock_guard lock(channels_mutex_);
  if (auto found = channels_.find(id); found != channels_.end()) remove_topic(found->second.subscriptions, topic);
}

void RealtimeHub::remove_channel(std::uint64_t id) {
  std::shared_ptr<FrameQueue> released;
  {
    std::lock_guard lock(channels_mutex_);
    auto found = channels_.find(id);
    if (found == channels_.end()) return;
    released = std::move(found->second.queue);
    channels_.erase(found);
  }
}

void RealtimeHub::add_desk(std::uint64_t id, std::shared_ptr<FrameQueue> queue, std::string clinic) {
  std::lock_guard lock(desks_mutex_);
  desks_.insert_or_assign(id, DeskFeed{std::move(queue), std::move(clinic)});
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

void RealtimeHub::deliver(const Change& change, std::string_view commit_timestamp) {
  if (change.clinic) {
    std::lock_guard lock(desks_mutex_);
    for (auto it = desks_.begin(); it != desks_.end();) {
      if (it->second.clinic == *change.clinic && it->second.queue->push(change.table) == FrameQueue::Pushed::Full)
        it = desks_.erase(it);
      else
        ++it;
    }
  }

  std::string data;
  std::vector<Group> groups;
  std::lock_guard lock(channels_mutex_);
  for (auto it = channels_.begin(); it != channels_.end();) {
    groups.clear();
    for (const auto& subscription : it->second.subscriptions) {
      if (!matches(subscription, change)) continue;
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const Group& g) { return g.first->topic == subscription.topic; });
      if (group == groups.end()) group = groups.insert(groups.end(), Group{&subscription, {}});
      group->ids.push_back(subscription.id);
    }
    bool overflowed = false;
    for (const auto& group : groups) {
      if (data.empty()) data = event_data(change, commit_timestamp);
      if (it->second.queue->push(event_frame(group, data)) == FrameQueue::Pushed::Full) {
        overflowed = true;
        break;
      }
    }
    if (overflowed)
      it = channels_.erase(it);
    else
      ++it;
  }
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
