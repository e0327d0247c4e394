// The menu's model, actions and shortcuts.
#include "desktop/app_menu.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/app_identity.h"
#include "desktop/brand_mark.h"
#include "desktop/glib_ptr.h"

namespace kelvo::desktop {
namespace {

// `data` is the ShellWidgets pointer that install_app_actions or install_window_actions registered
// as the actions' user data.
ShellWidgets* widgets_of(gpointer data) { return static_cast<ShellWidgets*>(data); }

// The standard items speak the user's language through GTK's own catalogue: the stock labels under
// their context, the application menu's phrases around the product name. Where the catalogue has no
// translation (an English or C locale, a language it lacks), the item keeps its English label.
constexpr char kGtkDomain[] = "gtk30";
constexpr char kStockContext[] = "Stock label";

// `english` unless GTK translates the stock label `stock`.
std::string stock_label(const char* stock, const char* english) {
  // g_dpgettext2 hands back the very same `stock` pointer when the catalogue has no translation.
  // The pointer comparison detects that case, and the English text is used instead. That text may
  // differ from the stock label, e.g. "_Close" falls back to "_Close Window".
  const char* translated = g_dpgettext2(kGtkDomain, kStockContext, stock);
  return translated != stock ? translated : english;
}

// `english` unless GTK translates the phrase `phrase`.
std::string phrase_label(const char* phrase, const char* english) {
  // Same pointer test as stock_label, for a phrase looked up without a context.
  const char* translated = g_dgettext(kGtkDomain, phrase);
  return translated != phrase ? translated : english;
}

// `english` unless GTK translates `format`, a phrase with one "%s" for the product name.
std::string product_label(const char* format, const char* english) {
  // Only the first "%s" is replaced; a translation "X %s Y" becomes "X Kelvo Y". A translation
  // with no "%s" is used as it is.
  const char* translated = g_dgettext(kGtkDomain, format);
  if (translated == format) return english;
  std::string label(translated);
  if (const auto at = label.find("%s"); at != std::string::npos) label.replace(at, 2, kProductName);
  return label;
}

// The dialog title uses the English fallback "About Kelvo" without the menu's mnemonic underscore.
// The 64-pixel logo is drawn afresh on each call.
void on_about(GSimpleAction*, GVariant*, gpointer data) {
  const std::string name(kProductName);
  const std::string version(kVersion);
  GObjectPtr<GdkPixbuf> logo(draw_brand_mark(64));
  const std::string title = product_label("About %s", "About Kelvo");
  gtk_show_about_dialog(widgets_of(data)->window, "program-name", name.c_str(), "version", version.c_str(), "title",
                        title.c_str(), "logo", logo.get(), nullptr);
}

void on_quit(GSimpleAction*, GVariant*, gpointer data) { g_application_quit(G_APPLICATION(widgets_of(data)->app)); }

void on_close_window(GSimpleAction*, GVariant*, gpointer data) {
  if (GtkWindow* window = widgets_of(data)->window) gtk_window_close(window);
}

// The action's name picks the WebKit command. Every name not matched above falls through to
// select-all, which only the "select-all" action reaches. With no view yet, the action does
// nothing.
void on_editing(GSimpleAction* action, GVariant*, gpointer data) {
  WebKitWebView* view = widgets_of(data)->view;
  if (view == nullptr) return;
  const std::string_view name = g_action_get_name(G_ACTION(action));
  const char* command = name == "undo"    ? WEBKIT_EDITING_COMMAND_UNDO
                        : name == "redo"  ? WEBKIT_EDITING_COMMAND_REDO
                        : name == "cut"   ? WEBKIT_EDITING_COMMAND_CUT
                        : name == "copy"  ? WEBKIT_EDITING_COMMAND_COPY
                        : name == "paste" ? WEBKIT_EDITING_COMMAND_PASTE
                                          : WEBKIT_EDITING_COMMAND_SELECT_ALL;
  webkit_web_view_execute_editing_command(view, command);
}

// Handles a change-state request on the boolean "fullscreen" action. The window is asked to change
// first, then the action's state is set to the requested value so the menu check shows it at once.
void on_fullscreen_change(GSimpleAction* action, GVariant* value, gpointer data) {
  GtkWindow* window = widgets_of(data)->window;
  if (window == nullptr) return;
  if (g_variant_get_boolean(value)) {
    gtk_window_fullscreen(window);
  } else {
    gtk_window_unfullscreen(window);
  }
  g_simple_action_set_state(action, value);
}

// Keeps the action's state in step when full screen changes by other means than the menu. The
// action is looked up on the window because install_window_actions adds it there before connecting
// this handler. Returning FALSE lets other handlers see the event too.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  GtkWindow* window = widgets_of(data)->window;
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0 && window != nullptr) {
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window), "fullscreen");
    const bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(fullscreen));
  }
  return FALSE;
}

void on_minimize(GSimpleAction*, GVariant*, gpointer data) {
  if (GtkWindow* window = widgets_of(data)->window) gtk_window_iconify(window);
}

}  // namespace

// Shortcuts for "win." actions are set here on the application. They take effect only on a window
// that has those actions, which install_window_actions provides.
void install_app_actions(ShellWidgets* widgets) {
  static const GActionEntry kAppActions[] = {
      {"about", on_about, nullptr, nullptr, nullptr, {}},
      {"quit", on_quit, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(widgets->app), kAppActions, G_N_ELEMENTS(kAppActions), widgets);
  // Each key list ends in a null pointer, as gtk_application_set_accels_for_action expects. Three
  // slots therefore allow at most two shortcuts per action.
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
  for (const auto& accel : kAccels) gtk_application_set_accels_for_action(widgets->app, accel.action, accel.keys);
}

void install_window_actions(ShellWidgets* widgets) {
  // "fullscreen" has no activate handler and a boolean state parsed from "false". GLib then
  // toggles it through on_fullscreen_change when it is activated with no parameter.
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
  g_action_map_add_action_entries(G_ACTION_MAP(widgets->window), kWindowActions, G_N_ELEMENTS(kWindowActions),
                                  widgets);
  // Connected after the entries are added, so on_window_state can find the "fullscreen" action on
  // the window.
  g_signal_connect(widgets->window, "window-state-event", G_CALLBACK(on_window_state), widgets);
}

// Each submenu and section is unreferenced once appended, since the containing menu keeps its own
// reference. `bar` is returned with the single reference the caller owns.
GMenuModel* build_menu_model() {
  GMenu* bar = g_menu_new();
  using Items = std::initializer_list<std::pair<std::string, const char*>>;
  // An item with a null action acts as a separator: it closes the current section and starts a new
  // one. The last section is appended after the loop.
  auto submenu = [bar](const std::string& label, Items items) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const auto& [item_label, action] : items) {
      if (action == nullptr) {  // a separator starts a new section
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      g_menu_append(section, item_label.c_str(), action);
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(bar, label.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  };
  // The same About label is used in both the Kelvo and Help menus. Its English fallback carries a
  // mnemonic, while the dialog title does not.
  const std::string about = product_label("About %s", "_About Kelvo");
  // The "_Kelvo", "_View" and "_Window" menu titles are never looked up in the catalogue.
  submenu("_Kelvo", {{about, "app.about"},
                     {"", nullptr},
                     {product_label("Hide %s", "_Hide Kelvo"), "win.minimize"},
                     {"", nullptr},
                     {product_label("Quit %s", "_Quit Kelvo"), "app.quit"}});
  submenu(stock_label("_File", "_File"), {{stock_label("_Close", "_Close Window"), "win.close"}});
  submenu(stock_label("_Edit", "_Edit"), {{stock_label("_Undo", "_Undo"), "win.undo"},
                                          {stock_label("_Redo", "_Redo"), "win.redo"},
                                          {"", nullptr},
                                          {stock_label("Cu_t", "Cu_t"), "win.cut"},
                                          {stock_label("_Copy", "_Copy"), "win.copy"},
                                          {stock_label("_Paste", "_Paste"), "win.paste"},
                                          {stock_label("Select _All", "Select _All"), "win.select-all"}});
  submenu("_View", {{stock_label("_Fullscreen", "_Full Screen"), "win.fullscreen"}});
  submenu("_Window", {{phrase_label("Minimize", "_Minimize"), "win.minimize"}});
  submenu(stock_label("_Help", "_Help"), {{about, "app.about"}});
  return G_MENU_MODEL(bar);
}

}  // namespace kelvo::desktop
