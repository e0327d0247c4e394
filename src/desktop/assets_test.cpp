// Tests of the asset table: path decoding and fall-backs, content types and
// the security policy, damaged Brotli streams, and the built interface's files
// round-tripping through the embedded table.
#include "desktop/assets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace kelvo::desktop {
namespace {

// Compresses at quality 5 with the default window into a buffer sized by the encoder's worst-case
// bound plus 16 bytes. BrotliEncoderCompress overwrites `size` with the bytes it actually wrote,
// and the resize below trims the buffer to that length. A failed compression is recorded as a test
// failure but does not stop the test.
std::vector<unsigned char> compress(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table of small entries whose bodies name their own path.
class FakeTable {
 public:
  // Two passes: storage_ owns the path strings and compressed bytes, and entries_ holds views and
  // spans into them. The views are taken only after storage_ has stopped growing, because a
  // reallocation of storage_ moves its strings, and a short path kept inside the string object
  // itself would then leave its view dangling.
  explicit FakeTable(std::initializer_list<std::string_view> paths) {
    for (auto path : paths) storage_.push_back({std::string(path), compress("body of " + std::string(path))});
    for (const auto& [path, bytes] : storage_) entries_.push_back({path, bytes});
  }
  // The span points into entries_, so it is valid only while this FakeTable lives.
  AssetTable table() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::vector<unsigned char>>> storage_;
  std::vector<AssetEntry> entries_;
};

// A hex escape anywhere decodes ("%70" gives 'p'), "%2F" becomes a real slash, and a multi-byte
// UTF-8 escape decodes one byte per escape. A "%" at the end, before non-hex letters, or before
// only one digit stays literal.
TEST(AssetPath, PercentDecodingLeavesBrokenEscapesAlone) {
  EXPECT_EQ(percent_decode("/assets/%70aper.png"), "/assets/paper.png");
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("/%E6%97%A5"), "/\xE6\x97\xA5");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
}

// Each case is traced through the chain. "/docs" misses itself and hits "/docs.html". "/guide"
// misses itself and "/guide.html", then hits "/guide/index.html". "/both" stops at the exact match
// before ".html" is tried. "/nothing/here" falls through to the entry page "/index.html".
TEST(AssetPath, FallBacksInOrder) {
  FakeTable fake({"/index.html", "/assets/app.js", "/docs.html", "/guide/index.html", "/both", "/both.html"});
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},
      {"/assets/%61pp.js", "/assets/app.js"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/both", "/both"},
      {"/nothing/here", "/index.html"},
      {"/assets/app.js//", "/index.html"},  // only one trailing "/" is dropped
  };
  // The ASSERT stops at the first request that finds nothing, before entry->path would dereference
  // a null pointer. Streaming `request` names the failing case.
  for (const auto& [request, expected] : cases) {
    const AssetEntry* entry = find_asset(fake.table(), request);
    ASSERT_NE(entry, nullptr) << request;
    EXPECT_EQ(entry->path, expected) << request;
  }
}

// Without "/index.html" in the table, the last fall-back has nothing to land on. Even "/" then
// yields nullptr, and serve_asset reports not found.
TEST(AssetPath, NothingFoundWithoutAnEntryPage) {
  FakeTable fake({"/assets/app.js"});
  EXPECT_EQ(find_asset(fake.table(), "/missing"), nullptr);
  EXPECT_EQ(find_asset(fake.table(), "/"), nullptr);
  EXPECT_FALSE(serve_asset(fake.table(), "/missing"));
}

// `html` is true only for the page served from "/index.html", and an unknown extension such as
// ".bin" gets application/octet-stream. Comparing the body with the served path proves the
// decompressed text is that of the entry the fall-backs chose. For example, "/" gives "body of
// /index.html".
TEST(AssetServe, ContentTypesAndPolicyFlag) {
  FakeTable fake({"/index.html", "/assets/a.js", "/assets/a.css", "/assets/a.svg", "/assets/a.png", "/assets/a.bin"});
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"/", "text/html", true},
      {"/assets/a.js", "text/javascript", false},
      {"/assets/a.css", "text/css", false},
      {"/assets/a.svg", "image/svg+xml", false},
      {"/assets/a.png", "image/png", false},
      {"/assets/a.bin", "application/octet-stream", false},
  };
  for (const auto& [request, type, html] : cases) {
    auto served = serve_asset(fake.table(), request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->content_type, type) << request;
    EXPECT_EQ(served->html, html) << request;
    EXPECT_EQ(served->body, "body of " + served->path);
  }
}

// The text is pinned letter for letter: five directives in this order, with inline styles allowed
// but inline scripts not.
TEST(AssetServe, ContentSecurityPolicyText) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'");
}

// The seeded generator keeps runs reproducible. Every seventh byte is random and the rest cycle
// through 13 letters, so the data still compresses but stays above three 4096-byte working
// buffers. This makes the decompressor refill input and drain output several times. An empty input
// must round-trip to empty text, not to nothing.
TEST(Brotli, RoundTripAcrossManyWorkingBuffers) {
  std::mt19937 random(7);
  std::string data;
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i % 7 == 0 ? random() : 'a' + i % 13));
  auto compressed = compress(data);
  ASSERT_GT(compressed.size(), 3 * 4096u);
  EXPECT_EQ(brotli_decompress(compressed), data);
  EXPECT_EQ(brotli_decompress(compress("")), "");
}

// Varying every third byte keeps the stream from being trivially short. Checking the good stream
// first ensures each refusal below comes from the damage: cut in half, one extra zero byte after
// the end, 5000 random bytes, and no bytes at all.
TEST(Brotli, DamagedStreamsAreRefused) {
  std::string data(50000, 'x');
  for (std::size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<char>('a' + i % 26);
  const auto good = compress(data);
  ASSERT_TRUE(brotli_decompress(good));

  auto truncated = good;
  truncated.resize(good.size() / 2);
  auto trailing = good;
  trailing.push_back(0);
  std::vector<unsigned char> garbage(5000);
  std::mt19937 random(3);
  std::generate(garbage.begin(), garbage.end(), [&] { return static_cast<unsigned char>(random()); });
  for (const auto& bad : {truncated, trailing, garbage, std::vector<unsigned char>{}}) {
    EXPECT_FALSE(brotli_decompress(bad)) << "size " << bad.size();
  }
}

// A stream that is not Brotli and a stream missing its last byte both end as "not found". The
// intact "/index.html" in the same table still serves. A plain array of entries converts to the
// AssetTable span.
TEST(AssetServe, UndecompressableEntryIsNotFound) {
  const std::vector<unsigned char> garbage = {0xff, 0x00, 0x13, 0x37, 0x42};
  auto good = compress("<!doctype html>");
  auto truncated = good;
  truncated.pop_back();
  const AssetEntry entries[] = {{"/index.html", good}, {"/broken.js", garbage}, {"/cut.css", truncated}};
  EXPECT_TRUE(serve_asset(entries, "/"));
  EXPECT_FALSE(serve_asset(entries, "/broken.js"));
  EXPECT_FALSE(serve_asset(entries, "/cut.css"));
}

// Reads the whole file as raw bytes; binary mode keeps line endings unchanged. A file that cannot
// be opened yields an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// KELVO_ASSET_DIST_DIR names the built interface's directory at compile time. Disk files are
// turned into table paths: made relative to dist, written with forward slashes, and given a
// leading "/". The final set equality proves no built file is missing from the table and no entry
// is extra.
TEST(EmbeddedAssets, EveryEntryRoundTripsToItsBuiltFile) {
  const std::filesystem::path dist = KELVO_ASSET_DIST_DIR;
  std::set<std::string> on_disk;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dist)) {
    if (item.is_regular_file()) on_disk.insert("/" + std::filesystem::relative(item.path(), dist).generic_string());
  }
  std::set<std::string> in_table;
  for (const auto& entry : embedded_assets()) {
    in_table.insert(std::string(entry.path));
    auto body = brotli_decompress(entry.compressed);
    ASSERT_TRUE(body) << entry.path;
    // The leading "/" is stripped before joining, since appending an absolute path to dist with
    // operator/ would replace dist entirely.
    EXPECT_EQ(*body, read_file(dist / entry.path.substr(1))) << entry.path;
  }
  EXPECT_EQ(in_table, on_disk);
  auto page = serve_asset(embedded_assets(), "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_TRUE(page->html);
}

// Pins the exact ten names, bundle file names included. Any build that adds, drops or renames a
// file fails here until this list follows it.
TEST(EmbeddedAssets, InterfaceBuildHasItsTenEntries) {
  const std::set<std::string> expected = {
      "/index.html",
      "/assets/index-CFywQj64.js",
      "/assets/index-D_MGC1Dh.css",
      "/assets/paper.png",
      "/assets/brand-glyph.svg",
      "/assets/icon-approve-check.svg",
      "/assets/status-marker-ready.svg",
      "/assets/status-marker-busy.svg",
      "/assets/status-marker-warn.svg",
      "/assets/status-marker-off.svg",
  };
  std::set<std::string> in_table;
  for (const auto& entry : embedded_assets()) in_table.insert(std::string(entry.path));
  EXPECT_EQ(in_table, expected);
}

}  // namespace
}  // namespace kelvo::desktop
