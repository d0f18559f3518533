/*
 * Lets the domain layer reach a remote data source through its abstract repository. Each override
 * takes its strings by value, so a coroutine can own them across suspension, and answers with an
 * awaitable Result. Use cases hold the object as AuthenticationRepo and need not know the data
 * source.
 */
#pragma once

#include "features/authentication/data/datasources/authentication_remote_datasource.h"
#include "features/authentication/domain/repositories/authentication_repo.h"

#include <memory>

namespace tarnovella {

// Passes every call to the data source and its result back unchanged.
class AuthenticationRepoImpl final : public AuthenticationRepo {
 public:
  explicit AuthenticationRepoImpl(std::shared_ptr<AuthenticationRemoteDatasource> datasource);

  QCoro::Task<Result<UserModel>> login(QString emailAddress, QString password) override;
  QCoro::Task<Result<UserModel>> signUpExtended(QString displayName, QString emailAddress, QString password,
                                                QString mobileNumber, QString userType, QString studioName,
                                                QString websiteUrl, QString referralSource) override;
  QCoro::Task<Result<PasswordReset>> forgotPassword() override;
  QCoro::Task<Result<UserModel>> getUser(QString userId) override;

  QCoro::Task<Result<QString>> createSession(QString userId) override;
  QCoro::Task<Result<UserModel>> verifySession(QString userId, QString sessionToken) override;
  QCoro::Task<Result<bool>> deleteSession(QString sessionToken) override;

 private:
  // Shared ownership keeps the data source alive at least as long as this repository.
  std::shared_ptr<AuthenticationRemoteDatasource> datasource;
};

}  // namespace tarnovella
