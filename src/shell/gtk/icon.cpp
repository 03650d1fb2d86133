// The program icon, drawn with cairo so the binary needs no image file: a dark rounded tile
// with a light isometric cube (the exhibits are 3D models).
#include <cairo.h>

#include <cmath>

#include "shell/gtk/shell.hpp"

namespace pvq::shell {

GdkPixbuf* program_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  double s = size;
  double r = s * 0.18;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, s);
  cairo_pattern_add_color_stop_rgb(bg, 0, 0.16, 0.20, 0.28);
  cairo_pattern_add_color_stop_rgb(bg, 1, 0.06, 0.08, 0.12);
  cairo_set_source(cr, bg);
  cairo_fill(cr);
  cairo_pattern_destroy(bg);

  double cx = s / 2, cy = s / 2, e = s * 0.26;
  auto face = [&](double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4, double l) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_line_to(cr, x3, y3);
    cairo_line_to(cr, x4, y4);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.55 * l, 0.75 * l, 0.95 * l);
    cairo_fill(cr);
  };
  double h = e * 0.58;
  face(cx, cy - 2 * h, cx + e, cy - h, cx, cy, cx - e, cy - h, 1.0);   // top
  face(cx - e, cy - h, cx, cy, cx, cy + 2 * h, cx - e, cy + h, 0.75);  // left
  face(cx + e, cy - h, cx, cy, cx, cy + 2 * h, cx + e, cy + h, 0.55);  // right
  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace pvq::shell
