// Tests that the drawn brand mark matches the interface's own SVG picture, so a
// changed glyph fails here until the drawing follows it.
#include "desktop/brand_mark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "desktop/assets.h"
#include "desktop/glib_ptr.h"

namespace kelvo::desktop {
namespace {

// The interface's own picture of the mark, decoded at `size` pixels.
GObjectPtr<GdkPixbuf> decode_svg_mark(int size) {
  const auto served = serve_asset(embedded_assets(), "/assets/brand-glyph.svg");
  if (!served || served->path != "/assets/brand-glyph.svg") return GObjectPtr<GdkPixbuf>(nullptr);
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("svg", nullptr));
  if (!loader) return GObjectPtr<GdkPixbuf>(nullptr);
  gdk_pixbuf_loader_set_size(loader.get(), size, size);
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(served->body.data()),
                                               served->body.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  return GObjectPtr<GdkPixbuf>(pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

// The drawing follows the SVG: same size, same pixels up to anti-aliasing at
// the edges. A changed glyph in the interface fails here until the drawing
// follows it.
TEST(BrandMark, DrawingMatchesTheInterfacesPicture) {
  for (int size : {48, 64}) {
    SCOPED_TRACE(size);
    GObjectPtr<GdkPixbuf> drawn(draw_brand_mark(size));
    GObjectPtr<GdkPixbuf> decoded = decode_svg_mark(size);
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(decoded) << "the asset table has no decodable brand-glyph.svg";
    ASSERT_EQ(gdk_pixbuf_get_width(drawn.get()), size);
    ASSERT_EQ(gdk_pixbuf_get_height(drawn.get()), size);
    ASSERT_EQ(gdk_pixbuf_get_width(decoded.get()), size);
    ASSERT_EQ(gdk_pixbuf_get_height(decoded.get()), size);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(drawn.get()));
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(decoded.get()));

    const guchar* a = gdk_pixbuf_read_pixels(drawn.get());
    const guchar* b = gdk_pixbuf_read_pixels(decoded.get());
    const int stride_a = gdk_pixbuf_get_rowstride(drawn.get());
    const int stride_b = gdk_pixbuf_get_rowstride(decoded.get());
    long total = 0;
    int largest = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < 4 * size; ++x) {
        const int d = std::abs(a[y * stride_a + x] - b[y * stride_b + x]);
        total += d;
        largest = std::max(largest, d);
      }
    }
    const double mean = static_cast<double>(total) / (4.0 * size * size);
    EXPECT_LT(mean, 1.0) << "largest difference " << largest;
    EXPECT_LT(largest, 96);
  }
}

TEST(BrandMark, NothingBelowOnePixel) {
  EXPECT_EQ(draw_brand_mark(0), nullptr);
  EXPECT_EQ(draw_brand_mark(-3), nullptr);
}

}  // namespace
}  // namespace kelvo::desktop
