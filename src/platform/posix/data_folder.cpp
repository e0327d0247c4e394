// The data folder below $HOME, in the place most POSIX desktops share.
#include "platform/data_folder.h"

namespace kelvo::platform {

std::expected<std::filesystem::path, std::string> user_data_folder(const EnvironmentLookup& lookup) {
  const char* home = lookup("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  return std::unexpected(std::string("the home folder is unknown (HOME is not set to an absolute path)"));
}

}  // namespace kelvo::platform
