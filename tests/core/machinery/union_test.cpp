/*
 * Checks what the union macros generate for event and state types: a text form, equality, a hash
 * code and matching by case. The two sample unions cover widget pointers, nested records,
 * optionals, lists, a renamed case and hidden fields. Text forms are compared literally, so a
 * change of wording or number format shows up here. Hidden fields are left out of the text only
 * and still count when two values are compared.
 */
#include "core/bloc/union.h"
#include "core/failures/failures.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

using namespace tarnovella;

namespace {

struct Account {
  QString id;
  QString name;
  // States that hold an account compare field by field, so the account needs equality of its own.
  bool operator==(const Account&) const = default;
  QString toString() const { return QStringLiteral("Account(id: %1, name: %2)").arg(id, name); }
};

struct SessionEvent {
  struct Started {
    QWidget* context = nullptr;
    TV_CASE(Started, context)
  };
  struct Login {
    QWidget* context = nullptr;
    QString emailAddress;
    QString password;
    TV_CASE(Login, context, emailAddress, password)
  };
  struct UnlockAlbum {
    QString albumId;
    QString pin;
    // Keeps the pin out of the text form. The password of Login carries no such mark and is left
    // out as well.
    TV_SECRET("pin")
    TV_CASE(UnlockAlbum, albumId, pin)
  };
  TV_UNION(SessionEvent, Started, Login, UnlockAlbum)
};

struct SessionState {
  struct Initial {
    TV_CASE(Initial)
  };
  struct LoggedIn {
    Account user;
    TV_CASE(LoggedIn, user)
  };
  struct Progress {
    double fraction = 0;
    int done = 0;
    std::optional<QString> label;
    QStringList files;
    TV_CASE(Progress, fraction, done, label, files)
  };
  struct ValidationError {
    QString field;
    QString message;
    TV_CASE(ValidationError, field, message)
  };
  struct Failed {
    Failure failure;
    // Gives the case a name for the text form that differs from its type: it prints as loadFailed,
    // not failed.
    TV_CASE_NAMED(Failed, "loadFailed", failure)
  };
  TV_UNION(SessionState, Initial, LoggedIn, Progress, ValidationError, Failed)
};

}  // namespace

TEST(Unions, TextFormNamesUnionCaseAndFields) {
  // Each row pairs a value with its exact text. Between them they show a whole double keeping its
  // decimal (1.0), an absent optional as null and an empty list as [].
  const struct {
    SessionState state;
    QString text;
  } cases[] = {
      {SessionState::Initial{}, "SessionState.initial()"},
      {SessionState::LoggedIn{{"u1", "Mara"}}, "SessionState.loggedIn(user: Account(id: u1, name: Mara))"},
      {SessionState::Progress{0.5, 3, QStringLiteral("Syncing"), {"a.jpg", "b.jpg"}},
       "SessionState.progress(fraction: 0.5, done: 3, label: Syncing, files: [a.jpg, b.jpg])"},
      {SessionState::Progress{1.0, 0, std::nullopt, {}},
       "SessionState.progress(fraction: 1.0, done: 0, label: null, files: [])"},
      {SessionState::ValidationError{"email", "Email is required"},
       "SessionState.validationError(field: email, message: Email is required)"},
      {SessionState::Failed{ServerFailure("Login failed: x")},
       "SessionState.loadFailed(failure: ServerFailure(message: Login failed: x))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.state.toString(), c.text);
  }
}

TEST(Unions, TextFormNeverShowsAPasswordOrASecret) {
  // A real widget is needed because the text form prints its class name and not its address.
  QWidget screen;
  const SessionEvent login = SessionEvent::Login{&screen, "a@b.co", "hunter22"};
  EXPECT_EQ(login.toString(), "SessionEvent.login(context: QWidget, emailAddress: a@b.co)");
  EXPECT_FALSE(login.toString().contains("hunter22"));
  const SessionEvent unlock = SessionEvent::UnlockAlbum{"al1", "123456"};
  EXPECT_EQ(unlock.toString(), "SessionEvent.unlockAlbum(albumId: al1)");
  // A null widget pointer prints as null, so an event without a context can still be logged.
  EXPECT_EQ(SessionEvent(SessionEvent::Started{}).toString(), "SessionEvent.started(context: null)");
}

TEST(Unions, EqualityIsByCaseAndFields) {
  const SessionState a = SessionState::ValidationError{"email", "Email is required"};
  // The bare case converts to the union for the comparison; the extra parentheses keep the commas
  // in the braces from splitting the macro's arguments.
  EXPECT_EQ(a, (SessionState::ValidationError{"email", "Email is required"}));
  EXPECT_NE(a, (SessionState::ValidationError{"password", "Email is required"}));
  EXPECT_NE(a, SessionState::Initial{});
  // A default-made union holds the first case listed, here Initial.
  EXPECT_EQ(SessionState(SessionState::Initial{}), SessionState());
  // A hidden field still takes part in equality: a different password is a different event.
  EXPECT_NE(SessionEvent(SessionEvent::Login{nullptr, "a@b.co", "x"}),
            SessionEvent(SessionEvent::Login{nullptr, "a@b.co", "y"}));
  // Failures compare by identity, so a fresh failure makes a new state.
  const ServerFailure f("down");
  EXPECT_EQ(SessionState(SessionState::Failed{f}), SessionState(SessionState::Failed{f}));
  EXPECT_NE(SessionState(SessionState::Failed{f}), SessionState(SessionState::Failed{ServerFailure("down")}));
}

TEST(Unions, EqualValuesHashAlikeAndTheCaseTakesPart) {
  QWidget a;
  QWidget b;
  const SessionEvent login = SessionEvent::Login{&a, "a@b.co", "x"};
  EXPECT_EQ(login.hashCode(), SessionEvent(SessionEvent::Login{&a, "a@b.co", "x"}).hashCode());
  // Only the widget differs, so the pointer must take part in the hash.
  EXPECT_NE(login.hashCode(), SessionEvent(SessionEvent::Login{&b, "a@b.co", "x"}).hashCode());
  // The fields of both are null or empty, so only the case can tell the two hashes apart.
  EXPECT_NE(SessionEvent(SessionEvent::Started{}).hashCode(), SessionEvent(SessionEvent::Login{}).hashCode());
}

TEST(Unions, WhenMaybeWhenWhenOrNull) {
  const SessionState loggedIn = SessionState::LoggedIn{{"u1", "Mara"}};
  const SessionState initial = SessionState::Initial{};

  auto describe = [](const SessionState& s) {
    // One handler for each of the five cases, all returning QString; the handlers are matched by
    // the type of their parameter.
    return s.when([](const SessionState::Initial&) { return QStringLiteral("out"); },
                  [](const SessionState::LoggedIn& c) { return QStringLiteral("in as ") + c.user.name; },
                  [](const SessionState::Progress&) { return QStringLiteral("busy"); },
                  [](const SessionState::ValidationError& c) { return c.message; },
                  [](const SessionState::Failed& c) { return c.failure.message(); });
  };
  EXPECT_EQ(describe(loggedIn), "in as Mara");
  EXPECT_EQ(describe(initial), "out");

  auto userId = [](const SessionState& s) {
    // Names just one case; the other four go to the fallback.
    return s.maybeWhen([](const SessionState::LoggedIn& c) { return c.user.id; }, orElse([] { return QString(); }));
  };
  EXPECT_EQ(userId(loggedIn), "u1");
  EXPECT_EQ(userId(initial), QString());
  // Handler results of different types meet in their common type.
  const QString name =
      initial.maybeWhen([](const SessionState::LoggedIn& c) { return c.user.name; }, orElse([] { return "nobody"; }));
  EXPECT_EQ(name, "nobody");
  // The free form and the fallback placed first read the same.
  EXPECT_EQ(maybeWhen(loggedIn, orElse([] { return 0; }), [](const SessionState::LoggedIn&) { return 1; }), 1);

  // The handler's result comes back in an optional, which is empty when the value holds another
  // case.
  EXPECT_EQ(loggedIn.whenOrNull([](const SessionState::LoggedIn& c) { return c.user; }),
            std::optional<Account>(Account{"u1", "Mara"}));
  EXPECT_EQ(initial.whenOrNull([](const SessionState::LoggedIn& c) { return c.user; }), std::nullopt);
  int calls = 0;
  // The handler returns nothing, so there is no result to wrap. Of these two calls only the second
  // matches, which makes the count 1.
  initial.whenOrNull([&calls](const SessionState::LoggedIn&) { ++calls; });
  loggedIn.whenOrNull([&calls](const SessionState::LoggedIn&) { ++calls; });
  EXPECT_EQ(calls, 1);

  EXPECT_TRUE(loggedIn.is<SessionState::LoggedIn>());
  // Ends the test on null, because the next line reads through the pointer.
  ASSERT_NE(loggedIn.as<SessionState::LoggedIn>(), nullptr);
  EXPECT_EQ(loggedIn.as<SessionState::LoggedIn>()->user.name, "Mara");
  // Asking for a case that is not held gives a null pointer and does not throw, so callers can
  // test and read in one step.
  EXPECT_EQ(initial.as<SessionState::LoggedIn>(), nullptr);
}
