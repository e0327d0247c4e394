// POSIX names no file manager: showing a folder is left to a port.
#include "platform/file_manager.h"

namespace kelvo::platform {

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path&) {
  return std::unexpected(std::string("このシステムではフォルダーを表示できません"));
}

}  // namespace kelvo::platform
