#pragma once
// Writes the entries of an archive into the staging folder on threads of its own, so that
// decompression and file writes overlap: one thread makes the folders and creates the files in
// archive order (every path rule and its failure stays as one thread in order would see it),
// a second writes each file's contents, applies its mode and time and closes it. Every folder and
// file is opened from the staging folder's descriptor one component at a time without following
// links, so nothing can land outside it.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "install/background_sync.h"
#include "install/entry_sink.h"
#include "install/install_error.h"

namespace tw {

class EntryWriter : public EntrySink {
 public:
  EntryWriter(int staging_fd, std::filesystem::path staging_path);
  ~EntryWriter();  // stops the thread; whatever was queued is dropped
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // Each call queues one step; false once an earlier step failed (then call finish()).
  bool make_dir(std::vector<std::string> components) override;
  bool begin_file(std::vector<std::string> components, std::string entry_name, FileStyle style,
                  std::optional<std::uint32_t> mode, std::optional<std::int64_t> mtime) override;
  bool write(Chunk data) override;
  bool end_file() override;

  // Waits until every queued step is done; the first failure, if any, or else one a background
  // sync of the file system met. The caller still syncs the tree before using it.
  Result<void, InstallError> finish();
  bool failed() const override;

 private:
  struct Op {
    enum class Kind { MakeDir, BeginFile, Data, EndFile } kind = Kind::Data;
    std::vector<std::string> components = {};
    std::string entry_name = {};
    FileStyle style = FileStyle::Tar;
    std::optional<std::uint32_t> mode = {};
    std::optional<std::int64_t> mtime = {};
    Chunk data = {};
    std::uint64_t entry = 0;  // the entry's place in the archive, for the first failure
    UniqueFd fd = {};         // BeginFile, once the file is created
  };
  using Batch = std::vector<Op>;
  // Steps travel in batches between the threads, so that many small files cost few wake-ups.
  struct Stage {
    std::deque<Batch> queue;
    std::size_t bytes = 0;
    bool busy = false;
  };

  bool push(Op op);
  bool flush_pending();
  void record_error_locked(std::uint64_t entry, InstallError error);
  // The creating thread: folders and new files, in archive order.
  void run_create();
  // ready: the steps created so far and not yet handed over.
  std::optional<InstallError> create(Op& op, Batch& ready);
  bool hand_to_contents(Batch& batch);
  // Hands over what is ready and waits until the contents thread has written all of it; false
  // once it has failed or the writer is stopping.
  bool wait_for_contents(Batch& ready);
  // The creating thread's wait for the contents thread: until ready(), a failure there, or stop.
  template <typename Ready>
  void wait_for_contents_locked(std::unique_lock<std::mutex>& lock, Ready ready);
  // The contents thread: data, mode, time, close.
  void run_contents();
  std::optional<InstallError> write_contents(Op& op);
  std::optional<InstallError> open_parent(const std::vector<std::string>& components,
                                          std::size_t count, bool for_dir_entry, int& fd);
  std::string target_text(const std::vector<std::string>& components, std::size_t count) const;
  std::optional<InstallError> close_current();

  int staging_fd_;
  std::filesystem::path staging_path_;
  std::optional<unsigned> umask_;

  // Each thread sleeps on a condition of its own and is woken only for what it waits for: a
  // wake-up costs more than a small batch of work, and most of all on a busy machine.
  mutable std::mutex mutex_;
  std::condition_variable reader_wake_;
  std::condition_variable create_wake_;
  std::condition_variable contents_wake_;
  enum class ReaderWait { None, Room, Done };
  ReaderWait reader_waiting_ = ReaderWait::None;
  bool create_waiting_for_work_ = false;
  bool create_waiting_for_contents_ = false;
  Batch pending_;  // the reader's batch being filled
  std::size_t pending_bytes_ = 0;
  std::uint64_t entries_ = 0;
  Stage create_;
  Stage contents_;
  std::size_t open_files_ = 0;  // created and not yet closed: bounded, as descriptors are
  bool stopping_ = false;
  bool contents_failed_ = false;
  std::optional<InstallError> error_;  // the failure of the earliest entry
  std::uint64_t error_entry_ = 0;

  // Creating-thread state.
  std::vector<std::string> cached_parent_;
  int cached_parent_fd_ = -1;

  // Contents-thread state.
  UniqueFd file_fd_;
  std::uint64_t file_size_ = 0;
  Op current_;

  // Syncs the staging folder's file system now and then while entries are written, so that the
  // final sync before activation finds little left to do.
  std::uint64_t unsynced_bytes_ = 0;
  std::size_t unsynced_files_ = 0;
  BackgroundSync background_sync_;

  std::thread create_thread_;
  std::thread contents_thread_;
};

}  // namespace tw
