#pragma once
// Routes the messages of GLib, GTK, WebKit and everything else that logs through GLib into the
// launcher's logging facade, with the log domain as the target. The file logger then keeps only
// their warnings and errors.
#include <string_view>

#include "base/log.h"

namespace tw {

// Installs the bridge as GLib's log writer; calls after the first do nothing.
void install_glib_log_bridge();

// The target of a GLib message: its domain, or "glib" when it has none.
std::string_view glib_target(const char* domain);

}  // namespace tw
