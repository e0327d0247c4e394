// What kelvo-desktop settles before any window exists: the launch key the
// page's bridge must present, the bridge script carrying it, and the app's
// data folder. Built once at start-up, before GTK starts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelvo::desktop {

struct LaunchContext {
  std::string key;
  std::string bridge_script;
  std::expected<std::filesystem::path, std::string> data_dir;
};

// Checks that the asset table holds the page's /index.html and builds the
// context, on a thread of its own with an 8 MiB stack (the calling thread
// only waits). Fails with a description for "Kelvo could not start: ...".
std::expected<LaunchContext, std::string> build_launch_context_on_startup_thread();

}  // namespace kelvo::desktop
