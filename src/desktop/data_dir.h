// The per-user data folder of kelvo-desktop: "<user data folder>/<app id>",
// the user data folder being the platform's (platform/data_folder.h); on
// Linux "$XDG_DATA_HOME", or "$HOME/.local/share" when XDG_DATA_HOME is
// unset, empty or not absolute. Only approved proposals' worktrees are ever
// written below it. Pure; safe on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelvo::desktop {

// From the given variables (null when unset). Fails when neither gives an
// absolute folder.
std::expected<std::filesystem::path, std::string> app_data_dir(const char* xdg_data_home, const char* home);

// From this process's environment.
std::expected<std::filesystem::path, std::string> app_data_dir_from_environment();

}  // namespace kelvo::desktop
