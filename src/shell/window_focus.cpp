/*
 * Brings the window main forward, and asks for attention when focusing fails or the window still
 * is not focused.
 */
#include "shell/window_focus.h"

namespace tw {

void focus_main_window(shell::AppHandle& app) {
  auto window = app.window("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  if (!window->set_focus()) {
    (void)window->request_user_attention_informational();
    return;
  }
  auto focused = window->is_focused();
  if (focused && !focused.value()) (void)window->request_user_attention_informational();
}

}  // namespace tw
