// Recovery of a lost page in the window: WebKit's termination and
// responsiveness signals feed the page-loss rules, which reload the page or
// put the message in its place.
#include "desktop/page_recovery.h"

#include <string>
#include <utility>

namespace kelvo::desktop {

PageRecovery::PageRecovery(WebKitWebView* view, Hooks hooks)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), hooks_(std::move(hooks)) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), this);
}

PageRecovery::~PageRecovery() {
  stop_watch();
  g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void PageRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<PageRecovery*>(data)->page_lost();
}

void PageRecovery::on_responsiveness(GObject*, GParamSpec*, gpointer data) {
  static_cast<PageRecovery*>(data)->responsiveness_changed();
}

gboolean PageRecovery::on_watch_tick(gpointer data) {
  return static_cast<PageRecovery*>(data)->watch_tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void PageRecovery::page_lost() {
  stop_watch();
  // Whatever the lost page held is gone with it; the new page starts disconnected.
  hooks_.forget_session();
  if (rule_.on_loss(PageClock::now()) == LossResponse::reload) {
    webkit_web_view_load_uri(view_.get(), kReloadedEntryUri);
  } else {
    show_message();
  }
}

// The message takes the page's place in the window; the view stays hidden.
void PageRecovery::show_message() {
  if (message_shown_) return;
  message_shown_ = true;
  GtkWidget* view = GTK_WIDGET(view_.get());
  GtkWidget* container = gtk_widget_get_parent(view);
  if (container == nullptr || !GTK_IS_BOX(container)) return;
  const std::string text(kPageLostText);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_scale_new(PANGO_SCALE_LARGE));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
  gtk_widget_hide(view);
  gtk_box_pack_start(GTK_BOX(container), label, TRUE, TRUE, 0);
  gtk_widget_show(label);
}

void PageRecovery::responsiveness_changed() {
  if (webkit_web_view_get_is_web_process_responsive(view_.get())) {
    stop_watch();
    return;
  }
  if (watch_source_ != 0 || message_shown_) return;
  watch_.start(PageClock::now());
  watch_source_ = g_timeout_add_seconds(1, on_watch_tick, this);
}

bool PageRecovery::watch_tick() {
  if (webkit_web_view_get_is_web_process_responsive(view_.get())) {
    watch_source_ = 0;
    return false;
  }
  if (!watch_.expired(PageClock::now(), hooks_.command_running())) return true;
  watch_source_ = 0;
  // Emits web-process-terminated, which recovers like any other loss.
  webkit_web_view_terminate_web_process(view_.get());
  return false;
}

void PageRecovery::stop_watch() {
  if (watch_source_ != 0) g_source_remove(std::exchange(watch_source_, 0));
}

}  // namespace kelvo::desktop
