/*
 * Drives and reads the launcher window by running X and image tools as child processes. find polls
 * xdotool for a visible window with the right title and the 960 x 600 size, screenshot captures it
 * with import, and read, locate and wait_for crop and prepare a region with convert before reading
 * it with tesseract. Keys and typing first focus the window, while clicks aim at coordinates
 * relative to it. Every OCR pass overwrites the same two image files in the work folder, so two
 * readings at once would overwrite each other's images.
 */
#include "e2e/launcher_window.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "e2e/process.h"

namespace tw::e2e {
namespace {

// The pause between attempts in find, locate and wait_for.
constexpr auto kPoll = std::chrono::milliseconds(300);

// Success means only that the tool exited with 0; its output is dropped.
bool ok(const std::vector<std::string>& argv) {
  return run_tool(argv).code == 0;
}

}  // namespace

// The cast to unsigned char keeps isalnum and tolower defined for bytes above 127; spaces and
// punctuation are dropped, so "Ready to play." becomes "readytoplay".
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
  // Tesseract's own threads fight each other on a busy machine: with one thread it reads a
  // region in a second where several take minutes. Set before the first reading.
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The title pattern is anchored, so only an exact title matches; several windows may, and each
    // id found is checked in turn.
    auto found = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Tarnwick$"});
    std::istringstream ids(found.out);
    std::string id;
    while (ids >> id) {
      auto geometry = run_tool({"xdotool", "getwindowgeometry", "--shell", id});
      // The trailing newline keeps, say, WIDTH=9600 from matching; a window not yet at full size
      // is skipped and searched for again on the next pass.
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

namespace {

// Grey, stretched to the region's own contrast (the disabled button is faint), dark text on
// light and enlarged reads best; large regions need less enlarging and read faster so. Text on
// the gold buttons is dark already and reads best without turning it over.
struct Crop {
  std::filesystem::path file;
  int scale = 0;
};

std::optional<Crop> crop_region(const LauncherWindow& window, const std::filesystem::path& dir,
                                Region r, bool negate) {
  auto shot = dir / "ocr-window.png";
  // Large regions are enlarged twice, small ones three times: kPanels at 880 x 410 = 360800 pixels
  // gets 2, kPrimary at 190 x 40 = 7600 gets 3. locate divides OCR boxes by this same scale.
  Crop crop{dir / "ocr-region.png", r.width * r.height > 100'000 ? 2 : 3};
  if (!window.screenshot(shot)) return std::nullopt;
  // +repage drops the crop's offset, so the cropped image starts at 0,0 and OCR positions are
  // relative to the region.
  std::vector<std::string> argv = {
      "convert", shot.string(), "-crop", fmt::format("{}x{}+{}+{}", r.width, r.height, r.x, r.y),
      "+repage", "-colorspace", "Gray",  "-normalize"};
  if (negate) argv.push_back("-negate");
  argv.insert(argv.end(), {"-resize", fmt::format("{}%", crop.scale * 100), crop.file.string()});
  if (!ok(argv)) return std::nullopt;
  return crop;
}

ToolRun run_tesseract(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "tesseract");
  return run_tool(argv);
}

}  // namespace

std::string LauncherWindow::read(Region r) const {
  // read tries only the negated image; locate tries both.
  auto crop = crop_region(*this, work_dir_, r, /*negate=*/true);
  if (!crop) return {};
  // Page segmentation mode 6 treats the crop as one block of text. An empty result can also mean
  // the screenshot or crop failed, not only a blank region.
  return run_tesseract({crop->file.string(), "stdout", "--psm", "6"}).out;
}

std::optional<Region> LauncherWindow::locate(Region r, const std::string& word,
                                             std::chrono::milliseconds limit) const {
  const std::string wanted = letters_and_digits(word);
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    // Each pass takes a new screenshot, so the unnegated try reads a fresh image, not the one just
    // read.
    for (bool negate : {true, false}) {
      auto crop = crop_region(*this, work_dir_, r, negate);
      if (!crop) continue;
      // The same block reading as read(), with each word's box.
      auto tsv = run_tesseract({crop->file.string(), "stdout", "--psm", "6", "tsv"}).out;
      std::optional<Region> best;
      std::istringstream lines(tsv);
      std::string line;
      while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        // In tesseract's TSV, level 5 rows are single words, column 11 holds the word and columns
        // 6 to 9 its left, top, width and height in crop pixels; the header row fails these
        // checks. The match is by prefix, so "signin" read for "Sign" counts.
        if (cells.size() < 12 || cells[0] != "5" ||
            !letters_and_digits(cells[11]).starts_with(wanted))
          continue;
        int left = std::stoi(cells[6]), top = std::stoi(cells[7]);
        int width = std::stoi(cells[8]), height = std::stoi(cells[9]);
        // Dividing by the scale and adding the region's corner gives window pixels: left 300 at
        // scale 3 in kPrimary becomes 680 + 100 = 780.
        Region box{r.x + left / crop->scale, r.y + top / crop->scale, width / crop->scale,
                   height / crop->scale};
        // Keeps the right-most match, so of two labels that begin alike the one further right
        // wins.
        if (!best || box.x > best->x) best = box;
      }
      if (best) return best;
    }
    std::this_thread::sleep_for(kPoll);
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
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
  // last_read is filled only on failure, with the final reading.
  if (last_read) *last_read = text;
  return false;
}

bool LauncherWindow::focus() const {
  // --sync waits until the window has the focus, so keys sent next reach it.
  return ok({"xdotool", "windowfocus", "--sync", id_});
}

bool LauncherWindow::press(const std::string& key) const {
  return focus() && ok({"xdotool", "key", "--clearmodifiers", key});
}

bool LauncherWindow::type(const std::string& text) const {
  // Sends 60 ms between keystrokes; the -- lets text that begins with a dash be typed rather than
  // taken as an option.
  return focus() && ok({"xdotool", "type", "--delay", "60", "--", text});
}

bool LauncherWindow::click(int x, int y) const {
  // The coordinates are relative to the window, and the click needs no call to focus first.
  return ok({"xdotool", "mousemove", "--window", id_, "--sync", std::to_string(x),
             std::to_string(y), "click", "1"});
}

bool LauncherWindow::park_pointer() const {
  return ok({"xdotool", "mousemove", "--window", id_, "--sync", "2", "2"});
}

}  // namespace tw::e2e
