// Shows a folder in the desktop's default file manager
// (platform/file_manager.h). Safe on any thread; returns once the launch was
// handed over.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelvo::desktop {

// Fails with the system's own text when no application takes the folder.
std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace kelvo::desktop
