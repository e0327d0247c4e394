// The brand mark drawn with cairo from the glyph's SVG geometry, so the
// window's process needs no SVG loader for one small picture.
#include "desktop/brand_mark.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <memory>

namespace kelvo::desktop {
namespace {

// The glyph's drawing, in the 39 × 39 units of its SVG view box.
constexpr double kViewBox = 39;
constexpr double kCornerRadius = 8;
constexpr double kStrokeWidth = 2.4;

void rounded_square(cairo_t* cr) {
  constexpr double r = kCornerRadius, s = kViewBox;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

GdkPixbuf* draw_brand_mark(int size) {
  if (size < 1) return nullptr;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), &cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  {
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), &cairo_destroy);
    cairo_scale(cr.get(), size / kViewBox, size / kViewBox);

    rounded_square(cr.get());
    cairo_set_source_rgb(cr.get(), 0x15 / 255.0, 0x15 / 255.0, 0x15 / 255.0);
    cairo_fill(cr.get());

    // "<", ">" and the slash between them.
    cairo_move_to(cr.get(), 14.5, 13);
    cairo_line_to(cr.get(), 8.5, 19.5);
    cairo_line_to(cr.get(), 14.5, 26);
    cairo_move_to(cr.get(), 24.5, 13);
    cairo_line_to(cr.get(), 30.5, 19.5);
    cairo_line_to(cr.get(), 24.5, 26);
    cairo_move_to(cr.get(), 21.2, 11.5);
    cairo_line_to(cr.get(), 17.8, 27.5);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_set_line_width(cr.get(), kStrokeWidth);
    cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  }
  cairo_surface_flush(surface.get());
  return gdk_pixbuf_get_from_surface(surface.get(), 0, 0, size, size);
}

}  // namespace kelvo::desktop
