// The album data source on the real cloud stand-in, with helpers that write and read the stored forms
// directly (albums of either page layout, page documents, objects of the file store).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "support/cloud_channel_fixture.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "features/digital_album/data/datasources/digital_album_remote_datasource.h"
#include "features/digital_album/data/models/album_page_model.h"
#include "features/digital_album/data/models/digital_album_model.h"
#include "support/image_makers.h"
#include "support/tasks.h"

namespace tarnovella::testing {

// QDateTime stops at milliseconds, so the microseconds are added after the conversion: 120 ms and
// 345 give a fraction of 120345. The clock fields are read in the zone of the machine, so the
// instant varies with the zone while the local text stays the same.
inline DateTime localTime(int y, int mo, int d, int h, int mi, int s, int ms, int micros = 0) {
  const QDateTime local(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
  return DateTime::fromMicrosecondsSinceEpoch(local.toMSecsSinceEpoch() * 1000 + micros);
}

// Everything is derived from the arguments, so two calls with the same ones give equal pages. The
// size follows the order, 1003 bytes for order 3, which means pages of different order differ in
// size as well. The thumbnail is left unset.
inline AlbumPageModel pageRecord(const QString& id, qint64 order, const QString& imageUrl = {}) {
  AlbumPageModel page;
  page.id = id;
  page.imageUrl =
      imageUrl.isEmpty() ? QStringLiteral("https://images.example/") + id + QStringLiteral(".jpg") : imageUrl;
  page.order = order;
  page.fileName = id + QStringLiteral(".jpg");
  page.fileSizeBytes = 1000 + order;
  page.uploadedAt = localTime(2025, 3, 5, 14, 7, 9, 120);
  return page;
}

// The creation and update times are equal, and pages, PDF and share fields keep their defaults. A
// test that needs them sets them on the result.
inline DigitalAlbumModel albumRecord(const QString& id, const QString& projectId = QStringLiteral("p1"),
                                     AlbumStatus status = AlbumStatus::draft) {
  DigitalAlbumModel album;
  album.id = id;
  album.projectId = projectId;
  album.name = QStringLiteral("Album ") + id;
  album.description = QStringLiteral("Wedding");
  album.status = status;
  album.createdAt = localTime(2025, 3, 1, 10, 0, 0, 0);
  album.updatedAt = album.createdAt;
  return album;
}

// Takes the pages in the sequence given and does not sort them, so a list out of order can be
// built on purpose.
inline DigitalAlbumModel albumWithPages(const QString& id, std::vector<std::pair<QString, qint64>> pages,
                                        AlbumStatus status = AlbumStatus::draft) {
  DigitalAlbumModel album = albumRecord(id, "p1", status);
  std::vector<AlbumPageEntity> list;
  for (const auto& [pageId, order] : pages) list.push_back(pageRecord(pageId, order));
  album.pages = AlbumPageList(std::move(list));
  return album;
}

// Pages "p1" … "p<count>" with the orders 1 … count.
inline DigitalAlbumModel albumOfCount(const QString& id, int count, AlbumStatus status = AlbumStatus::draft) {
  std::vector<std::pair<QString, qint64>> pages;
  for (int i = 1; i <= count; ++i) pages.emplace_back(QStringLiteral("p%1").arg(i), i);
  return albumWithPages(id, std::move(pages), status);
}

inline QByteArray jpegBytes() { return encodeImage(gradientImage(64, 48), "JPEG"); }

// Owns the database and file store clients, while the data source gets plain pointers to them.
// That fixes the order of both set-up and teardown, and a derived fixture has to call these two
// methods from its own.
class AlbumStore : public CloudChannelFixture {
 protected:
  void SetUp() override {
    // Runs first because both clients are built on the messenger of the base fixture.
    CloudChannelFixture::SetUp();
    db = std::make_unique<CloudFirestore>(messenger);
    store = std::make_unique<CloudStorage>(messenger);
    datasource = std::make_shared<DigitalAlbumRemoteDatasource>(db.get(), store.get());
  }
  void TearDown() override {
    // Released in the reverse order of creation: the data source before the clients it points to,
    // and these before the channel they talk through.
    datasource.reset();
    store.reset();
    db.reset();
    CloudChannelFixture::TearDown();
  }

  // Waits for the write to end, so a read on the next line finds the data.
  void put(const QString& path, CloudMap data) { run(db->doc(path).set(std::move(data))); }
  DocumentSnapshot read(const QString& path) { return run(db->doc(path).get()); }

  // The album document in the current layout: page documents, the array holding the first five.
  void putAlbum(DigitalAlbumModel album) {
    CloudMap map = album.toMap();
    // toMap has put all pages into the array; this replaces it with the short one. An album of
    // seven pages ends up with five in the array and seven page documents.
    map.insert_or_assign("pages", album.pageMaps(5));
    put("digital_albums/" + album.id, std::move(map));
    for (const AlbumPageEntity& page : album.pages)
      put("digital_albums/" + album.id + "/pages/" + page.id, AlbumPageModel(page).toMap());
  }
  // The album with every page image a real object of its folder (so that its PDF can be built), stored.
  DigitalAlbumModel putAlbumWithImages(DigitalAlbumModel album) {
    // Works on a copy of the pages and puts a new list into the album before storing it. The
    // caller has to go on with the returned album, as the one passed in lacks the new image
    // addresses.
    std::vector<AlbumPageEntity> pages = album.pages.items();
    for (AlbumPageEntity& page : pages)
      page.imageUrl =
          putObject("projects/" + album.projectId + "/albums/" + album.id + "/pages/" + page.id + ".jpg", jpegBytes());
    album.pages = AlbumPageList(pages);
    putAlbum(album);
    return album;
  }
  // The older layout: every page only in the album document's array.
  void putOlderAlbum(const DigitalAlbumModel& album) { put("digital_albums/" + album.id, album.toMap()); }

  std::vector<QString> pageDocumentIds(const QString& albumId) {
    std::vector<QString> ids;
    for (const DocumentSnapshot& doc : run(db->collection("digital_albums/" + albumId + "/pages").get()).docs)
      ids.push_back(doc.id());
    // Sorting makes the result independent of the order in which the documents arrive. It is text
    // order, so p10 comes before p2.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The ids in the album document's array, in array order.
  std::vector<QString> arrayIds(const QString& albumId) {
    std::vector<QString> ids;
    const DocumentSnapshot album = read("digital_albums/" + albumId);
    const CloudValue* pages = album.get("pages");
    // A missing key and a value that is not a list both give an empty result, the same as an empty
    // array does.
    if (!pages || !pages->getIf<CloudList>()) return ids;
    // Each element must be a map with a text id; anything else is dereferenced without a test.
    for (const CloudValue& page : *pages->getIf<CloudList>())
      ids.push_back(QString::fromStdString(*page.getIf<CloudMap>()->lookup(CloudValue("id"))->asString()));
    return ids;
  }
  QString storedText(const QString& path, const char* key) {
    const DocumentSnapshot doc = read(path);
    const CloudValue* value = doc.get(QString::fromUtf8(key));
    // An absent key and a stored null give the same marker, so this helper cannot tell them apart.
    // A value of another type gets its own marker, which keeps a PIN stored as a number from
    // passing as text.
    if (!value || value->isNull()) return QStringLiteral("<null>");
    return value->asString() ? QString::fromStdString(*value->asString()) : QStringLiteral("<not text>");
  }

  // Stores bytes as an object and gives its download address.
  QString putObject(const QString& path, const QByteArray& bytes = QByteArrayLiteral("x")) {
    // The upload must have ended before the address is asked for, as the address belongs to a
    // stored object.
    run(store->ref(path).putData(bytes).result());
    return run(store->ref(path).getDownloadURL());
  }
  bool objectExists(const QString& path) {
    try {
      run(store->ref(path).getMetadata());
      return true;
    } catch (const CloudException&) {
      return false;
    }
  }

  // Members are destroyed in reverse order of declaration, so the data source declared last also
  // goes first if teardown has not released it.
  std::unique_ptr<CloudFirestore> db;
  std::unique_ptr<CloudStorage> store;
  std::shared_ptr<DigitalAlbumRemoteDatasource> datasource;
};

}  // namespace tarnovella::testing
