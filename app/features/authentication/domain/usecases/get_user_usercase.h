#pragma once

#include "features/authentication/domain/repositories/authentication_repo.h"

#include <memory>

namespace tarnovella {

// Reads a user back, and keeps the remember-me sessions that vouch for a saved user at start.
class GetUserUsercase final {
 public:
  explicit GetUserUsercase(std::shared_ptr<AuthenticationRepo> repository) : repository(std::move(repository)) {}

  QCoro::Task<Result<UserModel>> call(QString userId) { return repository->getUser(std::move(userId)); }

  QCoro::Task<Result<QString>> createSession(QString userId) { return repository->createSession(std::move(userId)); }
  QCoro::Task<Result<UserModel>> callWithSession(QString userId, QString sessionToken) {
    return repository->verifySession(std::move(userId), std::move(sessionToken));
  }
  QCoro::Task<Result<bool>> endSession(QString sessionToken) {
    return repository->deleteSession(std::move(sessionToken));
  }

 private:
  std::shared_ptr<AuthenticationRepo> repository;
};

}  // namespace tarnovella
