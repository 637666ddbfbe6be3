/*
 * Collects messages tagged with a page number under a mutex and delivers them on the main loop in
 * batches. push schedules at most one drain through the gate. drain takes every item of the
 * current page and hands one delivery script to the evaluator, whose done callback drains again.
 * start_new_page raises the number so older messages are refused at push and filtered out at
 * drain; detach stops delivery for good.
 */
#include "shell/page_queue.h"

namespace tw::shell {

std::shared_ptr<PageQueue> PageQueue::create(std::shared_ptr<MainLoopGate> gate,
                                             Evaluator evaluate) {
  return std::shared_ptr<PageQueue>(new PageQueue(std::move(gate), std::move(evaluate)));
}

std::string PageQueue::delivery_script(const Json& batch) {
  return "window.__TW_DELIVER__ && window.__TW_DELIVER__(" + to_compact_json(batch) + ");";
}

void PageQueue::push(std::uint64_t page, Json message) {
  {
    std::lock_guard lock(mutex_);
    if (detached_ || page != page_) return;
    items_.emplace_back(page, std::move(message));
    // A drain is already pending and will pick this item up, so no second one is posted.
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
  }
  gate_->post([self = shared_from_this()] { self->drain(); });
}

std::uint64_t PageQueue::current_page() const {
  std::lock_guard lock(mutex_);
  return page_;
}

std::uint64_t PageQueue::start_new_page() {
  std::lock_guard lock(mutex_);
  items_.clear();
  return ++page_;
}

void PageQueue::detach() {
  std::lock_guard lock(mutex_);
  detached_ = true;
  items_.clear();
  evaluate_ = nullptr;
}

// One evaluation at a time: the next batch goes out only after the page ran the previous one,
// so the order holds whatever the web process does with concurrent evaluations.
void PageQueue::drain() {
  // Returning here leaves drain_scheduled_ set, so further pushes post nothing; the done
  // callback's drain collects them.
  if (evaluating_) return;
  Json batch = Json::array();
  Evaluator evaluate;
  {
    std::lock_guard lock(mutex_);
    drain_scheduled_ = false;
    if (detached_) return;
    for (auto& [page, message] : items_)
      if (page == page_) batch.push_back(std::move(message));
    items_.clear();
    evaluate = evaluate_;
  }
  // When nothing was collected, evaluating_ stays false and the next push schedules a fresh drain.
  if (batch.empty() || !evaluate) return;
  evaluating_ = true;
  evaluate(delivery_script(batch), [self = shared_from_this()] {
    self->evaluating_ = false;
    self->drain();
  });
}

}  // namespace tw::shell
