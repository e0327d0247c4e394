// Showing a folder in the desktop's file manager. Safe on any thread;
// returns once the launch was handed over.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelvo::platform {

// Fails with the system's own text when nothing takes the folder.
std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& folder);

}  // namespace kelvo::platform
