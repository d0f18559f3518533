// The album document itself, laid out with pango and written by cairo's PDF surface: the library album_pdf.so,
// loaded at the first album PDF (album_pdf_writer.h). Runs in a worker: it reads only the plain data it is given.
#include "core/services/album_pdf_writer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace tarnovella::album_pdf {
namespace {

// A failure of the writer, answered as the entry's error text.
struct WriteError : std::runtime_error {
  explicit WriteError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Unicode text needs fonts that cover it: DejaVu for Latin, Greek and Cyrillic, Noto CJK for Chinese,
// Japanese and Korean; fontconfig falls back further for anything else.
constexpr const char* kFontFamilies = "DejaVu Sans,Noto Sans CJK SC,Noto Sans CJK JP,sans-serif";

struct Rgb {
  double r, g, b;
};
constexpr Rgb hex(unsigned v) { return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0}; }

void setColor(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

struct Deleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
  void operator()(PangoLayout* l) const { g_object_unref(l); }
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

// One line of the centred columns: text, size in points, weight, colour, and the space after it.
struct TextBlock {
  QString text;
  double size;
  bool bold;
  Rgb color;
  double gapAfter;
};

Owned<PangoLayout> makeLayout(cairo_t* cr, const TextBlock& block, double width) {
  Owned<PangoLayout> layout(pango_cairo_create_layout(cr));
  Owned<PangoFontDescription> font(pango_font_description_from_string(kFontFamilies));
  // Absolute size: one device unit is one point on this surface.
  pango_font_description_set_absolute_size(font.get(), block.size * PANGO_SCALE);
  pango_font_description_set_weight(font.get(), block.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_width(layout.get(), int(width * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
  const QByteArray utf8 = block.text.toUtf8();
  pango_layout_set_text(layout.get(), utf8.constData(), int(utf8.size()));
  return layout;
}

double layoutHeight(PangoLayout* layout) {
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  return double(h) / PANGO_SCALE;
}

// A column of text blocks centred both ways in a box of the given size.
void drawCentredColumn(cairo_t* cr, const std::vector<TextBlock>& blocks, double width, double height) {
  std::vector<Owned<PangoLayout>> layouts;
  double total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    layouts.push_back(makeLayout(cr, blocks[i], width));
    total += layoutHeight(layouts.back().get());
    if (i + 1 < blocks.size()) total += blocks[i].gapAfter;
  }
  double y = (height - total) / 2;
  for (size_t i = 0; i < blocks.size(); ++i) {
    setColor(cr, blocks[i].color);
    cairo_move_to(cr, 0, y);
    pango_cairo_show_layout(cr, layouts[i].get());
    y += layoutHeight(layouts[i].get()) + blocks[i].gapAfter;
  }
}

void addCoverPage(cairo_t* cr, const Document& document) {
  const double w = kPageWidth, h = kCoverHeight;
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, w, h);
  const Rgb from = hex(0x0D47A1), to = hex(0x1976D2);
  cairo_pattern_add_color_stop_rgb(gradient, 0, from.r, from.g, from.b);
  cairo_pattern_add_color_stop_rgb(gradient, 1, to.r, to.g, to.b);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);

  const Rgb white = hex(0xFFFFFF);
  // The gaps stay when the description is absent, as in the laid-out column.
  std::vector<TextBlock> blocks{{document.name, 24, true, white, 16}};
  double gapBeforePageCount = 24;
  if (document.description && !document.description->isEmpty())
    blocks.push_back({*document.description, 14, false, white, gapBeforePageCount});
  else
    blocks.back().gapAfter += gapBeforePageCount;
  blocks.push_back({QStringLiteral("Digital Album - %1 Pages").arg(document.pageCount), 16, false, white, 16});
  blocks.push_back({QStringLiteral("Generated on ") + document.generatedOn, 10, false, white, 0});
  drawCentredColumn(cr, blocks, w, h);
}

void addFailedPage(cairo_t* cr, int number) {
  const double w = kPageWidth, h = kFailedPageHeight;
  cairo_rectangle(cr, 0, 0, w, h);
  setColor(cr, hex(0xF5F5F5));
  cairo_fill(cr);
  drawCentredColumn(cr,
                    {{QStringLiteral("Page %1 - Image Error").arg(number), 16, true, hex(0xE53935), 8},
                     {QStringLiteral("Failed to load image"), 12, false, hex(0x757575), 0}},
                    w, h);
}

void releaseBytes(void* held) { delete static_cast<QByteArray*>(held); }

void addImagePage(cairo_t* cr, const PageImage& entry, int number, double pageHeight) {
  const double w = kPageWidth, h = pageHeight;
  // The JPEG goes into the file as it is: cairo embeds the attached data instead of the surface's
  // pixels, which are never drawn into (so they cost no memory beyond their reservation). The data is the
  // entry's own bytes, shared for as long as cairo holds them, not a copy.
  Owned<cairo_surface_t> image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, entry.width, entry.height));
  auto* held = new QByteArray(entry.jpeg);
  if (cairo_surface_set_mime_data(image.get(), CAIRO_MIME_TYPE_JPEG,
                                  reinterpret_cast<const unsigned char*>(held->constData()),
                                  (unsigned long)held->size(), releaseBytes, held) != CAIRO_STATUS_SUCCESS) {
    delete held;
    throw WriteError(QStringLiteral("Cannot attach the image of page %1").arg(number));
  }
  // Cover the page, keeping the aspect ratio, centred; a clamped page cuts the image.
  const double scale = std::max(w / entry.width, h / entry.height);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_translate(cr, (w - entry.width * scale) / 2, (h - entry.height * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);

  // The page-number badge, 8 points in from the right and bottom edges.
  Owned<PangoLayout> label = makeLayout(cr, {QString::number(number), 10, true, hex(0xFFFFFF), 0}, -1);
  pango_layout_set_width(label.get(), -1);
  int tw = 0, th = 0;
  pango_layout_get_size(label.get(), &tw, &th);
  const double textW = double(tw) / PANGO_SCALE, textH = double(th) / PANGO_SCALE;
  const double boxW = textW + 16, boxH = textH + 8, radius = 4;
  const double x = w - 8 - boxW, y = h - 8 - boxH;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + boxW - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + boxW - radius, y + boxH - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + boxH - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  setColor(cr, hex(0x424242));
  cairo_fill(cr);
  setColor(cr, hex(0xFFFFFF));
  cairo_move_to(cr, x + 8, y + 4);
  pango_cairo_show_layout(cr, label.get());
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<QByteArray*>(closure)->append(reinterpret_cast<const char*>(data), qsizetype(length));
  return CAIRO_STATUS_SUCCESS;
}

QByteArray write(const Document& document) {
  QByteArray out;
  Owned<cairo_surface_t> surface(cairo_pdf_surface_create_for_stream(appendBytes, &out, kPageWidth, kCoverHeight));
  cairo_pdf_surface_restrict_to_version(surface.get(), CAIRO_PDF_VERSION_1_4);
  Owned<cairo_t> cr(cairo_create(surface.get()));

  addCoverPage(cr.get(), document);
  cairo_show_page(cr.get());

  int number = 0;
  for (const std::optional<PageImage>& page : document.pages) {
    ++number;
    if (!page) {
      cairo_pdf_surface_set_size(surface.get(), kPageWidth, kFailedPageHeight);
      addFailedPage(cr.get(), number);
    } else {
      const double height = std::clamp(kPageWidth / (double(page->width) / double(page->height)), kMinImagePageHeight,
                                       kMaxImagePageHeight);
      cairo_pdf_surface_set_size(surface.get(), kPageWidth, height);
      addImagePage(cr.get(), *page, number, height);
    }
    cairo_show_page(cr.get());
  }
  cr.reset();
  cairo_surface_finish(surface.get());
  const cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS)
    throw WriteError(QStringLiteral("PDF writer failed: ") + QString::fromUtf8(cairo_status_to_string(status)));
  return out;
}

}  // namespace
}  // namespace tarnovella::album_pdf

// The library's one entry (album_pdf::kEntryName): its errors come back as text, none crosses it.
extern "C" __attribute__((visibility("default"))) bool tv_album_pdf_write(
    const tarnovella::album_pdf::Document& document, QByteArray& pdf, QString& error) {
  static_assert(std::is_same_v<decltype(tv_album_pdf_write), tarnovella::album_pdf::WriteFunction>);
  try {
    pdf = tarnovella::album_pdf::write(document);
    return true;
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  } catch (...) {
    error = QStringLiteral("unknown error");
  }
  return false;
}
