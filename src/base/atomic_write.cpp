/*
 * Replaces a JSON file whole: the text goes into a fresh temporary file beside the target, is
 * forced to disk, and only then is renamed over the target. temporary_path_for names that file,
 * open_temporary makes it, and write_json_atomic runs the steps in that order, stopping at the
 * first failure.
 */
#include "base/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/fd_io.h"
#include "base/sys_error.h"
#include "base/unique_fd.h"

namespace tw {

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  // replace_extension adds the dot itself: "state.json" becomes "state.json.tmp", and "notes"
  // becomes "notes.json.tmp".
  temporary.replace_extension("json.tmp");
  return temporary;
}

namespace {

// A stale temporary may have any mode, or be a link or a FIFO planted at this name: it is
// removed and a fresh file is made that nobody else can have opened.
Result<UniqueFd> open_temporary(const std::filesystem::path& path,
                                const AtomicWriteOptions& options) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(sys_error_text(errno));
  // O_EXCL fails with EEXIST if something reappears at the name between the unlink and this open;
  // there is no retry.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
  if (fd < 0) return fail(sys_error_text(errno));
  UniqueFd file(fd);
  // The mode given to open is cut by the umask; fchmod sets it exactly.
  if (options.private_file && ::fchmod(file.get(), options.mode) != 0) {
    return fail(sys_error_text(errno));
  }
  return file;
}

}  // namespace

Status write_json_atomic(const std::filesystem::path& target, const Json& value,
                         const AtomicWriteOptions& options) {
  if (auto parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ec.message());
  }
  const std::filesystem::path temporary = temporary_path_for(target);
  auto file = open_temporary(temporary, options);
  if (!file) return fail(file.take_error());

  std::string text = to_pretty_json(value);
  if (options.final_line_feed) text.push_back('\n');
  if (!write_all(file->get(), text.data(), text.size())) return fail(sys_error_text(errno));
  int rc;
  do {
    rc = ::fsync(file->get());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(sys_error_text(errno));
  // release hands the descriptor over so UniqueFd does not close it a second time, and a failing
  // close is still reported.
  if (::close(file->release()) != 0) return fail(sys_error_text(errno));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(sys_error_text(errno));
  return {};
}

}  // namespace tw
