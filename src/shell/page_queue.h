#pragma once
// The one ordered road from the native side to a window's page: command answers, channel
// messages and events all queue here and reach the page in the order they were pushed.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/json.h"
#include "shell/main_loop.h"

namespace tw::shell {

class PageQueue : public std::enable_shared_from_this<PageQueue> {
 public:
  // Runs a script in the page (main thread) and calls `done` once it has run.
  using Evaluator = std::function<void(const std::string& script, std::function<void()> done)>;

  static std::shared_ptr<PageQueue> create(std::shared_ptr<MainLoopGate> gate, Evaluator evaluate);

  // Any thread. A message pushed for a page that has since gone away is dropped.
  void push(std::uint64_t page, Json message);
  std::uint64_t current_page() const;
  // Main thread: a new document replaced the page; what was queued for the old one is dropped.
  std::uint64_t start_new_page();
  // Main thread: the window is gone.
  void detach();

  // The script that hands one batch to the bridge.
  static std::string delivery_script(const Json& batch);

 private:
  PageQueue(std::shared_ptr<MainLoopGate> gate, Evaluator evaluate)
      : gate_(std::move(gate)), evaluate_(std::move(evaluate)) {}
  void drain();

  std::shared_ptr<MainLoopGate> gate_;
  Evaluator evaluate_;  // main thread only
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, Json>> items_;
  std::uint64_t page_ = 1;
  bool drain_scheduled_ = false;
  bool evaluating_ = false;  // main thread only
  bool detached_ = false;
};

}  // namespace tw::shell
