// Repository inspection: which git repository a folder belongs to, its branch,
// and which tracked files may be offered. Blocking (runs git); stateless, so it
// may run on any thread and concurrently with itself.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "repo/path_list.h"

namespace kelvo {

struct RepositorySummary {
  std::string root;                  // canonical top level as text (lossy UTF-8)
  std::string branch;                // empty when HEAD is detached
  PathList files;                    // offered paths in git's order
  std::filesystem::path root_path;   // the canonical top level itself, for further git runs and opens
};

// The view {"root":…,"branch":…,"files":[…]}, in that order, as the JSON
// writer writes it, byte for byte; written straight from the list, so that a
// million paths cost one string, not a JSON value each.
std::string to_json_text(const RepositorySummary& summary);

// Inspects `folder` (absolute, or relative to the current directory).
// Fails with the user-facing message of the first step that fails.
std::expected<RepositorySummary, std::string> inspect_repository(const std::filesystem::path& folder);

}  // namespace kelvo
