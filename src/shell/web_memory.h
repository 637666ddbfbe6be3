#pragma once
// The web engine set up for one local page that stays open beside the game: the smallest cache,
// no page cache, memory limits for the engine's processes, and memory given back once the page
// is shown. Main thread only.
#include <webkit2/webkit2.h>

namespace tw::shell {

// A new web context (the caller owns the reference).
WebKitWebContext* make_single_page_context();
// The view settings for the page, applied to settings made by webkit_settings_new().
void apply_single_page_settings(WebKitSettings* settings);
// Called once the page has finished loading; replaces a release still waiting.
void release_after_page_shown(WebKitWebView* view);
// The page's process ended: the waiting release is dropped, as asking for it would start a new
// process with no page in it.
void cancel_idle_release(WebKitWebView* view);

}  // namespace tw::shell
