/*
 * Reads and writes portfolio documents in coroutines that end in a Result. Publishing and
 * archiving share setStatus, which like update and delete first reads the stored document and
 * compares its owner with the given user before it writes. Expected refusals return a fixed
 * message directly, while anything thrown on the way ends in the operation's own catch blocks and
 * goes through caught. Records written go through documentOf, which adds the owner, and stored
 * ones are read back through normalizeFirestoreMap.
 */
#include "features/portfolio/data/datasources/portfolio_remote_data_source.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/bloc/dev_log.h"

namespace tarnovella {
namespace {

const QString kPortfolios = QStringLiteral("portfolios");
const QString kUsers = QStringLiteral("users");
const char* const kUserId = "userId";

const QString kUserNotFound = QStringLiteral("User not found");
const QString kPortfolioNotFound = QStringLiteral("Portfolio not found");
const QString kNoAccess = QStringLiteral("You don't have access to this portfolio");

// The log line and failure of one operation's catch-all.
struct Prefixes {
  const char* log;
  const char* failure;
};
const Prefixes kFetching{"Error fetching portfolios: ", "Failed to fetch portfolios: "};
const Prefixes kCreating{"Error creating portfolio: ", "Failed to create portfolio: "};
const Prefixes kUpdating{"Error updating portfolio: ", "Failed to update portfolio: "};
const Prefixes kPublishing{"Error publishing portfolio: ", "Failed to publish portfolio: "};
const Prefixes kArchiving{"Error archiving portfolio: ", "Failed to archive portfolio: "};
const Prefixes kDeleting{"Error deleting portfolio: ", "Failed to delete portfolio: "};

// Uses one error text twice: for a delete that fails with "timeout" the log gets "Error deleting
// portfolio: timeout" and the caller gets "Failed to delete portfolio: timeout".
ServerFailure caught(const Prefixes& prefixes, const QString& error) {
  devLog(QString::fromLatin1(prefixes.log) + error);
  return ServerFailure(QString::fromLatin1(prefixes.failure) + error);
}
QString textOf(const std::exception& error) { return QString::fromUtf8(error.what()); }
// Stands in for the message when the thrown object is not a std::exception and so has no what() to
// read.
const QString kUnknownError = QStringLiteral("unknown error");

// Whether the stored document names this user as its owner; a document without an owner is nobody's.
bool ownedBy(const DocumentSnapshot& stored, const QString& userId) {
  // Both steps can give null, for a missing key and for a value that is not text; either way the
  // answer is false and the caller refuses the operation.
  const CloudValue* owner = stored.data.lookup(CloudValue(kUserId));
  const std::string* text = owner ? owner->asString() : nullptr;
  return text && QString::fromStdString(*text) == userId;
}

// The document as written: the record's keys, then the owner.
CloudMap documentOf(const PortfolioModel& portfolio, const QString& userId) {
  CloudMap map = portfolio.toMap();
  // Assigning instead of plain inserting makes the given user win even if the record's map already
  // has this key.
  map.insert_or_assign(kUserId, userId.toStdString());
  return map;
}

}  // namespace

PortfolioRemoteDataSourceImpl::PortfolioRemoteDataSourceImpl(CloudFirestore* firestore) : firestore_(firestore) {}

CloudFirestore& PortfolioRemoteDataSourceImpl::db() const {
  return firestore_ ? *firestore_ : CloudFirestore::instance();
}

CollectionReference PortfolioRemoteDataSourceImpl::portfolios() const { return db().collection(kPortfolios); }

namespace {
// Shared by getPortfolios and queriesToPrepare, so the query readied ahead has the same collection
// and field as the one sent later. A change to the filter belongs here, so that the two stay
// alike.
CloudQuery portfoliosOfUser(CloudFirestore& db, const QString& userId) {
  return db.collection(kPortfolios).whereEqualTo(QString::fromLatin1(kUserId), userId.toStdString());
}
}  // namespace

std::vector<CloudQuery> PortfolioRemoteDataSourceImpl::queriesToPrepare(CloudFirestore& db) {
  return {portfoliosOfUser(db, {})};
}

CloudMap PortfolioRemoteDataSourceImpl::normalizeFirestoreMap(CloudMap data) {
  return timestampsToDateTexts(std::move(data), {"createdAt", "updatedAt"});
}

QString PortfolioRemoteDataSourceImpl::newPortfolioId() { return portfolios().doc().id(); }

// The id is taken by value, as in the other operations: the coroutine goes on after the caller's
// statement may have ended, when a reference could dangle.
QCoro::Task<Result<ReadList<PortfolioModel>>> PortfolioRemoteDataSourceImpl::getPortfolios(QString userId) {
  try {
    const CloudQuery query = portfoliosOfUser(db(), userId);
    QuerySnapshot found = co_await query.get();
    // A portfolio that does not read (any of its sections included) is left out, logged and counted: the
    // public web app writes these documents too. Its document stays as it is; a failed query still fails.
    ReadList<PortfolioModel> list;
    list.reserve(found.docs.size());
    // The snapshots are taken by non-const reference because each one's data is moved out below;
    // after the loop only the models are of use.
    for (DocumentSnapshot& doc : found.docs) {
      // The conversion is passed as a callable so that it runs inside readOrLeaveOut. Done out
      // here, a throw from fromMap would reach the outer catch and fail the whole list for one
      // document.
      list.readOrLeaveOut(QStringLiteral("Portfolio"), doc.id(),
                          [&] { return PortfolioModel::fromMap(normalizeFirestoreMap(std::move(doc.data))); });
    }
    // The query asks for no order, so the latest updatedAt is put first here. Portfolios with
    // equal times keep the order in which the query returned them.
    std::stable_sort(list.begin(), list.end(),
                     [](const PortfolioModel& a, const PortfolioModel& b) { return a.updatedAt > b.updatedAt; });
    co_return list;
  } catch (const std::exception& error) {
    co_return caught(kFetching, textOf(error));
  } catch (...) {
    co_return caught(kFetching, kUnknownError);
  }
}

// This still uses the object after its first wait, for newPortfolioId and portfolios, so the data
// source has to outlive the task.
QCoro::Task<Result<PortfolioModel>> PortfolioRemoteDataSourceImpl::createPortfolio(QString userId,
                                                                                   PortfolioModel portfolio) {
  try {
    devLog(QStringLiteral("Creating portfolio for user: ") + userId);
    const DocumentSnapshot user = co_await db().collection(kUsers).doc(userId).get();
    if (!user.exists) co_return ServerFailure(kUserNotFound);
    devLog(QStringLiteral("User found: ") + userId);

    // An id given by the caller is kept, which is what lets a retry meet the document of its first
    // attempt; a fresh id is drawn only when none was given.
    const QString id = portfolio.id.isEmpty() ? newPortfolioId() : portfolio.id;
    const DateTime createdAt = DateTime::now();
    const DateTime updatedAt = DateTime::now();
    // Both dates are set here, whatever the passed portfolio carried; the fields not named are
    // taken over from it.
    const PortfolioModel created = portfolio.copyWith({.id = id, .createdAt = createdAt, .updatedAt = updatedAt});
    devLog(QStringLiteral("Portfolio ID: ") + id);

    // Create-only, so that a given id can never replace someone else's portfolio, and a retry of a create
    // whose first attempt went through after all finds its own document instead of writing a second one.
    const DocumentReference ref = portfolios().doc(id);
    WriteBatch batch = db().batch();
    batch.create(ref, documentOf(created, userId));
    // C++ does not allow co_await inside a catch handler, so the handler only notes that the id is
    // taken and the stored document is read after it.
    bool taken = false;
    try {
      co_await batch.commit();
    } catch (const CloudException& error) {
      // Only this code means that the id is in use. Any other cloud error is thrown on to the
      // outer catch and reported as a failed create.
      if (error.code() != QLatin1String("already-exists")) throw;
      taken = true;
    }
    if (!taken) co_return created;

    const DocumentSnapshot stored = co_await ref.get();
    if (!stored.exists) throw std::runtime_error("the portfolio " + id.toStdString() + " was removed meanwhile");
    if (!ownedBy(stored, userId)) co_return ServerFailure(kNoAccess);
    // The result is what the database holds, so its dates and contents can differ from the record
    // built above, for instance when the first attempt set an earlier createdAt.
    co_return PortfolioModel::fromMap(normalizeFirestoreMap(stored.data));
  } catch (const std::exception& error) {
    co_return caught(kCreating, textOf(error));
  } catch (...) {
    co_return caught(kCreating, kUnknownError);
  }
}

QCoro::Task<Result<PortfolioModel>> PortfolioRemoteDataSourceImpl::updatePortfolio(QString userId,
                                                                                   PortfolioModel portfolio) {
  try {
    const DocumentReference ref = portfolios().doc(portfolio.id);
    const DocumentSnapshot stored = co_await ref.get();
    if (!stored.exists) co_return ServerFailure(kPortfolioNotFound);
    if (!ownedBy(stored, userId)) co_return ServerFailure(kNoAccess);
    const DateTime now = DateTime::now();
    // Only updatedAt is renewed; all else, createdAt included, comes from the caller's portfolio
    // and not from the stored document, which serves just for the two checks.
    const PortfolioModel updated = portfolio.copyWith({.updatedAt = now});
    co_await ref.update(documentOf(updated, userId));
    co_return updated;
  } catch (const std::exception& error) {
    co_return caught(kUpdating, textOf(error));
  } catch (...) {
    co_return caught(kUpdating, kUnknownError);
  }
}

QCoro::Task<Result<PortfolioModel>> PortfolioRemoteDataSourceImpl::publishPortfolio(QString userId,
                                                                                    QString portfolioId) {
  co_return co_await setStatus(std::move(userId), std::move(portfolioId), PortfolioStatus::published);
}

QCoro::Task<Result<PortfolioModel>> PortfolioRemoteDataSourceImpl::archivePortfolio(QString userId,
                                                                                    QString portfolioId) {
  co_return co_await setStatus(std::move(userId), std::move(portfolioId), PortfolioStatus::archived);
}

QCoro::Task<Result<PortfolioModel>> PortfolioRemoteDataSourceImpl::setStatus(QString userId, QString portfolioId,
                                                                             PortfolioStatus status) {
  // Chosen outside the try block so that both catch blocks can use it. Every status but published
  // gets the archiving texts, so a further status needs a pair of its own.
  const Prefixes& prefixes = status == PortfolioStatus::published ? kPublishing : kArchiving;
  try {
    const DocumentReference ref = portfolios().doc(portfolioId);
    DocumentSnapshot stored = co_await ref.get();
    if (!stored.exists) co_return ServerFailure(kPortfolioNotFound);
    if (!ownedBy(stored, userId)) co_return ServerFailure(kNoAccess);
    // The record is built from the stored document, so a status change keeps its contents. The
    // owner check has to stay above this line, which moves the data out of the snapshot. A
    // document that does not read fails the operation here, before anything is written.
    const PortfolioModel current = PortfolioModel::fromMap(normalizeFirestoreMap(std::move(stored.data)));
    const DateTime now = DateTime::now();
    // The current status is not looked at: publishing a published portfolio writes it again with a
    // new updatedAt.
    const PortfolioModel changed = current.copyWith({.status = status, .updatedAt = now});
    co_await ref.update(documentOf(changed, userId));
    co_return changed;
  } catch (const std::exception& error) {
    co_return caught(prefixes, textOf(error));
  } catch (...) {
    co_return caught(prefixes, kUnknownError);
  }
}

QCoro::Task<Result<void>> PortfolioRemoteDataSourceImpl::deletePortfolio(QString userId, QString portfolioId) {
  try {
    const DocumentReference ref = portfolios().doc(portfolioId);
    const DocumentSnapshot stored = co_await ref.get();
    // Already gone is deleted: a retry of a delete whose first answer came too late finds nothing left.
    if (!stored.exists) co_return Unit{};
    // Reached only for a document that exists, so a success for a missing id tells nothing about
    // whose it was.
    if (!ownedBy(stored, userId)) co_return ServerFailure(kNoAccess);
    co_await ref.remove();
    co_return Unit{};
  } catch (const std::exception& error) {
    co_return caught(kDeleting, textOf(error));
  } catch (...) {
    co_return caught(kDeleting, kUnknownError);
  }
}

}  // namespace tarnovella
