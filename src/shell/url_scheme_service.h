#pragma once
// The URL-scheme service: makes the program the desktop's handler of its schemes (a desktop
// entry under the user's data folder plus the default-handler table) and recognises links of
// those schemes among command-line arguments.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tw::shell {

class UrlSchemeService {
 public:
  struct Desktop {
    std::string product_name;  // Name= of the desktop entry
    std::string entry_name;    // file name of the desktop entry ("….desktop")
  };

  // `schemes`: the schemes the configuration lists; `argv`: the program's own command line.
  UrlSchemeService(std::vector<std::string> schemes, std::vector<std::string> argv,
                   Desktop desktop);

  Status register_scheme(std::string_view scheme);
  const std::vector<std::string>& configured_schemes() const { return configured_; }

  // The arguments after the program path that are links of a handled scheme; none when there
  // are none.
  std::optional<std::vector<std::string>> start_links() const;

  // The link of a later start's argument list: only a list of the program path and exactly one
  // argument that is a link of a handled scheme has one. Recorded as the current link.
  std::optional<std::string> link_of_arguments(const std::vector<std::string>& args);
  std::optional<std::string> current_link() const;

  bool is_link(std::string_view text) const;

  // The desktop entry's Exec value for a program path: the path quoted, then %u.
  static std::string exec_line(std::string_view program);

 private:
  std::string entry_text() const;

  std::vector<std::string> configured_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> schemes_;     // handled (configured or registered)
  std::set<std::string, std::less<>> registered_;  // written into the desktop entry
  std::vector<std::string> argv_;
  Desktop desktop_;
  std::optional<std::string> current_link_;
};

}  // namespace tw::shell
