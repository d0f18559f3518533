/*
 * Works out a photo's upright size and decodes it at a wanted upright size.
 */
#include "core/services/upright_image.h"

namespace tarnovella {

namespace {

// The flag for 270 degrees contains the bit for 90, so this holds for both quarter turns.
bool quarterTurn(const QImageReader& reader) {
  return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
}

}  // namespace

QSize uprightSize(const QImageReader& reader) {
  const QSize stored = reader.size();
  return quarterTurn(reader) ? stored.transposed() : stored;
}

bool readUprightAt(QImageReader& reader, QSize size, QImage& image) {
  // The decoder scales in the stored orientation, then turns the result.
  if (size != uprightSize(reader)) reader.setScaledSize(quarterTurn(reader) ? size.transposed() : size);
  if (!reader.read(&image)) return false;
  // Covers a decoder that did not deliver exactly the size asked for.
  if (image.size() != size) image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return true;
}

}  // namespace tarnovella
