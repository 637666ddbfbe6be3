#pragma once
// Event subscriptions: the page's listeners (each a channel of one window's page) and the
// application's own listeners (called on the emitting thread).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "shell/page_queue.h"
#include "shell/shell.h"

namespace tw::shell {

class EventHub {
 public:
  // A page listener: events reach it as messages of its channel. Answers the listener's id.
  std::uint64_t listen_page(std::string label, std::shared_ptr<PageQueue> queue, std::uint64_t page,
                            std::string event, std::uint64_t channel_id);
  void unlisten_page(std::string_view label, std::string_view event, std::uint64_t listener_id);
  // The window's page went away: its listeners go with it.
  void drop_page(std::string_view label);

  // To the page listeners of one window; answers how many got it.
  std::size_t emit_to_page(std::string_view label, std::string_view event, const Json& payload);
  // To the page listeners of every window.
  void emit_to_pages(std::string_view event, const Json& payload);

  void listen_app(std::string event, EventHandler handler);
  void emit_app(std::string_view event, const Json& payload);

 private:
  struct PageListener {
    std::string label;
    std::string event;
    std::uint64_t id;
    std::uint64_t channel_id;
    std::uint64_t page;
    std::weak_ptr<PageQueue> queue;
  };
  std::size_t emit_where(std::string_view event, const Json& payload,
                         const std::function<bool(const PageListener&)>& matches);

  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<PageListener> page_listeners_;
  std::multimap<std::string, EventHandler, std::less<>> app_listeners_;
};

// The message a page listener's channel receives for one event.
Json event_message(std::string_view event, std::uint64_t listener_id, const Json& payload);
Json channel_message(std::uint64_t channel_id, const Json& message);

}  // namespace tw::shell
