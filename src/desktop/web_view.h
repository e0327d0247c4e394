// The web view and its context: ephemeral and sandboxed, serving the app's
// own pages from the asset table and nothing else (other navigations, new
// windows, downloads and permission requests are refused), with the bridge's
// script and message handler installed. Main thread only.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "desktop/shell_widgets.h"

namespace kelvo::desktop {

// A new context (the caller owns it). With `automation`, in builds that allow
// it, WebDriver sessions may drive `widgets->view`.
WebKitWebContext* create_web_context(bool automation, ShellWidgets* widgets);

// A new view in `context` (floating, for a container to take) whose page gets
// `bridge_script` at document start; each bridge message goes to `on_message`
// ("script-message-with-reply-received") with `data`.
WebKitWebView* create_web_view(WebKitWebContext* context, const std::string& bridge_script, bool automation,
                               GCallback on_message, gpointer data);

}  // namespace kelvo::desktop
