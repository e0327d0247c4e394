// One bridge call waiting for its answer: holds WebKit's reply handle and the
// page's script context until the answer is given. Main thread only.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "desktop/glib_ptr.h"

namespace kelvo::desktop {

class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Answers with an envelope's text; the page's bridge parses it. The text
  // goes in with its length, not as a C string: a file list of a million
  // paths converts several times faster that way.
  void answer(const std::string& envelope) {
    const GBytesPtr bytes(g_bytes_new_static(envelope.data(), envelope.size()));
    GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context_.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace kelvo::desktop
