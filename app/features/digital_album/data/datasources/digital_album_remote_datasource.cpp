/*
 * Keeps digital albums, their pages and their PIN shares in Firestore, and deletes their image and
 * PDF files from cloud storage. Pages can be stored twice, as documents of a subcollection and as
 * an array in the album document; a read takes the documents if there is at least one, otherwise
 * the array. Page changes, PDF generation and sharing start from getStoredAlbum and end by
 * refreshing the array copy and updatedAt, mostly through updateAlbumKeys. Listing a project's
 * albums starts a detached migration for those held in the array alone. Exceptions become a
 * ServerFailure or, for side work such as file deletion, a log line.
 */
#include "features/digital_album/data/datasources/digital_album_remote_datasource.h"

#include <sodium.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "core/config/app_config.h"
#include "core/services/file_copy.h"
#include "core/services/image_upload_service.h"
#include "core/services/pdf_generation_service.h"
#include "core/services/service_error.h"
#include "core/utils/log_address.h"

namespace tarnovella {

// The outcome of one read of an album's pages, with the source they came from. The documents count
// includes page documents that did not read, so it can be larger than the number of pages.
struct DigitalAlbumRemoteDatasource::StoredPages {
  AlbumPageList pages;
  bool fromArray = false;  // the album has no page documents
  CloudList array;         // the album document's array as stored (empty when missing or null)
  std::size_t documents = 0;
};

// An album together with where its pages came from. A removal needs this: it may cut the array
// down to a short copy only when page documents hold the full list.
struct DigitalAlbumRemoteDatasource::StoredAlbum {
  DigitalAlbumModel album;
  bool fromArray = false;
  CloudList array;
};

// What updateAlbumKeys stored, so that callers can return the same values without reading again.
// The pages are filled in only when the copy of all pages was asked for and the album was found;
// the time is the one written as updatedAt.
struct DigitalAlbumRemoteDatasource::KeysWritten {
  AlbumPageList pages;
  DateTime at;
};

namespace {

// Albums are digital_albums/<album id>, their page documents digital_albums/<album id>/pages/<page
// id>, and shares are top-level documents found by their sharePin field.
const QString kAlbums = QStringLiteral("digital_albums");
const QString kPages = QStringLiteral("pages");
const QString kShares = QStringLiteral("album_shares");
// A page added while others are added to the same album may have to read the album again once per other
// writer: enough for the largest batch the settings offer, and then some.
constexpr int kPageWriteAttempts = 20;

std::string utf8(const QString& text) { return text.toStdString(); }
std::string iso(const DateTime& time) { return utf8(time.toIso8601String()); }
// Works only inside a catch handler: elsewhere std::current_exception() has no exception to give.
QString caughtText() { return exceptionText(std::current_exception()); }
QString count(std::size_t n) { return QString::number(n); }

DocumentReference albumRef(CloudFirestore& db, const QString& albumId) { return db.collection(kAlbums).doc(albumId); }
CollectionReference pagesOf(CloudFirestore& db, const QString& albumId) {
  return albumRef(db, albumId).collection(kPages);
}
// Sorted by the stored order value, which is how pages read from documents get their sequence.
// Firestore leaves documents without that field out of an ordered query.
CloudQuery pagesInOrder(CloudFirestore& db, const QString& albumId) {
  return pagesOf(db, albumId).orderBy(QStringLiteral("order"));
}
CloudQuery albumsOfProject(CloudFirestore& db, const QString& projectId) {
  return db.collection(kAlbums).whereEqualTo(QStringLiteral("projectId"), utf8(projectId));
}
// One hit is enough, as the caller only asks whether the PIN is taken. The query does not look at
// isActive, so an inactive share still holds its PIN.
CloudQuery shareWithPin(CloudFirestore& db, const QString& pin) {
  return db.collection(kShares).whereEqualTo(QStringLiteral("sharePin"), utf8(pin)).limit(1);
}

// The document's page array; a missing or null array is empty.
CloudList pagesArray(const CloudMap& data) {
  const CloudValue* value = data.lookup(CloudValue("pages"));
  if (!value || value->isNull()) return {};
  // Another type throws instead of counting as empty, so that a damaged field is not mistaken for
  // an album without pages and then overwritten.
  const CloudList* list = value->getIf<CloudList>();
  if (!list) throw std::invalid_argument("Field \"pages\" is not a list");
  return *list;
}

// The array's page maps by their ids, in array order; a repeated id keeps its first place and its last map.
std::vector<std::pair<QString, CloudMap>> arrayPagesById(const CloudList& array) {
  std::vector<std::pair<QString, CloudMap>> pages;
  for (const CloudValue& element : array) {
    const CloudMap* map = element.getIf<CloudMap>();
    const CloudValue* id = map ? map->lookup(CloudValue("id")) : nullptr;
    if (!id || !id->asString()) throw std::invalid_argument("A page of the \"pages\" array has no text id");
    const QString pageId = QString::fromStdString(*id->asString());
    // A linear search instead of a map keeps the array order. For the ids A, B, A the result is A
    // with the second map, then B. The create-only batch of the migration depends on distinct ids,
    // since a second create of the same document would fail the whole batch.
    auto same = std::find_if(pages.begin(), pages.end(), [&](const auto& entry) { return entry.first == pageId; });
    if (same != pages.end()) {
      same->second = *map;
    } else {
      pages.emplace_back(pageId, *map);
    }
  }
  return pages;
}

// For log lines only: a missing key gives the text "null" and a value of an unexpected type is
// printed as it is, so logging cannot fail a read over one field.
QString storedText(const CloudMap& data, const char* key) {
  const CloudValue* value = data.lookup(CloudValue(key));
  return value ? QString::fromStdString(engine::toDebugString(*value)) : QStringLiteral("null");
}

// What a failed PDF build comes down to: the builder's error arrives wrapped as "Exception: Failed to
// generate PDF: Exception: <cause>", and the failure names the cause once, under its own prefix.
QString buildCause(QString error) {
  static const QString kWrappers[] = {QStringLiteral("Exception: "), QStringLiteral("Failed to generate PDF: ")};
  // Repeats until a full pass strips nothing, since wrappers can be nested in any order.
  // "Exception: Failed to generate PDF: Exception: disk full" loses its first two wrappers in pass
  // one and the inner "Exception: " in pass two; pass three finds nothing and "disk full" remains.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const QString& wrapper : kWrappers) {
      if (error.startsWith(wrapper)) {
        error.remove(0, wrapper.size());
        stripped = true;
      }
    }
  }
  return error;
}

// Runs a migration that nobody awaits: a QCoro task starts at once and goes on after its task
// object is dropped. The shared pointer sits in the coroutine frame, so the data source outlives
// the caller until the migration ends; this needs the data source to be owned by a shared_ptr. The
// migration catches and logs its own errors, as no caller is left to receive them.
QCoro::Task<void> migrateDetached(std::shared_ptr<DigitalAlbumRemoteDatasource> keepAlive,
                                  DigitalAlbumRemoteDatasource* datasource, QString albumId) {
  co_await datasource->migrateAlbumPagesToSubcollection(std::move(albumId));
  keepAlive.reset();
}

}  // namespace

DigitalAlbumRemoteDatasource::DigitalAlbumRemoteDatasource(CloudFirestore* firestore, CloudStorage* storage)
    : firestore_(firestore), storage_(storage) {}

// A client given to the constructor is used as it is; with null the shared instance is looked up
// at the time of each call, not at construction.
CloudFirestore& DigitalAlbumRemoteDatasource::db() const {
  return firestore_ ? *firestore_ : CloudFirestore::instance();
}

CloudStorage& DigitalAlbumRemoteDatasource::storage() const { return storage_ ? *storage_ : CloudStorage::instance(); }

QString DigitalAlbumRemoteDatasource::generateSharePin() {
  static std::once_flag once;
  // libsodium has to be initialised before random numbers are drawn. A negative result is the
  // failure; a repeated initialisation returns 1 and is fine. When the callable throws, the flag
  // stays unset, so the next call tries again.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
  QString pin;
  // Each digit is drawn on its own, evenly from 0 to 9, so PINs with leading zeros such as 004217
  // are as likely as others. A PIN is therefore text and must not be passed through a number,
  // which would drop the zeros.
  for (int digit = 0; digit < 6; ++digit) pin.append(QChar(u'0' + char16_t(randombytes_uniform(10))));
  return pin;
}

// --- reading ---

std::vector<CloudQuery> DigitalAlbumRemoteDatasource::queriesToPrepare(CloudFirestore& db) {
  // Built with the same helpers as the reads, so a changed filter, order or limit shows up here as
  // well.
  return {albumsOfProject(db, {}), pagesInOrder(db, QStringLiteral("*")), shareWithPin(db, {})};
}

// Like the other coroutines here it takes its strings by value: a reference parameter could dangle
// once the coroutine is suspended and the caller's temporary is gone.
QCoro::Task<QuerySnapshot> DigitalAlbumRemoteDatasource::queryPages(QString albumId) const {
  const CloudQuery query = pagesInOrder(db(), albumId);
  co_return co_await query.get();
}

// A page document that does not read is left out of the album (logged and counted): the others still show,
// and no operation rewrites a page document it did not read. A page of the older layout's array that does not
// read fails the whole album instead, since a removal rewrites that array from the pages it read.
DigitalAlbumRemoteDatasource::StoredPages DigitalAlbumRemoteDatasource::pagesFrom(const QString& albumId,
                                                                                  const CloudMap& data,
                                                                                  const QuerySnapshot& documents) {
  StoredPages stored;
  stored.array = pagesArray(data);
  stored.documents = documents.size();
  ReadList<AlbumPageEntity> pages;
  // The number of documents found decides, not the number that read. If three are found and none
  // reads, the album has no pages and three unreadable ones, and the array is not consulted.
  if (!documents.empty()) {
    for (const DocumentSnapshot& doc : documents.docs) {
      pages.readOrLeaveOut(QStringLiteral("Page"), QStringLiteral("%1 of album %2").arg(doc.id(), albumId),
                           [&] { return AlbumPageModel::fromMap(doc.data); });
    }
  } else {
    // Also true for an album with neither documents nor array pages. Code that wants to know
    // whether there is something to move has to check that the array is not empty as well.
    stored.fromArray = true;
    for (const CloudValue& element : stored.array) {
      const CloudMap* map = element.getIf<CloudMap>();
      if (!map) throw std::invalid_argument("A page of the \"pages\" array is not a map");
      pages.push_back(AlbumPageModel::fromMap(*map));
    }
  }
  // Taken out before the list is moved from: the two constructor arguments have no fixed
  // evaluation order, so reading the count inside the call could come after the move.
  const int unreadable = pages.unreadable;
  stored.pages = AlbumPageList(std::move(pages), unreadable);
  return stored;
}

// An empty optional means that the album document does not exist. Other trouble, including stored
// values that do not read, leaves as an exception: getStoredAlbum turns it into a failure,
// updateAlbumKeys passes it on to the operation that called it.
QCoro::Task<std::optional<DigitalAlbumRemoteDatasource::StoredAlbum>> DigitalAlbumRemoteDatasource::readAlbum(
    QString albumId) const {
  const DocumentSnapshot snapshot = co_await albumRef(db(), albumId).get();
  if (!snapshot.exists) co_return std::optional<StoredAlbum>{};
  const QuerySnapshot documents = co_await queryPages(albumId);
  const StoredPages pages = pagesFrom(albumId, snapshot.data, documents);
  devLog(QStringLiteral("Album %1: %2 pages in array, status %3, updatedAt %4, %5 page documents")
             .arg(albumId, count(pages.array.size()), storedText(snapshot.data, "status"),
                  storedText(snapshot.data, "updatedAt"), count(pages.documents)));
  devLog(QStringLiteral("Album %1: pages read from the %2, %3 pages")
             .arg(albumId, pages.fromArray ? QStringLiteral("pages array") : QStringLiteral("page documents"),
                  count(pages.pages.size())));
  StoredAlbum stored{DigitalAlbumModel::fromDocument(snapshot.data, pages.pages), pages.fromArray, pages.array};
  co_return std::optional<StoredAlbum>(std::move(stored));
}

QCoro::Task<Result<DigitalAlbumRemoteDatasource::StoredAlbum>> DigitalAlbumRemoteDatasource::getStoredAlbum(
    QString albumId) const {
  // The pattern of the operations below: the handler only notes the text, and reporting follows
  // after it. A catch handler may not contain co_await, so any follow-up work that waits has to
  // stand outside it.
  QString failure;
  try {
    std::optional<StoredAlbum> stored = co_await readAlbum(albumId);
    if (!stored) co_return ServerFailure(QStringLiteral("Album not found"));
    co_return std::move(*stored);
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Failed to get digital album: ") + failure);
  co_return ServerFailure(QStringLiteral("Failed to get digital album: ") + failure);
}

QCoro::Task<Result<DigitalAlbumModel>> DigitalAlbumRemoteDatasource::getAlbum(QString albumId) {
  const Result<StoredAlbum> stored = co_await getStoredAlbum(std::move(albumId));
  if (stored.isLeft()) co_return stored.left();
  co_return stored.right().album;
}

// Runs one query for the albums and then one more per album, one after the other: ten albums take
// eleven queries.
QCoro::Task<Result<ReadList<DigitalAlbumModel>>> DigitalAlbumRemoteDatasource::getAlbumsByProject(QString projectId) {
  QString failure;
  try {
    const CloudQuery query = albumsOfProject(db(), projectId);
    const QuerySnapshot found = co_await query.get();
    devLog(QStringLiteral("Found %1 album documents for project %2").arg(count(found.size()), projectId));
    ReadList<DigitalAlbumModel> albums;
    albums.reserve(found.size());
    for (const DocumentSnapshot& doc : found.docs) {
      const QString albumId = doc.id();
      // A failed query fails the list; an album whose stored values do not read is left out of it.
      const QuerySnapshot documents = co_await queryPages(albumId);
      // The callback is a plain function and cannot co_await, which is why the page documents are
      // fetched before it. An exception thrown inside it costs the list this one album and adds to
      // the unreadable count.
      albums.readOrLeaveOut(QStringLiteral("Album"), albumId, [&] {
        const StoredPages pages = pagesFrom(albumId, doc.data, documents);
        DigitalAlbumModel album = DigitalAlbumModel::fromDocument(doc.data, pages.pages);
        devLog(QStringLiteral("Album %1: %2 pages in array, %3 page documents")
                   .arg(albumId, count(pages.array.size()), count(pages.documents)));
        // Reached only after the album has read, so one with damaged pages is not migrated. With 4
        // pages in the array and no documents the migration starts; with 4 in the array and 9
        // documents the array is merely a copy; with neither there is nothing to move. The list
        // returned now shows the array pages either way.
        if (pages.fromArray && !pages.array.empty()) {
          devLog(QStringLiteral("Album %1: using the pages array").arg(albumId));
          devLog(QStringLiteral("Triggering migration to subcollection"));
          startMigration(albumId);
        } else {
          devLog(QStringLiteral("Album %1: using the page documents").arg(albumId));
        }
        devLog(QStringLiteral("Album %1 has %2 pages").arg(albumId, count(pages.pages.size())));
        return album;
      });
    }
    devLog(QStringLiteral("Parsed %1 albums, %2 left out").arg(count(albums.size()), count(albums.unreadable)));
    co_return albums;
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Failed to get albums by project: ") + failure);
  co_return ServerFailure(QStringLiteral("Failed to get albums: ") + failure);
}

// --- the older page layout ---

void DigitalAlbumRemoteDatasource::startMigration(QString albumId) {
  // The list is returned without waiting; the data source stays alive until the migration ends.
  (void)migrateDetached(weak_from_this().lock(), this, std::move(albumId));
}

// Gives each page of the array its own document. It reads the album again instead of relying on
// what the list loaded, and leaves the album document untouched: the array stays in place and
// updatedAt does not change.
QCoro::Task<void> DigitalAlbumRemoteDatasource::migrateAlbumPagesToSubcollection(QString albumId) {
  devLog(QStringLiteral("Starting migration for album ") + albumId);
  QString failure;
  try {
    const DocumentSnapshot snapshot = co_await albumRef(db(), albumId).get();
    if (!snapshot.exists) {
      devLog(QStringLiteral("Album %1 not found for migration").arg(albumId));
      co_return;
    }
    const CloudList array = pagesArray(snapshot.data);
    if (array.empty()) {
      devLog(QStringLiteral("No pages to migrate for album ") + albumId);
      co_return;
    }
    devLog(QStringLiteral("Found %1 pages in array for album %2").arg(count(array.size()), albumId));
    // Asks for the plain collection, not the ordered query, so that page documents without an
    // order value count as well.
    const QuerySnapshot existing = co_await pagesOf(db(), albumId).get();
    if (!existing.empty()) {
      devLog(QStringLiteral("Subcollection already has %1 pages, skipping migration").arg(count(existing.size())));
      co_return;
    }
    // Create-only: should another writer (a page added meanwhile) have written page documents since the check
    // above, the whole batch fails and what that writer stored stays as it is.
    WriteBatch batch = db().batch();
    const CollectionReference pages = pagesOf(db(), albumId);
    // The maps are written as stored, without a detour through AlbumPageModel, so keys that the
    // model does not know are kept. Repeated ids are merged first, so the batch can be smaller
    // than the array: A, B, A gives two documents.
    for (const auto& [pageId, map] : arrayPagesById(array)) batch.create(pages.doc(pageId), map);
    co_await batch.commit();
    devLog(QStringLiteral("Successfully migrated %1 pages to subcollection for album %2")
               .arg(count(batch.size()), albumId));
    co_return;
  } catch (...) {
    failure = caughtText();
  }
  // Logged and nothing more, as no caller waits for the result. If the album still has no page
  // documents, the next listing of its project starts another attempt.
  devLog(QStringLiteral("Failed to migrate album pages: ") + failure);
}

// --- writing ---

QCoro::Task<DigitalAlbumRemoteDatasource::KeysWritten> DigitalAlbumRemoteDatasource::updateAlbumKeys(
    QString albumId, CloudMap keys, bool allPages) const {
  // Changes the given keys and updatedAt and leaves the album's other fields alone. With allPages
  // the complete page list replaces any "pages" key; without it the caller puts its own, usually
  // shortened, copy among the keys. Exceptions are left to the caller.
  KeysWritten written;
  if (allPages) {
    // The copy is made from the pages stored now, not from those the operation read at its start, so that
    // pages added meanwhile appear in it.
    const std::optional<StoredAlbum> current = co_await readAlbum(albumId);
    // If the album has vanished there is no copy to make, and the update below then fails by
    // itself. For an album of the older layout the array is rewritten from its own pages; one that
    // does not read makes readAlbum throw before anything is written.
    if (current) {
      written.pages = current->album.pages;
      keys.insert_or_assign("pages", current->album.pageMaps());
    }
  }
  written.at = DateTime::now();
  keys.insert_or_assign("updatedAt", iso(written.at));
  // A Firestore update fails on a missing document, where a set would create one. An album deleted
  // meanwhile is thus not brought back as a fragment with a few keys.
  co_await albumRef(db(), albumId).update(std::move(keys));
  co_return written;
}

// Writes the caller's copy without reading the stored album first, so for the fields that toMap
// gives, the last caller wins. The returned album carries the updatedAt that was stored.
QCoro::Task<Result<DigitalAlbumModel>> DigitalAlbumRemoteDatasource::updateAlbum(DigitalAlbumModel album) {
  QString failure;
  try {
    const DigitalAlbumModel written = album.copyWith({.updatedAt = DateTime::now()});
    co_await albumRef(db(), written.id).update(written.toMap());
    co_return written;
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Failed to update digital album: ") + failure);
  co_return ServerFailure(QStringLiteral("Failed to update digital album: ") + failure);
}

QCoro::Task<Result<DigitalAlbumModel>> DigitalAlbumRemoteDatasource::createAlbum(QString projectId, QString name,
                                                                                 std::optional<QString> description) {
  QString failure;
  try {
    DigitalAlbumModel album;
    album.id = uuid_.v4();
    album.projectId = std::move(projectId);
    album.name = std::move(name);
    album.description = std::move(description);
    album.status = AlbumStatus::draft;
    album.createdAt = DateTime::now();
    // Copied instead of taking the time twice, so a new album has exactly equal times.
    album.updatedAt = album.createdAt;
    // A batch for a single document because of its create: it fails if the id is already in use,
    // where a set would overwrite that album.
    WriteBatch batch = db().batch();
    batch.create(albumRef(db(), album.id), album.toMap());
    co_await batch.commit();
    co_return album;
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Failed to create digital album: ") + failure);
  co_return ServerFailure(QStringLiteral("Failed to create digital album: ") + failure);
}

QCoro::Task<Result<DigitalAlbumModel>> DigitalAlbumRemoteDatasource::addPageToAlbum(NewAlbumPage page) {
  // Serves as an early check only: a missing or unreadable album ends the call here. The
  // transaction reads everything again and uses nothing from this read.
  const Result<StoredAlbum> read = co_await getStoredAlbum(page.albumId);
  if (read.isLeft()) co_return read.left();
  const QString& albumId = page.albumId;
  QString failure;
  try {
    // Made once, outside the transaction body. A rerun then writes the same page id again, so
    // repeated attempts cannot add the page twice.
    AlbumPageModel added;
    added.id = uuid_.v4();
    added.imageUrl = page.imageUrl;
    added.thumbnailUrl = page.thumbnailUrl;
    added.order = page.order;
    added.fileName = page.fileName;
    added.fileSizeBytes = page.fileSizeBytes;
    added.uploadedAt = DateTime::now();
    const CollectionReference pages = pagesOf(db(), albumId);
    const DocumentReference album = albumRef(db(), albumId);
    // Assigned anew in each run of the body, so after the commit they hold the values of the run
    // that succeeded, which are the ones returned.
    DigitalAlbumModel changed;
    DateTime at;
    // Once a run has found the older layout, the next runs keep moving its array pages: a page document another
    // writer made meanwhile would otherwise hide the array pages still without one.
    bool olderLayout = false;
    // One transaction on the album document: pages added by other writers at the same time (a batch of
    // uploads) change the document and so run this again, and the copy of the first pages is made from every
    // page stored when it commits, the new one included.
    auto body = [&](CloudTransaction& tx) -> QCoro::Task<void> {
      const DocumentSnapshot snapshot = co_await tx.get(album);
      if (!snapshot.exists) throw ServiceError(QStringLiteral("Album not found"));
      // An ordinary query, not a read of the transaction. What protects it is the album document
      // read just above: an added page updates that document in the same commit, so a page added
      // by someone else in between forces a rerun.
      const QuerySnapshot documents = co_await queryPages(albumId);
      const StoredPages stored = pagesFrom(albumId, snapshot.data, documents);
      std::vector<std::pair<QString, CloudMap>> arrayPages;
      std::vector<bool> present;
      olderLayout = olderLayout || (stored.fromArray && !stored.array.empty());
      if (olderLayout && !stored.array.empty()) {
        // An album of the older layout: a page document alone would hide its array pages from every reader,
        // so they become page documents in the same commit. Those that another writer moved meanwhile are
        // left as it wrote them.
        arrayPages = arrayPagesById(stored.array);
        // Firestore transactions want all reads before the first write. Presence is therefore
        // collected in this loop and used in the next one; joining the two would put a read after
        // a write. The migration creates page documents without touching the album document, so it
        // is these reads that notice it.
        for (const auto& [pageId, map] : arrayPages) {
          const DocumentSnapshot existing = co_await tx.get(pages.doc(pageId));
          present.push_back(existing.exists);
        }
      }
      // Say the array holds A and B, and C is being added. Without page documents the list starts
      // as A, B from the array, both get documents, and C joins. If a rerun finds a document for A
      // only, the list starts as A, then B gets its document and joins, then C.
      std::vector<AlbumPageEntity> all = stored.pages.items();
      for (std::size_t i = 0; i < arrayPages.size(); ++i) {
        if (present[i]) continue;
        tx.set(pages.doc(arrayPages[i].first), arrayPages[i].second);
        // Read from the page documents, the album knows only those moved before: these join them now.
        if (!stored.fromArray) all.push_back(AlbumPageModel::fromMap(arrayPages[i].second));
      }
      tx.set(pages.doc(added.id), added.toMap());
      // In page order: the pages of one batch commit in any order.
      all.push_back(added);
      std::stable_sort(all.begin(), all.end(),
                       [](const AlbumPageEntity& x, const AlbumPageEntity& y) { return x.order < y.order; });
      changed =
          DigitalAlbumModel::fromDocument(snapshot.data, AlbumPageList(std::move(all), stored.pages.unreadable()));
      at = DateTime::now();
      tx.update(album, CloudMap{{"pages", changed.pageMaps(pagesInArray)}, {"updatedAt", iso(at)}});
    };
    // The body captures locals by reference and may run several times, so it and they must stay
    // alive until the task is done. Awaiting it in this same coroutine ensures that.
    auto writing = db().runTransaction(body, kPageWriteAttempts);
    co_await std::move(writing);
    devLog(QStringLiteral("Page %1 added to subcollection for album %2").arg(added.id, albumId));
    devLog(QStringLiteral("Album %1 updated with %2 pages (%3 in array)")
               .arg(albumId, count(changed.pages.size()), count(std::min(changed.pages.size(), pagesInArray))));
    co_return changed.copyWith({.updatedAt = at});
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Failed to add page to album: ") + failure);
  co_return ServerFailure(QStringLiteral("Failed to add page: ") + failure);
}

// The id list becomes the complete new page list: C, A, B gives those pages the orders 1, 2, 3. It
// has to name every page once. A page left out keeps its document and old order but is missing
// from the array copy and the returned album.
QCoro::Task<Result<DigitalAlbumModel>> DigitalAlbumRemoteDatasource::reorderAlbumPages(QString albumId,
                                                                                       QStringList pageIds) {
  const Result<StoredAlbum> read = co_await getStoredAlbum(albumId);
  if (read.isLeft()) co_return read.left();
  const DigitalAlbumModel& album = read.right().album;
  QString failure;
  try {
    WriteBatch batch = db().batch();
    const CollectionReference pages = pagesOf(db(), albumId);
    std::vector<AlbumPageEntity> reordered;
    for (const QString& pageId : pageIds) {
      auto found = std::find_if(album.pages.begin(), album.pages.end(),
                                [&](const AlbumPageEntity& p) { return p.id == pageId; });
      // Returns before the commit, so an unknown id leaves the stored order as it was, including
      // for pages already put into the batch.
      if (found == album.pages.end()) co_return ServerFailure(QStringLiteral("Page not found: ") + pageId);
      AlbumPageEntity page = *found;
      // Pages count from 1 everywhere, as the album screen numbers them.
      page.order = qint64(reordered.size()) + 1;
      batch.update(pages.doc(pageId), CloudMap{{"order", int64_t(page.order)}});
      reordered.push_back(std::move(page));
    }
    co_await batch.commit();
    devLog(QStringLiteral("Reordered %1 pages in subcollection for album %2").arg(count(reordered.size()), albumId));

    const DigitalAlbumModel changed =
        album.copyWith({.pages = AlbumPageList(std::move(reordered), album.pages.unreadable())});
    // The shortened copy is supplied here, hence false: with true it would be replaced by a list
    // of all pages. It follows the page documents because those are what reads go by.
    auto writing = updateAlbumKeys(albumId, CloudMap{{"pages", changed.pageMaps(pagesInArray)}}, false);
    const KeysWritten written = co_await std::move(writing);
    devLog(QStringLiteral("Album %1 reordered with %2 pages (%3 in array)")
               .arg(albumId, count(changed.pages.size()), count(std::min(changed.pages.size(), pagesInArray))));
    co_return changed.copyWith({.updatedAt = written.at});
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Failed to reorder album pages: ") + failure);
  co_return ServerFailure(QStringLiteral("Failed to reorder pages: ") + failure);
}

// Gives the storage path of an address that lies inside the album's own folder, and nothing for
// any other. The ids are checked first because they form the folder name that the path is compared
// with. An address the storage client cannot turn into a reference counts as foreign, not as an
// error.
std::optional<QString> DigitalAlbumRemoteDatasource::albumObjectPath(const QString& address, const QString& projectId,
                                                                     const QString& albumId) const {
  if (!detail::isSafePathSegment(projectId) || !detail::isSafePathSegment(albumId)) return std::nullopt;
  QString path;
  try {
    path = storage().refFromURL(address).fullPath();
  } catch (...) {
    return std::nullopt;
  }
  // The closing slash matters: without it the folder of album a1 would also match files of album
  // a10.
  const QString folder = QStringLiteral("projects/%1/albums/%2/").arg(projectId, albumId);
  if (!path.startsWith(folder) || path.size() == folder.size()) return std::nullopt;
  // What follows the folder is checked piece by piece: for pages/x.jpg these are "pages" and
  // "x.jpg". One piece that fails the check rejects the whole address.
  const QStringList rest = path.mid(folder.size()).split(u'/');
  if (!std::all_of(rest.begin(), rest.end(), [](const QString& s) { return detail::isSafePathSegment(s); }))
    return std::nullopt;
  return path;
}

QCoro::Task<Result<DigitalAlbumModel>> DigitalAlbumRemoteDatasource::removePageFromAlbum(QString albumId,
                                                                                         QString pageId) {
  const Result<StoredAlbum> read = co_await getStoredAlbum(albumId);
  if (read.isLeft()) co_return read.left();
  const StoredAlbum& stored = read.right();
  const DigitalAlbumModel& album = stored.album;
  QString failure;
  try {
    auto found =
        std::find_if(album.pages.begin(), album.pages.end(), [&](const AlbumPageEntity& p) { return p.id == pageId; });
    // Thrown, not returned, so that it passes through the handler below and is logged and prefixed
    // like the other failures of a removal.
    if (found == album.pages.end()) throw ServiceError(QStringLiteral("Page not found: ") + pageId);
    const AlbumPageEntity page = *found;

    // Only files of this album's folder are deleted: a page record may name any address.
    QString fileFailure;
    // Trouble with the files is a warning and does not stop the removal of the page. One try
    // covers both files, so if deleting the main image throws, the thumbnail is not attempted.
    try {
      const std::pair<QString, std::optional<QString>> files[] = {{QStringLiteral("main image"), page.imageUrl},
                                                                  {QStringLiteral("thumbnail"), page.thumbnailUrl}};
      for (const auto& [what, address] : files) {
        if (!address || address->isEmpty()) continue;
        if (!albumObjectPath(*address, album.projectId, albumId)) {
          devLog(QStringLiteral("Warning: Kept the %1 of page %2, it is not a file of album %3: %4")
                     .arg(what, pageId, albumId, addressForLog(*address)));
          continue;
        }
        co_await ImageUploadService::deleteImage(*address);
        devLog(QStringLiteral("Deleted %1 from storage: %2").arg(what, addressForLog(*address)));
      }
    } catch (...) {
      fileFailure = caughtText();
    }
    if (!fileFailure.isEmpty()) devLog(QStringLiteral("Warning: Failed to delete files from storage: ") + fileFailure);

    // Deleting a document that does not exist succeeds in Firestore, so this step also passes for
    // an album of the older layout, whose page list shrinks only through the array written below.
    co_await pagesOf(db(), albumId).doc(pageId).remove();
    devLog(QStringLiteral("Page %1 removed from subcollection for album %2").arg(pageId, albumId));

    std::vector<AlbumPageEntity> remaining;
    std::copy_if(album.pages.begin(), album.pages.end(), std::back_inserter(remaining),
                 [&](const AlbumPageEntity& p) { return p.id != pageId; });
    // The remaining pages keep their order values: taking page 2 out of 1, 2, 3 leaves 1 and 3.
    // Sorting still works with the gap.
    const DigitalAlbumModel changed =
        album.copyWith({.pages = AlbumPageList(std::move(remaining), album.pages.unreadable())});
    // In the older layout the array is the album's only page list, so it keeps every remaining page.
    const std::size_t inArray = stored.fromArray ? changed.pages.size() : std::min(changed.pages.size(), pagesInArray);
    // With 12 pages read from the array, 11 remain and all 11 are written back. With 12 read from
    // documents, the array gets at most pagesInArray of the 11, as the documents hold the rest.
    auto writing = updateAlbumKeys(albumId, CloudMap{{"pages", changed.pageMaps(inArray)}}, false);
    const KeysWritten written = co_await std::move(writing);
    devLog(QStringLiteral("Album %1 updated after removing page: %2 pages (%3 in array)")
               .arg(albumId, count(changed.pages.size()), count(inArray)));
    co_return changed.copyWith({.updatedAt = written.at});
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Failed to remove page from album: ") + failure);
  co_return ServerFailure(QStringLiteral("Failed to remove page: ") + failure);
}

// --- generation and sharing ---

QCoro::Task<Result<DigitalAlbumModel>> DigitalAlbumRemoteDatasource::generateAlbumPdf(QString albumId) {
  const Result<StoredAlbum> read = co_await getStoredAlbum(albumId);
  if (read.isLeft()) co_return read.left();
  const DigitalAlbumModel album = read.right().album;
  const auto statusKeys = [](AlbumStatus status) { return CloudMap{{"status", utf8(albumStatusName(status))}}; };

  // Showing the album as generating is a courtesy to readers: if the mark cannot be written, the
  // PDF is built all the same. The mark carries the full page copy like the later writes.
  QString markFailure;
  try {
    auto marking = updateAlbumKeys(albumId, statusKeys(AlbumStatus::generating), true);
    co_await std::move(marking);
  } catch (...) {
    markFailure = caughtText();
  }
  if (!markFailure.isEmpty()) devLog(QStringLiteral("Failed to mark album as generating: ") + markFailure);

  std::optional<QString> pdfUrl;
  QString buildFailure;
  try {
    auto building = PdfGenerationService::generateAlbumPdf(album, album.projectId);
    pdfUrl = co_await std::move(building);
  } catch (...) {
    buildFailure = caughtText();
  }
  // An empty address is the sign that the build threw. The status is reset here and not in the
  // handler above because the reset has to be awaited.
  if (!pdfUrl) {
    devLog(QStringLiteral("PDF generation failed: ") + buildFailure);
    // Back to what the album was (a ready or shared album keeps its earlier PDF); one left generating by an
    // interrupted run has no PDF to speak of.
    const AlbumStatus before = album.status == AlbumStatus::generating ? AlbumStatus::draft : album.status;
    QString resetFailure;
    try {
      auto resetting = updateAlbumKeys(albumId, statusKeys(before), true);
      co_await std::move(resetting);
    } catch (...) {
      resetFailure = caughtText();
    }
    // A failed reset is only logged, so that the caller learns the cause of the failed build and
    // not of the clean-up after it.
    if (!resetFailure.isEmpty()) devLog(QStringLiteral("Failed to reset album status: ") + resetFailure);
    devLog(QStringLiteral("Failed to generate album PDF: ") + buildFailure);
    co_return ServerFailure(QStringLiteral("Failed to generate PDF: ") + buildCause(buildFailure));
  }

  QString failure;
  try {
    // Status and address go into one update, so no reader finds the album ready without its new
    // PDF address.
    CloudMap keys = statusKeys(AlbumStatus::ready);
    keys.insert_or_assign("pdfUrl", utf8(*pdfUrl));
    auto writing = updateAlbumKeys(albumId, std::move(keys), true);
    const KeysWritten written = co_await std::move(writing);
    devLog(QStringLiteral("Album %1 ready with its PDF: %2").arg(albumId, addressForLog(*pdfUrl)));
    // The pages come from the write just made, not from the album read at the start, so the
    // returned list matches the stored copy even if pages were added during the build.
    co_return album.copyWith(
        {.pages = written.pages, .pdfUrl = *pdfUrl, .status = AlbumStatus::ready, .updatedAt = written.at});
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Failed to update digital album: ") + failure);
  co_return ServerFailure(QStringLiteral("Failed to update digital album: ") + failure);
}

// Draws until no share holds the PIN, at most maxPinDraws times, so the search ends even if free
// PINs are hard to find. Running out throws, as does a failed query; createAlbumShare reports both
// as a failure.
QCoro::Task<QString> DigitalAlbumRemoteDatasource::drawUnusedPin() const {
  for (int draw = 0; draw < maxPinDraws; ++draw) {
    const QString pin = pinSource_ ? pinSource_() : generateSharePin();
    const CloudQuery query = shareWithPin(db(), pin);
    const QuerySnapshot holders = co_await query.get();
    if (holders.empty()) co_return pin;
  }
  throw ServiceError(QStringLiteral("No unused share PIN after %1 draws").arg(maxPinDraws));
}

QCoro::Task<Result<AlbumShareModel>> DigitalAlbumRemoteDatasource::createAlbumShare(QString albumId) {
  const Result<StoredAlbum> read = co_await getStoredAlbum(albumId);
  if (read.isLeft()) co_return read.left();
  QString failure;
  try {
    const QString shareId = uuid_.v4();
    auto drawing = drawUnusedPin();
    const QString pin = co_await std::move(drawing);
    AlbumShareModel share;
    share.albumId = albumId;
    share.shareUrl = AppConfig::generateShareUrl(pin);
    share.sharePin = pin;
    share.createdAt = DateTime::now();
    share.isActive = true;
    share.viewCount = 0;
    // The share is stored before the album names it. If this write fails, the album has no PIN or
    // address pointing to a share that does not exist.
    co_await db().collection(kShares).doc(shareId).set(share.toMap());

    CloudMap keys{{"shareUrl", utf8(share.shareUrl)},
                  {"sharePin", utf8(pin)},
                  {"status", utf8(albumStatusName(AlbumStatus::shared))}};
    auto marking = updateAlbumKeys(albumId, std::move(keys), true);
    co_await std::move(marking);
    co_return share;
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Failed to create album share: ") + failure);
  co_return ServerFailure(QStringLiteral("Failed to create share: ") + failure);
}

// --- deletion ---

QCoro::Task<Result<bool>> DigitalAlbumRemoteDatasource::deleteAlbum(QString albumId) {
  // Read before the deletion because the project id, needed for the storage folder, is gone with
  // the album document. A failed read does not stop the deletion; only the files are then left
  // where they are.
  std::optional<QString> projectId;
  const Result<StoredAlbum> read = co_await getStoredAlbum(albumId);
  if (read.isRight()) {
    projectId = read.right().album.projectId;
  } else {
    devLog(QStringLiteral("Failed to get album data for deletion: ") + read.left().message());
  }
  QString failure;
  try {
    co_await albumRef(db(), albumId).remove();
  } catch (...) {
    failure = caughtText();
  }
  // Ends before any file is touched, so an album that could not be deleted keeps its images and
  // PDF.
  if (!failure.isEmpty()) {
    devLog(QStringLiteral("Failed to delete digital album: ") + failure);
    co_return ServerFailure(QStringLiteral("Failed to delete digital album: ") + failure);
  }
  if (!projectId) {
    devLog(QStringLiteral("Warning: Could not delete album files - projectId not available"));
  } else if (!detail::isSafePathSegment(*projectId) || !detail::isSafePathSegment(albumId)) {
    // An id with a separator would name some other folder of the file store.
    devLog(QStringLiteral("Warning: Could not delete album files - the album or project id is not a folder name"));
  } else {
    // The album document is gone by now, so the result is true whatever happens here. The helpers
    // log storage errors and do not throw them.
    auto deleting = deleteAlbumFiles(albumId, *projectId);
    co_await std::move(deleting);
  }
  co_return true;
}

QCoro::Task<void> DigitalAlbumRemoteDatasource::deleteAlbumFiles(QString albumId, QString projectId) const {
  const QString folder = QStringLiteral("projects/%1/albums/%2").arg(projectId, albumId);
  devLog(QStringLiteral("Starting deletion of album files for album: %1, project: %2").arg(albumId, projectId));
  co_await deleteFolderContents(folder + QStringLiteral("/pages"));
  co_await deleteFolderContents(folder + QStringLiteral("/thumbnails"));
  co_await deletePdfFiles(albumId, projectId);
  // Comes last and recurses, so it picks up whatever the three steps before it did not cover. As
  // single failures are swallowed along the way, the closing log line marks the end of the run and
  // does not prove that each file is gone.
  co_await deleteFolderContents(folder);
  devLog(QStringLiteral("Successfully deleted all album files for album: ") + albumId);
}

// Looks at the files directly in the album folder; listAll does not descend into subfolders. The
// suffix test is case-sensitive, so a name ending in .PDF is passed over here and left to the
// folder deletion that follows.
QCoro::Task<void> DigitalAlbumRemoteDatasource::deletePdfFiles(QString albumId, QString projectId) const {
  const QString folder = QStringLiteral("projects/%1/albums/%2").arg(projectId, albumId);
  StorageListResult listing;
  QString failure;
  try {
    listing = co_await storage().ref(folder).listAll();
  } catch (...) {
    failure = caughtText();
  }
  if (!failure.isEmpty()) {
    devLog(QStringLiteral("Failed to delete PDF files: ") + failure);
    co_return;
  }
  for (const StorageReference& item : listing.items) {
    if (!item.name().endsWith(QStringLiteral(".pdf"))) continue;
    QString itemFailure;
    // Each file has its own try, so one that cannot be deleted does not keep the rest from being
    // tried.
    try {
      co_await item.remove();
    } catch (...) {
      itemFailure = caughtText();
    }
    devLog(itemFailure.isEmpty()
               ? QStringLiteral("Deleted PDF file: ") + item.fullPath()
               : QStringLiteral("Failed to delete PDF file %1: %2").arg(item.fullPath(), itemFailure));
  }
}

// Deletes the files of a folder, then each subfolder by calling itself, then tries the folder's
// own name. For a folder a with file f1 and subfolder b holding f2, the order is a/f1, a/b/f2, a/b
// and finally a. Errors are logged and never stop the caller.
QCoro::Task<void> DigitalAlbumRemoteDatasource::deleteFolderContents(QString path) const {
  StorageListResult listing;
  QString failure;
  try {
    listing = co_await storage().ref(path).listAll();
  } catch (...) {
    failure = caughtText();
  }
  // Without a listing nothing below this path is known, so this branch of the tree is skipped
  // while the caller goes on with the others.
  if (!failure.isEmpty()) {
    devLog(QStringLiteral("Failed to delete folder contents for %1: %2").arg(path, failure));
    co_return;
  }
  for (const StorageReference& item : listing.items) {
    QString itemFailure;
    try {
      co_await item.remove();
    } catch (...) {
      itemFailure = caughtText();
    }
    devLog(itemFailure.isEmpty() ? QStringLiteral("Deleted file: ") + item.fullPath()
                                 : QStringLiteral("Failed to delete file %1: %2").arg(item.fullPath(), itemFailure));
  }
  // The file store keeps no folder objects: deleting one by the folder's name normally fails, and is only
  // logged.
  std::vector<QString> folders;
  for (const StorageReference& prefix : listing.prefixes) folders.push_back(prefix.fullPath());
  // The folder itself goes last, after everything below it.
  folders.push_back(path);
  for (const QString& folder : folders) {
    // The comparison ends the recursion: the list closes with the path this call was made for, and
    // descending into it again would never finish.
    if (folder != path) co_await deleteFolderContents(folder);
    QString folderFailure;
    try {
      co_await storage().ref(folder).remove();
    } catch (...) {
      folderFailure = caughtText();
    }
    devLog(folderFailure.isEmpty() ? QStringLiteral("Deleted folder: ") + folder
                                   : QStringLiteral("Failed to delete folder %1: %2").arg(folder, folderFailure));
  }
}

}  // namespace tarnovella
