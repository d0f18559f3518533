#pragma once

// What the album document's writer is given and what it answers. The writer (pdf_document_writer.cpp) lays the
// pages out with pango and writes them with cairo's PDF surface; it is a library of its own in the data folder
// ("album_pdf.so"), loaded at the first album PDF (PdfGenerationService::generatePdfBytes), so that the program's
// start does not load cairo, pango and the libraries under them. Plain data only: it runs in a worker.
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tarnovella::album_pdf {

// Page geometry in PDF points.
inline constexpr double kPageWidth = 841.89;
inline constexpr double kCoverHeight = 400;
inline constexpr double kFailedPageHeight = 300;
inline constexpr double kMinImagePageHeight = 400;
inline constexpr double kMaxImagePageHeight = 1200;

// A page's prepared image: JPEG bytes embedded as they are, with their size in pixels.
struct PageImage {
  QByteArray jpeg;
  int width = 0;
  int height = 0;
};

// The whole document: the cover's lines, then the pages in their order, each an image or (none) the page whose
// image could not be prepared.
struct Document {
  QString name;
  std::optional<QString> description;  // the cover leaves an empty description out
  int pageCount = 0;
  QString generatedOn;  // "7/3/2026 at 09:05"
  std::vector<std::optional<PageImage>> pages;
};

// The writer's entry: the PDF into `pdf` and true, or false with the error's text in `error`. It throws nothing.
using WriteFunction = bool(const Document& document, QByteArray& pdf, QString& error);
inline constexpr const char* kLibraryName = "album_pdf.so";
inline constexpr const char* kEntryName = "tv_album_pdf_write";

}  // namespace tarnovella::album_pdf
