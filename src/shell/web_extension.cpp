// The launcher's web extension, loaded by the engine into the page's process. Once the page is
// shown and idle, the window process asks it to give back what start-up left behind there.
#include <webkit2/webkit-web-extension.h>

#include "shell/idle_memory.h"
#include "shell/web_extension_messages.h"

namespace {

gboolean on_user_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), tw::shell::kReleaseIdleMemoryMessage) != 0) {
    return FALSE;
  }
  const auto released = static_cast<guint64>(tw::shell::release_idle_memory());
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(tw::shell::kReleaseIdleMemoryMessage,
                                                         g_variant_new_uint64(released)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
