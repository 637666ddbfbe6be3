#pragma once
// The page the program carries: made when the program is built from the built page folder and
// the page's capability (tools/embed-page.mjs), defined in the tarnwick_page library.
#include "shell/app_context.h"

namespace tw::shell {

// The page files (brotli-compressed, keyed "/" + path), the policy's script hashes, the inline
// hashes of each HTML page and the commands the window "main" may call. Reads nothing at run time.
PageTables embedded_page_tables();

}  // namespace tw::shell
