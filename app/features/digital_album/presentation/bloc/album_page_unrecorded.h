#pragma once

// The album pages' part in the application's notes of unrecorded uploads (core/services/unrecorded_uploads.h).
// A page's note names its objects (the image, and its thumbnail when it has one) and holds the album's id.
// Its settler keeps a note whose image a page of the album names; the objects of any other go, at a run's end
// and at a next try alike: a page is only ever added by the album's own rules (its order, its status, its
// page limit), so a next try removes what no page names instead of adding one. What it cannot do now (the
// album unreadable, or holding pages that cannot be read, a delete failing) stays noted.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "core/services/unrecorded_uploads.h"

namespace tarnovella {

class DigitalAlbumRepository;

namespace digital_album {

inline constexpr const char* kUnrecordedKind = "album_pages";

// Notes a page's upload about to start: `objects`, the image's first.
QCoro::Task<QString> notePageUpload(QString albumId, QString projectId, QStringList objects);

class UnrecordedPageUploads final {
 public:
  explicit UnrecordedPageUploads(std::shared_ptr<DigitalAlbumRepository> repository);

  // The settler of kUnrecordedKind: one read of each album for all its notes.
  QCoro::Task<std::vector<SettledUpload>> settle(std::vector<UnrecordedUpload> uploads, UnrecordedUploads::Settle how);
  // Sets it as the settler of the application's notes.
  static void install(std::shared_ptr<UnrecordedPageUploads> settler);
  // A run's start: sets the settler and settles what earlier runs left noted.
  static QCoro::Task<> settleLeftOver(std::shared_ptr<DigitalAlbumRepository> repository);

 private:
  QCoro::Task<std::vector<SettledUpload>> settleAlbum(QString albumId, std::vector<UnrecordedUpload> uploads);

  std::shared_ptr<DigitalAlbumRepository> repository_;
};

}  // namespace digital_album
}  // namespace tarnovella
