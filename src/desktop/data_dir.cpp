// Where kelvo-desktop keeps its data: its own folder in the user's data
// folder (platform/data_folder.h).
#include "desktop/data_dir.h"

#include <cstdlib>

#include "desktop/app_identity.h"
#include "platform/data_folder.h"

namespace kelvo::desktop {
namespace {

// Joins kApplicationId onto the platform's user data folder; when the platform finds no folder,
// its error text is passed on unchanged.
std::expected<std::filesystem::path, std::string> own_folder(const platform::EnvironmentLookup& lookup) {
  auto folder = platform::user_data_folder(lookup);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return *folder / kApplicationId;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(const char* xdg_data_home, const char* home) {
  // The lookup answers only the two names it was given, and any other name the platform asks for
  // reads as unset (null), so the result depends on nothing but these two arguments.
  return own_folder([&](std::string_view name) -> const char* {
    if (name == "XDG_DATA_HOME") return xdg_data_home;
    return name == "HOME" ? home : nullptr;
  });
}

std::expected<std::filesystem::path, std::string> app_data_dir_from_environment() {
  // std::getenv needs a NUL-terminated name, which a string_view need not be, hence the temporary
  // std::string.
  return own_folder([](std::string_view name) { return std::getenv(std::string(name).c_str()); });
}

}  // namespace kelvo::desktop
