#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/cloud/cloud_values.h"
#include "core/failures/result.h"
#include "core/utils/read_list.h"
#include "core/services/uuid_generator.h"
#include "features/digital_album/data/models/album_share_model.h"
#include "features/digital_album/data/models/digital_album_model.h"
#include "features/digital_album/domain/entities/new_album_page.h"

namespace tarnovella {

class CloudFirestore;
class CloudQuery;
struct QuerySnapshot;
class CloudStorage;

// The albums of the cloud document database: "digital_albums/<albumId>" with its "pages" subcollection (one
// document per page; albums of the older layout keep their pages only in the album document's "pages"
// array), the shares "album_shares/<shareId>", and the album files of the cloud file store under
// "projects/<projectId>/albums/<albumId>/". Every operation but the migration gives a failure value instead
// of throwing.
//
// After its creation an album document is only ever updated key by key: each operation writes the keys it
// changes and "updatedAt", so operations that overlap on one album keep each other's changes.
class DigitalAlbumRemoteDatasource : public std::enable_shared_from_this<DigitalAlbumRemoteDatasource> {
 public:
  // Null clients mean the default cloud app's, taken at each call.
  explicit DigitalAlbumRemoteDatasource(CloudFirestore* firestore = nullptr, CloudStorage* storage = nullptr);
  virtual ~DigitalAlbumRemoteDatasource() = default;

  // The project's albums in the order the database gives them. An album whose pages still live only in its
  // array has them moved into page documents in the background (the list shows the array's pages). An album
  // or a page document that does not read is left out, logged and counted (core/utils/read_list.h).
  virtual QCoro::Task<Result<ReadList<DigitalAlbumModel>>> getAlbumsByProject(QString projectId);
  virtual QCoro::Task<Result<DigitalAlbumModel>> getAlbum(QString albumId);
  virtual QCoro::Task<Result<DigitalAlbumModel>> createAlbum(QString projectId, QString name,
                                                             std::optional<QString> description);
  // The album with all its pages in page order (the new one last unless its order is below another's), and
  // the first of them copied into the album document, whatever other pages are added at the same time. The
  // order is stored as given.
  virtual QCoro::Task<Result<DigitalAlbumModel>> addPageToAlbum(NewAlbumPage page);
  // Deletes the page's image and thumbnail only when they are objects of this album's folder.
  virtual QCoro::Task<Result<DigitalAlbumModel>> removePageFromAlbum(QString albumId, QString pageId);
  // The listed pages numbered 1, 2, 3 … in the given order.
  virtual QCoro::Task<Result<DigitalAlbumModel>> reorderAlbumPages(QString albumId, QStringList pageIds);
  // Marks the album generating, builds and stores its PDF, then marks it ready with the PDF's address; a
  // failed build puts back the status the album had.
  virtual QCoro::Task<Result<DigitalAlbumModel>> generateAlbumPdf(QString albumId);
  // Writes the whole album (every page in its array) with updatedAt = now, on the existing document only.
  virtual QCoro::Task<Result<DigitalAlbumModel>> updateAlbum(DigitalAlbumModel album);
  // A new share record with a PIN that no other share holds, and the album marked shared with its link.
  virtual QCoro::Task<Result<AlbumShareModel>> createAlbumShare(QString albumId);
  // Deletes the album document and then every stored file of the album; true also for an unknown album.
  virtual QCoro::Task<Result<bool>> deleteAlbum(QString albumId);
  // Writes an older-layout album's array pages as page documents, unless it has page documents already.
  // Never fails towards its caller: errors are logged.
  virtual QCoro::Task<void> migrateAlbumPagesToSubcollection(QString albumId);

  // The queries this source sends by a field, their values standing for any (an album's pages for
  // those of every album): the start hands them to the document database, which readies their indexes
  // ahead.
  static std::vector<CloudQuery> queriesToPrepare(CloudFirestore& db);

  // Six decimal digits, each drawn uniformly by the system's secure generator; leading zeros kept.
  static QString generateSharePin();
  // Test seam: where share PINs come from (none: generateSharePin).
  void setSharePinSource(std::function<QString()> source) { pinSource_ = std::move(source); }

  // How many drawn PINs may clash with stored shares before sharing gives up.
  static constexpr int maxPinDraws = 10;
  // How many pages a page operation copies into the album document's array.
  static constexpr std::size_t pagesInArray = 5;

 private:
  struct StoredAlbum;
  struct StoredPages;

  CloudFirestore& db() const;
  CloudStorage& storage() const;

  // The album's page documents, in page order. Throws on any error.
  QCoro::Task<QuerySnapshot> queryPages(QString albumId) const;
  // The album's pages by the layout rules, from its document and its page documents. Throws when the album
  // does not read.
  static StoredPages pagesFrom(const QString& albumId, const CloudMap& data, const QuerySnapshot& documents);
  // The album, or nothing when it has no document. Throws on any error.
  QCoro::Task<std::optional<StoredAlbum>> readAlbum(QString albumId) const;
  // getAlbum's result with what the writers need to know of the layout.
  QCoro::Task<Result<StoredAlbum>> getStoredAlbum(QString albumId) const;
  // Updates `keys` and updatedAt = now; with `allPages`, also the array, from every page stored at this
  // moment. Gives the pages written and the time. Throws on any error (a deleted album: "not-found").
  struct KeysWritten;
  QCoro::Task<KeysWritten> updateAlbumKeys(QString albumId, CloudMap keys, bool allPages) const;
  void startMigration(QString albumId);
  QCoro::Task<QString> drawUnusedPin() const;
  // The object path an address names when that object lies in the album's folder; nothing otherwise.
  std::optional<QString> albumObjectPath(const QString& address, const QString& projectId,
                                         const QString& albumId) const;
  QCoro::Task<void> deleteAlbumFiles(QString albumId, QString projectId) const;
  QCoro::Task<void> deletePdfFiles(QString albumId, QString projectId) const;
  QCoro::Task<void> deleteFolderContents(QString path) const;

  CloudFirestore* firestore_ = nullptr;
  CloudStorage* storage_ = nullptr;
  mutable UuidGenerator uuid_;
  std::function<QString()> pinSource_;
};

}  // namespace tarnovella
