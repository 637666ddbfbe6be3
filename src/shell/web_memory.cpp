#include "shell/web_memory.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "base/log.h"
#include "shell/idle_memory.h"
#include "shell/web_extension_messages.h"

namespace tw::shell {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_launcher::memory";

// Limits in MB of resident memory; above a share of it the engine frees caches and collects
// garbage at its own (default) interval. Set well above what the page needs, so that the engine
// never works against it.
constexpr guint kWebProcessLimitMb = 160;
constexpr guint kNetworkProcessLimitMb = 96;

// The page's start-up calls (status, languages, the update check) are done by then; what they
// touched is no longer needed while the page waits for the player.
constexpr guint kSettleSeconds = 3;

// The waiting release's timer, kept on the view so a new load or an ended process can drop it.
constexpr const char* kWaitingRelease = "tw-waiting-idle-release";

WebKitMemoryPressureSettings* pressure_settings(guint limit_mb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  return settings;
}

// The extension lies in a folder of its own beside this module, in the build tree as in the
// installed layout.
std::string web_extension_folder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&make_single_page_context), &info) == 0 || !info.dli_fname) {
    return {};
  }
  return (std::filesystem::path(info.dli_fname).parent_path() / "web-extension").string();
}

double mebibytes(guint64 bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void page_released(GObject* view, GAsyncResult* result, gpointer window_bytes) {
  const auto released_here = static_cast<guint64>(reinterpret_cast<std::uintptr_t>(window_bytes));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!reply) {
    log::warn(kLogTarget,
              "released {:.1f} MiB of idle memory in the window process; the page's process "
              "did not release its own: {}",
              mebibytes(released_here), error ? error->message : "no answer");
    if (error) g_error_free(error);
    return;
  }
  guint64 released_there = 0;
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT64)) {
    released_there = g_variant_get_uint64(parameters);
  }
  g_object_unref(reply);
  log::info(kLogTarget,
            "released idle memory: {:.1f} MiB in the window process, {:.1f} MiB in "
            "the page's process",
            mebibytes(released_here), mebibytes(released_there));
}

gboolean release_now(gpointer data) {
  auto* weak = static_cast<GWeakRef*>(data);
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(weak));
  if (!view) return G_SOURCE_REMOVE;
  g_object_steal_data(G_OBJECT(view), kWaitingRelease);  // this timer ends by itself
  const std::size_t released_here = release_idle_memory();
  WebKitUserMessage* message = webkit_user_message_new(kReleaseIdleMemoryMessage, nullptr);
  webkit_web_view_send_message_to_page(view, message, nullptr, page_released,
                                       reinterpret_cast<gpointer>(released_here));
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

void free_weak_ref(gpointer data) {
  auto* weak = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(weak);
  delete weak;
}

void remove_timer(gpointer source) {
  g_source_remove(GPOINTER_TO_UINT(source));
}

}  // namespace

WebKitWebContext* make_single_page_context() {
  // Applies to the network process the context starts after this call.
  WebKitMemoryPressureSettings* network = pressure_settings(kNetworkProcessLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(network);
  webkit_memory_pressure_settings_free(network);

  WebKitMemoryPressureSettings* web = pressure_settings(kWebProcessLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", web, nullptr));
  webkit_memory_pressure_settings_free(web);
  // One local page: no memory cache for other pages, no back-forward page cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context, FALSE);
  const std::string extensions = web_extension_folder();
  if (!extensions.empty()) {
    webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  }
  return context;
}

void apply_single_page_settings(WebKitSettings* settings) {
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

void release_after_page_shown(WebKitWebView* view) {
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, view);
  const guint source =
      g_timeout_add_seconds_full(G_PRIORITY_LOW, kSettleSeconds, release_now, weak, free_weak_ref);
  g_object_set_data_full(G_OBJECT(view), kWaitingRelease, GUINT_TO_POINTER(source), remove_timer);
}

void cancel_idle_release(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kWaitingRelease, nullptr);
}

}  // namespace tw::shell
