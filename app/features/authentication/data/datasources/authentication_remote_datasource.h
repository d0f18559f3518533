#pragma once

#include "core/failures/result.h"
#include "features/authentication/data/datasources/account_document_store.h"
#include "features/authentication/data/models/user_model.h"
#include "features/authentication/domain/entities/password_reset.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tarnovella {

// A user access record as sign-up writes it; the project feature defines the record for the rest of the
// system, this is only its document form.
struct SignupAccessRecord {
  QString userId;
  QString projectId;
  QString role;
  QDateTime createdAt;
};

// Signs users in, creates accounts (with their first project and its access record), reads users back and
// keeps the remember-me sessions. Every operation yields a failure value; nothing is thrown out of it. A
// wrong password, an unknown address and an address already in use are ValidationFailures (the user's input
// was refused); every other failure is a ServerFailure.
// Every UserModel it hands out carries an empty password.
class AuthenticationRemoteDatasource {
 public:
  explicit AuthenticationRemoteDatasource(std::shared_ptr<AccountDocumentStore> store);
  virtual ~AuthenticationRemoteDatasource() = default;

  // The searches this source makes, so that the start can have the document database ready their indexes.
  static std::vector<AccountDocumentStore::Lookup> lookups();

  virtual QCoro::Task<Result<UserModel>> login(QString emailAddress, QString password);
  virtual QCoro::Task<Result<UserModel>> signupExtended(QString displayName, QString emailAddress, QString password,
                                                        QString mobileNumber, QString userType, QString studioName,
                                                        QString websiteUrl, QString referralSource);
  // Sends no instructions on either backend: the application has no mail service. The answer says why.
  virtual QCoro::Task<Result<PasswordReset>> forgotPassword();
  virtual QCoro::Task<Result<UserModel>> getUser(QString userId);

  // Remember-me sessions: the token stays on this machine, only its SHA-256 is stored ("sessions/<digest>").
  virtual QCoro::Task<Result<QString>> createSession(QString userId);
  // The user, read from the cloud, when the token's session exists and belongs to that user.
  virtual QCoro::Task<Result<UserModel>> verifySession(QString userId, QString sessionToken);
  virtual QCoro::Task<Result<bool>> deleteSession(QString sessionToken);

  // Test seam for the ids and times made at sign-up.
  void setClock(std::function<QDateTime()> clock);

 private:
  QString nextId();

  std::shared_ptr<AccountDocumentStore> store;
  std::function<QDateTime()> now;
  qint64 lastId = 0;
};

}  // namespace tarnovella
