#pragma once
// The text of the minisign public-key file that verifies launcher updates, fixed when the
// launcher is built (TARNWICK_UPDATER_PUBLIC_KEY_FILE names the file).
#include <string_view>

namespace tw {

std::string_view launcher_update_public_key();

}  // namespace tw
