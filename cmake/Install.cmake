# The installed layout: `cmake --install build --prefix DIR` puts everything the program needs in
# one folder of its own, DIR/lib/tarnwick-launcher (the program, its shared libraries, the window
# module and the file naming its version), found relative to the program. DIR/bin/TarnwickLauncher
# is a link to the program; the desktop entry and the icons go under DIR/share. The self-updater
# replaces only DIR/lib/tarnwick-launcher.
include(GNUInstallDirs)
set(TW_LAYOUT_DIR "lib/tarnwick-launcher")

set(TW_LAYOUT_VERSION_FILE ${CMAKE_BINARY_DIR}/generated/layout/version)
file(WRITE ${TW_LAYOUT_VERSION_FILE} "${PROJECT_VERSION}\n")

# The program and its libraries find each other in their own folder, wherever it lies.
set_target_properties(TarnwickLauncher tarnwick_base tarnwick_shell_api tarnwick_shell_window
  PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS TarnwickLauncher RUNTIME DESTINATION ${TW_LAYOUT_DIR})
install(TARGETS tarnwick_base tarnwick_shell_api tarnwick_shell_window
  LIBRARY DESTINATION ${TW_LAYOUT_DIR} NAMELINK_SKIP)
install(TARGETS tarnwick_web_extension LIBRARY DESTINATION ${TW_LAYOUT_DIR}/web-extension)
install(FILES ${TW_LAYOUT_VERSION_FILE} DESTINATION ${TW_LAYOUT_DIR})

install(CODE [[
  set(tw_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(MAKE_DIRECTORY "${tw_bin}")
  file(CREATE_LINK ../lib/tarnwick-launcher/TarnwickLauncher "${tw_bin}/TarnwickLauncher" SYMBOLIC)
  message(STATUS "Installing: ${tw_bin}/TarnwickLauncher -> ../lib/tarnwick-launcher/TarnwickLauncher")
]])

# The desktop entry names the program by its installed path, known only when installing.
set(TW_DESKTOP_TEMPLATE ${CMAKE_SOURCE_DIR}/config/tarnwick-launcher.desktop.in)
install(CODE "
  file(READ \"${TW_DESKTOP_TEMPLATE}\" tw_entry)
  string(REPLACE \"@TW_PROGRAM@\" \"\${CMAKE_INSTALL_PREFIX}/bin/TarnwickLauncher\" tw_entry \"\${tw_entry}\")
  set(tw_apps \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications\")
  file(MAKE_DIRECTORY \"\${tw_apps}\")
  file(WRITE \"\${tw_apps}/com.tarnwick.launcher.desktop\" \"\${tw_entry}\")
  message(STATUS \"Installing: \${tw_apps}/com.tarnwick.launcher.desktop\")
")
foreach(size 32x32 128x128)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME tarnwick-launcher.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/config/icons/128x128@2x.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME tarnwick-launcher.png)
