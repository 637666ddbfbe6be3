#include "e2e/launcher_window.h"

#include <fmt/format.h>

#include <cctype>
#include <sstream>
#include <thread>

#include "e2e/process.h"

namespace tw::e2e {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(300);

bool ok(const std::vector<std::string>& argv) {
  return run_tool(argv).code == 0;
}

}  // namespace

std::string letters_and_digits(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

std::optional<LauncherWindow> LauncherWindow::find(std::chrono::milliseconds limit,
                                                   std::filesystem::path work_dir) {
  std::filesystem::create_directories(work_dir);
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto found = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Tarnwick$"});
    std::istringstream ids(found.out);
    std::string id;
    while (ids >> id) {
      auto geometry = run_tool({"xdotool", "getwindowgeometry", "--shell", id});
      if (geometry.out.find("WIDTH=960\n") != std::string::npos &&
          geometry.out.find("HEIGHT=600\n") != std::string::npos)
        return LauncherWindow(id, work_dir);
    }
    std::this_thread::sleep_for(kPoll);
  }
  return std::nullopt;
}

bool LauncherWindow::screenshot(const std::filesystem::path& file) const {
  std::filesystem::create_directories(file.parent_path());
  return ok({"import", "-window", id_, file.string()});
}

std::string LauncherWindow::read(Region r) const {
  auto shot = work_dir_ / "ocr-window.png";
  auto crop = work_dir_ / "ocr-region.png";
  if (!screenshot(shot)) return {};
  // Grey, stretched to the region's own contrast (the disabled button is faint), dark text on
  // light and enlarged reads best; large regions need less enlarging and read faster so.
  const char* scale = r.width * r.height > 100'000 ? "200%" : "300%";
  if (!ok({"convert", shot.string(), "-crop",
           fmt::format("{}x{}+{}+{}", r.width, r.height, r.x, r.y), "+repage", "-colorspace",
           "Gray", "-normalize", "-negate", "-resize", scale, crop.string()}))
    return {};
  return run_tool({"tesseract", crop.string(), "stdout", "--psm", "6"}).out;
}

bool LauncherWindow::wait_for(Region region, const std::vector<std::string>& parts,
                              std::chrono::milliseconds limit, std::string* last_read) const {
  auto end = std::chrono::steady_clock::now() + limit;
  std::string text;
  do {
    text = read(region);
    const std::string seen = letters_and_digits(text);
    bool all = true;
    for (const auto& part : parts)
      all = all && seen.find(letters_and_digits(part)) != std::string::npos;
    if (all) return true;
    std::this_thread::sleep_for(kPoll);
  } while (std::chrono::steady_clock::now() < end);
  if (last_read) *last_read = text;
  return false;
}

bool LauncherWindow::focus() const {
  return ok({"xdotool", "windowfocus", "--sync", id_});
}

bool LauncherWindow::press(const std::string& key) const {
  return focus() && ok({"xdotool", "key", "--clearmodifiers", key});
}

bool LauncherWindow::type(const std::string& text) const {
  return focus() && ok({"xdotool", "type", "--delay", "60", "--", text});
}

bool LauncherWindow::click(int x, int y) const {
  return ok({"xdotool", "mousemove", "--window", id_, "--sync", std::to_string(x),
             std::to_string(y), "click", "1"});
}

}  // namespace tw::e2e
