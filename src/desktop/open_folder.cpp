#include "desktop/open_folder.h"

#include <gio/gio.h>

#include "desktop/glib_ptr.h"

namespace kelvo::desktop {
namespace {

// GIO's message, or `fallback` when it gave none; the error is freed.
std::string taken_message(GError*& error, const char* fallback) {
  std::string text = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

}  // namespace

std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder) {
  GError* error = nullptr;
  const GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, &error));
  if (!uri) return std::unexpected(taken_message(error, "URIを作れません"));
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
    return std::unexpected(taken_message(error, "起動できません"));
  }
  return {};
}

}  // namespace kelvo::desktop
