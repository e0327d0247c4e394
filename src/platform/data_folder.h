// The per-user folder programs keep their data below (each in a folder of
// its own name). Pure; safe on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo::platform {

// The value of an environment variable, or null when it is unset.
using EnvironmentLookup = std::function<const char*(std::string_view name)>;

// From the variables `lookup` gives; fails with a description when they name
// no absolute folder.
std::expected<std::filesystem::path, std::string> user_data_folder(const EnvironmentLookup& lookup);

}  // namespace kelvo::platform
