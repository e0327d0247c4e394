// Serving the page from the asset table: decodes the request path, picks the
// entry with its fall-backs, checks the Brotli stream was used whole, and
// names the content type and security policy.
#include "desktop/assets.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <brotli/decode.h>

namespace kelvo::desktop {

namespace {

// This size is used both for the input chunks copied from the table and for each output chunk.
constexpr std::size_t kBufferSize = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Linear search; the first entry whose path matches exactly is returned.
const AssetEntry* lookup(AssetTable table, std::string_view key) {
  for (const auto& entry : table) {
    if (entry.path == key) return &entry;
  }
  return nullptr;
}

// Table keys are absolute; a candidate without its leading "/" gets one.
std::string as_key(std::string_view path) {
  std::string key;
  if (path.empty() || path.front() != '/') key.push_back('/');
  key.append(path);
  return key;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// The input is fed in chunks of up to 4096 bytes copied into `in`. Whatever each call writes to
// `out` is appended to `body`.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string body;
  std::array<std::uint8_t, kBufferSize> in{};
  std::array<std::uint8_t, kBufferSize> out{};
  std::size_t consumed = 0;  // bytes of `compressed` copied into `in`
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // The buffer is refilled only when the decoder asks for input and has used all of it. When the
    // decoder needs more output, the loop just calls it again with a fresh `out`.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (available_in == 0) {
        if (consumed == compressed.size()) break;  // truncated
        std::size_t chunk = std::min(kBufferSize, compressed.size() - consumed);
        std::copy_n(compressed.data() + consumed, chunk, in.data());
        consumed += chunk;
        available_in = chunk;
        next_in = in.data();
      }
    }
    std::size_t available_out = out.size();
    std::uint8_t* next_out = out.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    body.append(reinterpret_cast<const char*>(out.data()), out.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_SUCCESS) break;
  }
  // Success needs the whole input used: nothing left in the buffer nor behind it.
  bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 && consumed == compressed.size();
  // The decoder is destroyed on every path that created one, before the result is returned.
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return body;
}

// For example, "%41" becomes "A". A malformed escape such as "%4" or "%zz" is kept literally.
// Decoding happens once, so "%2541" becomes "%41".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// One trailing slash is dropped, so "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then
// "/index.html". An empty path or "/" goes straight to "/index.html". Because of the last
// candidate, an unknown path still gets the index page whenever the table has one.
const AssetEntry* find_asset(AssetTable table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  const std::string candidates[] = {as_key(path), as_key(path + ".html"), as_key(path + "/index.html"),
                                    as_key("index.html")};
  for (const auto& candidate : candidates) {
    if (const AssetEntry* entry = lookup(table, candidate)) return entry;
  }
  return nullptr;
}

// The suffix match is case-sensitive, so "X.HTML" is served as application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  if (ends_with(path, ".html") || ends_with(path, ".htm")) return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::string_view content_security_policy() {
  return "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "script-src 'self'";
}

// The content type comes from the entry's path, not the request's. For example, "/docs" served
// from "/docs.html" is text/html and gets the policy header.
std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view request_path) {
  const AssetEntry* entry = find_asset(table, request_path);
  if (entry == nullptr) return std::nullopt;
  auto body = brotli_decompress(entry->compressed);
  if (!body) return std::nullopt;
  ServedAsset served;
  served.path = std::string(entry->path);
  served.body = std::move(*body);
  served.content_type = content_type_for(entry->path);
  served.html = served.content_type == "text/html";
  return served;
}

}  // namespace kelvo::desktop
