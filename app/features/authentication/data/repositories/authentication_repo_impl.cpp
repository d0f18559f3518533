/*
 * Forwards the account operations to the remote data source and hands its results back unchanged.
 * Each method is a coroutine that moves its by-value arguments on and awaits the answer; failures
 * arrive inside the Result, so nothing is caught or translated here. The only state is the shared
 * data source.
 */
#include "features/authentication/data/repositories/authentication_repo_impl.h"

namespace tarnovella {

// The data source must not be null, since every method dereferences it without a check.
AuthenticationRepoImpl::AuthenticationRepoImpl(std::shared_ptr<AuthenticationRemoteDatasource> datasource)
    : datasource(std::move(datasource)) {}

QCoro::Task<Result<UserModel>> AuthenticationRepoImpl::login(QString emailAddress, QString password) {
  co_return co_await datasource->login(std::move(emailAddress), std::move(password));
}

QCoro::Task<Result<UserModel>> AuthenticationRepoImpl::signUpExtended(QString displayName, QString emailAddress,
                                                                      QString password, QString mobileNumber,
                                                                      QString userType, QString studioName,
                                                                      QString websiteUrl, QString referralSource) {
  // All eight arguments are QString, so the compiler would not notice two of them swapped; the
  // order has to match the data source's signature.
  co_return co_await datasource->signupExtended(std::move(displayName), std::move(emailAddress), std::move(password),
                                                std::move(mobileNumber), std::move(userType), std::move(studioName),
                                                std::move(websiteUrl), std::move(referralSource));
}

QCoro::Task<Result<PasswordReset>> AuthenticationRepoImpl::forgotPassword() {
  co_return co_await datasource->forgotPassword();
}

QCoro::Task<Result<UserModel>> AuthenticationRepoImpl::getUser(QString userId) {
  co_return co_await datasource->getUser(std::move(userId));
}

// The caller has to keep the returned token: the data source stores only its digest, and
// verifySession() and deleteSession() both need the token itself.
QCoro::Task<Result<QString>> AuthenticationRepoImpl::createSession(QString userId) {
  co_return co_await datasource->createSession(std::move(userId));
}

QCoro::Task<Result<UserModel>> AuthenticationRepoImpl::verifySession(QString userId, QString sessionToken) {
  co_return co_await datasource->verifySession(std::move(userId), std::move(sessionToken));
}

QCoro::Task<Result<bool>> AuthenticationRepoImpl::deleteSession(QString sessionToken) {
  co_return co_await datasource->deleteSession(std::move(sessionToken));
}

}  // namespace tarnovella
