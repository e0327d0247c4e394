// Keeps the window usable when the page's web process is lost (it crashed,
// ran out of memory, was killed, or stayed unresponsive and was ended): the
// back end forgets the lost page's session and the page is loaded again from
// the asset table, so a new web process starts; repeated losses end in a
// message in the window instead of a reload loop. Main thread only; must not
// outlive the window that holds the view.
#pragma once

#include <functional>

#include <webkit2/webkit2.h>

#include "desktop/glib_ptr.h"
#include "desktop/page_loss.h"

namespace kelvo::desktop {

class PageRecovery {
 public:
  struct Hooks {
    std::function<void()> forget_session;  // the back end's reset path
    std::function<bool()> command_running;  // a bridge call still awaits its answer
  };

  PageRecovery(WebKitWebView* view, Hooks hooks);
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
  static void on_responsiveness(GObject*, GParamSpec*, gpointer data);
  static gboolean on_watch_tick(gpointer data);

  void page_lost();
  void show_message();
  void responsiveness_changed();
  bool watch_tick();
  void stop_watch();

  GObjectPtr<WebKitWebView> view_;
  Hooks hooks_;
  PageLossRule rule_;
  UnresponsiveWatch watch_;
  guint watch_source_ = 0;
  bool message_shown_ = false;
};

}  // namespace kelvo::desktop
