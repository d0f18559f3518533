/*
 * Runs the sign-in life cycle: onEvent passes an event to its handler, which emits states and does
 * its slow work through withRetry. Login and sign-up share startSession, which creates the cloud
 * session, saves it locally and only then updates the members. The start-up check can stay
 * suspended for long, so it compares sessionChanges after waiting to learn whether a sign-in or
 * sign-out overtook it. In login, sign-up and password reset, a returned failure shows its own
 * message, while an exception shows a fixed retry text.
 */
#include "features/authentication/presentation/bloc/authentication_bloc.h"

#include "core/bloc/handle_error.h"
#include "core/bloc/retry.h"
#include "core/bloc/toast_sink.h"
#include "core/routes/router.h"
#include "core/services/app_functions.h"
#include "features/authentication/presentation/bloc/authentication_validators.h"

#include <stdexcept>

namespace tarnovella {

namespace {

using State = AuthenticationState;

const QString kLoginRetryText = QStringLiteral("Login failed. Please try again.");
const QString kSignupRetryText = QStringLiteral("Signup failed. Please try again.");
const QString kResetRetryText = QStringLiteral("Password reset failed. Please try again.");

QString errorOf(const std::exception_ptr& error) { return blocErrorText(error); }

// Holds the count of running sign-up attempts up until the attempt has really ended, time-out or not.
struct RunningSignup {
  // Shared with the bloc, so an attempt that ends after the bloc is gone still has a counter to
  // lower.
  std::shared_ptr<int> count;
  explicit RunningSignup(std::shared_ptr<int> running) : count(std::move(running)) { ++*count; }
  ~RunningSignup() { --*count; }
  RunningSignup(const RunningSignup&) = delete;
  RunningSignup& operator=(const RunningSignup&) = delete;
};

QCoro::Task<Result<UserModel>> countedSignup(std::shared_ptr<RunningSignup> guard,
                                             std::shared_ptr<SignupUsecase> usecase,
                                             AuthenticationEvent::SignUpExtended e) {
  (void)guard;
  // The guard is a by-value parameter and so lives in this coroutine's frame until the use case
  // has answered. If the caller gives up earlier, the count stays at 1 and drops to 0 only when
  // this call really ends.
  co_return co_await usecase->callExtended(e.displayName, e.emailAddress, e.password, e.mobileNumber, e.userType,
                                           e.studioName, e.websiteUrl, e.referralSource);
}

// How long a start waits between checks of a saved session that the cloud did not answer for.
constexpr std::chrono::seconds kSessionRecheck{15};

// Whether a failed check of the saved session is the service's verdict on it: the session or its user is not
// there, or the service refuses the access. Any other failure (no answer, a time-out, an error on the way)
// says nothing about the session.
bool refusesSession(const QString& error) {
  // A case-sensitive search inside the whole text, so a longer message around one of these phrases
  // still counts. A refusal worded differently would be taken for no answer, and the session would
  // be kept and checked again.
  return error.contains(QStringLiteral("Session not found")) || error.contains(QStringLiteral("User data not found")) ||
         error.contains(QStringLiteral("permission-denied"));
}

// Ending the cloud session is best effort: the saved record is already gone, so a cloud that does not answer
// must not hold the user on the page.
constexpr std::chrono::seconds kEndSessionLimit{5};

// The token of the saved record, for a sign-out before any restore or sign-in of this run.
QCoro::Task<QString> savedToken(AuthenticationBloc::SessionStorage storage) {
  try {
    if (auto saved = co_await storage.read()) co_return StoredSession::fromJson(*saved).sessionToken;
  } catch (const std::exception&) {
  }
  // An empty token stands for no record, a record without a token, or one that could not be read;
  // onSignOut then makes no cloud call.
  co_return QString();
}

QCoro::Task<void> endCloudSession(std::shared_ptr<GetUserUsercase> usecase, QString token) {
  // onSignOut does not await this task, so failures of either kind, a left Result or an exception,
  // are logged here and go no further.
  try {
    auto ending = usecase->endSession(token);
    const Result<bool> ended = co_await timeoutOrThrow(std::move(ending), kEndSessionLimit);
    if (ended.isLeft()) devLog(QStringLiteral("Failed to end session: ") + ended.left().message());
  } catch (...) {
    devLog(QStringLiteral("Failed to end session: ") + errorOf(std::current_exception()));
  }
}

// A refusal of the user's own input reaches the screen through the failed state's message; only a fault of
// the service raises the toast.
void reportFailure(const Failure& failure, const QString& operationName) {
  if (failure.is<ValidationFailure>()) {
    devLog(operationName + QStringLiteral(" failed: ") + failure.message());
    return;
  }
  handleError(failure, operationName);
}

}  // namespace

QString StoredSession::toJson() const {
  auto map = user.withoutPassword().toMap();
  // Added after the user's own fields at the same level, which is why fromJson can read the user
  // and the token from one text.
  map["sessionToken"] = sessionToken.toStdString();
  return QString::fromStdString(map.dump());
}

StoredSession StoredSession::fromJson(const QString& json) {
  StoredSession session{UserModel::fromJson(json), QString()};
  // With exceptions switched off, unparsable text gives a discarded value in which find meets
  // nothing; rejecting a bad record is left to UserModel::fromJson above.
  const auto map = nlohmann::json::parse(json.toStdString(), nullptr, false);
  auto it = map.find("sessionToken");
  // The type check matters because get would throw on a number or null; such a record loads with
  // an empty token instead.
  if (it != map.end() && it->is_string()) session.sessionToken = QString::fromStdString(it->get<std::string>());
  // Keeps the password empty in memory even if the record held one.
  session.user.password.clear();
  return session;
}

AuthenticationBloc::AuthenticationBloc(std::shared_ptr<LoginUsecase> loginUsecase,
                                       std::shared_ptr<SignupUsecase> signupUsecase,
                                       std::shared_ptr<ForgotPasswordUsecase> forgotPasswordUsecase,
                                       std::shared_ptr<GetUserUsercase> getUserUsercase)
    : Bloc(State::Initial{}),
      loginUsecase(std::move(loginUsecase)),
      signupUsecase(std::move(signupUsecase)),
      forgotPasswordUsecase(std::move(forgotPasswordUsecase)),
      getUserUsercase(std::move(getUserUsercase)),
      storage{[](QString json) { return AppFunctions::storeUser(std::move(json)); },
              [] { return AppFunctions::getStoredUser(); }, [] { return AppFunctions::clearStoredUser(); }},
      navigate([](QWidget* context, const QString& path) { navigation::go(context, path); }) {}

// An operation under way may already have copied the old functions and will finish with them.
void AuthenticationBloc::setSessionStorage(SessionStorage value) { storage = std::move(value); }
void AuthenticationBloc::setNavigate(Navigate value) { navigate = std::move(value); }

void AuthenticationBloc::go(QWidget* context, const QString& path) {
  // Calling an empty std::function throws, so without a navigator the state still changes but no
  // page is opened.
  if (navigate) navigate(context, path);
}

void AuthenticationBloc::forgetUser() {
  // User and token go together: a token left behind would make the next sign-out end a session
  // that is no longer this user's.
  user.reset();
  sessionToken.clear();
}

void AuthenticationBloc::toHome(QWidget* context) {
  // Needs user to hold a value; both callers paths set it just before, onStarted directly and the
  // sign-in handlers through startSession.
  emit(State::LoggedIn{*user});
  go(context, QStringLiteral("/home"));
}

void AuthenticationBloc::toLogin(QWidget* context) {
  forgetUser();
  emit(State::Initial{});
  go(context, QStringLiteral("/login"));
}

QCoro::Task<> AuthenticationBloc::onEvent(AuthenticationEvent event) {
  using E = AuthenticationEvent;
  // as yields null for other kinds, so at most one handler runs. An event kind without a line here
  // is dropped silently, so a new one must be added. The handlers take their event by value and do
  // not depend on this frame's copy.
  if (auto* e = event.as<E::Started>()) co_return co_await onStarted(*e);
  if (auto* e = event.as<E::Login>()) co_return co_await onLogin(*e);
  if (auto* e = event.as<E::SignUpExtended>()) co_return co_await onSignUpExtended(*e);
  if (auto* e = event.as<E::ForgotPassword>()) co_return co_await onForgotPassword(*e);
  if (auto* e = event.as<E::SignOut>()) co_return co_await onSignOut(*e);
}

QCoro::Task<> AuthenticationBloc::clearSavedSession() {
  try {
    // A failure is only logged, so that the callers still go on to the login page.
    co_await storage.clear();
  } catch (const std::exception& error) {
    devLog(QStringLiteral("Failed to clear stored user: ") + QString::fromUtf8(error.what()));
  }
}

QCoro::Task<> AuthenticationBloc::onStarted(AuthenticationEvent::Started event) {
  emit(State::Loading{});
  // Carries the exception out of the catch block, because C++ forbids co_await inside a handler
  // and the clean-up below has to await.
  std::exception_ptr failure;
  try {
    auto read = storage.read;
    const auto readSaved = [read] { return read(); };
    const std::optional<QString> saved = co_await withRetry(QStringLiteral("Load stored user"), readSaved);
    if (!saved) {
      devLog(QStringLiteral("No user session found"));
      toLogin(event.context);
      co_return;
    }
    const StoredSession session = StoredSession::fromJson(*saved);
    // Only the user is set before the check; sessionToken stays empty until the service agrees. A
    // sign-out in between therefore finds no token in memory and reads it from the saved record.
    user = session.user;
    auto usecase = getUserUsercase;
    const QString id = session.user.id;
    const QString token = session.sessionToken;
    const auto verify = [usecase, id, token] { return usecase->callWithSession(id, token); };
    // Remembers the count before the first suspension. If it is 0 here and a login finishes during
    // a wait, startSession makes it 1, and the loop leaves without overwriting the new user or
    // clearing the new record.
    const quint64 changes = sessionChanges;
    for (int attempt = 1;; ++attempt) {
      // Stays empty when the check throws. A left Result and an exception both end up as text in
      // error, so refusesSession judges them alike.
      std::optional<Result<UserModel>> verified;
      QString error;
      try {
        verified.emplace(co_await withRetry(QStringLiteral("Verify user session"), verify));
      } catch (...) {
        error = errorOf(std::current_exception());
      }
      // A sign-in or sign-out meanwhile decided; a closed holder shows nothing any more.
      if (changes != sessionChanges || isClosed()) co_return;
      if (verified && verified->isRight()) {
        user = verified->right();
        sessionToken = token;
        toHome(event.context);
        co_return;
      }
      if (verified) error = verified->left().message();
      if (refusesSession(error)) {
        devLog(QStringLiteral("User session expired: ") + error);
        // The record is removed before the page changes; otherwise the next start would load the
        // refused session again.
        co_await clearSavedSession();
        toLogin(event.context);
        co_return;
      }
      devLog(QStringLiteral("⚠️ The saved session could not be checked (attempt %1): %2; it is kept and checked "
                            "again in %3 s")
                 .arg(attempt)
                 .arg(error)
                 .arg(kSessionRecheck.count()));
      // The second field is the time of the next check in milliseconds: at a clock reading of
      // 1000000 it is 1000000 + 15 * 1000 = 1015000.
      emit(State::SessionKept{attempt, Clock::instance().nowMs() + qint64(kSessionRecheck.count()) * 1000, error});
      co_await sleep(kSessionRecheck);
      // The wait is another point where a sign-in or sign-out can run; testing here ends the loop
      // before a needless request goes out.
      if (changes != sessionChanges || isClosed()) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached when loading the record throws, for instance on text that cannot be parsed. A check
  // that throws does not come here, since the inner catch turns it into error text and the loop
  // decides.
  devLog(QStringLiteral("Failed to load cached user: ") + errorOf(failure));
  co_await clearSavedSession();
  toLogin(event.context);
}

QCoro::Task<> AuthenticationBloc::startSession(UserModel signedIn) {
  auto usecase = getUserUsercase;
  const QString id = signedIn.id;
  const auto create = [usecase, id] { return usecase->createSession(id); };
  const Result<QString> session = co_await withRetry(QStringLiteral("Create session"), create);
  // Turns a returned failure into an exception, so the callers show their fixed retry text and not
  // this message.
  if (session.isLeft()) throw std::runtime_error(session.left().message().toStdString());
  const QString token = session.right();
  auto store = storage.store;
  const QString json = StoredSession{signedIn, token}.toJson();
  const auto save = [store, json] { return store(json); };
  co_await withRetry(QStringLiteral("Store user"), save);
  // Counted and published only after both awaited steps succeeded, so a failure above leaves the
  // current user and token as they were. Nothing suspends between these three lines, so other
  // events cannot see a half-made change.
  ++sessionChanges;
  user = signedIn;
  sessionToken = token;
}

QCoro::Task<> AuthenticationBloc::onLogin(AuthenticationEvent::Login event) {
  // Input is checked before LoggingIn is emitted, so a refused field never shows progress or
  // reaches the service. Only the first bad field is reported.
  if (auto message = auth_rules::validateEmail(event.emailAddress)) {
    emit(State::ValidationError{QStringLiteral("email"), *message});
    co_return;
  }
  if (auto message = auth_rules::validatePassword(event.password)) {
    emit(State::ValidationError{QStringLiteral("password"), *message});
    co_return;
  }
  emit(State::LoggingIn{});
  std::exception_ptr failure;
  try {
    auto usecase = loginUsecase;
    const QString email = event.emailAddress;
    const QString password = event.password;
    // Captures copies, not this or the event, so every call made by withRetry sends the same
    // values.
    const auto attempt = [usecase, email, password] { return usecase->call(email, password); };
    const Result<UserModel> result = co_await withRetry(QStringLiteral("Login"), attempt);
    if (result.isLeft()) {
      reportFailure(result.left(), QStringLiteral("Login"));
      emit(State::LoginFailed{result.left().message()});
      co_return;
    }
    // A throw from here lands in the catch below: valid credentials still end in LoginFailed when
    // the session cannot be created or saved.
    co_await startSession(result.right());
    toHome(event.context);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  devLog(QStringLiteral("Login operation failed: ") + errorOf(failure));
  emit(State::LoginFailed{kLoginRetryText});
}

QCoro::Task<> AuthenticationBloc::onSignUpExtended(AuthenticationEvent::SignUpExtended event) {
  // All rules are evaluated here, but the loop reports the first message in this order. If the
  // first four pass and both userType and studioName are empty, only "User type is required"
  // appears.
  const std::pair<QString, std::optional<QString>> rules[] = {
      {QStringLiteral("displayName"), auth_rules::validateDisplayName(event.displayName)},
      {QStringLiteral("email"), auth_rules::validateEmail(event.emailAddress)},
      {QStringLiteral("password"), auth_rules::validatePassword(event.password)},
      {QStringLiteral("mobileNumber"), auth_rules::validateMobileNumber(event.mobileNumber)},
      {QStringLiteral("userType"),
       event.userType.isEmpty() ? std::optional<QString>(QStringLiteral("User type is required")) : std::nullopt},
      {QStringLiteral("studioName"),
       event.studioName.isEmpty() ? std::optional<QString>(QStringLiteral("Studio/Organization name is required"))
                                  : std::nullopt},
      {QStringLiteral("referralSource"),
       event.referralSource.isEmpty() ? std::optional<QString>(QStringLiteral("Please tell us how you heard about us"))
                                      : std::nullopt},
  };
  for (const auto& [field, message] : rules) {
    if (message) {
      emit(State::ValidationError{field, *message});
      co_return;
    }
  }
  // An attempt that timed out may still be writing the account; starting another could make a second one.
  if (*signupsRunning > 0) {
    devLog(QStringLiteral("Extended signup operation failed: an earlier sign-up is still running"));
    // The refusal is an answer like any other: passing through signingUp publishes it even when the last
    // state was this very failure.
    emit(State::SigningUp{});
    emit(State::SignupFailed{kSignupRetryText});
    co_return;
  }
  emit(State::SigningUp{});
  std::exception_ptr failure;
  try {
    auto running = signupsRunning;
    auto usecase = signupUsecase;
    RetryOptions once;
    // A repeat could write the account a second time while the first call is still at work.
    once.attempts = 1;
    const auto attempt = [running, usecase, event] {
      // The guard is made when the attempt starts, so the count rises with the call itself and not
      // while the lambda merely exists.
      return countedSignup(std::make_shared<RunningSignup>(running), usecase, event);
    };
    const Result<UserModel> result =
        co_await withRetry(QStringLiteral("Extended Signup"), attempt, Clock::instance(), once);
    if (result.isLeft()) {
      reportFailure(result.left(), QStringLiteral("Extended Signup"));
      emit(State::SignupFailed{result.left().message()});
      co_return;
    }
    co_await startSession(result.right());
    toHome(event.context);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  devLog(QStringLiteral("Extended signup operation failed: ") + errorOf(failure));
  emit(State::SignupFailed{kSignupRetryText});
}

QCoro::Task<> AuthenticationBloc::onForgotPassword(AuthenticationEvent::ForgotPassword event) {
  if (auto message = auth_rules::validateEmail(event.emailAddress)) {
    emit(State::ValidationError{QStringLiteral("email"), *message});
    co_return;
  }
  emit(State::SendingPasswordReset{});
  std::exception_ptr failure;
  try {
    auto usecase = forgotPasswordUsecase;
    const auto attempt = [usecase] { return usecase->call(); };
    const Result<PasswordReset> result = co_await withRetry(QStringLiteral("Forgot password"), attempt);
    // Three outcomes are told apart: a failure of the call, instructions sent, and a normal answer
    // saying they were not sent.
    if (result.isLeft()) {
      handleError(result.left(), QStringLiteral("Password reset"));
      emit(State::PasswordResetFailed{result.left().message()});
    } else if (const PasswordReset& reset = result.right(); reset.sent) {
      emit(State::PasswordResetSent{});
      ToastSink::show(QStringLiteral("Password reset instructions sent to your email"));
    } else {
      QString message = QStringLiteral("Failed to send password reset email");
      // A reason such as "mailbox full" gives "Failed to send password reset email: mailbox full";
      // without one, no dangling colon is left.
      if (!reset.reason.isEmpty()) message += QStringLiteral(": ") + reset.reason;
      emit(State::PasswordResetFailed{message});
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  devLog(QStringLiteral("Password reset operation failed: ") + errorOf(failure));
  emit(State::PasswordResetFailed{kResetRetryText});
}

QCoro::Task<> AuthenticationBloc::onSignOut(AuthenticationEvent::SignOut event) {
  // Raised before the first suspension, so a start-up check waiting at this moment stops as soon
  // as it resumes.
  ++sessionChanges;
  // The saved record goes first, every time: whatever the cloud does, the next start is signed out.
  QString token = sessionToken;
  try {
    // Must come before the clearing below, which removes the record holding the token.
    if (token.isEmpty()) token = co_await savedToken(storage);
    auto clear = storage.clear;
    const auto attempt = [clear] { return clear(); };
    co_await withRetry(QStringLiteral("Sign out"), attempt);
  } catch (...) {
    devLog(QStringLiteral("Sign out failed: ") + errorOf(std::current_exception()));
  }
  // Runs even if clearing failed. It also empties sessionToken, so the call below relies on the
  // local copy taken earlier.
  toLogin(event.context);
  // The task receives its own use case pointer and token, so it does not need this bloc to finish.
  if (!token.isEmpty()) (void)endCloudSession(getUserUsercase, token);  // runs on by itself
}

}  // namespace tarnovella
