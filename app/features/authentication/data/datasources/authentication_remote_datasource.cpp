#include "features/authentication/data/datasources/authentication_remote_datasource.h"

#include "features/authentication/data/security/password_hasher.h"

#include "core/async/run_in_worker.h"
#include "core/config/app_config.h"
#include "core/config/cloud_options.h"

#include <exception>
#include <stdexcept>

namespace tarnovella {

namespace {

const QString kUsers = QStringLiteral("users");
const QString kProjects = QStringLiteral("projects");
const QString kUserAccess = QStringLiteral("user-access");
const QString kSessions = QStringLiteral("sessions");
// Accounts are found by their address.
const QString kEmailAddress = QStringLiteral("emailAddress");

QString whatOf(const std::exception& error) { return QString::fromUtf8(error.what()); }

Result<UserModel> userFailure(const QString& message) { return Result<UserModel>(ServerFailure(message)); }

// The service answered, and what it refused is the user's own input: a wrong password, an unknown or a taken
// address. The screens show these as the user's to correct, not as a fault of the service.
Result<UserModel> inputRefused(const QString& message, const QString& field, const QString& error) {
  return Result<UserModel>(ValidationFailure(message, FieldErrors{{field, error}}));
}

// Local time without a zone designator, as project documents store their dates.
std::string isoLocal(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

// Plain functions, not coroutines: g++ 12 destroys a lambda temporary inside a co_await expression twice.
QCoro::Task<QString> hashInWorker(const QString& password) {
  return runInWorker([password] { return PasswordHasher::hash(password); });
}

QCoro::Task<bool> verifyInWorker(const QString& password, const QString& stored) {
  return runInWorker([password, stored] { return PasswordHasher::verify(password, stored); });
}

}  // namespace

AuthenticationRemoteDatasource::AuthenticationRemoteDatasource(std::shared_ptr<AccountDocumentStore> store)
    : store(std::move(store)), now([] { return QDateTime::currentDateTime(); }) {}

void AuthenticationRemoteDatasource::setClock(std::function<QDateTime()> clock) { now = std::move(clock); }

std::vector<AccountDocumentStore::Lookup> AuthenticationRemoteDatasource::lookups() {
  return {{kUsers, kEmailAddress}};
}

// Ids are creation times in milliseconds. Two made within one millisecond by this process would be the same
// id, so a later one moves on by a millisecond; across processes the create-only writes refuse a clash.
QString AuthenticationRemoteDatasource::nextId() {
  qint64 id = now().toMSecsSinceEpoch();
  if (id <= lastId) id = lastId + 1;
  lastId = id;
  return QString::number(id);
}

QCoro::Task<Result<UserModel>> AuthenticationRemoteDatasource::login(QString emailAddress, QString password) {
  try {
    auto found = co_await store->findFirstWhereEqual(kUsers, kEmailAddress, emailAddress);
    if (!found) {
      co_return inputRefused(QStringLiteral("Login failed: User not found"), QStringLiteral("email"),
                             QStringLiteral("User not found"));
    }
    const UserModel user = UserModel::fromMap(found->data);
    const bool matches = co_await verifyInWorker(password, user.password);
    if (!matches) {
      co_return inputRefused(QStringLiteral("Login failed: Incorrect password"), QStringLiteral("password"),
                             QStringLiteral("Incorrect password"));
    }
    co_return Result<UserModel>(user.withoutPassword());
  } catch (const std::exception& error) {
    co_return userFailure(QStringLiteral("Login failed: ") + whatOf(error));
  }
}

QCoro::Task<Result<UserModel>> AuthenticationRemoteDatasource::signupExtended(QString displayName, QString emailAddress,
                                                                              QString password, QString mobileNumber,
                                                                              QString userType, QString studioName,
                                                                              QString websiteUrl,
                                                                              QString referralSource) {
  try {
    auto existing = co_await store->findFirstWhereEqual(kUsers, kEmailAddress, emailAddress);
    if (existing) {
      co_return inputRefused(QStringLiteral("Signup failed: Email already in use"), QStringLiteral("email"),
                             QStringLiteral("Email already in use"));
    }

    const QString userId = nextId();
    const QString hash = co_await hashInWorker(password);
    const UserModel user(userId, displayName, std::nullopt, emailAddress, hash, mobileNumber, userType, studioName,
                         websiteUrl.isEmpty() ? std::nullopt : std::optional<QString>(websiteUrl), referralSource);
    // Create-only: an id that is already taken fails here instead of replacing someone's account.
    std::vector<AccountDocumentStore::Write> account;
    account.push_back({kUsers, userId, user.toMap()});
    co_await store->createAll(std::move(account));

    // The first project and its access record stand or fall together.
    const QString projectId = nextId();
    const QDateTime created = now();
    AccountDocumentStore::Map project = AccountDocumentStore::Map::object();
    project["id"] = projectId.toStdString();
    project["name"] = "Default project";
    project["imageUrl"] = (AppConfig::placeholderImageBaseUrl() + QStringLiteral("/200/300?random=") +
                           QString::number(created.toMSecsSinceEpoch()))
                              .toStdString();
    project["createdAt"] = isoLocal(created);
    project["updatedAt"] = isoLocal(created);
    AccountDocumentStore::Map access = AccountDocumentStore::Map::object();
    access["userId"] = userId.toStdString();
    access["projectId"] = projectId.toStdString();
    access["role"] = "admin";
    access["createdAt"] = static_cast<std::int64_t>(created.toMSecsSinceEpoch());
    std::vector<AccountDocumentStore::Write> firstProject;
    firstProject.push_back({kProjects, projectId, std::move(project)});
    firstProject.push_back({kUserAccess, userId + QLatin1Char('_') + projectId, std::move(access)});
    co_await store->createAll(std::move(firstProject));

    co_return Result<UserModel>(user.withoutPassword());
  } catch (const std::exception& error) {
    co_return userFailure(QStringLiteral("Extended signup failed: ") + whatOf(error));
  }
}

// No delivery of reset instructions exists: the request is answered "not sent", with the reason, without
// contacting anything.
QCoro::Task<Result<PasswordReset>> AuthenticationRemoteDatasource::forgotPassword() {
  const QString reason = CloudProjectOptions::current().usesEmbeddedBackend()
                             ? QStringLiteral("the local backend on this computer sends no email")
                             : QStringLiteral("no email service is set up for this cloud project");
  co_return Result<PasswordReset>(PasswordReset{false, reason});
}

QCoro::Task<Result<UserModel>> AuthenticationRemoteDatasource::getUser(QString userId) {
  try {
    auto data = co_await store->get(kUsers, userId);
    if (!data) co_return userFailure(QStringLiteral("User data not found"));
    co_return Result<UserModel>(UserModel::fromMap(*data).withoutPassword());
  } catch (const std::exception& error) {
    co_return userFailure(QStringLiteral("Failed to get user data: ") + whatOf(error));
  }
}

QCoro::Task<Result<QString>> AuthenticationRemoteDatasource::createSession(QString userId) {
  try {
    const QString token = session_token::generate();
    AccountDocumentStore::Map session = AccountDocumentStore::Map::object();
    session["userId"] = userId.toStdString();
    session["createdAt"] = static_cast<std::int64_t>(now().toMSecsSinceEpoch());
    std::vector<AccountDocumentStore::Write> writes;
    writes.push_back({kSessions, session_token::digest(token), std::move(session)});
    co_await store->createAll(std::move(writes));
    co_return Result<QString>(token);
  } catch (const std::exception& error) {
    co_return Result<QString>(ServerFailure(QStringLiteral("Failed to create session: ") + whatOf(error)));
  }
}

QCoro::Task<Result<UserModel>> AuthenticationRemoteDatasource::verifySession(QString userId, QString sessionToken) {
  try {
    if (sessionToken.isEmpty()) co_return userFailure(QStringLiteral("Session not found"));
    auto session = co_await store->get(kSessions, session_token::digest(sessionToken));
    // A session of another user reads the same as none, so an edited id learns nothing.
    if (!session || !session->is_object() || !session->contains("userId") || !(*session)["userId"].is_string() ||
        QString::fromStdString((*session)["userId"].get<std::string>()) != userId) {
      co_return userFailure(QStringLiteral("Session not found"));
    }
  } catch (const std::exception& error) {
    co_return userFailure(QStringLiteral("Failed to verify session: ") + whatOf(error));
  }
  co_return co_await getUser(userId);
}

QCoro::Task<Result<bool>> AuthenticationRemoteDatasource::deleteSession(QString sessionToken) {
  try {
    if (!sessionToken.isEmpty()) co_await store->remove(kSessions, session_token::digest(sessionToken));
    co_return Result<bool>(true);
  } catch (const std::exception& error) {
    co_return Result<bool>(ServerFailure(QStringLiteral("Failed to end session: ") + whatOf(error)));
  }
}

}  // namespace tarnovella
