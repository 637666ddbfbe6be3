#pragma once
// What an install attempt has made and must not leave behind: removed when the guard runs or is
// dropped, unless it was disarmed.
#include <filesystem>
#include <vector>

namespace tw {

class CleanupGuard {
 public:
  CleanupGuard() = default;
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;
  ~CleanupGuard() { run_cleanup_guard(); }

  void push(std::filesystem::path path) { paths_.push_back(std::move(path)); }
  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

  // Removes each path that still exists (a folder with everything in it, anything else itself,
  // links not followed) and logs each removal. Never fails.
  void run_cleanup_guard();

 private:
  std::vector<std::filesystem::path> paths_;
  bool armed_ = true;
};

}  // namespace tw
