/*
 * Makes the program the desktop's handler for URL schemes and recognises links of handled schemes.
 * The constructor keeps the valid configured schemes, lowercased, in schemes_. register_scheme
 * adds a scheme to registered_ and schemes_, rewrites the desktop entry under the user's data
 * folder to list every registered scheme, and sets that entry as the GIO default handler. is_link
 * parses a text as a URI and looks its scheme up in schemes_; start_links and link_of_arguments
 * apply it to the start's own arguments and to later starts, and link_of_arguments also records
 * the current link. mutex_ guards the sets and the current link.
 */
#include "shell/url_scheme_service.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tw::shell {
namespace {

std::string take_error(GError* error) {
  // Takes ownership of the error and frees it; a null error gives a fallback text.
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.'. So "my-app+v2" passes, while
// "2app" and "" do not.
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !g_ascii_isalpha(scheme.front())) return false;
  for (char c : scheme)
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// ASCII-only lowercasing. Schemes are stored and looked up in this form so that "MyApp:" and
// "myapp:" match.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = g_ascii_tolower(c);
  return out;
}

// Escapes a value of a desktop entry's string type.
std::string escape_entry_value(std::string_view value) {
  // Only the four characters below change; for example, a tab becomes the two characters "\t".
  // Every other character is copied as is.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string program_path() {
  GError* error = nullptr;
  // /proc/self/exe links to the running binary. When it cannot be read, a fixed program name is
  // written instead of a path.
  gchar* target = g_file_read_link("/proc/self/exe", &error);
  if (!target) {
    g_clear_error(&error);
    return "TarnwickLauncher";
  }
  std::string path(target);
  g_free(target);
  return path;
}

}  // namespace

UrlSchemeService::UrlSchemeService(std::vector<std::string> schemes, std::vector<std::string> argv,
                                   Desktop desktop)
    : configured_(schemes), argv_(std::move(argv)), desktop_(std::move(desktop)) {
  // Invalid configured schemes are left out of the handled set, while configured_schemes still
  // returns them.
  for (const auto& s : schemes)
    if (valid_scheme(s)) schemes_.insert(lower(s));
}

// For example, the program /opt/a b/run gives "\"/opt/a b/run\" %u". A path containing 50% gives
// 50%%. %u stands for the one link the desktop passes.
std::string UrlSchemeService::exec_line(std::string_view program) {
  // Inside double quotes the characters " ` $ \ take a backslash; % is doubled as a field code
  // would otherwise begin; the string-value escape is applied over that when written.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" %u";
  return quoted;
}

std::string UrlSchemeService::entry_text() const {
  std::string mime;
  // Only schemes registered through register_scheme are listed, not the configured ones. The set
  // keeps them sorted, so the line is the same whatever the order of registration.
  for (const auto& s : registered_) mime += "x-scheme-handler/" + s + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         escape_entry_value(desktop_.product_name) +
         "\n"
         "Exec=" +
         escape_entry_value(exec_line(program_path())) +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         mime + "\n";
}

Status UrlSchemeService::register_scheme(std::string_view scheme_text) {
  if (!valid_scheme(scheme_text))
    return fail("invalid URL scheme \"" + std::string(scheme_text) + "\"");
  const std::string scheme = lower(scheme_text);
  // The lock is held through the file steps, so two registrations cannot interleave their writes
  // to the same entry.
  std::lock_guard lock(mutex_);
  // Inserted before the file steps: if writing fails, the scheme is still handled in memory and is
  // listed the next time the entry is written.
  registered_.insert(scheme);
  schemes_.insert(scheme);

  const std::string folder = std::string(g_get_user_data_dir()) + "/applications";
  // g_mkdir_with_parents reports failure through errno, which strerror turns into text.
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
    return fail("creating " + folder + ": " + std::strerror(errno));
  const std::string file = folder + "/" + desktop_.entry_name;
  const std::string text = entry_text();
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error))
    return fail("writing " + file + ": " + take_error(error));

  // By desktop id when GIO already sees the file; by file name otherwise. Both name the same
  // entry in the default-handler table, as the file lies in the user's applications folder.
  GDesktopAppInfo* info = g_desktop_app_info_new(desktop_.entry_name.c_str());
  if (!info) info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return fail("reading " + file + ": not a valid desktop entry");
  const std::string content_type = "x-scheme-handler/" + scheme;
  const gboolean ok =
      g_app_info_set_as_default_for_type(G_APP_INFO(info), content_type.c_str(), &error);
  g_object_unref(info);
  if (!ok)
    return fail("making it the default handler of " + content_type + ": " + take_error(error));
  return {};
}

bool UrlSchemeService::is_link(std::string_view text) const {
  const std::string copy(text);
  // Only an absolute URI passes; "example" with no scheme is refused before the scheme is read.
  if (!g_uri_is_valid(copy.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
  gchar* scheme = g_uri_parse_scheme(copy.c_str());
  if (!scheme) return false;
  const std::string found = lower(scheme);
  g_free(scheme);
  std::lock_guard lock(mutex_);
  return schemes_.contains(found);
}

std::optional<std::vector<std::string>> UrlSchemeService::start_links() const {
  std::vector<std::string> links;
  // Starts at 1 because argv_[0] is the program path.
  for (std::size_t i = 1; i < argv_.size(); ++i)
    if (is_link(argv_[i])) links.push_back(argv_[i]);
  if (links.empty()) return std::nullopt;
  return links;
}

std::optional<std::string> UrlSchemeService::link_of_arguments(
    const std::vector<std::string>& args) {
  // For example, "program link extra" gives none and leaves current_link_ unchanged.
  if (args.size() != 2 || !is_link(args[1])) return std::nullopt;
  std::lock_guard lock(mutex_);
  current_link_ = args[1];
  return args[1];
}

std::optional<std::string> UrlSchemeService::current_link() const {
  std::lock_guard lock(mutex_);
  return current_link_;
}

}  // namespace tw::shell
