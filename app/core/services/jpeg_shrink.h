#pragma once

#include "core/services/image_helper.h"

#include <QByteArray>
#include <QImageIOHandler>
#include <QSize>
#include <QString>

class QIODevice;

namespace tarnovella::detail {

// The one resampling after the reduced decode: linear weighs two neighbours, cubic four (Catmull-Rom).
using Resample = ImageResample;

// A JPEG shrunk the short way: the codec decodes at its reduced size (1/2, 1/4 or 1/8 of the frame, never
// below the wanted size) straight into the encoder's pixel format, one resampling brings it to the wanted
// size, the orientation is applied, and the encoder takes the rows as they are. No full frame is ever built;
// the rows and the one output frame are the worker thread's own and are reused by its next picture.
// ImageHelper is its only caller: everything else reads pictures through ImageHelper.
struct JpegShrink {
  enum class Status {
    encoded,      // `bytes` holds the JPEG
    notTaken,     // a stream this path does not take (CMYK); nothing was decoded
    undecodable,  // the stream broke off in its header or data; `error` tells why
  };
  Status status = Status::notTaken;
  QByteArray bytes;
  QString error;
};

// `stored` is the wanted size in the stored orientation (the size before `transform`); `device` is read from
// its start, `bytes` (when not empty) in its place. The colour profile and the pixel density are kept.
JpegShrink shrinkJpeg(const QByteArray& bytes, QIODevice* device, QSize stored,
                      QImageIOHandler::Transformations transform, int quality, Resample resample);

// For checks of the faster rows against the plain ones: while set, every shrink resamples with the plain loops only.
void usePlainRows(bool plain);

}  // namespace tarnovella::detail
