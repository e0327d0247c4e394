// The asset table: the interface's build output compiled into the executable,
// each file Brotli-compressed, and the rules by which the custom scheme answers
// a request path from it. Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::desktop {

struct AssetEntry {
  std::string_view path;  // absolute, "/index.html"
  std::span<const unsigned char> compressed;
};

using AssetTable = std::span<const AssetEntry>;

// The table compiled into this executable (generated at build time).
AssetTable embedded_assets();

// Decompresses one Brotli stream with 4096-byte working buffers in and out.
// Nothing for a corrupt or truncated stream, or one followed by extra bytes.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// Percent-decodes `text`; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// The table entry a request path names, after the fall-backs: the path itself,
// then with ".html" appended, then followed by "/index.html", then "index.html".
// One trailing "/" is dropped and the path percent-decoded first; an empty path
// means "index.html". Nothing when no candidate is in the table.
const AssetEntry* find_asset(AssetTable table, std::string_view request_path);

// The content type for a table path, from its extension.
std::string_view content_type_for(std::string_view path);

// The Content-Security-Policy header of every HTML response: five directives
// in order. connect-src has no source after 'self': the bridge travels over
// WebKit's script message handler, which is no URL a page could connect to.
std::string_view content_security_policy();

struct ServedAsset {
  std::string path;  // the table entry served
  std::string body;  // decompressed
  std::string_view content_type;
  bool html = false;  // carries the Content-Security-Policy header
};

// Answers one request: find_asset, then decompress. Nothing means "not found"
// (no candidate in the table, or the entry found does not decompress).
std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view request_path);

}  // namespace kelvo::desktop
