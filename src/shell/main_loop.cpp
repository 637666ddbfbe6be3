/*
 * Passes work to the GLib default main loop. post wraps the function, together with a reference to
 * the gate, in an idle source; run_posted skips the function once close has been called, and
 * free_posted deletes the wrapper when the source is removed. run_and_wait builds on post and
 * sleeps on the condition variable until the work sets its flag or close releases the waiter.
 */
#include "shell/main_loop.h"

#include <glib.h>

namespace tw::shell {
namespace {

struct Posted {
  std::shared_ptr<MainLoopGate> gate;
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (!posted->gate->closed()) posted->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<Posted*>(data);
}

}  // namespace

std::shared_ptr<MainLoopGate> MainLoopGate::create() {
  return std::shared_ptr<MainLoopGate>(new MainLoopGate());
}

void MainLoopGate::post(std::function<void()> fn) {
  if (closed()) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{shared_from_this(), std::move(fn)},
                  free_posted);
}

bool MainLoopGate::run_and_wait(std::function<void()> fn) {
  // On the main thread fn runs inline, because waiting here would block the very loop that has to
  // run it.
  if (on_main_thread()) {
    if (closed()) return false;
    fn();
    return true;
  }
  struct Done {
    bool value = false;
  };
  auto done = std::make_shared<Done>();
  auto self = shared_from_this();
  post([self, done, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(self->mutex_);
    done->value = true;
    self->changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  // If close comes first, done->value stays false and the caller learns that fn never ran.
  changed_.wait(lock, [&] { return done->value || closed_; });
  return done->value;
}

void MainLoopGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void MainLoopGate::begin_ending() {
  ending_.store(true);
}

bool MainLoopGate::ending() const {
  return ending_.load();
}

bool MainLoopGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tw::shell
