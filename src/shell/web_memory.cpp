#include "shell/web_memory.h"

#include <malloc.h>

namespace tw::shell {
namespace {

// Limits in MB of resident memory; above a share of it the engine frees caches and collects
// garbage at its own (default) interval. Set well above what the page needs, so that the engine
// never works against it.
constexpr guint kWebProcessLimitMb = 160;
constexpr guint kNetworkProcessLimitMb = 96;

WebKitMemoryPressureSettings* pressure_settings(guint limit_mb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  return settings;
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
  return context;
}

void apply_single_page_settings(WebKitSettings* settings) {
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

void release_after_page_shown(WebKitWebView*) {
  // Start-up's temporary allocations (configuration, page tables) go back to the system.
  malloc_trim(0);
}

}  // namespace tw::shell
