// The web view's settings and the handlers that confine it to the app's pages.
#include "desktop/web_view.h"

#include "desktop/app_identity.h"
#include "desktop/asset_scheme.h"
#include "desktop/bridge.h"
#include "desktop/glib_ptr.h"

namespace kelvo::desktop {
namespace {

// The view shows the app's own pages and nothing else: other navigations,
// new windows and downloads are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);  // would be a download
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

#ifdef KELVO_ENABLE_AUTOMATION
// The session drives the one main view; the app never opens another.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<ShellWidgets*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kelvo-desktop");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
#endif

}  // namespace

WebKitWebContext* create_web_context([[maybe_unused]] bool automation, [[maybe_unused]] ShellWidgets* widgets) {
  // Ephemeral: the shell keeps no cookies, caches or storage on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
#ifdef KELVO_ENABLE_AUTOMATION
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), widgets);
  }
#endif
  return context;
}

WebKitWebView* create_web_view(WebKitWebContext* context, const std::string& bridge_script, bool automation,
                               GCallback on_message, gpointer data) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content.get(), signal.c_str(), on_message, data);
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeAllowList, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  // Composited (GL) rendering is off: the page is a static form, and without
  // a GPU the GL path runs in software, which cost about 4 s of first paint
  // and 80 MiB of memory for this page (scripts/bench-desktop).
  // What the page never uses (WebGL, sound and video, web storage, a page
  // cache for going back) is switched off, so none of it is set up in the
  // web process.
  GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media",
      FALSE, "enable-mediasource", FALSE, "enable-media-capabilities", FALSE, "enable-encrypted-media", FALSE,
      "enable-page-cache", FALSE, "enable-html5-database", FALSE, "enable-html5-local-storage", FALSE, nullptr));

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  return view;
}

}  // namespace kelvo::desktop
