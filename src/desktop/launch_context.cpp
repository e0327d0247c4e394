// The launch context, built on a start-up thread with a large stack.
#include "desktop/launch_context.h"

#include <pthread.h>

#include <exception>
#include <optional>

#include "desktop/assets.h"
#include "desktop/bridge.h"
#include "desktop/data_dir.h"

namespace kelvo::desktop {
namespace {

// 8 << 20 bytes, which is the 8 MiB named in the thread-creation failure text below.
constexpr std::size_t kStartupStackBytes = std::size_t{8} << 20;

// Turns any std::exception thrown while building into a failure description, so that nothing
// thrown leaves the start-up thread's function.
std::expected<LaunchContext, std::string> build_launch_context() {
  try {
    const AssetEntry* entry = find_asset(embedded_assets(), "/index.html");
    // Finding the entry is not enough: its path must match exactly and its compressed bytes must
    // decompress.
    if (entry == nullptr || entry->path != "/index.html" || !brotli_decompress(entry->compressed)) {
      return std::unexpected(std::string("the interface's /index.html is missing from the asset table"));
    }
    // bridge_script stays empty until the key exists, because the script is built from it. A
    // failed data-folder lookup does not fail start-up; it is kept in data_dir as an error.
    LaunchContext context{make_launch_key(), {}, app_data_dir_from_environment()};
    context.bridge_script = bridge_script(context.key);
    return context;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<LaunchContext, std::string> build_launch_context_on_startup_thread() {
  struct Job {
    std::optional<std::expected<LaunchContext, std::string>> result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread;
  // job lives on this thread's stack, and the join below keeps it alive until the start-up thread
  // has written result.
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result = build_launch_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  // The join also makes the start-up thread's write to job.result visible here before the result
  // is moved out.
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace kelvo::desktop
