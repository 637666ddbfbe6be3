#pragma once
// The minisign public key that verifies game builds, fixed when the launcher is built (the
// TARNWICK_GAME_PUBLIC_KEY_FILE setting names its file).
#include <string_view>

namespace tw {

std::string_view game_build_public_key();

}  // namespace tw
