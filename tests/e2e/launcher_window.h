#pragma once
// The launcher's window on the X display, driven the way a player would: keys and clicks through
// the X test extension (xdotool), what it shows read from screenshots (ImageMagick) with OCR
// (tesseract).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::e2e {

// A rectangle of the window, in its own pixels (the window is 960 x 600).
struct Region {
  int x, y, width, height;
};

// The places of the page that the test reads or clicks (the layout is fixed).
namespace page_regions {
inline constexpr Region kActivity{285, 420, 370, 135};  // status line and progress bar
inline constexpr Region kPrimary{680, 477, 190, 40};    // the primary button's label
inline constexpr Region kVersions{60, 465, 220, 70};    // installed and available
inline constexpr Region kNameHint{600, 330, 340, 40};   // the hint beside the name field
inline constexpr Region kLanguage{305, 382, 240, 34};   // the language choice's text
// The account and game panels: a long status text makes them grow upwards, off the places above.
inline constexpr Region kPanels{40, 150, 880, 410};
inline constexpr int kNameFieldX = 443, kNameFieldY = 350;
// The account panel, also when a notice line makes it grow upwards; its buttons (Sign in signed
// out, Sign out signed in) at a height they cover with and without a notice.
inline constexpr Region kAccount{48, 170, 864, 128};
inline constexpr int kSignInX = 712, kSignOutX = 846, kAccountButtonY = 245;
inline constexpr int kPrimaryX = 775, kPrimaryY = 497;
}  // namespace page_regions

// Lower-case letters and digits only: what OCR reads reliably of a text.
std::string letters_and_digits(std::string_view text);

class LauncherWindow {
 public:
  // The visible window titled "Tarnwick", once it is mapped at its full size.
  static std::optional<LauncherWindow> find(std::chrono::milliseconds limit,
                                            std::filesystem::path work_dir);

  bool screenshot(const std::filesystem::path& file) const;
  // The text OCR reads in the region now.
  std::string read(Region region) const;
  // Polls the region until its text holds every one of the parts (compared by letters and
  // digits); the last text read when it never does.
  bool wait_for(Region region, const std::vector<std::string>& parts,
                std::chrono::milliseconds limit, std::string* last_read = nullptr) const;

  // The box, in window pixels, of the right-most word in the region that begins with this word
  // (compared by letters and digits; OCR may join a label's words), polled until the time is
  // up: where a button's label sits.
  std::optional<Region> locate(Region region, const std::string& word,
                               std::chrono::milliseconds limit) const;

  bool focus() const;
  bool press(const std::string& key) const;
  bool type(const std::string& text) const;
  bool click(int x, int y) const;
  // Moves the pointer to the window's top left corner, off every control (a hovered button
  // reads worse).
  bool park_pointer() const;

  const std::string& id() const { return id_; }

 private:
  LauncherWindow(std::string id, std::filesystem::path work_dir)
      : id_(std::move(id)), work_dir_(std::move(work_dir)) {}
  std::string id_;
  std::filesystem::path work_dir_;
};

}  // namespace tw::e2e
