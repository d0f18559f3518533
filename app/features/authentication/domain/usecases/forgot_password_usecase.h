/*
 * Gives the presentation layer the password-reset request as one call, handed straight to the
 * shared repository, whose task and Result come back untouched.
 */
#pragma once

#include "features/authentication/domain/repositories/authentication_repo.h"

#include <memory>

namespace tarnovella {

class ForgotPasswordUsecase final {
 public:
  explicit ForgotPasswordUsecase(std::shared_ptr<AuthenticationRepo> repository) : repository(std::move(repository)) {}

  QCoro::Task<Result<PasswordReset>> call() { return repository->forgotPassword(); }

 private:
  std::shared_ptr<AuthenticationRepo> repository;
};

}  // namespace tarnovella
