#pragma once
// What every end-to-end test gives the launcher: a private home with its XDG folders, a data
// folder, and an environment that names only those and the local server.
#include <filesystem>
#include <string>
#include <vector>

namespace tw::e2e {

// Empties artifacts and makes dir/home (with its XDG folders) and dir/data.
void prepare_private_folders(const std::filesystem::path& dir,
                             const std::filesystem::path& artifacts);

// The launcher's whole environment: the display and session bus of the test, the private home
// under dir, the data folder dir/data, and server_base as the download server and account API.
std::vector<std::string> private_launcher_env(const std::filesystem::path& dir,
                                              const std::string& server_base);

}  // namespace tw::e2e
