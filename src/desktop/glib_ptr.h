// Owning pointers for GLib-family objects, so every reference taken by the
// shell is released on every path.
#pragma once

#include <cstring>
#include <memory>

#include <glib-object.h>

#include "util/wiped_text.h"

namespace kelvo::desktop {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one reference of a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// Owns one reference of a GBytes.
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Owns a g_malloc'ed string.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Owns a g_malloc'ed string that may hold the access code: it is wiped before it is freed.
struct WipingGFreeDeleter {
  void operator()(char* text) const {
    if (text != nullptr) wipe_bytes(text, std::strlen(text));
    g_free(text);
  }
};
using WipedGCharPtr = std::unique_ptr<char, WipingGFreeDeleter>;

}  // namespace kelvo::desktop
