/*
 * Keeps event listeners under one mutex and fans emitted events out to them. A page event is
 * wrapped for each matching listener and pushed to its page's queue as a channel message;
 * application listeners are callbacks run on the emitting thread.
 */
#include "shell/event_hub.h"

#include <algorithm>

namespace tw::shell {

Json event_message(std::string_view event, std::uint64_t listener_id, const Json& payload) {
  Json message = Json::object();
  message["event"] = event;
  message["id"] = listener_id;
  message["payload"] = payload;
  return message;
}

// With event_message this nests the event in a channel entry,
// {"t":"channel","id":7,"message":{"event":"e","id":3,"payload":…}}, the form deliver() in the
// bridge script hands to channel 7's onmessage.
Json channel_message(std::uint64_t channel_id, const Json& message) {
  Json out = Json::object();
  out["t"] = "channel";
  out["id"] = channel_id;
  out["message"] = message;
  return out;
}

std::uint64_t EventHub::listen_page(std::string label, std::shared_ptr<PageQueue> queue,
                                    std::uint64_t page, std::string event,
                                    std::uint64_t channel_id) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are never reused in this hub; unlisten_page still needs label and event to
  // match as well.
  std::uint64_t id = next_id_++;
  page_listeners_.push_back({std::move(label), std::move(event), id, channel_id, page, queue});
  return id;
}

void EventHub::unlisten_page(std::string_view label, std::string_view event,
                             std::uint64_t listener_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(page_listeners_, [&](const PageListener& l) {
    return l.label == label && l.event == event && l.id == listener_id;
  });
}

void EventHub::drop_page(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(page_listeners_, [&](const PageListener& l) { return l.label == label; });
}

std::size_t EventHub::emit_where(std::string_view event, const Json& payload,
                                 const std::function<bool(const PageListener&)>& matches) {
  // Matches are copied under the lock and pushed after it is released, so queue work never holds
  // the hub's mutex.
  std::vector<PageListener> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : page_listeners_)
      if (l.event == event && matches(l)) targets.push_back(l);
  }
  std::size_t reached = 0;
  for (const auto& l : targets) {
    // A destroyed page queue leaves its listener in place but uncounted.
    if (auto queue = l.queue.lock()) {
      queue->push(l.page, channel_message(l.channel_id, event_message(event, l.id, payload)));
      ++reached;
    }
  }
  return reached;
}

std::size_t EventHub::emit_to_page(std::string_view label, std::string_view event,
                                   const Json& payload) {
  return emit_where(event, payload, [&](const PageListener& l) { return l.label == label; });
}

void EventHub::emit_to_pages(std::string_view event, const Json& payload) {
  emit_where(event, payload, [](const PageListener&) { return true; });
}

void EventHub::listen_app(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  app_listeners_.emplace(std::move(event), std::move(handler));
}

void EventHub::emit_app(std::string_view event, const Json& payload) {
  // Copied out first so a handler may call listen_app or emit_app without the mutex still held.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = app_listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) handlers.push_back(it->second);
  }
  for (const auto& handler : handlers) handler(payload);
}

}  // namespace tw::shell
