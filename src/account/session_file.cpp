/*
 * Locates, loads, writes and deletes the session file as JSON. Loading is lenient: a missing or
 * unparsable file, a wrong field type, or any version other than 1 all load as no session, while
 * other read failures are errors. Every write and delete takes one process-wide mutex. The
 * _if_current variants re-read the file under that lock and act only if it still holds the refresh
 * token the caller read, so within this process a caller with an older token cannot replace or
 * remove a newer session. Writes create missing folders with mode 0700 and replace the file
 * atomically with mode 0600.
 */
#include "account/session_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "base/atomic_write.h"
#include "base/base64.h"
#include "base/data_file.h"
#include "base/sys_error.h"
#include "base/unique_fd.h"

namespace tw {
namespace {

// Writers of session.json in this process take turns, so that a check of the current content
// and the write that depends on it happen as one step. The lock guards the file, not memory.
std::mutex& session_file_mutex() {
  // A function-local static is created on first use, in a thread-safe way, so no order of static
  // initialization matters.
  static std::mutex mutex;
  return mutex;
}

// An unset variable and an empty one are treated the same.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// sysconf may give -1, in which case the buffer starts at 16384 bytes, and it doubles for as long
// as getpwuid_r reports ERANGE. No entry, another error, or an empty home gives nullopt.
std::optional<std::string> home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

bool read_text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A non-negative integer may be held as unsigned, so it is range-checked: 9223372036854775808
// fails, and so does a float such as 1.0. out is left untouched on failure.
bool read_i64(const Json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(value);
  } else {
    out = it->get<std::int64_t>();
  }
  return true;
}

// Only an unsigned value passes, so -1 fails, and 4294967296 fails the range check.
bool read_u32(const Json& object, const char* key, std::uint32_t& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return false;
  auto value = it->get<std::uint64_t>();
  if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

std::optional<StoredTicket> ticket_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  StoredTicket t;
  if (!read_text(value, "ticket", t.ticket) || !read_text(value, "signature", t.signature) ||
      !read_text(value, "key_id", t.key_id) || !read_i64(value, "expires_at", t.expires_at))
    return std::nullopt;
  return t;
}

// The folders the launcher creates for the file are private: the file holds the refresh token.
Status create_private_parents(const std::filesystem::path& path) {
  // Walks up until a path exists, then creates the missing folders from the top down. With /home/u
  // existing and a file at /home/u/.config/x/session.json, .config is made first and then x.
  // Folders that already exist keep their modes, and EEXIST is accepted for a folder created in
  // between. The root check ends the walk at "/".
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::vector<std::filesystem::path> missing;
  for (auto p = parent; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(sys_error_text(errno));
  return {};
}

Status write_unlocked(const std::filesystem::path& path, const SessionFile& session) {
  if (auto s = create_private_parents(path); !s) return s;
  AtomicWriteOptions options;
  options.mode = 0600;
  options.final_line_feed = false;
  options.private_file = true;
  return write_json_atomic(path, session_to_json(session), options);
}

// A file that is already missing counts as deleted.
Status delete_unlocked(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(sys_error_text(errno));
  return {};
}

// Whether the file still holds this refresh token. A file that is missing, unreadable or
// invalid does not.
bool holds_token(const std::filesystem::path& path, std::string_view refresh_token) {
  // A load error and an empty result both count as not holding the token.
  auto current = load_session_file(path);
  return current && current->has_value() && (*current)->refresh_token == refresh_token;
}

}  // namespace

// An explicit file path wins. Otherwise the home comes from HOME, then from the user database, and
// a home is required in every case. XDG_CONFIG_HOME is used only when absolute: with HOME=/home/a
// and XDG_CONFIG_HOME=cfg, the file goes under /home/a/.config.
Result<std::filesystem::path> locate_session_file(const SessionLocationInputs& in) {
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (given(in.session_file)) return std::filesystem::path(*in.session_file);
  std::optional<std::string> home;
  if (given(in.home))
    home = in.home;
  else if (given(in.user_database_home))
    home = in.user_database_home;
  if (!home) return fail(std::string(NO_HOME_FOLDER_TEXT));
  std::filesystem::path config;
  if (given(in.xdg_config_home) && in.xdg_config_home->front() == '/')
    config = *in.xdg_config_home;
  else
    config = std::filesystem::path(*home) / ".config";
  return config / "tarnwick" / "session.json";
}

// The user database is asked only when HOME is unset or empty, and the override variable skips
// every other lookup.
Result<std::filesystem::path> session_file_path() {
  SessionLocationInputs in;
  in.session_file = non_empty_env("TW_LAUNCHER_SESSION_FILE");
  if (!in.session_file) {
    in.home = non_empty_env("HOME");
    in.xdg_config_home = non_empty_env("XDG_CONFIG_HOME");
    if (!in.home) in.user_database_home = home_from_user_database();
  }
  return locate_session_file(in);
}

// With no ticket the key is left out, and session_from_json accepts that as well as a null.
Json session_to_json(const SessionFile& s) {
  Json j = Json::object();
  j["version"] = s.version;
  j["api_base_url"] = s.api_base_url;
  j["refresh_token"] = s.refresh_token;
  j["session_id"] = s.session_id;
  j["account_id"] = s.account_id;
  j["tag"] = s.tag;
  j["display_name"] = s.display_name;
  j["refresh_expires_at"] = s.refresh_expires_at;
  if (s.ticket) {
    Json t = Json::object();
    t["ticket"] = s.ticket->ticket;
    t["signature"] = s.ticket->signature;
    t["key_id"] = s.ticket->key_id;
    t["expires_at"] = s.ticket->expires_at;
    j["ticket"] = std::move(t);
  }
  return j;
}

// Every top-level field is required. A ticket that is present but malformed rejects the whole
// file, as does any version other than 1.
std::optional<SessionFile> session_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  SessionFile s;
  if (!read_u32(value, "version", s.version) || !read_text(value, "api_base_url", s.api_base_url) ||
      !read_text(value, "refresh_token", s.refresh_token) ||
      !read_text(value, "session_id", s.session_id) ||
      !read_text(value, "account_id", s.account_id) || !read_text(value, "tag", s.tag) ||
      !read_text(value, "display_name", s.display_name) ||
      !read_i64(value, "refresh_expires_at", s.refresh_expires_at))
    return std::nullopt;
  if (auto it = value.find("ticket"); it != value.end() && !it->is_null()) {
    s.ticket = ticket_from_json(*it);
    if (!s.ticket) return std::nullopt;
  }
  if (s.version != 1) return std::nullopt;
  return s;
}

// A file that is not valid JSON loads as no session rather than as an error.
Result<std::optional<SessionFile>> load_session_file(const std::filesystem::path& path) {
  auto content = read_data_file(path);
  if (!content) {
    if (content.error().missing()) return std::optional<SessionFile>{};
    return fail(content.take_error().text);
  }
  auto parsed = parse_json_strict(*content);
  if (!parsed) return std::optional<SessionFile>{};
  return session_from_json(*parsed);
}

Status write_session_file(const std::filesystem::path& path, const SessionFile& session) {
  std::lock_guard lock(session_file_mutex());
  return write_unlocked(path, session);
}

// Returns false without writing when the file no longer holds refresh_token_read. The lock spans
// the check and the write.
Result<bool> rewrite_session_file_if_current(const std::filesystem::path& path,
                                             const SessionFile& session,
                                             std::string_view refresh_token_read) {
  std::lock_guard lock(session_file_mutex());
  if (!holds_token(path, refresh_token_read)) return false;
  if (auto s = write_unlocked(path, session); !s) return fail(s.take_error());
  return true;
}

Status delete_session_file(const std::filesystem::path& path) {
  std::lock_guard lock(session_file_mutex());
  return delete_unlocked(path);
}

Result<bool> delete_session_file_if_current(const std::filesystem::path& path,
                                            std::string_view refresh_token_read) {
  std::lock_guard lock(session_file_mutex());
  if (!holds_token(path, refresh_token_read)) return false;
  if (auto s = delete_unlocked(path); !s) return fail(s.take_error());
  return true;
}

// expires_at is set only when the ticket decodes and carries an expiry.
StoredTicket stored_ticket_from_signed(const SignedJoinTicket& signed_ticket) {
  StoredTicket t;
  t.ticket = base64_encode(signed_ticket.ticket);
  t.signature = base64_encode(signed_ticket.signature);
  t.key_id = signed_ticket.key_id;
  if (auto opened = decode_join_ticket(signed_ticket.ticket); opened && opened->expires_at)
    t.expires_at = opened->expires_at->seconds;
  return t;
}

// Without an account the identity fields keep their defaults, and a missing refresh expiry is
// stored as 0.
SessionFile session_from_sign_in(const std::string& api_base_url, const Session& session) {
  SessionFile s;
  s.version = 1;
  s.api_base_url = api_base_url;
  s.refresh_token = session.refresh_token;
  s.session_id = session.session_id;
  if (session.account) {
    s.account_id = session.account->account_id;
    s.tag = session.account->tag;
    s.display_name = session.account->display_name;
  }
  s.refresh_expires_at = session.refresh_expires_at ? session.refresh_expires_at->seconds : 0;
  if (session.join_ticket) s.ticket = stored_ticket_from_signed(*session.join_ticket);
  return s;
}

}  // namespace tw
