#pragma once

#include "core/services/service_error.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QImageReader;

namespace tarnovella {

// The one rule for "is this a picture we can open, and how large". Every path that takes a picture from the
// studio's disk or from the store asks it before it stores, sends or decodes the picture: the sync, the album
// picker and its pages, the hand-overs, the distribution's photos, the portfolio's images, thumbnails, tiles and
// the album PDF's pages. It reads the header only. A picture we can open is of a kind every customer's browser
// shows (JPEG, PNG, WebP, GIF, BMP) and its whole frame fits one decode allowance (ImageHelper::maxAllocationMb).
// A refusal is in the user's words, the same on every path.
struct PictureCheck {
  QSize size;         // upright; valid when the picture can be opened, or is refused as too large to open
  QByteArray format;  // "jpeg", "png", "webp", "gif", "bmp"
  std::optional<QString> refusal;

  bool canOpen() const { return !refusal; }
  bool tooLargeToOpen() const { return refusal && size.isValid(); }
  // "<name> (<refusal>)", as a list of refused files names them.
  QString named(const QString& name) const;

  // A prepared reader (ImageHelper::prepare) that has read nothing yet; it can read the picture afterwards.
  static PictureCheck of(QImageReader& reader);
  // A regular file (a pipe or a device under a picture's name is not waited on), and bytes in memory.
  static PictureCheck ofFile(const QString& path);
  static PictureCheck ofBytes(const QByteArray& bytes);

  // The refusals, in the user's words.
  static QString empty() { return QStringLiteral("it is empty"); }
  static QString notAPicture() { return QStringLiteral("it is not a picture"); }
  static QString unreadable() { return QStringLiteral("it cannot be read"); }
  static QString sizeUnknown() { return QStringLiteral("its picture size cannot be read"); }
  static QString tooLarge(QSize frame);
  // Not the rule's: what a path says of a picture the rule let through whose data then does not decode.
  static QString undecodable() { return QStringLiteral("its picture data does not decode"); }

  // What a run tells of the files it refused ("<name> (<refusal>)" each): "2 files were not synced: they are no
  // pictures that can be opened: a.jpg (it is empty), b.jpg (it is not a picture)." `notDone` is what the run
  // did to the others ("synced", "uploaded"); up to `named` files are named, the rest counted.
  static QString refusedFilesMessage(const QStringList& refused, const QString& notDone, qsizetype named = 3);
};

// A file refused by the rule, raised by a path that stores pictures: its message is `PictureCheck::named`.
class PictureRefused : public ServiceError {
 public:
  PictureRefused(const QString& name, const QString& reason)
      : ServiceError(QStringLiteral("%1 (%2)").arg(name, reason)), reason_(reason) {}
  QString reason() const { return reason_; }

 private:
  QString reason_;
};

}  // namespace tarnovella
