#include "shell/window_graphics.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace tw::shell {
namespace {

constexpr const char* kEglVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS

bool reachable_wayland_display(const EnvLookup& env) {
  const auto name = env("WAYLAND_DISPLAY");
  if (name && !name->empty()) return true;
  // Without WAYLAND_DISPLAY, GTK still tries "wayland-0" in the runtime folder.
  const auto runtime = env("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return false;
  struct stat info {};
  return ::stat((*runtime + "/wayland-0").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The loader reads its list of drivers once, at its first call; with a list that names no file,
// this process has no EGL driver for its whole life.
void load_egl_without_a_driver() {
  const char* previous = std::getenv(kEglVendorFiles);
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  if (::setenv(kEglVendorFiles, "/nonexistent/tarnwick-no-egl-driver.json", 1) != 0) return;
  if (void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL)) {
    using QueryString = const char* (*)(void* display, int name);
    if (auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"))) {
      query(nullptr, kEglExtensions);
    }
    // Left loaded: the engine uses the same library and the list it has read.
  }
  if (saved) {
    ::setenv(kEglVendorFiles, saved->c_str(), 1);
  } else {
    ::unsetenv(kEglVendorFiles);
  }
}

}  // namespace

bool window_draws_without_gl(const EnvLookup& env) {
  const auto dmabuf_off = env("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (!dmabuf_off || *dmabuf_off == "0") return false;
  const auto display = env("DISPLAY");
  if (!display || display->empty()) return false;
  const std::string backend = env("GDK_BACKEND").value_or("");
  if (!backend.empty()) {
    const std::string_view first = std::string_view(backend).substr(0, backend.find(','));
    return first == "x11";
  }
  return !reachable_wayland_display(env);
}

std::vector<std::string> keep_gl_out_of_the_window(const EnvLookup& env) {
  std::vector<std::string> set;
  if (!window_draws_without_gl(env)) return set;
  if (!env("GDK_GL")) {
    if (::setenv("GDK_GL", "disable", 1) == 0) set.emplace_back("GDK_GL");
  }
  load_egl_without_a_driver();
  return set;
}

}  // namespace tw::shell
