// When the launcher's window can do without GL, and what turning it off leaves in the
// environment.
#include "shell/window_graphics.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace tw::shell {
namespace {

// Builds an EnvLookup from a fixed map instead of the process environment, so each case decides
// exactly which variables exist. A name missing from the map reads as unset, which is not the same
// as a name set to the empty string.
EnvLookup lookup(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(WindowGraphics, OnlyAnX11WindowWithTheDmaBufRendererOffDrawsWithoutGl) {
  // runtime stays empty and stands for a runtime folder with no Wayland socket. wayland_runtime
  // gets a wayland-0 socket bound below.
  test::TempDir runtime;
  test::TempDir wayland_runtime;
  {
    // A listening socket where GTK looks for a Wayland display when WAYLAND_DISPLAY is unset.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (wayland_runtime.path() / "wayland-0").string();
    // The address is zero-initialised, and strncpy leaves its last byte alone as the terminator,
    // so an over-long path is cut short rather than overrun.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file on disk. The file stays after the descriptor is closed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const std::string quiet = runtime.path().string();
  const std::string busy = wayland_runtime.path().string();
  struct Case {
    std::map<std::string, std::string> env;
    bool without_gl;
  };
  // GL is left out only when the DMA-BUF renderer is turned off, DISPLAY is non-empty and GTK
  // would pick X11. When GDK_BACKEND is set, its first entry decides: x11 first means X11 even
  // with a Wayland display, and any other first entry rules the case out.
  const Case cases[] = {
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"DISPLAY", ":9"}, {"XDG_RUNTIME_DIR", quiet}},
       true},
      // WebKit reads any value but "0" as off, the empty one too.
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}, {"DISPLAY", ":9"}}, true},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"DISPLAY", ":9"}}, false},
      {{{"DISPLAY", ":9"}}, false},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}, false},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"DISPLAY", ""}}, false},
      // Wayland when GTK can reach it, unless told otherwise.
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"DISPLAY", ":9"}, {"WAYLAND_DISPLAY", "w-1"}},
       false},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"DISPLAY", ":9"}, {"XDG_RUNTIME_DIR", busy}},
       false},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"DISPLAY", ":9"},
        {"WAYLAND_DISPLAY", "w-1"},
        {"GDK_BACKEND", "x11"}},
       true},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"DISPLAY", ":9"}, {"GDK_BACKEND", "x11,wayland"}},
       true},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"DISPLAY", ":9"}, {"GDK_BACKEND", "wayland,x11"}},
       false},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"DISPLAY", ":9"}, {"GDK_BACKEND", "broadway"}},
       false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Lists the case's variables so a failing expectation shows which environment it came from.
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    EXPECT_EQ(window_draws_without_gl(lookup(c.env)), c.without_gl) << shown;
  }
}

TEST(WindowGraphics, TurningGlOffLeavesOnlyGtksVariableAndNeverOverridesTheUsers) {
  test::TempDir runtime;
  ::unsetenv("GDK_GL");
  ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/usr/share/glvnd/egl_vendor.d/50_mesa.json", 1);
  // The lookup is what the function reads to decide; the process environment is what it changes.
  std::map<std::string, std::string> vars = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                             {"DISPLAY", ":9"},
                                             {"XDG_RUNTIME_DIR", runtime.path().string()}};
  // The call returns the names of the variables it set, here only GDK_GL, and sets GDK_GL=disable
  // in the process environment.
  EXPECT_EQ(keep_gl_out_of_the_window(lookup(vars)), std::vector<std::string>{"GDK_GL"});
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
  // The page's process, started later, must find its driver as the user's session says.
  EXPECT_STREQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"),
               "/usr/share/glvnd/egl_vendor.d/50_mesa.json");

  // When the user has already set GDK_GL, nothing is set and the user's value stays. The vendor
  // variable is unset first to show that the call does not put it back.
  vars["GDK_GL"] = "always";
  ::setenv("GDK_GL", "always", 1);
  ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  EXPECT_TRUE(keep_gl_out_of_the_window(lookup(vars)).empty());
  EXPECT_STREQ(std::getenv("GDK_GL"), "always");
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);

  ::unsetenv("GDK_GL");
  vars.erase("GDK_GL");
  // With the renderer on, the window would use GL, so nothing is touched and GDK_GL stays unset.
  vars["WEBKIT_DISABLE_DMABUF_RENDERER"] = "0";
  EXPECT_TRUE(keep_gl_out_of_the_window(lookup(vars)).empty());
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
}

}  // namespace
}  // namespace tw::shell
