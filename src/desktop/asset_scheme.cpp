// The app's URL scheme in WebKit: a request is looked up and decompressed on a
// GLib worker thread and answered on the main thread, refused when not found.
#include "desktop/asset_scheme.h"

#include <memory>
#include <string>

#include "desktop/app_identity.h"
#include "desktop/assets.h"
#include "desktop/bridge.h"
#include "desktop/glib_ptr.h"

namespace kelvo::desktop {

namespace {

// A null asset gets a 404 answer with an empty body. Otherwise the body is handed to WebKit with
// its content type, and HTML also gets the Content-Security-Policy header.
void respond(WebKitURISchemeRequest* request, std::unique_ptr<ServedAsset> served) {
  if (!served) {
    GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return;
  }
  // The size, HTML flag and content type are read out before the body is moved away. After the
  // move, `served->body` no longer holds the data.
  const auto size = static_cast<gint64>(served->body.size());
  const bool html = served->html;
  const std::string content_type(served->content_type);
  // The body's buffer moves into the stream, which frees it when WebKit is done.
  auto* body = new std::string(std::move(served->body));
  // The GBytes points into the heap string and deletes it through the free function. The stream
  // keeps its own reference to the bytes, so this one is dropped at once.
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (html) {
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Runs on a GLib worker thread. A path that is not found, or that fails to decompress, returns a
// null pointer, which respond turns into a 404.
void serve_on_worker(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  const auto* path = static_cast<const std::string*>(task_data);
  auto served = serve_asset(embedded_assets(), *path);
  if (!served) {
    g_task_return_pointer(task, nullptr, nullptr);
    return;
  }
  // The free function deletes the asset if the result is never taken by g_task_propagate_pointer.
  g_task_return_pointer(task, new ServedAsset(std::move(*served)),
                        [](gpointer data) { delete static_cast<ServedAsset*>(data); });
}

// Runs in the main context that was current when on_request created the task. It takes over the
// reference on_request added with g_object_ref.
void finish_on_main(GObject*, GAsyncResult* result, gpointer user_data) {
  GObjectPtr<WebKitURISchemeRequest> request(WEBKIT_URI_SCHEME_REQUEST(user_data));
  // g_task_propagate_pointer hands ownership of the ServedAsset to the unique_ptr. It is null for
  // a missing asset.
  std::unique_ptr<ServedAsset> served(static_cast<ServedAsset*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
  respond(request.get(), std::move(served));
}

// A URI outside the app's origin is refused before any lookup. The path is copied into the task's
// data, which the task deletes when it is freed.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_origin(uri)) {
    respond(request, nullptr);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  GObjectPtr<GTask> task(g_task_new(nullptr, nullptr, finish_on_main, g_object_ref(request)));
  g_task_set_task_data(task.get(), new std::string(path != nullptr ? path : ""),
                       [](gpointer data) { delete static_cast<std::string*>(data); });
  // The local reference is dropped on return, while the running task keeps itself alive until
  // finish_on_main has run.
  g_task_run_in_thread(task.get(), serve_on_worker);
}

}  // namespace

// The scheme is registered with no user data. Marking it secure and CORS-enabled lets the page
// load its assets as a secure origin.
void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace kelvo::desktop
