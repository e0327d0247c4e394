// The identity of kelvo-desktop and the names its shell chooses:
// product name, version, application id, the custom URL scheme and origin.
#pragma once

#include <string_view>

namespace kelvo::desktop {

inline constexpr std::string_view kProductName = "Kelvo";
inline constexpr std::string_view kVersion = "0.1.0";
// Reverse-DNS application id; it also names the per-user data folder.
inline constexpr char kApplicationId[] = "app.kelvo.Desktop";

// The page's own origin: every asset is served from it and only it may call
// the bridge.
inline constexpr char kScheme[] = "kelvo";
inline constexpr std::string_view kOrigin = "kelvo://app";
inline constexpr char kEntryUri[] = "kelvo://app/";

// Name of the WebKit script message handler that carries bridge calls.
inline constexpr char kMessageHandler[] = "kelvo";

}  // namespace kelvo::desktop
