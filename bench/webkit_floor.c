/* The floor of kelvo-desktop's start-up and memory: the least a WebKitGTK
 * program does to show a one-line page the way kelvo-desktop shows its own —
 * one GtkApplication window of the same size, an ephemeral web context with
 * the sandbox on and the same cache model, composited rendering off, the page
 * served from memory over a custom scheme with a Content-Security-Policy
 * header. No menu, no bridge, no back end. Built and run by
 * scripts/bench-desktop.
 *
 *   webkit_floor            the one-line page
 *   webkit_floor DIR        the files of DIR instead (DIR/index.html first), read
 *                           from disk per request: the same page as the app's,
 *                           to tell the page's own cost from the shell's */
#include <string.h>

#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Kelvo floor</title></head>"
    "<body><p>Kelvo floor: one line of text.</p></body></html>";

static const char *serve_dir = NULL;

static const char *content_type(const char *path) {
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  if (g_str_has_suffix(path, ".css")) return "text/css";
  if (g_str_has_suffix(path, ".svg")) return "image/svg+xml";
  if (g_str_has_suffix(path, ".png")) return "image/png";
  return "text/html";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *type = "text/html";
  GBytes *body;
  if (serve_dir) {
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path || strcmp(path, "/") == 0) path = "/index.html";
    char *file = g_build_filename(serve_dir, path, NULL);
    char *contents = NULL;
    gsize length = 0;
    if (!g_file_get_contents(file, &contents, &length, NULL)) {
      contents = g_strdup("");
      length = 0;
    }
    g_free(file);
    type = content_type(path);
    body = g_bytes_new_take(contents, length);
  } else {
    body = g_bytes_new_static(kPage, sizeof kPage - 1);
  }
  GInputStream *stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(body));
  g_bytes_unref(body);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  if (strcmp(type, "text/html") == 0)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                                "style-src 'self' 'unsafe-inline'; script-src 'self'");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static void activate(GtkApplication *app, gpointer data) {
  (void)data;
  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "kelvo", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kelvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kelvo");

  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Kelvo floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 900);
  WebKitSettings *settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, NULL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  g_object_unref(settings);
  g_object_unref(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kelvo://app/");
}

int main(int argc, char **argv) {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  if (argc > 1) {
    serve_dir = argv[1];
    argc = 1;
  }
  GtkApplication *app = gtk_application_new("app.kelvo.Floor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
