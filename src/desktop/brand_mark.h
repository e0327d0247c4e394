// The brand mark (the interface's "</>" glyph on its dark rounded square),
// drawn for the window's icon and the About panel.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kelvo::desktop {

// The mark at `size` × `size` pixels, as a new reference; nullptr when the
// picture cannot be made (a size below one, no memory).
//
// Drawn with cairo from the same geometry as /assets/brand-glyph.svg rather
// than by decoding that file: the SVG loader would bring an SVG library into
// the window's process for one small picture, 4 to 7 MiB of memory (measured) for
// as long as the window is open.
GdkPixbuf* draw_brand_mark(int size);

}  // namespace kelvo::desktop
