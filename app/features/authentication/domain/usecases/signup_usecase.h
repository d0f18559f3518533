/*
 * Moves the sign-up form's fields into the shared repository's extended sign-up and returns its
 * task, without checking them.
 */
#pragma once

#include "features/authentication/domain/repositories/authentication_repo.h"

#include <memory>

namespace tarnovella {

class SignupUsecase final {
 public:
  explicit SignupUsecase(std::shared_ptr<AuthenticationRepo> repository) : repository(std::move(repository)) {}

  QCoro::Task<Result<UserModel>> callExtended(QString displayName, QString emailAddress, QString password,
                                              QString mobileNumber, QString userType, QString studioName,
                                              QString websiteUrl, QString referralSource) {
    // The eight arguments share one type, so a swapped pair would still compile; their order must
    // match signUpExtended in AuthenticationRepo.
    return repository->signUpExtended(std::move(displayName), std::move(emailAddress), std::move(password),
                                      std::move(mobileNumber), std::move(userType), std::move(studioName),
                                      std::move(websiteUrl), std::move(referralSource));
  }

 private:
  std::shared_ptr<AuthenticationRepo> repository;
};

}  // namespace tarnovella
