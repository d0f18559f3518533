/*
 * Hands an email address and password to the shared repository and returns its task; checking the
 * input is left to the caller, as AuthenticationBloc does.
 */
#pragma once

#include "features/authentication/domain/repositories/authentication_repo.h"

#include <memory>

namespace tarnovella {

class LoginUsecase final {
 public:
  explicit LoginUsecase(std::shared_ptr<AuthenticationRepo> repository) : repository(std::move(repository)) {}

  QCoro::Task<Result<UserModel>> call(QString emailAddress, QString password) {
    return repository->login(std::move(emailAddress), std::move(password));
  }

 private:
  std::shared_ptr<AuthenticationRepo> repository;
};

}  // namespace tarnovella
