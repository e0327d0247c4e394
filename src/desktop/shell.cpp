// The desktop shell: one GTK application around one AppState and its
// Dispatcher. It builds the window with its menu bar and web view, watches for
// the loss of the page's web process, and delivers the page's bridge calls.
#include "desktop/shell.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/lost_page.h"
#include "desktop/app_identity.h"
#include "desktop/app_menu.h"
#include "desktop/brand_mark.h"
#include "desktop/bridge.h"
#include "desktop/folder_picker.h"
#include "desktop/glib_ptr.h"
#include "desktop/launch_context.h"
#include "desktop/main_thread.h"
#include "desktop/open_folder.h"
#include "desktop/page_recovery.h"
#include "desktop/pending_reply.h"
#include "desktop/shell_widgets.h"
#include "desktop/web_view.h"

namespace kelvo::desktop {

namespace {

// run_desktop returns this status for every start-up failure that happens before the GTK
// application runs.
constexpr int kStartupFailureStatus = 101;
// The default size of the web view, not of the window; the window's default height adds the menu
// bar's height to this.
constexpr int kInnerWidth = 1360;
constexpr int kInnerHeight = 900;
// The minimum size is requested on the view itself.
constexpr int kMinInnerWidth = 980;
constexpr int kMinInnerHeight = 650;
constexpr std::string_view kAutomationFlag = "--automation";

// Prints the fixed prefix and then the description, and returns the failure status for main. %.*s
// prints exactly size() bytes, since a string_view need not end in NUL.
int fail_startup(std::string_view description) {
  std::fprintf(stderr, "Kelvo could not start: %.*s\n", static_cast<int>(description.size()), description.data());
  return kStartupFailureStatus;
}

// Removes every "--automation" from `args`; true when there was one.
bool take_automation_flag(std::vector<char*>& args) {
  const auto before = args.size();
  // The comparison goes through string_view and so compares contents; the null check keeps a null
  // entry from ever being made into a string_view.
  std::erase_if(args, [](const char* arg) { return arg != nullptr && arg == kAutomationFlag; });
  return args.size() != before;
}

// Holds everything behind the running application: the launch context, the AppState with its
// Dispatcher, the GTK application, the WebKit context and the window's widgets. run blocks inside
// g_application_run. startup installs the app actions, and activate builds the window once; later
// activations only present it.
class Shell {
 public:
  // dispatcher_ is built from state_ and from dispatcher_options(), which reads launch_. Both are
  // declared before dispatcher_, so they are already initialised here; keep that member order.
  Shell(LaunchContext launch, bool automation)
      : launch_(std::move(launch)), automation_(automation), dispatcher_(state_, dispatcher_options()) {}

  int run(int argc, char** argv) {
    // G_APPLICATION_NON_UNIQUE makes each launch run as its own instance instead of handing over
    // to one that is already running.
    app_.reset(gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE));
    widgets_.app = app_.get();
    g_signal_connect(app_.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
    // Blocks until the application quits; the startup and activate handlers run from inside this
    // call.
    return g_application_run(G_APPLICATION(app_.get()), argc, argv);
  }

  int commands_in_flight() const { return commands_in_flight_; }

 private:
  DispatcherOptions dispatcher_options() const {
    DispatcherOptions options;
    // Every call returns the same captured copy of the launch-time result, errors included, so a
    // lookup that failed at launch stays failed.
    options.app_data_dir = [dir = launch_.data_dir] { return dir; };
    options.open_folder = open_folder_in_file_manager;
    return options;
  }

  // --- application ---

  static void on_startup(GApplication*, gpointer data) { install_app_actions(&static_cast<Shell*>(data)->widgets_); }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // A second activation presents the existing window instead of building another.
    if (self->widgets_.window != nullptr) {
      gtk_window_present(self->widgets_.window);
      return;
    }
    self->create_window();
  }

  // --- window and web view ---

  void create_window() {
    // The view is created in this context with the bridge script, and its script messages go to
    // on_script_message with this shell.
    context_.reset(create_web_context(automation_, &widgets_));
    WebKitWebView* view = create_web_view(context_.get(), launch_.bridge_script, automation_,
                                          G_CALLBACK(on_script_message), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    widgets_.view = view;
    // Recovery is set up before the first load, so a web process lost during that load is already
    // caught.
    watch_for_page_loss();
    // The page starts loading, and WebKit starts its processes, while the
    // window around the view is built.
    webkit_web_view_load_uri(view, kEntryUri);

    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app_.get()));
    widgets_.window = window;
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    gtk_window_set_title(window, std::string(kProductName).c_str());
    gtk_window_set_resizable(window, TRUE);
    // The icon waits until the page has loaded.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_first_load_changed), this);
    install_window_actions(&widgets_);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);

    GObjectPtr<GMenuModel> model(build_menu_model());
    GtkWidget* menubar = gtk_menu_bar_new_from_model(model.get());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
    // The minimum is set on the view, not on the window, so the menu bar's height comes on top of
    // it.
    gtk_widget_set_size_request(GTK_WIDGET(view), kMinInnerWidth, kMinInnerHeight);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(box);

    // The web view gets the full inner size; the menu bar sits above it.
    int menubar_height = 0;
    gtk_widget_get_preferred_height(menubar, nullptr, &menubar_height);
    // For example, a menu bar 30 px high gives a default window size of 1360×930.
    gtk_window_set_default_size(window, kInnerWidth, kInnerHeight + menubar_height);

    gtk_window_present(window);
    // Focus goes to the view so that keys reach the page at once.
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  static void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // The handler disconnects itself on the first finished load, so the icon is set once even
    // though later loads, such as a reload after a loss, also finish.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load_changed), data);
    auto* self = static_cast<Shell*>(data);
    // The window may already be gone when the load finishes. A null icon leaves the window's
    // default icon.
    if (GObjectPtr<GdkPixbuf> icon(draw_brand_mark(48)); icon && self->widgets_.window != nullptr) {
      gtk_window_set_icon(self->widgets_.window, icon.get());
    }
  }

  // --- losing the page's web process ---

  void watch_for_page_loss() {
    // forget_session ignores forget_lost_page's result. command_running reads the count that
    // deliver raises and the completions lower, so a page waiting on a command is not ended as
    // unresponsive.
    recovery_ = std::make_unique<PageRecovery>(
        widgets_.view, PageRecovery::Hooks{
                           .forget_session = [this] { static_cast<void>(forget_lost_page(state_)); },
                           .command_running = [this] { return commands_in_flight_ > 0; },
                       });
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // Dropping recovery_ first disconnects its handlers from the view. Clearing the pointers then
    // lets on_activate build a new window and makes on_script_message see no view.
    self->recovery_.reset();
    self->widgets_.window = nullptr;
    self->widgets_.view = nullptr;
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->widgets_.window != nullptr) gtk_widget_destroy(GTK_WIDGET(self->widgets_.window));
  }

  // --- bridge ---

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // Wiped when freed, because the message may hold the access code.
    WipedGCharPtr message(jsc_value_to_json(value, 0));
    const char* uri = self->widgets_.view != nullptr ? webkit_web_view_get_uri(self->widgets_.view) : nullptr;
    // A null message or URI is passed as an empty string. A refusal is answered with kRefusedText
    // and nothing is delivered.
    auto call = accept_call(message ? message.get() : "", self->launch_.key, uri != nullptr ? uri : "");
    if (!call) {
      webkit_script_message_reply_return_error_message(reply, std::string(kRefusedText).c_str());
      // TRUE tells WebKit the reply is handled, both when it is refused here and when it is
      // answered later.
      return TRUE;
    }
    // PendingReply takes its own references to the reply and the script context, so the answer can
    // come after this handler returns.
    self->deliver(std::move(*call), std::make_unique<PendingReply>(reply, jsc_value_get_context(value)));
    return TRUE;
  }

  void deliver(BridgeCall call, std::unique_ptr<PendingReply> reply) {
    switch (route_command(call.command)) {
      case Route::dispatcher: {
        // The count is raised here and lowered in the completion, both on the main thread, so it
        // needs no lock.
        ++commands_in_flight_;
        PendingReply* pending = reply.release();  // owned by the completion, which runs exactly once
        dispatcher_.invoke(call.command, call.args_json.view(), [this, pending](CommandOutcome outcome) {
          // The outcome is moved into the main-thread task, where the count is lowered before the
          // answer goes out.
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
        // Malformed picker arguments are answered with the parse error, and no dialog opens.
        if (!options) {
          reply->answer(envelope_error(options.error()));
          return;
        }
        // Released into the picker's callback, which answers with the chosen paths' JSON or null.
        // This route is not counted in commands_in_flight_, so the unresponsive watch does not see
        // it.
        PendingReply* pending = reply.release();
        show_folder_picker(widgets_.window, *options, [pending](std::string result) {
          std::unique_ptr<PendingReply> owned(pending);
          owned->answer(envelope_ok(result));
        });
        return;
      }
      case Route::not_allowed:
        // Refused and unknown commands are answered at once, with the error text as a JSON string.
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
  ShellWidgets widgets_;  // the window and view while the window lives
  // Raised for each dispatcher call and lowered when its answer is given; read by page recovery
  // and after run returns.
  int commands_in_flight_ = 0;
  std::unique_ptr<PageRecovery> recovery_;  // while the window lives
};

}  // namespace

int run_desktop(int argc, char** argv) {
  // A copy of argv, so the flag can be removed without touching the caller's array.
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

  // Built before gtk_init_check, so a missing page or a failed build ends start-up before any
  // display is opened.
  auto launch = build_launch_context_on_startup_thread();
  if (!launch) return fail_startup(launch.error());

  // gtk_init_check returns false instead of exiting when no display opens, so that failure is
  // reported in the same form as the others.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail_startup(std::string("cannot open the display ") + (display != nullptr ? display : "(DISPLAY is not set)"));
  }

  // On the _exit path below, this shell's destructor does not run.
  auto shell = std::make_unique<Shell>(std::move(*launch), automation);
  // args gets the trailing null that argv arrays carry, and argc is its size without that entry.
  // For example, "kelvo --automation x" leaves {kelvo, x, null} and argc 2.
  args.push_back(nullptr);
  const int status = shell->run(static_cast<int>(args.size()) - 1, args.data());
  if (shell->commands_in_flight() > 0) {
    // Commands still running (a model still answering) do not hold the process:
    // closing the window ends it, and everything in memory with it.
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips atexit handlers and static destructors, which is why stdio buffers are flushed
    // just before it.
    _exit(status);
  }
  return status;
}

}  // namespace kelvo::desktop
