// Fuzz target: the asset scheme's path rules and its Brotli reader.
//
// Input: a request path (any bytes: percent escapes, "..", NUL, overlong).
// Checked against a small table: the entry served is the first of the
// fall-back candidates that the table holds, worked out here the slow way
// (one trailing "/" dropped, percent escapes decoded, then the path, the path
// with ".html", the path with "/index.html", "index.html"); it is always an
// entry of the table, never a path made from the request; with "/index.html"
// in the table something is always served; the content type is one of the
// known ones and HTML exactly for .html/.htm entries; the body served is the
// entry's. The input also goes through the Brotli reader as a body: what the
// encoder writes reads back whole, and a cut or extended stream is refused.
#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/assets.h"

namespace {

using namespace kelvo::desktop;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "asset_path_fuzz: %s\n", what.c_str());
  std::abort();
}

std::vector<unsigned char> compress(std::string_view body) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MIN_QUALITY, BROTLI_MIN_WINDOW_BITS, BROTLI_MODE_GENERIC, body.size(),
                             reinterpret_cast<const std::uint8_t*>(body.data()), &size, out.data())) {
    fail("the encoder failed");
  }
  out.resize(size);
  return out;
}

constexpr std::array<std::string_view, 10> kPaths = {
    "/index.html", "/app.js",        "/style.css",  "/docs/index.html", "/about.html",
    "/img/a.svg",  "/img/b.png",     "/data.json",  "/font.woff2",      "/%41.txt",
};

std::string body_of(std::string_view path) { return "body of " + std::string(path); }

struct Table {
  std::vector<std::vector<unsigned char>> streams;
  std::vector<AssetEntry> entries;
};

const Table& table() {
  static const Table built = [] {
    Table t;
    for (std::string_view path : kPaths) t.streams.push_back(compress(body_of(path)));
    for (std::size_t i = 0; i < kPaths.size(); ++i) t.entries.push_back({kPaths[i], t.streams[i]});
    return t;
  }();
  return built;
}

int hex(unsigned char c) {
  const std::string_view digits = "0123456789abcdef";
  const auto at = digits.find(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string reference_decode(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && text.size() - i >= 3 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The index of the entry the rules choose, or -1.
int reference_find(const std::vector<AssetEntry>& entries, std::string_view request) {
  if (!request.empty() && request.back() == '/') request.remove_suffix(1);
  std::string path = reference_decode(request);
  if (path.empty()) path = "index.html";
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    const std::string key = candidate.starts_with("/") ? candidate : "/" + candidate;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].path == key) return static_cast<int>(i);
    }
  }
  return -1;
}

void check_type(std::string_view path) {
  static constexpr std::array<std::string_view, 8> kKnown = {
      "text/html", "text/javascript", "text/css", "image/svg+xml", "image/png", "application/json", "font/woff2",
      "application/octet-stream"};
  const std::string_view type = content_type_for(path);
  bool known = false;
  for (auto k : kKnown) known = known || k == type;
  if (!known) fail("unknown content type " + std::string(type));
  const bool html = path.ends_with(".html") || path.ends_with(".htm");
  if ((type == "text/html") != html) fail("HTML type for " + std::string(path));
}

void check_lookup(const std::vector<AssetEntry>& entries, std::string_view request) {
  const AssetTable view(entries);
  const AssetEntry* found = find_asset(view, request);
  const int expected = reference_find(entries, request);
  if (found != nullptr && (found < entries.data() || found >= entries.data() + entries.size())) {
    fail("an entry outside the table");
  }
  const int got = found == nullptr ? -1 : static_cast<int>(found - entries.data());
  if (got != expected) fail("served entry " + std::to_string(got) + ", wanted " + std::to_string(expected));
  const bool has_index = !entries.empty() && entries.front().path == "/index.html";
  if (has_index && found == nullptr) fail("nothing served with an index page in the table");

  const auto served = serve_asset(view, request);
  if (served.has_value() != (found != nullptr)) fail("served differs from found");
  if (!served) return;
  if (served->path != found->path || served->body != body_of(found->path)) {
    fail("served the wrong body");
  }
  if (served->content_type != content_type_for(served->path) || served->html != (served->content_type == "text/html")) {
    fail("served with the wrong type");
  }
}

void check_brotli(std::string_view body) {
  auto stream = compress(body);
  const auto back = brotli_decompress(stream);
  if (!back || *back != body) fail("a Brotli stream does not read back");
  stream.push_back(0);
  if (brotli_decompress(stream)) fail("a stream with extra bytes was accepted");
  stream.pop_back();
  if (!stream.empty()) {
    stream.pop_back();
    if (brotli_decompress(stream)) fail("a cut stream was accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const std::vector<AssetEntry>& all = table().entries;
  check_lookup(all, request);
  // Without the index page the last fall-back finds nothing.
  check_lookup(std::vector<AssetEntry>(all.begin() + 1, all.end()), request);
  check_type(request);
  for (const AssetEntry& entry : all) check_type(entry.path);

  // Any bytes are a stream to refuse or read; as a body they must survive a round trip,
  // and (for a quarter of the inputs, to keep the target fast) also when repeated past
  // the reader's 4096-byte buffers.
  (void)brotli_decompress({data, size});
  check_brotli(request);
  if (size > 0 && data[0] % 4 == 0) {
    std::string large;
    while (large.size() <= 9000) large += request;
    check_brotli(large);
  }
  return 0;
}
