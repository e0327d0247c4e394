// The custom URL scheme that serves the page from the asset table. Requests
// are decompressed on GLib's worker threads and answered on the main thread.
// Only the app's own origin is served; HTML carries the Content-Security-Policy.
#pragma once

#include <webkit2/webkit2.h>

namespace kelvo::desktop {

// Registers the scheme on `context` as secure and CORS-enabled. Main thread.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace kelvo::desktop
