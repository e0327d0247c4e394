/*
 * Passes the call straight to the platform's file-manager launch.
 */
#include "desktop/open_folder.h"

#include "platform/file_manager.h"

namespace kelvo::desktop {

std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder) {
  return platform::show_in_file_manager(folder);
}

}  // namespace kelvo::desktop
