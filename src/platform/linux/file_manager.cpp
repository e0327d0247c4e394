// The file manager is GIO's default application for the folder's file:// URI
// (the launch needs no GTK object).
#include "platform/file_manager.h"

#include <gio/gio.h>

namespace kelvo::platform {
namespace {

// GIO's message, or `fallback` when it gave none; the error is freed.
std::string taken_message(GError*& error, const char* fallback) {
  std::string text = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

}  // namespace

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri == nullptr) return std::unexpected(taken_message(error, "URIを作れません"));
  const bool launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!launched) return std::unexpected(taken_message(error, "起動できません"));
  return {};
}

}  // namespace kelvo::platform
