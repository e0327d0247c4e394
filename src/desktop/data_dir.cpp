// Where kelvo-desktop keeps its data: XDG_DATA_HOME when absolute, else below
// HOME, and a failure when neither is usable.
#include "desktop/data_dir.h"

#include <cstdlib>

#include "desktop/app_identity.h"

namespace kelvo::desktop {

namespace {

bool is_absolute_folder(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(const char* xdg_data_home, const char* home) {
  // Relative values are ignored, as the XDG base directory rules ask.
  if (is_absolute_folder(xdg_data_home)) return std::filesystem::path(xdg_data_home) / kApplicationId;
  if (is_absolute_folder(home)) return std::filesystem::path(home) / ".local" / "share" / kApplicationId;
  return std::unexpected(std::string("the home folder is unknown (HOME is not set to an absolute path)"));
}

std::expected<std::filesystem::path, std::string> app_data_dir_from_environment() {
  return app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace kelvo::desktop
