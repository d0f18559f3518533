/*
 * Separates the use cases from the place where accounts and sessions are kept. Callers await a
 * Result that holds either a value or a failure. AuthenticationBloc catches exceptions from these
 * calls as well.
 */
#pragma once

#include "core/failures/result.h"
#include "features/authentication/data/models/user_model.h"
#include "features/authentication/domain/entities/password_reset.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tarnovella {

class AuthenticationRepo {
 public:
  virtual ~AuthenticationRepo() = default;

  virtual QCoro::Task<Result<UserModel>> login(QString emailAddress, QString password) = 0;
  virtual QCoro::Task<Result<UserModel>> signUpExtended(QString displayName, QString emailAddress, QString password,
                                                        QString mobileNumber, QString userType, QString studioName,
                                                        QString websiteUrl, QString referralSource) = 0;
  virtual QCoro::Task<Result<PasswordReset>> forgotPassword() = 0;
  virtual QCoro::Task<Result<UserModel>> getUser(QString userId) = 0;

  // The text it yields is the token that verifySession and deleteSession expect later.
  virtual QCoro::Task<Result<QString>> createSession(QString userId) = 0;
  virtual QCoro::Task<Result<UserModel>> verifySession(QString userId, QString sessionToken) = 0;
  virtual QCoro::Task<Result<bool>> deleteSession(QString sessionToken) = 0;
};

}  // namespace tarnovella
