/*
 * Drives the authentication bloc with events and checks what comes out: states, routes, toasts,
 * log lines and the saved session text. The in-memory store plays the cloud and can be made to
 * fail or hang for one collection at a time, and a restart is a second bloc over the same store
 * and saved text. Timeouts and retry waits run on a virtual clock that the tests move by hand,
 * while password hashing runs on real worker threads. A wait therefore has to flush the clock and
 * poll the bloc together.
 */
#include "support/accounts_fixture.h"

#include <gtest/gtest.h>

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
using testing::AccountsStack;
using testing::BlocProbe;
using testing::MemorySessionStorage;
using testing::settle;
using testing::signupEvent;
using E = AuthenticationEvent;
using S = AuthenticationState;

const QString kEmail = QStringLiteral("ana@studio-nord.com");
// Also the text the leak checks search for in the saved record, the states and the log, so it must
// not be part of an ordinary message.
const QString kPassword = QStringLiteral("s3cret-pass");

// Members are built from top to bottom and destroyed in reverse. The clock is therefore in place
// before the stack and the bloc exist, and the probe, which refers to the bloc, goes before it.
class AuthenticationBlocTest : public ::testing::Test {
 protected:
  VirtualClock clock;
  ScopedClock scopedClock{clock};
  AccountsStack stack;
  MemorySessionStorage saved;
  std::shared_ptr<AuthenticationBloc> bloc = stack.makeBloc();
  BlocProbe probe{*bloc};
  DevLogCapture log;

  // The storage is attached before the first event. Blocs made by restart() get the same saved
  // object, which is how a session written by one is found by the next.
  AuthenticationBlocTest() { bloc->setSessionStorage(saved.access()); }

  // Events end after worker threads (hashing) and the virtual clock's zero-delay steps have run.
  void addAndSettle(E event) {
    bloc->add(std::move(event));
    // The flush sits inside the polled condition because a hashing worker may finish between two
    // polls and queue another zero-delay step. Flushing does not move the time, so an event that
    // waits for a timeout or a retry does not end here; tests of those advance the clock
    // themselves.
    settle([this] {
      clock.flush();
      return bloc->eventsInFlight() == 0;
    });
  }

  // Signs up through the bloc and takes the user from the resulting state. A failed signup is
  // reported with the state's text, but the test goes on with an empty UserModel. On success the
  // probe already holds two states and the "/home" route, and the storage has counted one write,
  // so tests that count from zero clear those first.
  UserModel signedUpUser() {
    addAndSettle(signupEvent(kEmail));
    const auto user = bloc->state().signedInUser();
    EXPECT_TRUE(user.has_value()) << bloc->state().toString().toStdString();
    return user.value_or(UserModel());
  }

  // A fresh state holder over the same cloud and saved session: the next start of the program.
  std::shared_ptr<AuthenticationBloc> restart() {
    // The fixture's own bloc stays alive beside the new one. They share the store and the saved
    // text but not the state in memory, so whatever the new bloc knows about the session comes
    // from the saved text.
    auto next = stack.makeBloc();
    next->setSessionStorage(saved.access());
    return next;
  }
};

TEST_F(AuthenticationBlocTest, InputRulesComeFirstAndNothingIsSent) {
  struct Case {
    E event;
    QString field;
    QString message;
  };
  auto withMobile = signupEvent();
  // Nine digits without a leading zero; the number that passes elsewhere in these tests is
  // 0888123456.
  withMobile.mobileNumber = QStringLiteral("123456789");
  // Three fields are bad at once, yet the table expects the display name alone: the rules run in a
  // fixed order and stop at the first that fails.
  auto allBad = signupEvent(QStringLiteral("bad"));
  allBad.displayName = QStringLiteral("A");
  allBad.password = QStringLiteral("1");
  auto noType = signupEvent();
  noType.userType.clear();
  auto noReferral = signupEvent();
  noReferral.referralSource.clear();
  // The cases sit at the edges of the rules. "12345" has five characters, one short of the limit
  // of six. The address with a leading space is refused rather than trimmed. With both login
  // fields empty the email is reported, so it is checked before the password.
  const Case cases[] = {
      {E::Login{nullptr, kEmail, QStringLiteral("12345")}, QStringLiteral("password"),
       QStringLiteral("Password must be at least 6 characters")},
      {E::Login{nullptr, QStringLiteral(" ana@studio.com"), kPassword}, QStringLiteral("email"),
       QStringLiteral("Please enter a valid email address")},
      {E::Login{nullptr, QString(), QString()}, QStringLiteral("email"), QStringLiteral("Email is required")},
      {withMobile, QStringLiteral("mobileNumber"), QStringLiteral("Please enter a valid mobile number")},
      {allBad, QStringLiteral("displayName"), QStringLiteral("Display name must be at least 2 characters")},
      {noType, QStringLiteral("userType"), QStringLiteral("User type is required")},
      {noReferral, QStringLiteral("referralSource"), QStringLiteral("Please tell us how you heard about us")},
      {E::ForgotPassword{QString()}, QStringLiteral("email"), QStringLiteral("Email is required")},
  };
  for (const auto& c : cases) {
    addAndSettle(c.event);
    EXPECT_EQ(bloc->state(), S(S::ValidationError{c.field, c.message})) << c.event.toString().toStdString();
  }
  // Eight refused events and no store call: the rules run before the data source is reached.
  EXPECT_EQ(stack.store->calls, 0);
  // The same refusal twice publishes one state.
  const auto before = probe.states.size();
  // The last case of the table already left the bloc in this state, so the count taken before
  // includes it and neither of these events may add another.
  addAndSettle(E::ForgotPassword{QString()});
  addAndSettle(E::ForgotPassword{QString()});
  EXPECT_EQ(probe.states.size(), before);
}

TEST_F(AuthenticationBlocTest, SignupSignsInSavesTheSessionAndGoesHome) {
  const UserModel user = signedUpUser();
  // The whole list is compared, so an extra state between the two, or a repeated one, fails the
  // test as well.
  EXPECT_EQ(probe.states, (QStringList{S(S::SigningUp{}).toString(), S(S::LoggedIn{user}).toString()}));
  EXPECT_EQ(probe.routes, QStringList{QStringLiteral("/home")});
  EXPECT_TRUE(user.password.isEmpty());
  ASSERT_TRUE(saved.text.has_value());
  // The saved text is read back through the type that restores it, so this also covers the round
  // trip through JSON.
  const StoredSession session = StoredSession::fromJson(*saved.text);
  EXPECT_EQ(session.user, user);
  EXPECT_EQ(stack.store->count(QStringLiteral("sessions")), 1);
  // The cloud keys the session by the digest of the token, while the raw token exists in the saved
  // text on this machine. A copy of the sessions collection therefore holds no token that could be
  // presented.
  EXPECT_TRUE(
      stack.store->documents.contains({QStringLiteral("sessions"), session_token::digest(session.sessionToken)}));
  // Neither the password nor its hash may reach the disk; the hash text carries "argon2", which
  // makes it easy to search for.
  EXPECT_FALSE(saved.text->contains(kPassword));
  EXPECT_FALSE(saved.text->contains(QStringLiteral("argon2")));
}

TEST_F(AuthenticationBlocTest, RefusedInputFailsWithItsMessageAndNoServerToast) {
  signedUpUser();
  // The signup already went to "/home"; without clearing, the check below that refusals navigate
  // nowhere would fail.
  probe.routes.clear();
  struct Case {
    E event;
    S failed;
  };
  const Case cases[] = {
      {E::Login{nullptr, kEmail, QStringLiteral("not-the-pass")},
       S::LoginFailed{QStringLiteral("Login failed: Incorrect password")}},
      {E::Login{nullptr, QStringLiteral("nobody@studio-nord.com"), kPassword},
       S::LoginFailed{QStringLiteral("Login failed: User not found")}},
      {signupEvent(kEmail), S::SignupFailed{QStringLiteral("Signup failed: Email already in use")}},
  };
  for (const auto& c : cases) {
    probe.states.clear();
    addAndSettle(c.event);
    // One progress state and one failure. The assertion also protects last() below from an empty
    // list.
    ASSERT_EQ(probe.states.size(), 2) << c.event.toString().toStdString();
    EXPECT_EQ(probe.states.last(), c.failed.toString());
  }
  EXPECT_TRUE(probe.toasts.isEmpty()) << probe.toasts.join(" | ").toStdString();
  EXPECT_TRUE(probe.routes.isEmpty());
  // The prefix is doubled because the log line puts its own "Login failed: " before a message that
  // already begins with it.
  EXPECT_TRUE(log.contains(QStringLiteral("Login failed: Login failed: Incorrect password")));

  // A fault of the service itself still raises the toast.
  stack.store->failing.insert(QStringLiteral("users"));
  // The same correct credentials as in the signup: what differs from the refusals above is the
  // kind of failure, and that decides whether the toast appears.
  addAndSettle(E::Login{nullptr, kEmail, kPassword});
  EXPECT_EQ(bloc->state(), S(S::LoginFailed{QStringLiteral("Login failed: backend unavailable")}));
  EXPECT_EQ(probe.toasts, QStringList{QStringLiteral("Server error. Please try again later.")});
  stack.store->failing.clear();

  // Neither the refusals nor the fault leave anything behind that blocks a later login on the same
  // bloc.
  addAndSettle(E::Login{nullptr, kEmail, kPassword});
  EXPECT_TRUE(bloc->state().is<S::LoggedIn>());
  EXPECT_EQ(probe.routes, QStringList{QStringLiteral("/home")});
}

// Timeline in virtual seconds: attempt 1 runs from 0 to 30, a wait of 2, attempt 2 from 32 to 62,
// a wait of 4, attempt 3 from 66 to 96. The number of store calls shows when an attempt starts.
TEST_F(AuthenticationBlocTest, RetryPatternOnAHangingCloud) {
  stack.store->hanging.insert(QStringLiteral("users"));
  // Added without addAndSettle, which would wait for an event that cannot end until the clock is
  // advanced.
  bloc->add(E::Login{nullptr, kEmail, kPassword});
  clock.flush();
  EXPECT_EQ(bloc->state(), S(S::LoggingIn{}));
  EXPECT_EQ(stack.store->calls, 1);

  clock.advance(30s);  // attempt 1 times out, then a 2 s wait
  EXPECT_EQ(stack.store->calls, 1);
  clock.advance(2s);
  EXPECT_EQ(stack.store->calls, 2);
  clock.advance(30s);  // attempt 2 times out, then 4 s
  // Stops one millisecond short of the 4 s wait, so the next two checks pin the start of attempt 3
  // to the exact millisecond.
  clock.advance(3999ms);
  EXPECT_EQ(stack.store->calls, 2);
  clock.advance(1ms);
  EXPECT_EQ(stack.store->calls, 3);
  EXPECT_EQ(bloc->state(), S(S::LoggingIn{}));
  clock.advance(30s);
  settle([this] { return bloc->eventsInFlight() == 0; });
  // After the last timeout the user sees a fixed text; the reason of each attempt goes to the log,
  // checked below.
  EXPECT_EQ(bloc->state(), S(S::LoginFailed{QStringLiteral("Login failed. Please try again.")}));
  // 30 + 2 + 30 + 4 + 30 = 96 s, with no wait after the third attempt.
  EXPECT_EQ(clock.nowMs(), 96'000);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const QString prefix = QStringLiteral("Login failed (attempt %1/3): ").arg(attempt);
    // Compares the beginning of the line, so the wording of the timeout that follows is left open.
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [&](const QString& l) {
      return l.startsWith(prefix);
    })) << prefix.toStdString();
  }
  EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(),
                          [](const QString& l) { return l.startsWith(QStringLiteral("Login operation failed: ")); }));
  stack.store->hanging.clear();
  stack.store->release();  // the late answers are dropped
  // No event is in flight any more, so there is nothing to wait for and the condition is true from
  // the start. What counts is that the state below is still the earlier failure.
  settle([] { return true; });
  EXPECT_EQ(bloc->state(), S(S::LoginFailed{QStringLiteral("Login failed. Please try again.")}));
}

// Login reads and may be repeated; signup writes, and a write that timed out can still land. A
// second attempt could then race the first for the same address, so signup gives up after a single
// 30 s attempt.
TEST_F(AuthenticationBlocTest, ATimedOutSignupIsNotStartedAgainWhileItMayStillWrite) {
  stack.store->hanging.insert(QStringLiteral("users"));
  bloc->add(signupEvent());
  clock.flush();
  clock.advance(30s);
  settle([this] { return bloc->eventsInFlight() == 0; });
  EXPECT_EQ(bloc->state(), S(S::SignupFailed{QStringLiteral("Signup failed. Please try again.")}));
  EXPECT_EQ(stack.store->calls, 1);  // one attempt only

  // The first attempt is still running: a new request is refused instead of racing it, and the refusal is
  // published although it equals the failure before it.
  probe.states.clear();
  addAndSettle(signupEvent());
  // The count stays at one, so the refusal comes from the running attempt being remembered and not
  // from asking the store again.
  EXPECT_EQ(stack.store->calls, 1);
  EXPECT_EQ(probe.states,
            (QStringList{S(S::SigningUp{}).toString(),
                         S(S::SignupFailed{QStringLiteral("Signup failed. Please try again.")}).toString()}));

  // The late attempt completes and writes the account once.
  stack.store->hanging.clear();
  stack.store->release();
  // Signup writes the account first and the project after it. Waiting for both makes sure the late
  // attempt has passed its last write before the next signup is sent.
  settle([this] { return stack.store->count(QStringLiteral("users")) == 1 && stack.store->count("projects") == 1; });
  // The answer is now the address being taken instead of the fixed text, which shows that the
  // block was lifted once the late attempt ended.
  addAndSettle(signupEvent());
  EXPECT_EQ(bloc->state(), S(S::SignupFailed{QStringLiteral("Signup failed: Email already in use")}));
  EXPECT_EQ(stack.store->count(QStringLiteral("users")), 1);
  // The account written by the late attempt is complete: its password verifies although the user
  // was told that the signup failed.
  addAndSettle(E::Login{nullptr, kEmail, kPassword});
  EXPECT_TRUE(bloc->state().is<S::LoggedIn>());
}

TEST_F(AuthenticationBlocTest, RestoreWithAValidSessionSignsInFromTheCloudCopy) {
  const UserModel user = signedUpUser();
  // The saved copy is stale; the restore trusts the cloud's record.
  stack.store->documents[{QStringLiteral("users"), user.id}]["studioName"] = "Studio Süd";
  auto next = restart();
  // Attached before the Started event goes in; otherwise the Loading state would be missed.
  BlocProbe nextProbe(*next);
  next->add(E::Started{nullptr});
  settle([&] {
    clock.flush();
    return next->eventsInFlight() == 0;
  });
  ASSERT_TRUE(next->state().is<S::LoggedIn>()) << next->state().toString().toStdString();
  EXPECT_EQ(next->state().signedInUser()->studioName, QStringLiteral("Studio Süd"));
  EXPECT_EQ(nextProbe.states.first(), S(S::Loading{}).toString());
  EXPECT_EQ(nextProbe.routes, QStringList{QStringLiteral("/home")});
  // The one write belongs to the signup. The restore signs in with newer data from the cloud but
  // leaves the older copy on disk.
  EXPECT_EQ(saved.writes, 1);  // not rewritten
}

TEST_F(AuthenticationBlocTest, RestoreRefusesAnEditedIdAMissingSessionAndNoSession) {
  const UserModel victim = signedUpUser();
  // A second studio signs up on this machine, then edits the saved record to name the first one.
  addAndSettle(E::SignOut{nullptr});
  addAndSettle(signupEvent(QStringLiteral("eve@studio.com")));
  ASSERT_TRUE(saved.text.has_value());
  // This is the second studio's record, with a token for which the cloud holds a live session. The
  // cases below are built from it.
  auto record = nlohmann::json::parse(saved.text->toStdString());
  const QString ownToken = QString::fromStdString(record["sessionToken"].get<std::string>());

  struct Case {
    const char* name;
    std::function<std::optional<QString>()> text;
    QString logLine;
  };
  const Case cases[] = {
      {"edited id",
       [&] {
         auto edited = record;
         // The named user still exists in the cloud, since signing out removed the session and not
         // the account. The refusal therefore rests on the session belonging to someone else, and
         // it reads the same as for a missing one.
         edited["id"] = victim.id.toStdString();
         return QString::fromStdString(edited.dump());
       },
       QStringLiteral("User session expired: Session not found")},
      {"no token (older saved form)",
       [&] {
         auto old = record;
         old.erase("sessionToken");
         return QString::fromStdString(old.dump());
       },
       QStringLiteral("User session expired: Session not found")},
      {"nothing saved", [] { return std::optional<QString>(); }, QStringLiteral("No user session found")},
      {"not JSON", [] { return std::optional<QString>(QStringLiteral("{broken")); },
       QStringLiteral("Failed to load cached user: saved user record is not valid JSON")},
  };
  for (const auto& c : cases) {
    // A refused start erases the saved text, so each case puts its own back before the restart.
    saved.text = c.text();
    // The first two cases expect the same line; without clearing, the second could pass on what
    // the first one logged.
    log.clear();
    auto next = restart();
    BlocProbe nextProbe(*next);
    next->add(E::Started{nullptr});
    settle([&] {
      clock.flush();
      return next->eventsInFlight() == 0;
    });
    EXPECT_EQ(next->state(), S(S::Initial{})) << c.name;
    EXPECT_EQ(nextProbe.routes, QStringList{QStringLiteral("/login")}) << c.name;
    EXPECT_FALSE(saved.text.has_value()) << c.name;
    EXPECT_TRUE(log.contains(c.logLine)) << c.name << ": ";
  }
  // Shows that the edited record carried a real token, so its refusal differs from the case where
  // the token is missing.
  EXPECT_FALSE(ownToken.isEmpty());
}

TEST_F(AuthenticationBlocTest, RestoreWithADeletedUserSignsOut) {
  const UserModel user = signedUpUser();
  // The session document stays, so the token still checks out and the start fails one step later,
  // at reading the user.
  stack.store->documents.erase({QStringLiteral("users"), user.id});
  const auto savedText = saved.text;
  {
    auto next = restart();
    BlocProbe nextProbe(*next);
    next->add(E::Started{nullptr});
    settle([&] {
      clock.flush();
      return next->eventsInFlight() == 0;
    });
    EXPECT_TRUE(log.contains(QStringLiteral("User session expired: User data not found")));
    EXPECT_EQ(nextProbe.routes, QStringList{QStringLiteral("/login")});
    EXPECT_FALSE(saved.text.has_value());
  }
}

TEST_F(AuthenticationBlocTest, AStartWhileTheCloudDoesNotAnswerKeepsTheSessionSaysSoAndSignsInOnceItAnswers) {
  signedUpUser();
  const auto savedText = saved.text;
  // A cloud that hangs (each check given up on after three attempts of 30 s and waits of 2 s and 4 s) and one
  // that fails at once: neither is a verdict on the session.
  for (const bool hangs : {true, false}) {
    SCOPED_TRACE(hangs ? "hanging" : "failing");
    (hangs ? stack.store->hanging : stack.store->failing).insert(QStringLiteral("sessions"));
    auto next = restart();
    BlocProbe nextProbe(*next);
    const qint64 start = clock.nowMs();
    next->add(E::Started{nullptr});
    // A hanging cloud costs the full retry pattern, 3 x 30 s plus waits of 2 s and 4 s, which is
    // 96 s. A cloud that fails at once gives its answer without any virtual time passing.
    const qint64 firstCheck = hangs ? 96'000 : 0;
    clock.advance(std::chrono::milliseconds(firstCheck));
    settle([&] {
      clock.flush();
      // Waits for the state and not for the events to end, because the checking goes on after the
      // session is reported as kept.
      return next->state().is<S::SessionKept>();
    });
    const auto* kept = next->state().as<S::SessionKept>();
    ASSERT_NE(kept, nullptr) << next->state().toString().toStdString();
    EXPECT_EQ(clock.nowMs() - start, firstCheck);
    EXPECT_EQ(kept->attempt, 1);
    // With a hanging cloud and a start at time T, the first check ends at T + 96 s and the next is
    // due at T + 111 s. With a failing one it is due at T + 15 s.
    EXPECT_EQ(kept->nextTryAtMs, clock.nowMs() + 15'000);
    EXPECT_EQ(saved.text, savedText);
    // No route: a cloud that gives no answer must not send the user to the login page, but it does
    // not count as signed in either.
    EXPECT_TRUE(nextProbe.routes.isEmpty());
    EXPECT_FALSE(next->state().signedInUser());

    // Checked again 15 s later, still kept; then the cloud answers and the studio is signed in.
    clock.advance(15s + std::chrono::milliseconds(firstCheck));
    settle([&] {
      clock.flush();
      // The attempt number tells the second SessionKept from the first; waiting for the type alone
      // would return at once with the old state.
      const auto* again = next->state().as<S::SessionKept>();
      return again && again->attempt == 2;
    });
    ASSERT_TRUE(next->state().is<S::SessionKept>()) << next->state().toString().toStdString();
    // Both switches are cleared, whichever this round used, and held calls are let go, so that the
    // third check, due 15 s later, gets a real answer.
    stack.store->hanging.clear();
    stack.store->failing.clear();
    stack.store->release();
    clock.advance(15s);
    settle([&] {
      clock.flush();
      return next->eventsInFlight() == 0;
    });
    EXPECT_TRUE(next->state().is<S::LoggedIn>()) << next->state().toString().toStdString();
    EXPECT_EQ(nextProbe.routes, QStringList{QStringLiteral("/home")});
    // The saved text comes through unchanged, which also lets the second round start from the same
    // session.
    EXPECT_EQ(saved.text, savedText);
  }

  // Signing out while the session is kept ends the checks: nothing comes after the login page.
  stack.store->failing.insert(QStringLiteral("sessions"));
  auto next = restart();
  BlocProbe nextProbe(*next);
  next->add(E::Started{nullptr});
  settle([&] {
    clock.flush();
    return next->state().is<S::SessionKept>();
  });
  // The collection still fails here, so leaving does not depend on the cloud agreeing to end the
  // session.
  next->add(E::SignOut{nullptr});
  // Four times the 15 s interval: a check that survived the sign-out would run in this span and
  // show up as another state or route.
  clock.advance(60s);
  settle([&] {
    clock.flush();
    return next->eventsInFlight() == 0;
  });
  EXPECT_EQ(next->state(), S(S::Initial{}));
  EXPECT_EQ(nextProbe.routes, QStringList{QStringLiteral("/login")});
  EXPECT_FALSE(saved.text.has_value());
  stack.store->failing.clear();
}

TEST_F(AuthenticationBlocTest, SignOutRemovesTheSessionAndTheSavedRecord) {
  signedUpUser();
  // Makes sure there is a session to remove, or the count of zero below would prove nothing.
  ASSERT_EQ(stack.store->count(QStringLiteral("sessions")), 1);
  probe.routes.clear();
  addAndSettle(E::SignOut{nullptr});
  EXPECT_EQ(bloc->state(), S(S::Initial{}));
  EXPECT_EQ(probe.routes, QStringList{QStringLiteral("/login")});
  EXPECT_EQ(stack.store->count(QStringLiteral("sessions")), 0);
  EXPECT_FALSE(saved.text.has_value());

  // Signed out already: no new state, still to "/login".
  const auto before = probe.states.size();
  addAndSettle(E::SignOut{nullptr});
  EXPECT_EQ(probe.states.size(), before);
  // One route from each of the two sign-outs, although the second published no state.
  EXPECT_EQ(probe.routes.size(), 2);
}

TEST_F(AuthenticationBlocTest, SignOutWithAHungCloudLeavesAtOnceAndTheNextStartIsSignedOut) {
  // Both the session in memory (this run) and the one only on disk (a sign-out before any restore).
  signedUpUser();
  for (const bool restarted : {false, true}) {
    // The first round signs out the bloc that holds the session in memory. The second uses a new
    // one that gets no Started event, so it has to find the token in the saved text.
    auto current = restarted ? restart() : bloc;
    // A probe of its own, since the fixture's probe already holds the "/home" of the signup.
    BlocProbe currentProbe(*current);
    stack.store->hanging.insert(QStringLiteral("sessions"));
    const qint64 start = clock.nowMs();
    log.clear();
    current->add(E::SignOut{nullptr});
    // A flush without an advance: the route and the erased record must come before the hanging
    // call is given up.
    clock.flush();
    EXPECT_EQ(currentProbe.routes, QStringList{QStringLiteral("/login")}) << restarted;
    EXPECT_FALSE(saved.text.has_value()) << restarted;
    EXPECT_EQ(clock.nowMs(), start);

    // The cloud's session is given up on after its own short limit, with a line in the log.
    clock.advance(5s);
    // 5 s are enough here, against the 30 s of a login attempt, and there is no retry after it.
    settle([&] { return current->eventsInFlight() == 0; });
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const QString& l) {
      return l.startsWith(QStringLiteral("Failed to end session: "));
    })) << restarted;

    // The sessions collection still hangs, yet this start reaches the login page without advancing
    // the clock, as no saved record is left to check.
    auto next = restart();
    BlocProbe nextProbe(*next);
    next->add(E::Started{nullptr});
    settle([&] {
      clock.flush();
      return next->eventsInFlight() == 0;
    });
    EXPECT_EQ(nextProbe.routes, QStringList{QStringLiteral("/login")}) << restarted;
    stack.store->hanging.clear();
    stack.store->release();
    // Signs in again so that the second round has a saved record to start from. The hang must be
    // lifted first, because a login creates a session.
    addAndSettle(E::Login{nullptr, kEmail, kPassword});
    ASSERT_TRUE(saved.text.has_value());
  }
}

TEST_F(AuthenticationBlocTest, AFailedSessionSaveEndsInTheFixedText) {
  saved.failWrites = true;
  // Not addAndSettle: the repeated writes wait on virtual time, which a flush alone does not move.
  bloc->add(signupEvent());
  // Real time for the hashing worker; virtual time only once the local writes begin.
  settle([this] {
    clock.flush();
    return saved.writes >= 1;
  });
  // Moves through the waits between the write attempts until no timer is left.
  clock.runUntilIdle(1min);
  settle([this] { return bloc->eventsInFlight() == 0; });
  EXPECT_EQ(bloc->state(), S(S::SignupFailed{QStringLiteral("Signup failed. Please try again.")}));
  // Refused writes are counted too, so this is the number of attempts: a failed save is tried
  // three times before the signup is reported as failed.
  EXPECT_EQ(saved.writes, 3);
  EXPECT_TRUE(probe.routes.isEmpty());
}

// A reset that sends nothing says why; one that fails on its way says its failure's reason.
TEST_F(AuthenticationBlocTest, PasswordResetIsAnsweredNotSentWithTheReason) {
  addAndSettle(E::ForgotPassword{kEmail});
  EXPECT_EQ(probe.states, (QStringList{S(S::SendingPasswordReset{}).toString(),
                                       S(S::PasswordResetFailed{QStringLiteral(
                                             "Failed to send password reset email: the local backend on this "
                                             "computer sends no email")})
                                           .toString()}));

  // Replaces the reset alone and answers with a failure, where the real data source answers
  // successfully that nothing was sent. The two paths must both end in PasswordResetFailed.
  struct Unreachable final : AuthenticationRemoteDatasource {
    using AuthenticationRemoteDatasource::AuthenticationRemoteDatasource;
    QCoro::Task<Result<PasswordReset>> forgotPassword() override {
      co_return Result<PasswordReset>(
          ServerFailure(QStringLiteral("Failed to send password reset email: connection refused")));
    }
  };
  auto repo = std::make_shared<AuthenticationRepoImpl>(std::make_shared<Unreachable>(stack.store));
  // The other use cases come from the stack, so the reset is the one part that behaves
  // differently.
  auto failing = std::make_shared<AuthenticationBloc>(stack.login, stack.signup,
                                                      std::make_shared<ForgotPasswordUsecase>(repo), stack.getUser);
  failing->add(E::ForgotPassword{kEmail});
  settle([&] {
    clock.flush();
    return failing->eventsInFlight() == 0;
  });
  // The message already carries the prefix that the bloc adds to a "not sent" reason, and it must
  // not be added twice.
  EXPECT_EQ(failing->state(),
            S(S::PasswordResetFailed{QStringLiteral("Failed to send password reset email: connection refused")}));
}

TEST_F(AuthenticationBlocTest, NoTextFormShowsAPassword) {
  const UserModel user = signedUpUser();
  addAndSettle(E::Login{nullptr, kEmail, QStringLiteral("wrong-secret-77")});
  // Gathers the text forms that could carry a secret: published states, log lines after a good
  // signup and a bad login, and the events themselves.
  const QStringList texts =
      probe.states + log.lines() +
      QStringList{E(E::Login{nullptr, kEmail, kPassword}).toString(), E(signupEvent()).toString()};
  for (const QString& text : texts) {
    EXPECT_FALSE(text.contains(kPassword)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("wrong-secret-77"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("argon2"))) << text.toStdString();
  }
  // The password is left out of the text altogether, not masked, so not even its length can be
  // read from it.
  EXPECT_EQ(E(E::Login{nullptr, kEmail, kPassword}).toString(),
            QStringLiteral("AuthenticationEvent.login(context: null, emailAddress: ana@studio-nord.com)"));
  EXPECT_EQ(S(S::LoggingIn{}).toString(), QStringLiteral("AuthenticationState.loggingIn()"));
  // After the failed sign-in nobody counts as signed in.
  EXPECT_EQ(bloc->state().maybeWhen([](const S::LoggedIn& s) { return s.user.id; }, orElse([] { return QString(); })),
            QString());
  EXPECT_FALSE(user.id.isEmpty());
}

}  // namespace
}  // namespace tarnovella
