#include "install/entry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "base/fd_io.h"
#include "base/safe_fs.h"

namespace tw {
namespace {
// Enough queued work at each of the two writer threads to keep it busy while the reader
// decompresses, and a bound on memory (the two together hold what one queue used to).
constexpr std::size_t kMaxQueuedBytes = 1u << 20;
constexpr std::size_t kMaxQueuedBatches = 8;
constexpr std::size_t kBatchBytes = 256u << 10;
constexpr std::size_t kBatchOps = 256;
// Files created and not yet closed; each holds a descriptor until the contents thread is done.
constexpr std::size_t kMaxOpenFiles = 384;
// Files at least this large start their write-back as soon as they are closed; smaller ones are
// left to the one sync of the whole tree.
constexpr off_t kEarlyWritebackBytes = 1 << 20;
constexpr std::uint64_t kBackgroundSyncBytes = 32u << 20;
constexpr std::size_t kBackgroundSyncFiles = 2000;
}  // namespace

namespace {
// The process umask without changing it (umask(2) cannot be read without a write, which would
// race with other threads creating files).
std::optional<mode_t> read_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}
}  // namespace

EntryWriter::EntryWriter(int staging_fd, std::filesystem::path staging_path)
    : staging_fd_(staging_fd),
      staging_path_(std::move(staging_path)),
      umask_(read_umask()),
      background_sync_([staging_fd] { return ::syncfs(staging_fd) == 0 ? 0 : errno; }) {
  contents_thread_ = std::thread([this] { run_contents(); });
  create_thread_ = std::thread([this] { run_create(); });
}

EntryWriter::~EntryWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  create_wake_.notify_one();
  contents_wake_.notify_one();
  create_thread_.join();
  contents_thread_.join();
  background_sync_.stop();
  if (cached_parent_fd_ >= 0) ::close(cached_parent_fd_);
}

bool EntryWriter::failed() const {
  std::lock_guard lock(mutex_);
  return error_.has_value();
}

void EntryWriter::record_error_locked(std::uint64_t entry, InstallError error) {
  // The two threads may fail out of order; the earlier entry's failure is the one reported.
  if (!error_ || entry < error_entry_) {
    error_ = std::move(error);
    error_entry_ = entry;
  }
}

bool EntryWriter::push(Op op) {
  if (op.kind == Op::Kind::MakeDir || op.kind == Op::Kind::BeginFile) ++entries_;
  op.entry = entries_;
  pending_bytes_ += op.data.size();
  pending_.push_back(std::move(op));
  if (pending_bytes_ < kBatchBytes && pending_.size() < kBatchOps) return !failed();
  return flush_pending();
}

bool EntryWriter::flush_pending() {
  std::unique_lock lock(mutex_);
  reader_waiting_ = ReaderWait::Room;
  reader_wake_.wait(lock, [&] {
    return error_ || (create_.bytes < kMaxQueuedBytes && create_.queue.size() < kMaxQueuedBatches);
  });
  reader_waiting_ = ReaderWait::None;
  if (error_) return false;
  if (pending_.empty()) return true;
  create_.bytes += pending_bytes_;
  create_.queue.push_back(std::move(pending_));
  pending_.clear();
  pending_bytes_ = 0;
  const bool wake = create_waiting_for_work_;
  lock.unlock();
  if (wake) create_wake_.notify_one();
  return true;
}

bool EntryWriter::make_dir(std::vector<std::string> components) {
  return push(Op{.kind = Op::Kind::MakeDir, .components = std::move(components)});
}

bool EntryWriter::begin_file(std::vector<std::string> components, std::string entry_name,
                             FileStyle style, std::optional<std::uint32_t> mode,
                             std::optional<std::int64_t> mtime) {
  return push(Op{.kind = Op::Kind::BeginFile,
                 .components = std::move(components),
                 .entry_name = std::move(entry_name),
                 .style = style,
                 .mode = mode,
                 .mtime = mtime});
}

bool EntryWriter::write(Chunk data) {
  if (data.empty()) return !failed();
  return push(Op{.kind = Op::Kind::Data, .data = std::move(data)});
}

bool EntryWriter::end_file() {
  return push(Op{.kind = Op::Kind::EndFile});
}

Result<void, InstallError> EntryWriter::finish() {
  flush_pending();
  std::unique_lock lock(mutex_);
  // After a failure the creating thread takes nothing more, but the contents of every entry
  // before it are still written: one of them may hold the earlier failure.
  reader_waiting_ = ReaderWait::Done;
  reader_wake_.wait(lock, [&] {
    return (create_.queue.empty() || error_) && !create_.busy && contents_.queue.empty() &&
           !contents_.busy;
  });
  reader_waiting_ = ReaderWait::None;
  if (error_) return fail_with(*error_);
  lock.unlock();
  // A write-back failure the background syncs saw is not reported to a later sync of the same
  // descriptor again.
  background_sync_.stop();
  if (int e = background_sync_.error()) {
    return fail_with(InstallError::io("syncing " + path_text(staging_path_), e));
  }
  return {};
}

bool EntryWriter::hand_to_contents(Batch& batch) {
  if (batch.empty()) return true;
  std::size_t bytes = 0;
  for (const auto& op : batch) bytes += op.data.size();
  std::unique_lock lock(mutex_);
  wait_for_contents_locked(lock, [&] {
    return contents_.bytes < kMaxQueuedBytes && contents_.queue.size() < kMaxQueuedBatches;
  });
  if (stopping_ || contents_failed_) return false;
  contents_.bytes += bytes;
  contents_.queue.push_back(std::move(batch));
  lock.unlock();
  contents_wake_.notify_one();
  batch.clear();
  return true;
}

bool EntryWriter::wait_for_contents(Batch& ready) {
  if (!hand_to_contents(ready)) return false;
  std::unique_lock lock(mutex_);
  wait_for_contents_locked(lock, [&] { return contents_.queue.empty() && !contents_.busy; });
  return !stopping_ && !contents_failed_;
}

void EntryWriter::run_create() {
  while (true) {
    std::unique_lock lock(mutex_);
    create_waiting_for_work_ = true;
    create_wake_.wait(lock, [&] { return stopping_ || (!create_.queue.empty() && !error_); });
    create_waiting_for_work_ = false;
    if (stopping_) return;
    Batch batch = std::move(create_.queue.front());
    create_.queue.pop_front();
    create_.busy = true;
    lock.unlock();

    Batch out;
    out.reserve(batch.size());
    std::optional<InstallError> error;
    std::uint64_t error_entry = 0;
    bool dropped = false;
    std::size_t bytes = 0;
    for (auto& op : batch) {
      bytes += op.data.size();
      if (error || dropped) continue;
      if (op.kind == Op::Kind::BeginFile) {
        // A descriptor for the new file, once the contents thread has closed enough of the ones
        // before it; what is ready goes ahead first, so the wait always ends.
        lock.lock();
        if (open_files_ >= kMaxOpenFiles) {
          lock.unlock();
          if (!hand_to_contents(out)) {
            dropped = true;
            continue;
          }
          lock.lock();
          wait_for_contents_locked(lock, [&] { return open_files_ < kMaxOpenFiles; });
        }
        const bool go_on = !stopping_ && !contents_failed_;
        if (go_on) ++open_files_;
        lock.unlock();
        if (!go_on) {
          dropped = true;
          continue;
        }
      }
      error = create(op, out);
      if (error) {
        error_entry = op.entry;
        if (op.kind == Op::Kind::BeginFile) {
          std::lock_guard guard(mutex_);
          --open_files_;
        }
        continue;
      }
      if (op.kind != Op::Kind::MakeDir) out.push_back(std::move(op));
    }
    hand_to_contents(out);

    lock.lock();
    create_.bytes -= bytes;
    create_.busy = false;
    if (error) {
      record_error_locked(error_entry, std::move(*error));
      create_.queue.clear();
      create_.bytes = 0;
    }
    const bool wake = reader_waiting_ != ReaderWait::None;
    lock.unlock();
    if (wake) reader_wake_.notify_one();
  }
}

void EntryWriter::run_contents() {
  while (true) {
    std::unique_lock lock(mutex_);
    contents_wake_.wait(lock, [&] { return stopping_ || !contents_.queue.empty(); });
    if (stopping_) return;
    Batch batch = std::move(contents_.queue.front());
    contents_.queue.pop_front();
    contents_.busy = true;
    lock.unlock();

    std::optional<InstallError> error;
    std::uint64_t error_entry = 0;
    std::size_t bytes = 0;
    std::size_t closed = 0;
    for (auto& op : batch) {
      bytes += op.data.size();
      if (error) continue;
      if (op.kind == Op::Kind::EndFile) ++closed;
      error = write_contents(op);
      if (error) error_entry = op.entry;
    }
    batch.clear();  // descriptors of files this thread will not reach are closed here

    lock.lock();
    contents_.bytes -= bytes;
    contents_.busy = false;
    open_files_ -= std::min(open_files_, closed);
    if (error) {
      record_error_locked(error_entry, std::move(*error));
      contents_failed_ = true;
      contents_.queue.clear();
      contents_.bytes = 0;
    }
    // The reader waits on this thread only for the end; after a failure, for that too.
    const bool wake_reader =
        reader_waiting_ == ReaderWait::Done || (error && reader_waiting_ != ReaderWait::None);
    const bool wake_create = create_waiting_for_contents_ || (error && create_waiting_for_work_);
    lock.unlock();
    if (wake_reader) reader_wake_.notify_one();
    if (wake_create) create_wake_.notify_one();
  }
}

template <typename Ready>
void EntryWriter::wait_for_contents_locked(std::unique_lock<std::mutex>& lock, Ready ready) {
  create_waiting_for_contents_ = true;
  create_wake_.wait(lock, [&] { return stopping_ || contents_failed_ || ready(); });
  create_waiting_for_contents_ = false;
}

std::string EntryWriter::target_text(const std::vector<std::string>& components,
                                     std::size_t count) const {
  std::filesystem::path p = staging_path_;
  for (std::size_t i = 0; i < count; ++i) p /= components[i];
  return path_text(p);
}

std::optional<InstallError> EntryWriter::open_parent(const std::vector<std::string>& components,
                                                     std::size_t count, bool for_dir_entry,
                                                     int& fd) {
  if (count == 0) {
    fd = staging_fd_;
    return std::nullopt;
  }
  if (cached_parent_fd_ >= 0 && cached_parent_.size() == count &&
      std::equal(cached_parent_.begin(), cached_parent_.end(), components.begin())) {
    fd = cached_parent_fd_;
    return std::nullopt;
  }
  if (cached_parent_fd_ >= 0) ::close(cached_parent_fd_);
  cached_parent_fd_ = -1;
  cached_parent_.clear();

  UniqueFd owned;
  int at = staging_fd_;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = components[i];
    int next = open_directory_at(at, name);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return InstallError::io(
            "creating " + target_text(components, for_dir_entry ? components.size() : count),
            errno);
      }
      next = open_directory_at(at, name);
    }
    if (next < 0) {
      int e = errno == ELOOP ? ENOTDIR : errno;  // a link where a folder belongs
      return InstallError::io(
          "creating " + target_text(components, for_dir_entry ? components.size() : count), e);
    }
    owned.reset(next);
    at = next;
  }
  cached_parent_fd_ = owned.release();
  cached_parent_.assign(components.begin(), components.begin() + count);
  fd = cached_parent_fd_;
  return std::nullopt;
}

std::optional<InstallError> EntryWriter::create(Op& op, Batch& ready) {
  switch (op.kind) {
    case Op::Kind::MakeDir: {
      int fd = -1;
      return open_parent(op.components, op.components.size(), true, fd);
    }
    case Op::Kind::BeginFile: {
      int parent = -1;
      if (auto e = open_parent(op.components, op.components.size() - 1, false, parent)) return e;
      const std::string& name = op.components.back();
      int fd;
      if (op.style == FileStyle::Tar) {
        // Created anew: a file of an earlier entry at this path is replaced, never written through.
        const auto mode = static_cast<mode_t>(op.mode.value_or(0644) & 0777);
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        fd = ::openat(parent, name.c_str(), flags, mode);
        if (fd < 0 && errno == EEXIST) {
          if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
            return InstallError::io("extracting " + op.entry_name, errno);
          }
          fd = ::openat(parent, name.c_str(), flags, mode);
        }
        if (fd < 0) return InstallError::io("extracting " + op.entry_name, errno);
      } else {
        fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        // An earlier entry's file at this path is written over, so its own contents must be in
        // place before the truncation. The wait fails only after an earlier failure, which is
        // the one reported.
        if (fd < 0 && errno == EEXIST) {
          if (!wait_for_contents(ready))
            return InstallError::io("extracting " + op.entry_name, ECANCELED);
          fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        }
        if (fd < 0) {
          return InstallError::io("creating " + target_text(op.components, op.components.size()),
                                  errno == ELOOP ? EEXIST : errno);
        }
      }
      op.fd.reset(fd);
      return std::nullopt;
    }
    case Op::Kind::Data:
    case Op::Kind::EndFile:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<InstallError> EntryWriter::write_contents(Op& op) {
  switch (op.kind) {
    case Op::Kind::MakeDir:
      return std::nullopt;
    case Op::Kind::BeginFile:
      file_fd_ = std::move(op.fd);
      file_size_ = 0;
      current_ = std::move(op);
      return std::nullopt;
    case Op::Kind::Data: {
      if (!write_all(file_fd_.get(), op.data.data(), op.data.size())) {
        return InstallError::io("extracting " + current_.entry_name, errno);
      }
      file_size_ += op.data.size();
      return std::nullopt;
    }
    case Op::Kind::EndFile:
      return close_current();
  }
  return std::nullopt;
}

std::optional<InstallError> EntryWriter::close_current() {
  UniqueFd fd(std::move(file_fd_));
  const Op& op = current_;
  if (op.style == FileStyle::Tar) {
    // Created with the entry's mode; only bits the umask took away need setting again.
    const auto mode = static_cast<mode_t>(op.mode.value_or(0644) & 0777);
    if ((!umask_ || (mode & *umask_) != 0) && ::fchmod(fd.get(), mode) != 0) {
      return InstallError::io("extracting " + op.entry_name, errno);
    }
    if (op.mtime) {
      timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*op.mtime), 0}};
      if (::futimens(fd.get(), times) != 0) {
        return InstallError::io("extracting " + op.entry_name, errno);
      }
    }
  } else if (op.mode) {
    if (::fchmod(fd.get(), static_cast<mode_t>((*op.mode & 0155) | 0600)) != 0) {
      return InstallError::io("chmod " + target_text(op.components, op.components.size()), errno);
    }
  }
  // Start the disk's write-back now, so the sync before activation has little left to wait for.
  if (file_size_ >= static_cast<std::uint64_t>(kEarlyWritebackBytes)) {
    ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  if (int e = close_checked(fd)) return InstallError::io("extracting " + op.entry_name, e);
  unsynced_bytes_ += file_size_;
  if (++unsynced_files_ >= kBackgroundSyncFiles || unsynced_bytes_ >= kBackgroundSyncBytes) {
    unsynced_bytes_ = 0;
    unsynced_files_ = 0;
    background_sync_.request();
  }
  return std::nullopt;
}

}  // namespace tw
