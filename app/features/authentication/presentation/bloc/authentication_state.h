#pragma once

#include "core/bloc/union.h"
#include "features/authentication/data/models/user_model.h"

#include <QString>

#include <optional>

namespace tarnovella {

// The sign-in state. Only LoggedIn means somebody is signed in; every other case counts as signed out.
struct AuthenticationState {
  struct Initial {
    TV_CASE(Initial)
  };
  struct Loading {
    TV_CASE(Loading)
  };
  // The start found a saved session but could not check it: the cloud did not answer. The session is kept
  // and checked again at `nextTryAtMs` (the application's clock); `attempt` checks have failed so far.
  struct SessionKept {
    int attempt = 0;
    qint64 nextTryAtMs = 0;
    QString reason;
    TV_CASE(SessionKept, attempt, nextTryAtMs, reason)
  };
  struct LoggingIn {
    TV_CASE(LoggingIn)
  };
  struct SigningUp {
    TV_CASE(SigningUp)
  };
  struct SendingPasswordReset {
    TV_CASE(SendingPasswordReset)
  };
  struct LoggedIn {
    UserModel user;
    TV_CASE(LoggedIn, user)
  };
  struct LoginFailed {
    QString message;
    TV_CASE(LoginFailed, message)
  };
  struct SignupFailed {
    QString message;
    TV_CASE(SignupFailed, message)
  };
  struct PasswordResetSent {
    TV_CASE(PasswordResetSent)
  };
  struct PasswordResetFailed {
    QString message;
    TV_CASE(PasswordResetFailed, message)
  };
  struct ValidationError {
    QString field;
    QString message;
    TV_CASE(ValidationError, field, message)
  };

  TV_UNION(AuthenticationState, Initial, Loading, SessionKept, LoggingIn, SigningUp, SendingPasswordReset, LoggedIn,
           LoginFailed, SignupFailed, PasswordResetSent, PasswordResetFailed, ValidationError)

  // The signed-in user, none for every other case.
  std::optional<UserModel> signedInUser() const {
    if (const auto* signedIn = as<LoggedIn>()) return signedIn->user;
    return std::nullopt;
  }
};

}  // namespace tarnovella
