#pragma once

#include "core/bloc/bloc.h"
#include "features/authentication/domain/usecases/forgot_password_usecase.h"
#include "features/authentication/domain/usecases/get_user_usercase.h"
#include "features/authentication/domain/usecases/login_usecase.h"
#include "features/authentication/domain/usecases/signup_usecase.h"
#include "features/authentication/presentation/bloc/authentication_event.h"
#include "features/authentication/presentation/bloc/authentication_state.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tarnovella {

// The saved session under "stored_user": the user's JSON form (empty password) with the remember-me token
// beside its fields.
struct StoredSession {
  UserModel user;
  QString sessionToken;

  QString toJson() const;
  // Throws on text that is not such a record; the message never quotes the text.
  static StoredSession fromJson(const QString& json);
};

// The application-wide session state holder: restores the saved session at start, signs users in and up,
// answers the password-reset request and signs out, navigating to "/home" or "/login" by itself. Only the
// service's verdict on a saved session (it, or its user, is not there; access refused) signs the studio out at
// the start: a cloud that does not answer keeps the session, says so (SessionKept) and checks it again every
// 15 s until it answers or the studio signs in anew.
class AuthenticationBloc final : public Bloc<AuthenticationEvent, AuthenticationState> {
 public:
  // Where the saved session lives; the program's is the key-value store through AppFunctions.
  struct SessionStorage {
    std::function<QCoro::Task<void>(QString)> store;
    std::function<QCoro::Task<std::optional<QString>>()> read;
    std::function<QCoro::Task<void>()> clear;
  };
  using Navigate = std::function<void(QWidget* context, const QString& path)>;

  AuthenticationBloc(std::shared_ptr<LoginUsecase> loginUsecase, std::shared_ptr<SignupUsecase> signupUsecase,
                     std::shared_ptr<ForgotPasswordUsecase> forgotPasswordUsecase,
                     std::shared_ptr<GetUserUsercase> getUserUsercase);

  void setSessionStorage(SessionStorage storage);
  void setNavigate(Navigate navigate);

 protected:
  QCoro::Task<> onEvent(AuthenticationEvent event) override;

 private:
  QCoro::Task<> onStarted(AuthenticationEvent::Started event);
  QCoro::Task<> onLogin(AuthenticationEvent::Login event);
  QCoro::Task<> onSignUpExtended(AuthenticationEvent::SignUpExtended event);
  QCoro::Task<> onForgotPassword(AuthenticationEvent::ForgotPassword event);
  QCoro::Task<> onSignOut(AuthenticationEvent::SignOut event);

  // Makes the remember-me session and saves it with the user; throws when either step fails.
  QCoro::Task<> startSession(UserModel user);
  QCoro::Task<> clearSavedSession();
  void forgetUser();
  void go(QWidget* context, const QString& path);
  // Shows the signed-in user and takes them home.
  void toHome(QWidget* context);
  // Forgets the user and takes them to the login page.
  void toLogin(QWidget* context);

  std::shared_ptr<LoginUsecase> loginUsecase;
  std::shared_ptr<SignupUsecase> signupUsecase;
  std::shared_ptr<ForgotPasswordUsecase> forgotPasswordUsecase;
  std::shared_ptr<GetUserUsercase> getUserUsercase;
  SessionStorage storage;
  Navigate navigate;

  // Counts the sign-ins and sign-outs: one during the start's checks of a kept session ends them.
  quint64 sessionChanges = 0;
  std::optional<UserModel> user;
  QString sessionToken;
  // Sign-up attempts still running, counted even after their time-out: a running one may still be writing.
  std::shared_ptr<int> signupsRunning = std::make_shared<int>(0);
};

}  // namespace tarnovella
