#pragma once
// The saved sign-in, session.json: where it lives, its records and its file operations. The game
// client reads the same file, so the location rules are shared with it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "client/messages.h"

namespace tw {

inline constexpr std::string_view NO_HOME_FOLDER_TEXT =
    "No home folder found for the sign-in file.";

// A SignedJoinTicket in text form.
struct StoredTicket {
  std::string ticket;     // the JoinTicket bytes in standard base64
  std::string signature;  // the same base64
  std::string key_id;
  std::int64_t expires_at = 0;  // Unix seconds; 0 when the ticket does not open or has none
  bool operator==(const StoredTicket&) const = default;
};

struct SessionFile {
  std::uint32_t version = 1;
  std::string api_base_url;
  std::string refresh_token;
  std::string session_id;
  std::string account_id;
  std::string tag;
  std::string display_name;
  std::int64_t refresh_expires_at = 0;
  std::optional<StoredTicket> ticket;
  bool operator==(const SessionFile&) const = default;
};

// What locating the file looks at; an empty text counts as unset.
struct SessionLocationInputs {
  std::optional<std::string> session_file;     // TW_LAUNCHER_SESSION_FILE
  std::optional<std::string> home;             // HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> user_database_home;
};
Result<std::filesystem::path> locate_session_file(const SessionLocationInputs& inputs);

// TW_LAUNCHER_SESSION_FILE, else {config folder}/tarnwick/session.json; worked out on each call
// from the environment and, when HOME is unset or empty, the user database.
Result<std::filesystem::path> session_file_path();

// Absent for a missing file, content of another form or another version; the system's error text
// for any other read failure.
Result<std::optional<SessionFile>> load_session_file(const std::filesystem::path& path);

// Writes the whole file (0600, in a private folder the launcher creates when missing), replacing
// any earlier one. Writers of the file within this process take turns.
Status write_session_file(const std::filesystem::path& path, const SessionFile& session);

// Writes the file only while it still holds the refresh token that was read before, so that a
// late rewrite never brings back a sign-in the player left, nor overwrites a newer one. Gives
// whether it wrote.
Result<bool> rewrite_session_file_if_current(const std::filesystem::path& path,
                                             const SessionFile& session,
                                             std::string_view refresh_token_read);

// Removes the file; a missing file counts as removed.
Status delete_session_file(const std::filesystem::path& path);
// Removes the file only while it still holds this refresh token (a missing file counts as
// removed). Gives whether it removed it.
Result<bool> delete_session_file_if_current(const std::filesystem::path& path,
                                            std::string_view refresh_token_read);

StoredTicket stored_ticket_from_signed(const SignedJoinTicket& signed_ticket);
SessionFile session_from_sign_in(const std::string& api_base_url, const Session& session);

// The JSON forms, keys in written order, ticket left out when absent.
Json session_to_json(const SessionFile& session);
// Absent when the value is not of the accepted form or its version is not 1.
std::optional<SessionFile> session_from_json(const Json& value);

}  // namespace tw
