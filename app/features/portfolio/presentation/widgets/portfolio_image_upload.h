#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>

namespace tarnovella {

// Where the portfolio sections store a picked image in the file store:
// "portfolios/<userId>/<portfolioId>/<folder>/<namePrefix><milliseconds>_<picked file name>".
struct PortfolioImagePlace {
  QString userId;
  QString portfolioId;
  QString folder;      // "gallery", "projects"
  QString namePrefix;  // "gallery_", "project_"
  // What an upload failure reads before its cause: "Failed to upload gallery image: ".
  QString failureText;
};

struct PortfolioImageUpload {
  QString downloadUrl;
  QString objectPath;
};

// The object path of a picked file at a millisecond stamp. The name keeps the picked file's own name and
// extension, also when the uploaded bytes are a re-encoded JPEG.
QString portfolioImagePath(const PortfolioImagePlace& place, const QString& pickedFileName, qint64 stampMs);

// One picked image into the file store: compressed in a worker (AppFunctions::compressForUpload; a GIF or a
// BMP goes as it is), then the compressed file put at the place with no metadata under a stamp read as the
// upload starts (uniqueMillisecondStamp), its end awaited and its download address read. `onUploading` runs
// between the two steps. After a successful upload the compressed copy is deleted when it is a separate file (a
// failed deletion is only logged); the copy of a failed upload stays, and the picked file is never deleted.
// A file that is no picture we can open is refused before anything is stored: PictureRefused, "<name> (<why>)".
// Throws what the compression throws; an upload failure as ServiceError(place.failureText + its cause).
QCoro::Task<PortfolioImageUpload> uploadPortfolioImage(QString pickedFile, PortfolioImagePlace place,
                                                       std::function<void()> onUploading = {});

}  // namespace tarnovella
