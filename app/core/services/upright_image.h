#pragma once

#include <QImage>
#include <QImageReader>
#include <QSize>

namespace tarnovella {

// Photos are read as the user sees them: an orientation tag turns the stored frame (the reader has
// auto-transform on), so the sizes here are upright ones.

// The stored size turned upright: width and height swap for a quarter turn. Invalid when the reader
// cannot tell the size.
QSize uprightSize(const QImageReader& reader);

// Decodes at `size` (upright), letting the codec scale while decoding (JPEG decodes at a reduced size,
// never the full frame); false when the image cannot be decoded.
bool readUprightAt(QImageReader& reader, QSize size, QImage& image);

}  // namespace tarnovella
