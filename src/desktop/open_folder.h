// Shows a folder in the desktop's default file manager: GIO's default
// application for the folder's file:// URI. Safe on any thread (the launch
// needs no GTK object); returns once the launch was handed over.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelvo::desktop {

// Fails with GIO's own text when no application takes the folder.
std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace kelvo::desktop
