# Deployment settings: fixed when the program is built, never changed at run time
# (the download server and account API can only be redirected by the TW_LAUNCHER_ variables).
set(TARNWICK_MANIFEST_BASE "https://downloads.tarnwick.com" CACHE STRING
    "Download server address (DEFAULT_MANIFEST_BASE), https, no trailing /")
set(TARNWICK_API_BASE "https://api.tarnwick.com" CACHE STRING
    "Account API address (DEFAULT_API_BASE), https, no trailing /")
set(TARNWICK_ACCOUNT_SITE "https://account.tarnwick.com" CACHE STRING
    "Account site address, https, no trailing /")
set(TARNWICK_WEBSITE "https://tarnwick.com" CACHE STRING
    "The game's web site, https, no trailing /")
set(TARNWICK_STORE_BASE "https://store.steampowered.com" CACHE STRING
    "Store web address, https, no trailing /")
set(TARNWICK_GAME_PUBLIC_KEY_FILE "${CMAKE_SOURCE_DIR}/config/keys/game-build.pub" CACHE FILEPATH
    "minisign public key file that verifies game builds")
set(TARNWICK_UPDATER_PUBLIC_KEY_FILE "${CMAKE_SOURCE_DIR}/config/keys/launcher-update.pub" CACHE FILEPATH
    "minisign public key file that verifies launcher updates")
# The build folder keeps a copy of the launcher update key it embeds, so scripts/package checks a
# release's signature against the very key the installed launchers will use.
configure_file("${TARNWICK_UPDATER_PUBLIC_KEY_FILE}" "${CMAKE_BINARY_DIR}/generated/config/launcher-update.pub"
  COPYONLY)

foreach(address TARNWICK_MANIFEST_BASE TARNWICK_API_BASE TARNWICK_ACCOUNT_SITE TARNWICK_WEBSITE TARNWICK_STORE_BASE)
  if(NOT "${${address}}" MATCHES "^https://[^ ]*[^/ ]$")
    message(FATAL_ERROR "${address} must be an https address without a trailing /: '${${address}}'")
  endif()
endforeach()
