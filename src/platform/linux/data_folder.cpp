// The data folder by the desktop's base-folder rules: $XDG_DATA_HOME when
// absolute, else $HOME/.local/share.
#include "platform/data_folder.h"

namespace kelvo::platform {
namespace {

bool is_absolute_folder(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

std::expected<std::filesystem::path, std::string> user_data_folder(const EnvironmentLookup& lookup) {
  // Relative values are ignored, as the base-folder rules ask.
  if (const char* data_home = lookup("XDG_DATA_HOME"); is_absolute_folder(data_home)) return data_home;
  if (const char* home = lookup("HOME"); is_absolute_folder(home)) {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::unexpected(std::string("the home folder is unknown (HOME is not set to an absolute path)"));
}

}  // namespace kelvo::platform
