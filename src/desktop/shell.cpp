#include "desktop/shell.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/lost_page.h"
#include "desktop/app_identity.h"
#include "desktop/asset_scheme.h"
#include "desktop/assets.h"
#include "desktop/brand_mark.h"
#include "desktop/bridge.h"
#include "desktop/data_dir.h"
#include "desktop/folder_picker.h"
#include "desktop/glib_ptr.h"
#include "desktop/main_thread.h"
#include "desktop/open_folder.h"
#include "desktop/page_recovery.h"

namespace kelvo::desktop {

namespace {

constexpr int kStartupFailureStatus = 101;
constexpr int kInnerWidth = 1360;
constexpr int kInnerHeight = 900;
constexpr int kMinInnerWidth = 980;
constexpr int kMinInnerHeight = 650;
constexpr std::size_t kStartupStackBytes = std::size_t{8} << 20;
constexpr std::string_view kAutomationFlag = "--automation";

int fail_startup(std::string_view description) {
  std::fprintf(stderr, "Kelvo could not start: %.*s\n", static_cast<int>(description.size()), description.data());
  return kStartupFailureStatus;
}

// What is settled before any window exists.
struct LaunchContext {
  std::string key;
  std::string bridge_script;
  std::expected<std::filesystem::path, std::string> data_dir;
};

std::expected<LaunchContext, std::string> build_launch_context() {
  try {
    const AssetEntry* entry = find_asset(embedded_assets(), "/index.html");
    if (entry == nullptr || entry->path != "/index.html" || !brotli_decompress(entry->compressed)) {
      return std::unexpected(std::string("the interface's /index.html is missing from the asset table"));
    }
    LaunchContext context{make_launch_key(), {}, app_data_dir_from_environment()};
    context.bridge_script = bridge_script(context.key);
    return context;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The launch context is built on a thread of its own with a large stack; the
// calling thread only waits for it.
std::expected<LaunchContext, std::string> build_launch_context_on_startup_thread() {
  struct Job {
    std::optional<std::expected<LaunchContext, std::string>> result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result = build_launch_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// Removes every "--automation" from `args`; true when there was one.
bool take_automation_flag(std::vector<char*>& args) {
  const auto before = args.size();
  std::erase_if(args, [](const char* arg) { return arg != nullptr && arg == kAutomationFlag; });
  return args.size() != before;
}

// One bridge call waiting for its answer. Main thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Answers with an envelope's text; the page's bridge parses it.
  void answer(const std::string& envelope) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

class Shell {
 public:
  Shell(LaunchContext launch, bool automation)
      : launch_(std::move(launch)), automation_(automation), dispatcher_(state_, dispatcher_options()) {}

  int run(int argc, char** argv) {
    app_.reset(gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(app_.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
    return g_application_run(G_APPLICATION(app_.get()), argc, argv);
  }

  int commands_in_flight() const { return commands_in_flight_; }

 private:
  DispatcherOptions dispatcher_options() const {
    DispatcherOptions options;
    options.app_data_dir = [dir = launch_.data_dir] { return dir; };
    options.open_folder = open_folder_in_file_manager;
    return options;
  }

  // --- application and menu ---

  static void on_startup(GApplication*, gpointer data) { static_cast<Shell*>(data)->install_menu(); }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->window_ != nullptr) {
      gtk_window_present(self->window_);
      return;
    }
    self->create_window();
  }

  void install_menu() {
    static const GActionEntry kAppActions[] = {
        {"about", on_about, nullptr, nullptr, nullptr, {}},
        {"quit", on_quit, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(app_.get()), kAppActions, G_N_ELEMENTS(kAppActions), this);
    struct Accel {
      const char* action;
      const char* keys[3];
    };
    static const Accel kAccels[] = {
        {"app.quit", {"<Primary>q", nullptr, nullptr}},
        {"win.close", {"<Primary>w", nullptr, nullptr}},
        {"win.undo", {"<Primary>z", nullptr, nullptr}},
        {"win.redo", {"<Primary><Shift>z", "<Primary>y", nullptr}},
        {"win.cut", {"<Primary>x", nullptr, nullptr}},
        {"win.copy", {"<Primary>c", nullptr, nullptr}},
        {"win.paste", {"<Primary>v", nullptr, nullptr}},
        {"win.select-all", {"<Primary>a", nullptr, nullptr}},
        {"win.fullscreen", {"F11", nullptr, nullptr}},
        {"win.minimize", {"<Primary>m", nullptr, nullptr}},
    };
    for (const auto& accel : kAccels) gtk_application_set_accels_for_action(app_.get(), accel.action, accel.keys);
  }

  static GMenuModel* build_menu_model() {
    GMenu* bar = g_menu_new();
    auto submenu = [bar](const char* label, std::initializer_list<std::pair<const char*, const char*>> items) {
      GMenu* menu = g_menu_new();
      GMenu* section = g_menu_new();
      for (const auto& [item_label, action] : items) {
        if (item_label == nullptr) {  // a separator starts a new section
          g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
          g_object_unref(section);
          section = g_menu_new();
          continue;
        }
        g_menu_append(section, item_label, action);
      }
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      g_menu_append_submenu(bar, label, G_MENU_MODEL(menu));
      g_object_unref(menu);
    };
    submenu("_Kelvo", {{"_About Kelvo", "app.about"}, {nullptr, nullptr}, {"_Hide Kelvo", "win.minimize"},
                       {nullptr, nullptr}, {"_Quit Kelvo", "app.quit"}});
    submenu("_File", {{"_Close Window", "win.close"}});
    submenu("_Edit", {{"_Undo", "win.undo"}, {"_Redo", "win.redo"}, {nullptr, nullptr}, {"Cu_t", "win.cut"},
                      {"_Copy", "win.copy"}, {"_Paste", "win.paste"}, {"Select _All", "win.select-all"}});
    submenu("_View", {{"_Full Screen", "win.fullscreen"}});
    submenu("_Window", {{"_Minimize", "win.minimize"}});
    submenu("_Help", {{"_About Kelvo", "app.about"}});
    return G_MENU_MODEL(bar);
  }

  static void on_about(GSimpleAction*, GVariant*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    const std::string name(kProductName);
    const std::string version(kVersion);
    GObjectPtr<GdkPixbuf> logo(draw_brand_mark(64));
    gtk_show_about_dialog(self->window_, "program-name", name.c_str(), "version", version.c_str(), "title",
                          "About Kelvo", "logo", logo.get(), nullptr);
  }

  static void on_quit(GSimpleAction*, GVariant*, gpointer data) {
    g_application_quit(G_APPLICATION(static_cast<Shell*>(data)->app_.get()));
  }

  void install_window_actions() {
    static const GActionEntry kWindowActions[] = {
        {"close", on_close_window, nullptr, nullptr, nullptr, {}},
        {"undo", on_editing, nullptr, nullptr, nullptr, {}},
        {"redo", on_editing, nullptr, nullptr, nullptr, {}},
        {"cut", on_editing, nullptr, nullptr, nullptr, {}},
        {"copy", on_editing, nullptr, nullptr, nullptr, {}},
        {"paste", on_editing, nullptr, nullptr, nullptr, {}},
        {"select-all", on_editing, nullptr, nullptr, nullptr, {}},
        {"fullscreen", nullptr, nullptr, "false", on_fullscreen_change, {}},
        {"minimize", on_minimize, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(window_), kWindowActions, G_N_ELEMENTS(kWindowActions), this);
  }

  static void on_close_window(GSimpleAction*, GVariant*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->window_ != nullptr) gtk_window_close(self->window_);
  }

  static void on_editing(GSimpleAction* action, GVariant*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->view_ == nullptr) return;
    const std::string_view name = g_action_get_name(G_ACTION(action));
    const char* command = name == "undo"         ? WEBKIT_EDITING_COMMAND_UNDO
                          : name == "redo"       ? WEBKIT_EDITING_COMMAND_REDO
                          : name == "cut"        ? WEBKIT_EDITING_COMMAND_CUT
                          : name == "copy"       ? WEBKIT_EDITING_COMMAND_COPY
                          : name == "paste"      ? WEBKIT_EDITING_COMMAND_PASTE
                                                 : WEBKIT_EDITING_COMMAND_SELECT_ALL;
    webkit_web_view_execute_editing_command(self->view_, command);
  }

  static void on_fullscreen_change(GSimpleAction* action, GVariant* value, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->window_ == nullptr) return;
    if (g_variant_get_boolean(value)) {
      gtk_window_fullscreen(self->window_);
    } else {
      gtk_window_unfullscreen(self->window_);
    }
    g_simple_action_set_state(action, value);
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0 && self->window_ != nullptr) {
      GAction* action = g_action_map_lookup_action(G_ACTION_MAP(self->window_), "fullscreen");
      const bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(fullscreen));
    }
    return FALSE;
  }

  static void on_minimize(GSimpleAction*, GVariant*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->window_ != nullptr) gtk_window_iconify(self->window_);
  }

  // --- window and web view ---

  void create_window() {
    context_.reset(create_web_context());
    view_ = create_web_view();
    watch_for_page_loss();
    // The page starts loading, and WebKit starts its processes, while the
    // window around the view is built.
    webkit_web_view_load_uri(view_, kEntryUri);

    window_ = GTK_WINDOW(gtk_application_window_new(app_.get()));
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
    gtk_window_set_title(window_, std::string(kProductName).c_str());
    gtk_window_set_resizable(window_, TRUE);
    // The icon waits until the page has loaded.
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_first_load_changed), this);
    install_window_actions();
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);

    GObjectPtr<GMenuModel> model(build_menu_model());
    GtkWidget* menubar = gtk_menu_bar_new_from_model(model.get());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
    gtk_widget_set_size_request(GTK_WIDGET(view_), kMinInnerWidth, kMinInnerHeight);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(box);

    // The web view gets the full inner size; the menu bar sits above it.
    int menubar_height = 0;
    gtk_widget_get_preferred_height(menubar, nullptr, &menubar_height);
    gtk_window_set_default_size(window_, kInnerWidth, kInnerHeight + menubar_height);

    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  static void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load_changed), data);
    auto* self = static_cast<Shell*>(data);
    if (GObjectPtr<GdkPixbuf> icon(draw_brand_mark(48)); icon && self->window_ != nullptr) {
      gtk_window_set_icon(self->window_, icon.get());
    }
  }

  WebKitWebContext* create_web_context() {
    // Ephemeral: the shell keeps no cookies, caches or storage on disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_asset_scheme(context);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
#ifdef KELVO_ENABLE_AUTOMATION
    if (automation_) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
#endif
    return context;
  }

  WebKitWebView* create_web_view() {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
    WebKitUserScript* script =
        webkit_user_script_new(launch_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content.get(), "settings", settings.get(),
                                              "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    return view;
  }

  // --- losing the page's web process ---

  void watch_for_page_loss() {
    recovery_ = std::make_unique<PageRecovery>(
        view_, PageRecovery::Hooks{
                   .forget_session = [this] { static_cast<void>(forget_lost_page(state_)); },
                   .command_running = [this] { return commands_in_flight_ > 0; },
               });
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    self->recovery_.reset();
    self->window_ = nullptr;
    self->view_ = nullptr;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window_));
  }

  // The view shows the app's own pages and nothing else: other navigations,
  // new windows and downloads are refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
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

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
  }

#ifdef KELVO_ENABLE_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "kelvo-desktop");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
  }

  // The session drives the one main view; the app never opens another.
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view_;
  }
#endif

  // --- bridge ---

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<Shell*>(data);
    WipedGCharPtr message(jsc_value_to_json(value, 0));
    const char* uri = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
    auto call = accept_call(message ? message.get() : "", self->launch_.key, uri != nullptr ? uri : "");
    if (!call) {
      webkit_script_message_reply_return_error_message(reply, std::string(kRefusedText).c_str());
      return TRUE;
    }
    self->deliver(std::move(*call), std::make_unique<PendingReply>(reply, jsc_value_get_context(value)));
    return TRUE;
  }

  void deliver(BridgeCall call, std::unique_ptr<PendingReply> reply) {
    switch (route_command(call.command)) {
      case Route::dispatcher: {
        ++commands_in_flight_;
        PendingReply* pending = reply.release();  // owned by the completion, which runs exactly once
        dispatcher_.invoke(call.command, call.args_json.view(), [this, pending](CommandOutcome outcome) {
          run_on_main_thread([this, pending, outcome = std::move(outcome)] {
            std::unique_ptr<PendingReply> owned(pending);
            --commands_in_flight_;
            owned->answer(outcome.ok ? envelope_ok(outcome.json) : envelope_error(outcome.json));
          });
        });
        return;
      }
      case Route::folder_picker: {
        auto options = parse_folder_picker_args(call.args_json.view());
        if (!options) {
          reply->answer(envelope_error(options.error()));
          return;
        }
        PendingReply* pending = reply.release();
        show_folder_picker(window_, *options, [pending](std::string result) {
          std::unique_ptr<PendingReply> owned(pending);
          owned->answer(envelope_ok(result));
        });
        return;
      }
      case Route::not_allowed:
        reply->answer(envelope_error(json_string(command_not_allowed(call.command))));
        return;
      case Route::not_found:
        reply->answer(envelope_error(json_string(command_not_found(call.command))));
        return;
    }
  }

  LaunchContext launch_;
  bool automation_;
  AppState state_;
  Dispatcher dispatcher_;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> context_;
  GtkWindow* window_ = nullptr;   // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  int commands_in_flight_ = 0;
  std::unique_ptr<PageRecovery> recovery_;  // while the window lives
};

}  // namespace

int run_desktop(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool automation = take_automation_flag(args);
#ifndef KELVO_ENABLE_AUTOMATION
  automation = false;  // builds without automation ignore the flag
#endif
  if (!automation) {
    // Nothing may open WebKit's remote inspector port outside a WebDriver session.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  auto launch = build_launch_context_on_startup_thread();
  if (!launch) return fail_startup(launch.error());

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail_startup(std::string("cannot open the display ") + (display != nullptr ? display : "(DISPLAY is not set)"));
  }

  auto shell = std::make_unique<Shell>(std::move(*launch), automation);
  args.push_back(nullptr);
  const int status = shell->run(static_cast<int>(args.size()) - 1, args.data());
  if (shell->commands_in_flight() > 0) {
    // Commands still running (a model still answering) do not hold the process:
    // closing the window ends it, and everything in memory with it.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  return status;
}

}  // namespace kelvo::desktop
