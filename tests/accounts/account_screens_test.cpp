/*
 * Drives the signed-out screens and the start-up splash through real widgets, from clicks and keys
 * down to an in-memory account store. The fixture builds the store, the bloc on top of it and a
 * router that holds the pages; a test calls start with a location, acts on the page, waits with
 * waitIdle or settle, then reads the route, the snack bar, the bloc's state or the store's call
 * count. Other tests leave the router out and place a page straight into a window, to check
 * painting, polishing, parenting and scroll bars. The outage tests add a clock that they move by
 * hand.
 */
#include "core/async/clock.h"
#include "core/cloud/cloud_status.h"
#include "core/routes/router.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/cloud_outage_notice.h"
#include "core/widgets/snack_bars.h"
#include "features/authentication/presentation/pages/forgot_password_page.h"
#include "features/authentication/presentation/pages/login_page.h"
#include "features/authentication/presentation/pages/reset_password_dialog.h"
#include "core/widgets/text_field.h"
#include "features/authentication/presentation/pages/signup_page.h"
#include "features/authentication/presentation/pages/splash_page.h"
#include "features/authentication/presentation/widgets/auth_widgets.h"
#include "features/authentication/presentation/widgets/multi_step_signup_form.h"
#include "support/wheel_rule.h"
#include "support/accounts_fixture.h"
#include "support/tasks.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QHash>
#include <QSet>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnovella {
namespace {

using testing::AccountsStack;
using testing::MemorySessionStorage;
using testing::settle;
using S = AuthenticationState;

// The signed-out screens inside a real router, as the root screen arranges them, over the in-memory cloud.
class AccountScreensTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the bloc, made from the stack,
  // goes before the stack does. The router pointer owns nothing: the router is a child of root and
  // goes with it.
  AccountsStack stack;
  MemorySessionStorage saved;
  std::shared_ptr<AuthenticationBloc> bloc = stack.makeBloc();
  QStringList toasts;
  ToastSink::Handler previousToasts;
  std::unique_ptr<QWidget> root;
  Router* router = nullptr;

  // Ana's saved session, as a start finds it.
  static QString anasSession() {
    return StoredSession{
        UserModel(QStringLiteral("1"), QStringLiteral("Ana"), std::nullopt, QStringLiteral("ana@studio.com"), QString(),
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        QStringLiteral("token")}
        .toJson();
  }

  AccountScreensTest() {
    AppTheme::apply(*qApp);
    bloc->setSessionStorage(saved.access());
    // install hands back the handler it replaces. The destructor puts that one back, because this
    // lambda holds the fixture's own address and must not be called once the fixture is gone.
    previousToasts = ToastSink::install([this](const QString& text) { toasts << text; });
  }
  ~AccountScreensTest() override {
    // The pages go first, while the bloc, the storage and the store they work with are still
    // alive.
    root.reset();
    ToastSink::install(previousToasts);
    setPrivacyPolicyOpener({});
  }

  void start(const QString& location) {
    RouterConfig config;
    config.initialLocation = location;
    // Turns a plain maker of a page into the route's builder, which is handed a RouteState that
    // none of these pages needs.
    auto page = [](auto make) { return [make](const RouteState&) -> QWidget* { return make(); }; };
    config.routes = {
        {QStringLiteral("/"), page([] { return new SplashPage; })},
        {QStringLiteral("/login"), page([] { return new LoginPage; })},
        {QStringLiteral("/signup"), page([] { return new SignupPage; })},
        {QStringLiteral("/forgot-password"), page([] { return new ForgotPasswordPage; })},
        {QStringLiteral("/home"), page([] {
           auto* home = new QLabel(QStringLiteral("home"));
           home->setObjectName(QStringLiteral("HomeStandIn"));
           return static_cast<QWidget*>(home);
         })},
    };
    // Assigning a new root deletes the former one with its router and pages, so a test may call
    // start again but must fetch its page pointers anew. The scope provides the bloc before the
    // router is made, so it is in place by the time a page can look for it.
    root = std::make_unique<QWidget>();
    auto* scope = new BlocScope(root.get());
    scope->provideValue<AuthenticationBloc>(bloc);
    router = new Router(std::move(config), root.get());
    root->resize(1280, 720);
    router->resize(1280, 720);
    root->show();
    router->finishTransitions();
    QApplication::processEvents();
  }

  template <typename T>
  T* page() {
    router->finishTransitions();
    // Gives null when the current page is of another type, so a null check on the result also
    // tells which page is showing. Transitions are finished first, so that the page asked about is
    // the one navigated to.
    return qobject_cast<T*>(router->currentPage());
  }

  void waitIdle() {
    // The order matters: once the bloc has no event in flight, a navigation it set off is brought
    // to its end, and then the events still queued are delivered, before a test looks at the
    // screen.
    settle([this] { return bloc->eventsInFlight() == 0; });
    router->finishTransitions();
    QApplication::processEvents();
  }

  SnackBar* snack() { return SnackBars::current(root.get()); }

  // Shows `page` filling `window` at `size`, with the state holder the pages find above them.
  void showFilling(QWidget& window, QWidget* page, const QSize& size) {
    auto* scope = new BlocScope(&window);
    scope->provideValue<AuthenticationBloc>(bloc);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the page to the layout makes it a child of the window, which then owns it. That is
    // why callers can pass a page made without a parent and never delete it.
    layout->addWidget(page);
    window.resize(size);
    window.show();
  }

  // Waits for the sign-up form's page turn to end, its animation's own end, however long a loaded machine takes.
  static void waitForPageTurn(MultiStepSignupForm* form) {
    // A failed ASSERT leaves this helper only; the calling test runs on with its own checks.
    auto* pages = form->findChild<SlidingPages*>();
    ASSERT_NE(pages, nullptr);
    // Only direct children are searched, so that an animation belonging to a widget inside one of
    // the steps is not taken for the page turn.
    auto* turn = pages->findChild<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(turn, nullptr);
    const int limit = int(std::chrono::milliseconds(testing::kSuiteTimeout).count());
    ASSERT_TRUE(QTest::qWaitFor([turn] { return turn->state() == QAbstractAnimation::Stopped; }, limit));
  }

  void shoot(const QString& name) {
    QApplication::processEvents();
    // Without the variable no picture is taken, but the events have been processed by then, so a
    // test takes the same course with and without screenshots.
    const QString dir = qEnvironmentVariable("TV_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    root->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
  }
};

// No session is saved and the test adds no event of its own, so the move from "/" to the login
// page has to come from the splash itself. The wait is on the location, the last thing to change.
TEST_F(AccountScreensTest, SplashRestoresAndGoesToLoginWithoutASession) {
  start(QStringLiteral("/"));
  settle([this] { return router->location() == QStringLiteral("/login"); });
  EXPECT_NE(page<LoginPage>(), nullptr);
  EXPECT_EQ(bloc->state(), S(S::Initial{}));
}

TEST_F(AccountScreensTest, SignInFormChecksAsTypedAndSendsTrimmed) {
  start(QStringLiteral("/login"));
  auto* login = page<LoginPage>();
  ASSERT_NE(login, nullptr);
  shoot(QStringLiteral("login"));

  // Both fields are still empty. The messages appear under them at once, and the unchanged state
  // shows that the bloc was not brought in.
  QTest::mouseClick(login->signInButton(), Qt::LeftButton);
  EXPECT_EQ(login->emailField()->errorText(), QStringLiteral("Email is required"));
  EXPECT_EQ(login->passwordField()->errorText(), QStringLiteral("Password is required"));
  EXPECT_EQ(bloc->state(), S(S::Initial{}));
  shoot(QStringLiteral("login_errors"));

  // The form judges the text as typed: the leading space alone makes this address invalid,
  // although it would be fine once trimmed. The password is one character short of the six
  // required. The call count of 0 below shows that nothing reached the store.
  login->emailField()->setText(QStringLiteral(" ana@studio.com"));
  login->passwordField()->setText(QStringLiteral("12345"));
  QTest::mouseClick(login->signInButton(), Qt::LeftButton);
  EXPECT_EQ(login->emailField()->errorText(), QStringLiteral("Please enter a valid email address"));
  EXPECT_EQ(login->passwordField()->errorText(), QStringLiteral("Password must be at least 6 characters"));
  EXPECT_EQ(stack.store->calls, 0);

  // Six characters pass the form; trimmed to five, the state holder refuses them.
  login->emailField()->setText(QStringLiteral("ana@studio.com"));
  // Seven characters as typed, five once trimmed, so the two checks disagree: the form lets the
  // password through and the bloc does not.
  login->passwordField()->setText(QStringLiteral(" abcde "));
  QTest::mouseClick(login->signInButton(), Qt::LeftButton);
  waitIdle();
  // No message under the field and an orange snack bar instead: that is how a refusal by the bloc
  // differs from one by the form.
  EXPECT_EQ(login->passwordField()->errorText(), QString());
  ASSERT_NE(snack(), nullptr);
  EXPECT_EQ(snack()->message(), QStringLiteral("password: Password must be at least 6 characters"));
  EXPECT_EQ(snack()->background(), QColor(0xFF, 0x98, 0x00));
  EXPECT_EQ(stack.store->calls, 0);

  // The eye shows and hides the password: an open eye while hidden, a crossed-out one while shown.
  const auto* eye = login->passwordField()->findChild<QAction*>(QStringLiteral("togglePasswordVisibility"));
  ASSERT_NE(eye, nullptr);
  EXPECT_TRUE(login->passwordField()->isTextHidden());
  EXPECT_EQ(eye->icon().name(), QStringLiteral("visibility"));
  login->passwordField()->toggleTextHidden();
  EXPECT_FALSE(login->passwordField()->isTextHidden());
  EXPECT_EQ(eye->icon().name(), QStringLiteral("visibility_off"));
}

TEST_F(AccountScreensTest, FailedSignInShowsRedSnackAndToastThenSignInGoesHome) {
  // The account is made through the sign-up call itself, without the form. It has to exist first,
  // or the failure below would not be about a wrong password.
  ASSERT_TRUE(runUntilDone(stack.signup->callExtended(QStringLiteral("Ana"), QStringLiteral("ana@studio.com"),
                                                      QStringLiteral("s3cret-pass"), QStringLiteral("0888123456"),
                                                      QStringLiteral("Studio"), QStringLiteral("Nord"), QString(),
                                                      QStringLiteral("Other")))
                  .isRight());
  start(QStringLiteral("/login"));
  auto* login = page<LoginPage>();
  login->emailField()->setText(QStringLiteral("ana@studio.com"));
  login->passwordField()->setText(QStringLiteral("wrong-pass"));
  // Enter in either field signs in as the button does.
  QTest::keyClick(login->passwordField()->input(), Qt::Key_Return);
  // Checked before any wait, so the button has to turn busy as part of handling the key press.
  // That keeps a second press from sending the request twice.
  EXPECT_TRUE(login->signInButton()->isBusy());
  EXPECT_FALSE(login->signInButton()->isEnabled());
  waitIdle();
  ASSERT_NE(snack(), nullptr);
  EXPECT_EQ(snack()->message(), QStringLiteral("Login failed: Incorrect password"));
  EXPECT_EQ(snack()->background(), AppColors::error);
  EXPECT_TRUE(toasts.isEmpty()) << "a wrong password is not a server error";
  EXPECT_TRUE(login->signInButton()->isEnabled());
  // The address survives the failure, and the second attempt relies on it: only the password is
  // typed again.
  EXPECT_EQ(login->emailField()->text(), QStringLiteral("ana@studio.com"));
  EXPECT_EQ(router->location(), QStringLiteral("/login"));

  login->passwordField()->setText(QStringLiteral("  s3cret-pass "));
  // The first attempt used Return in the password field, this one uses the keypad's Enter in the
  // email field, so the two attempts cover both keys and both fields. The spaces around the
  // password must be trimmed for it to match the registered one.
  QTest::keyClick(login->emailField()->input(), Qt::Key_Enter);
  waitIdle();
  EXPECT_EQ(router->location(), QStringLiteral("/home"));
  EXPECT_TRUE(bloc->state().is<S::LoggedIn>());
}

TEST_F(AccountScreensTest, ResetDialogRefusesEmptyAndReportsTheUnsentRequest) {
  start(QStringLiteral("/login"));
  auto* login = page<LoginPage>();
  QTest::mouseClick(login->forgotPasswordButton(), Qt::LeftButton);
  auto* dialog = login->resetDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->width(), 400);
  // Over a dimmed, blurred picture of the whole window, on a surface of its own with a border.
  QPointer<QWidget> barrier = root->findChild<QWidget*>(QStringLiteral("dialogBarrier"), Qt::FindDirectChildrenOnly);
  ASSERT_NE(barrier, nullptr);
  EXPECT_TRUE(barrier->isVisible());
  EXPECT_EQ(barrier->geometry(), root->rect());
  const QImage look = dialog->grab().toImage();
  // Looks down the middle column, away from the corners: row 0 must be the border and row 2
  // already the surface, so the border is at most two pixels thick.
  EXPECT_EQ(look.pixelColor(look.width() / 2, 2), AppColors::surface);
  EXPECT_EQ(look.pixelColor(look.width() / 2, 0), AppColors::border);
  // Its one field has no look of its own: the theme's, with the label floating once it has focus.
  EXPECT_EQ(dialog->emailField()->label(), QStringLiteral("Email Address"));
  EXPECT_EQ(dialog->emailField()->hint(), QStringLiteral("Enter your email address"));
  QTest::qWait(200);  // the label's move
  // Unlike shoot, this saves a picture on every run, into the temporary folder when the variable
  // is not set.
  dialog->grab().save(qEnvironmentVariable("TV_SCREENSHOT_DIR", QDir::tempPath()) +
                      QStringLiteral("/reset_dialog.png"));

  QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
  waitIdle();
  ASSERT_NE(snack(), nullptr);
  EXPECT_EQ(snack()->message(), QStringLiteral("email: Email is required"));
  // The pointer is kept because the text could not tell the difference: a second bar for the same
  // refusal would carry the same message.
  SnackBar* first = snack();
  QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
  waitIdle();
  EXPECT_EQ(snack(), first);  // same state, nothing new

  dialog->emailField()->setText(QStringLiteral(" ana@studio.com "));
  QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
  waitIdle();
  ASSERT_NE(snack(), nullptr);
  EXPECT_EQ(snack()->message(),
            QStringLiteral("Failed to send password reset email: the local backend on this computer sends no email"));
  EXPECT_EQ(snack()->background(), AppColors::error);
  // The dialog has to stay open after the failure, so that the request can be sent again or
  // cancelled from it.
  ASSERT_NE(login->resetDialog(), nullptr);
  EXPECT_TRUE(login->resetDialog()->isVisible());

  QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
  QApplication::processEvents();
  // Closing may either delete the dialog or just hide it, and both outcomes pass. The barrier is
  // held in a QPointer for the same reason: it turns null on deletion, where a plain pointer would
  // be left dangling.
  EXPECT_TRUE(login->resetDialog() == nullptr || !login->resetDialog()->isVisible());
  EXPECT_TRUE(barrier.isNull() || !barrier->isVisible());
  // A new opening starts with an empty field.
  QTest::qWait(1);
  QTest::mouseClick(login->forgotPasswordButton(), Qt::LeftButton);
  ASSERT_NE(login->resetDialog(), nullptr);
  EXPECT_EQ(login->resetDialog()->emailField()->text(), QString());
}

TEST_F(AccountScreensTest, LinksNavigateAndOpenThePrivacyPolicy) {
  QStringList opened;
  // The opener refers to a list local to this test, so it is taken out again below, before the
  // list goes.
  setPrivacyPolicyOpener([&](const QString& url) { opened << url; });
  start(QStringLiteral("/login"));
  QTest::mouseClick(page<LoginPage>()->privacyFooter(), Qt::LeftButton);
  QTest::mouseClick(page<LoginPage>()->createAccountLink(), Qt::LeftButton);
  EXPECT_EQ(router->location(), QStringLiteral("/signup"));
  QTest::mouseClick(page<SignupPage>()->privacyNote(), Qt::LeftButton);
  // One click on the sign-in page and one on the sign-up page: two entries, both with the same
  // address.
  EXPECT_EQ(opened, QStringList(2, privacyPolicyUrl()));
  EXPECT_TRUE(privacyPolicyUrl().endsWith(QStringLiteral("/privacy-policy/")));
  QTest::mouseClick(page<SignupPage>()->signInLink(), Qt::LeftButton);
  EXPECT_EQ(router->location(), QStringLiteral("/login"));

  // Without the launcher the failure only reaches the developer log.
  setPrivacyPolicyOpener({});
  // Capturing starts only now, so the last line read below belongs to the click that follows and
  // not to the navigation before it.
  DevLogCapture log;
  QTest::mouseClick(page<LoginPage>()->privacyFooter(), Qt::LeftButton);
  ASSERT_FALSE(log.lines().isEmpty());
  EXPECT_TRUE(log.lines().last().startsWith(QStringLiteral("failed to open privacy policy : ")));
  EXPECT_EQ(router->location(), QStringLiteral("/login"));
}

TEST_F(AccountScreensTest, SignupStepsKeepTheirValuesAndCreateTheAccount) {
  start(QStringLiteral("/signup"));
  auto* form = page<SignupPage>()->form();
  ASSERT_NE(form, nullptr);
  shoot(QStringLiteral("signup_step1"));
  // The inputs reach as far right as the buttons below them.
  const auto rightEdge = [form](const QWidget* w) { return w->mapTo(form, QPoint(w->width(), 0)).x(); };
  for (ModernTextField* field :
       {form->displayNameField(), form->emailField(), form->mobileField(), form->passwordField()}) {
    // Inputs and button sit under different parents, so their own coordinates cannot be compared;
    // each right edge is mapped into the form first.
    EXPECT_EQ(rightEdge(field->input()), rightEdge(form->mainButton())) << field->objectName().toStdString();
  }

  // With everything empty the form must stay on the first step and mark all four fields in one go,
  // rather than stop at the first.
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  EXPECT_EQ(form->currentStep(), 0);
  EXPECT_EQ(form->displayNameField()->errorText(), QStringLiteral("Display name is required"));
  EXPECT_EQ(form->emailField()->errorText(), QStringLiteral("Email is required"));
  EXPECT_EQ(form->mobileField()->errorText(), QStringLiteral("Mobile number is required"));
  EXPECT_EQ(form->passwordField()->errorText(), QStringLiteral("Password is required"));

  // Chosen to pass here and fail later: the form counts two characters, while the trimmed name has
  // one. It is carried through both steps until the bloc refuses it near the end of the test.
  form->displayNameField()->setText(QStringLiteral(" A"));  // two characters as typed
  form->emailField()->setText(QStringLiteral("ana@studio.com"));
  form->mobileField()->setText(QStringLiteral("123456789"));
  form->passwordField()->setText(QStringLiteral("  s3cret-pass  "));
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  EXPECT_EQ(form->mobileField()->errorText(), QStringLiteral("Please enter a valid mobile number"));
  EXPECT_EQ(form->displayNameField()->errorText(), QString());
  form->mobileField()->setText(QStringLiteral("0888123456"));
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  EXPECT_EQ(form->currentStep(), 1);
  EXPECT_EQ(form->stepLabel()->text(), QStringLiteral("Step 2 of 2"));
  EXPECT_EQ(form->mainButton()->text(), QStringLiteral("Create Account"));
  // While the steps slide, the second one is still off its final place, so both the screenshot and
  // the comparison of right edges have to wait for the animation to stop.
  waitForPageTurn(form);
  shoot(QStringLiteral("signup_step2"));
  for (QWidget* input :
       std::initializer_list<QWidget*>{form->roleField()->combo(), form->studioField()->input(),
                                       form->websiteField()->input(), form->referralField()->combo()}) {
    EXPECT_EQ(rightEdge(input), rightEdge(form->mainButton())) << input->parentWidget()->objectName().toStdString();
  }

  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  EXPECT_EQ(form->roleField()->errorText(), QStringLiteral("Please select your user type"));
  EXPECT_EQ(form->studioField()->errorText(), QStringLiteral("Studio/Organization name is required"));
  EXPECT_EQ(form->referralField()->errorText(), QStringLiteral("Please tell us how you heard about us"));
  // The drop-downs are read while nothing has been chosen yet, right after their own messages were
  // checked.
  EXPECT_EQ(form->roleField()->combo()->count(), 4);
  EXPECT_EQ(form->referralField()->combo()->itemText(2), QStringLiteral("Friend/Colleague"));

  form->roleField()->choose(QStringLiteral("Photographer"));
  form->studioField()->setText(QStringLiteral("Studio Nord "));
  form->websiteField()->setText(QStringLiteral("exa mple"));
  form->referralField()->choose(QStringLiteral("Social Media"));
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  // Only the presence of a message is checked, not its wording. It is the sole wrong value left,
  // so it alone keeps the form from being submitted.
  EXPECT_FALSE(form->websiteField()->errorText().isEmpty());
  form->websiteField()->setText(QStringLiteral("studio-nord.com"));

  // Back and forth keeps every value.
  QTest::mouseClick(form->previousButton(), Qt::LeftButton);
  EXPECT_EQ(form->currentStep(), 0);
  // The password must come back exactly as typed, spaces included: trimming belongs to the
  // submission and must not alter the field.
  EXPECT_EQ(form->passwordField()->text(), QStringLiteral("  s3cret-pass  "));
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  EXPECT_EQ(form->currentStep(), 1);
  EXPECT_EQ(form->chosenRole(), QStringLiteral("Photographer"));
  EXPECT_EQ(form->referralSource(), QStringLiteral("Social Media"));

  // The display name arrives trimmed to one letter and is refused by the state holder.
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  waitIdle();
  ASSERT_NE(snack(), nullptr);
  EXPECT_EQ(snack()->message(), QStringLiteral("displayName: Display name must be at least 2 characters"));
  EXPECT_EQ(snack()->background(), QColor(0xFF, 0x98, 0x00));

  QTest::mouseClick(form->previousButton(), Qt::LeftButton);
  form->displayNameField()->setText(QStringLiteral(" Ana "));
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  // Two clicks, two meanings: the first turns to the second step, whose values are still in place,
  // and the second submits. Straight after it the form must be busy and the way back closed, so
  // the values cannot change under a running request.
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  EXPECT_TRUE(form->mainButton()->isBusy());
  EXPECT_FALSE(form->previousButton()->isEnabled());
  waitIdle();
  EXPECT_EQ(router->location(), QStringLiteral("/home"));
  const auto user = bloc->state().signedInUser();
  ASSERT_TRUE(user.has_value());
  // The values are expected trimmed: "Studio Nord " was typed with a space at its end and arrives
  // without it.
  EXPECT_EQ(user->displayName, QStringLiteral("Ana"));
  EXPECT_EQ(user->studioName, QStringLiteral("Studio Nord"));
  EXPECT_EQ(user->websiteUrl, QStringLiteral("studio-nord.com"));
  EXPECT_EQ(user->userType, QStringLiteral("Photographer"));
  // The trimmed password is the one that signs in.
  EXPECT_TRUE(
      runUntilDone(stack.login->call(QStringLiteral("ana@studio.com"), QStringLiteral("s3cret-pass"))).isRight());
}

TEST_F(AccountScreensTest, SignupFailureShowsTheSoftRedSnack) {
  // Takes the address beforehand, so that a form filled in correctly is still refused by the
  // sign-up itself and not by a check of its fields.
  ASSERT_TRUE(runUntilDone(stack.signup->callExtended(QStringLiteral("Ana"), QStringLiteral("ana@studio.com"),
                                                      QStringLiteral("s3cret-pass"), QStringLiteral("0888123456"),
                                                      QStringLiteral("Studio"), QStringLiteral("Nord"), QString(),
                                                      QStringLiteral("Other")))
                  .isRight());
  start(QStringLiteral("/signup"));
  auto* form = page<SignupPage>()->form();
  form->displayNameField()->setText(QStringLiteral("Ana"));
  form->emailField()->setText(QStringLiteral("ana@studio.com"));
  form->mobileField()->setText(QStringLiteral("0888123456"));
  form->passwordField()->setText(QStringLiteral("s3cret-pass"));
  // Steps and submission are called directly here, since the buttons are covered by the test
  // before. The calls must keep this order: first step, then the second step's values, then
  // submission.
  form->nextStep();
  form->roleField()->choose(QStringLiteral("Studio"));
  form->studioField()->setText(QStringLiteral("Nord"));
  form->referralField()->choose(QStringLiteral("Other"));
  form->submitSignup();
  waitIdle();
  ASSERT_NE(snack(), nullptr);
  EXPECT_EQ(snack()->message(), QStringLiteral("Signup failed: Email already in use"));
  // A lighter red than AppColors::error, which a failed sign-in uses. The route and the typed
  // studio name must be unchanged, so that the user can correct the address and try again.
  EXPECT_EQ(snack()->background(), QColor(0xE5, 0x73, 0x73));
  EXPECT_EQ(router->location(), QStringLiteral("/signup"));
  EXPECT_EQ(form->studioField()->text(), QStringLiteral("Nord"));
}

TEST_F(AccountScreensTest, SignInIsDisabledWhileTheSessionIsRestored) {
  // A saved session gives the restore something to check, and the hanging table keeps that check
  // unanswered, which holds the bloc in its loading state for as long as the test needs.
  saved.text = anasSession();
  stack.store->hanging.insert(QStringLiteral("sessions"));
  start(QStringLiteral("/login"));
  auto* login = page<LoginPage>();
  bloc->add(AuthenticationEvent::Started{login});
  // Both conditions are needed: the loading state alone could be seen before the request has
  // reached the store, and then there would be nothing waiting to release.
  settle([this] { return bloc->state().is<S::Loading>() && stack.store->calls > 0; });
  EXPECT_FALSE(login->signInButton()->isEnabled());
  EXPECT_TRUE(login->signInButton()->isBusy());
  // The table is taken off the hanging list before the waiting calls are let go, so a call that
  // follows from the answer does not find it listed still.
  stack.store->hanging.clear();
  stack.store->release();
  waitIdle();
  EXPECT_EQ(bloc->state(), S(S::Initial{}));
  EXPECT_TRUE(login->signInButton()->isEnabled());
}

// A window with a loud background of its own, noting what of it it was asked to paint.
class Backdrop final : public QWidget {
 public:
  // Collects the regions of every paint event since it was last emptied, because one repaint may
  // arrive in several pieces.
  QRegion painted;

 protected:
  void paintEvent(QPaintEvent* event) override {
    painted += event->region();
    QPainter(this).fillRect(event->rect(), Qt::magenta);
  }
};

// The sign-in page's frame paints each of its pixels itself: nothing is painted under it, and the page looks
// exactly as it does with the window's background painted first, at the smallest size and on a large screen.
TEST_F(AccountScreensTest, TheSignInPageIsPaintedOverNothingAndLooksAsOverItsBackground) {
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);  // a caret that stays, so that two pictures of the page compare
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    Backdrop window;
    showFilling(window, new LoginPage, size);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* frame = window.findChild<AuthPageFrame*>();
    ASSERT_NE(frame, nullptr);
    // The frame has to cover the whole window. Otherwise the window would rightly paint what lies
    // beside it, and the two pictures could differ there.
    const QRect frameArea(frame->mapTo(&window, QPoint(0, 0)), frame->size());
    ASSERT_EQ(frameArea.size(), size);
    // Empties the record first and uses repaint, which paints before it returns, so the region
    // read afterwards belongs to this pass alone. The picture is taken from the window on the
    // screen, as a user would see it.
    auto paint = [&] {
      window.painted = {};
      window.repaint();
      return window.screen()->grabWindow(window.winId()).toImage();
    };

    const QImage page = paint();
    EXPECT_FALSE(window.painted.intersects(frameArea))
        << "painted under the page: " << QDebug::toString(window.painted.boundingRect()).toStdString();

    // An opaque widget spares Qt from painting what lies beneath it. With the attribute off, the
    // magenta goes down first and would show through wherever the frame leaves a pixel unpainted
    // or partly transparent.
    frame->setAttribute(Qt::WA_OpaquePaintEvent, false);  // the plain way: the window's background first
    const QImage overBackground = paint();
    // Proves that the second pass really took the other way. Without it, two pictures painted
    // alike would match and show nothing.
    ASSERT_TRUE(window.painted.intersects(frameArea));
    ASSERT_EQ(page.size(), overBackground.size());
    // Each comparison adds 0 or 1, so this is a count of pixels, and a single one out of the
    // 480,000 at 800 by 600 fails the test. The sizes were compared above so that both pictures
    // can be read at the same positions.
    int differing = 0;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x) differing += page.pixel(x, y) != overBackground.pixel(x, y);
    EXPECT_EQ(differing, 0) << "pixels that differ from the page over its background";
  }
  QApplication::setCursorFlashTime(flashTime);
}

// Notes the widgets that are sent their polish.
class PolishWatch final : public QObject {
 public:
  // Installed on the application, the filter sees the events of all its objects and returns false,
  // so it changes nothing. The pointers serve as keys and are not followed, which matters because
  // an object may be gone by the time the set is read.
  QSet<const QObject*> polished;
  PolishWatch() { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish) polished.insert(watched);
    return false;
  }
};

// Building the sign-in page polishes none of its texts, fields and buttons: placing it polishes them (a widget
// polished before that is polished again as it is placed). Its frame's gradient shows through the scroll area
// around the content, at the smallest size and on a large screen.
TEST_F(AccountScreensTest, TheSignInPageIsPolishedWhenPlacedAndItsGradientShowsAroundTheContent) {
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    auto watch = std::make_unique<PolishWatch>();
    auto* login = new LoginPage;
    // Takes the set away and ends the watch before the page is placed, since from then on being
    // polished is what should happen.
    const QSet<const QObject*> polishedWhileBuilt = std::exchange(watch->polished, {});
    watch.reset();
    QWidgetList inner;
    for (QWidget* w : login->findChildren<QWidget*>())
      if (qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w)) inner << w;
    // Guards the loop below: if the page's widgets were not found, the list would be empty and
    // every check in it would pass unseen.
    ASSERT_GT(inner.size(), 10);
    for (QWidget* w : inner)
      EXPECT_FALSE(polishedWhileBuilt.contains(w))
          << "polished before it was placed: " << w->metaObject()->className() << " " << w->objectName().toStdString();

    QWidget window;
    showFilling(window, login, size);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.repaint();
    // Both pictures are brought to the same format, so that their colours can be compared by name.
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), size);
    QImage gradient(size, QImage::Format_RGB32);
    {
      QPainter p(&gradient);
      // Runs from the first pixel to the last, (799, 599) at 800 by 600. The four points read
      // below lie at different places along it: (796, 3) is about 0.64 of the way, a grey near 35,
      // and (3, 596) about 0.36, near 27. A flat background or a gradient in another direction
      // would therefore not pass.
      QLinearGradient fill(QPointF(0, 0), QPointF(size.width() - 1, size.height() - 1));
      fill.setColorAt(0, QColor(0x12, 0x12, 0x12));
      fill.setColorAt(1, QColor(0x2C, 0x2C, 0x2C));
      p.fillRect(gradient.rect(), fill);
    }
    // The content's margin runs along every edge.
    for (const QPoint at : {QPoint(3, 3), QPoint(size.width() - 4, 3), QPoint(3, size.height() - 4),
                            QPoint(size.width() - 4, size.height() - 4)})
      EXPECT_EQ(QColor(shown.pixel(at)).name().toStdString(), QColor(gradient.pixel(at)).name().toStdString())
          << "at " << at.x() << "," << at.y();
  }
}

// Counts, for each widget alive, the parents it was given: its own construction with a parent is one, and every
// move after it one more.
class ParentWatch final : public QObject {
 public:
  // An address can be used again after a widget is deleted, so the entry is dropped on
  // destruction; otherwise a new widget could inherit the count of an old one.
  QHash<const QObject*, int> given;
  ParentWatch() { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ParentChange) return false;
    // The entry does not exist before the first parent is given, so the connection is made once
    // per widget and not again at later moves.
    if (!given.contains(watched))
      connect(watched, &QObject::destroyed, this, [this, watched] { given.remove(watched); });
    ++given[watched];
    return false;
  }
};

// The account pages build their two halves where they stay: a half moved into the page's frame after it is built
// is styled again, every widget of it, the card's under its own style sheet.
TEST_F(AccountScreensTest, TheAccountPagesBuildEveryWidgetWhereItStays) {
  const std::vector<std::pair<const char*, std::function<QWidget*(QWidget*)>>> pages{
      {"sign-in", [](QWidget* parent) { return new LoginPage(parent); }},
      {"sign-up", [](QWidget* parent) { return new SignupPage(parent); }},
  };
  for (const auto& [name, make] : pages) {
    SCOPED_TRACE(name);
    QWidget navigator;
    auto watch = std::make_unique<ParentWatch>();
    QWidget* page = make(&navigator);
    // The counts are taken and the watch ended as soon as the page is built, so nothing that
    // happens to the widgets later is added.
    const QHash<const QObject*, int> given = std::exchange(watch->given, {});
    watch.reset();
    const QWidgetList widgets = page->findChildren<QWidget*>();
    ASSERT_GT(widgets.size(), 20);
    // A widget made under its final parent counts 1, and so does one made without a parent and
    // then placed once. One made under a parent and moved to another counts 2 and fails. A widget
    // that was not noted gives 0.
    for (QWidget* w : widgets)
      EXPECT_LE(given.value(w), 1) << "moved after it was built: " << w->metaObject()->className() << " "
                                   << w->objectName().toStdString();
  }
}

// The sign-in page shows scroll bars only when its content does not fit, from its first frame on: as it is shown,
// before any event is delivered (a window's first paint may come first), its bars are already what its size needs.
TEST_F(AccountScreensTest, TheSignInPageShowsScrollBarsFromItsFirstFrameOnlyWhereItsContentDoesNotFit) {
  // Three sizes with room for the content and one, 480 by 360, without, so a page that always
  // shows its bar fails as surely as one that never does.
  for (const auto& [size, fits] : {std::pair{QSize(800, 600), true}, std::pair{QSize(1280, 720), true},
                                   std::pair{QSize(1920, 1080), true}, std::pair{QSize(480, 360), false}}) {
    SCOPED_TRACE(size.width());
    QWidget window;
    showFilling(window, new LoginPage, size);
    QScrollBar* vertical = window.findChild<QScrollArea*>()->verticalScrollBar();
    // Read straight after show, with no event loop in between, so a bar corrected by a later
    // layout pass is caught here. The second reading makes sure that the settled page agrees.
    EXPECT_EQ(vertical->isVisible(), !fits) << "as shown";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    EXPECT_EQ(vertical->isVisible(), !fits) << "once settled";
  }
}

// A start whose check of the saved session the cloud does not answer, on the clock of the tests.
class SplashOutageTest : public AccountScreensTest {
 protected:
  // The clock is declared before the object that is handed it, so it is also destroyed after it.
  // Both come after the base fixture's members and are gone before the base destructor takes the
  // pages down.
  VirtualClock clock;
  ScopedClock scopedClock{clock};
};

TEST_F(SplashOutageTest, TheSplashSaysTheSessionIsKeptWhileTheCloudDoesNotAnswerAndOffersSignOut) {
  // A copy for comparison: after the failed check the stored text must still be the same,
  // character for character.
  const QString savedText = anasSession();
  saved.text = savedText;
  // A failing table answers with an error, whereas a hanging one, used in the next test, gives no
  // answer until it is released. Here the check has to end for the bloc to reach its kept state.
  stack.store->failing.insert(QStringLiteral("sessions"));
  start(QStringLiteral("/"));
  auto* splash = page<SplashPage>();
  ASSERT_NE(splash, nullptr);
  // The failed check shows the notice: the session is kept, checked again in 15 s.
  settle([&] {
    // Time on this clock does not pass by itself, so each look at the state also lets the work due
    // on the clock run.
    clock.flush();
    return bloc->state().is<S::SessionKept>();
  });
  QApplication::processEvents();
  EXPECT_EQ(router->location(), QStringLiteral("/"));
  EXPECT_TRUE(splash->outageNotice()->isVisibleTo(splash));
  EXPECT_TRUE(splash->signOutButton()->isVisibleTo(splash));
  const QString text = splash->outageNotice()->text();
  // Only the parts that carry facts are checked: what is not answering, how many attempts failed
  // and how long until the next.
  EXPECT_TRUE(text.contains(QStringLiteral("database"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Attempt 1 failed"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("15 s"))) << text.toStdString();
  EXPECT_EQ(saved.text, savedText);
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    // Root and router are both resized, as in start, since no layout ties the router to its
    // parent.
    root->resize(size);
    router->resize(size);
    QApplication::processEvents();
    EXPECT_TRUE(splash->rect().contains(splash->signOutButton()->geometry())) << size.width();
    shoot(QStringLiteral("splash-session-kept-%1x%2").arg(size.width()).arg(size.height()));
  }

  // Sign Out ends the checks and leaves nothing saved.
  QTest::mouseClick(splash->signOutButton(), Qt::LeftButton);
  settle([&] {
    clock.flush();
    return router->location() == QStringLiteral("/login");
  });
  // Four times the 15 s between checks: a check still scheduled after signing out would fall due
  // in this span and could move the route or bring the session back.
  clock.advance(std::chrono::seconds(60));
  waitIdle();
  EXPECT_EQ(router->location(), QStringLiteral("/login"));
  EXPECT_FALSE(saved.text.has_value());
  stack.store->failing.clear();
}

TEST_F(SplashOutageTest, WhileTheCheckStillWaitsTheSplashShowsEachFailedTryTheStoreTells) {
  saved.text = anasSession();
  stack.store->hanging.insert(QStringLiteral("sessions"));
  start(QStringLiteral("/"));
  auto* splash = page<SplashPage>();
  ASSERT_NE(splash, nullptr);
  settle([&] { return bloc->state().is<S::Loading>() && stack.store->calls > 0; });
  // With no news of an outage there is no notice object at all. Later, once the store answers
  // again, the notice exists and is merely hidden, hence the two different checks.
  EXPECT_EQ(splash->outageNotice(), nullptr);
  // The store's third try of the check got no answer; the next is in 2 s.
  auto tell = [](bool answering) {
    // Puts the store's report in by hand. failedTries 3 and nextTryInMs 2,000 come out as "Attempt
    // 3 failed; trying again in 2 s"; the other durations do not show in the text.
    CloudStatus::instance().apply(CloudMap{{"service", "database"},
                                           {"answering", answering},
                                           {"failedTries", 3},
                                           {"outageMs", 1'500},
                                           {"nextTryInMs", 2'000},
                                           {"budgetMs", 600'000},
                                           {"error", "unavailable"}});
  };
  tell(false);
  QApplication::processEvents();
  EXPECT_TRUE(splash->outageNotice()->isVisibleTo(splash));
  EXPECT_EQ(splash->outageNotice()->text(),
            QStringLiteral("The cloud's database is not answering. Attempt 3 failed; trying again in 2 s."));
  // The bloc is still waiting for its first answer, so the notice must have come from the cloud
  // status and not from a change of the bloc's state.
  EXPECT_TRUE(bloc->state().is<S::Loading>());
  // It answers again: the notice goes, and the check goes on.
  tell(true);
  QApplication::processEvents();
  EXPECT_FALSE(splash->outageNotice()->isVisibleTo(splash));
  stack.store->hanging.clear();
  stack.store->release();
  waitIdle();
  // The status is one shared instance that outlives the fixture, so it is emptied here to keep
  // this outage from showing in later tests.
  CloudStatus::instance().clear();
}

TEST_F(AccountScreensTest, ForgotPasswordRouteIsAPlaceholder) {
  start(QStringLiteral("/forgot-password"));
  auto* placeholder = page<ForgotPasswordPage>();
  ASSERT_NE(placeholder, nullptr);
  EXPECT_TRUE(placeholder->findChildren<QWidget*>().isEmpty());
}

}  // namespace
}  // namespace tarnovella

namespace tarnovella {
namespace {

// The wheel turned over the drop-downs of the second step: the step scrolls and no choice is made or changed.
// The first step has none.
TEST_F(AccountScreensTest, TheWheelOverTheSignupDropDownsScrollsTheFormAndChoosesNothing) {
  start(QStringLiteral("/signup"));
  root->resize(800, 600);
  router->resize(800, 600);
  auto* form = page<SignupPage>()->form();
  ASSERT_NE(form, nullptr);
  form->displayNameField()->setText(QStringLiteral("Ana"));
  form->emailField()->setText(QStringLiteral("ana@studio.com"));
  form->mobileField()->setText(QStringLiteral("0888123456"));
  form->passwordField()->setText(QStringLiteral("s3cret-pass"));
  // The count of the first step is added to that of the second, so the total of 2 below also fails
  // if a control that takes the wheel turns up on the first step.
  std::size_t turned = testing::wheelOverEveryControl(page<SignupPage>()).size();
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);
  ASSERT_EQ(form->currentStep(), 1);
  waitForPageTurn(form);
  QTest::mouseClick(form->mainButton(), Qt::LeftButton);  // the fields' messages make the step taller than its box
  // One drop-down has a choice and the other has none, so the wheel is tried on both: the chosen
  // text must stay, and the empty one must stay at index -1.
  form->referralField()->choose(QStringLiteral("Social Media"));
  const std::vector<testing::WheelOverControl> turns = testing::wheelOverEveryControl(page<SignupPage>());
  turned += turns.size();
  EXPECT_EQ(turned, 2u) << "the user type and the referral";
  for (const testing::WheelOverControl& turn : turns) {
    SCOPED_TRACE(turn.control.toStdString());
    EXPECT_TRUE(turn.underPointer);
    EXPECT_EQ(turn.after, turn.before) << "the choice stays";
    // Checked before the scrolling itself: if the form had no room to move, a wheel that does
    // nothing would prove nothing.
    EXPECT_TRUE(turn.couldScroll);
    EXPECT_TRUE(turn.scrolled) << "the form scrolls";
  }
  EXPECT_EQ(form->roleField()->combo()->currentIndex(), -1);
  EXPECT_EQ(form->referralField()->combo()->currentText(), QStringLiteral("Social Media"));
}

TEST_F(AccountScreensTest, SignupStepTwoKeepsEveryFieldAndMessageInView) {
  for (const QSize size : {QSize(800, 600), QSize(1280, 720), QSize(1920, 1080)}) {
    // Each size gets a fresh root and router, and the former page is deleted with them, so the
    // form is fetched again on every round.
    start(QStringLiteral("/signup"));
    root->resize(size);
    router->resize(size);
    auto* form = page<SignupPage>()->form();
    ASSERT_NE(form, nullptr);
    form->displayNameField()->setText(QStringLiteral("Ana"));
    form->emailField()->setText(QStringLiteral("ana@studio.com"));
    form->mobileField()->setText(QStringLiteral("0888123456"));
    form->passwordField()->setText(QStringLiteral("s3cret-pass"));
    QTest::mouseClick(form->mainButton(), Qt::LeftButton);
    ASSERT_EQ(form->currentStep(), 1);
    // A value that is wrong instead of missing, so that all four fields of the step show a message
    // at the same time, which makes the content as tall as it gets here.
    form->websiteField()->setText(QStringLiteral("exa mple"));
    QTest::mouseClick(form->mainButton(), Qt::LeftButton);
    waitForPageTurn(form);
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    shoot(QStringLiteral("signup_step2_errors_%1").arg(QString::fromStdString(at)));

    // Up from the field come the scrolled content, then the viewport, then the scroll area itself.
    // If the field is ever wrapped in another widget, the cast gives null and the next line stops
    // the test.
    auto* area = form->referralField()->parentWidget()->parentWidget()->parentWidget();
    auto* scroll = qobject_cast<QScrollArea*>(area);
    ASSERT_NE(scroll, nullptr);
    const QRect buttons(form->mainButton()->mapTo(form, QPoint(0, 0)), form->mainButton()->size());
    for (QWidget* field : std::initializer_list<QWidget*>{form->roleField(), form->studioField(), form->websiteField(),
                                                          form->referralField()}) {
      QLabel* message = field->findChild<QLabel*>(QStringLiteral("fieldError"));
      ASSERT_NE(message, nullptr);
      ASSERT_TRUE(message->isVisible()) << at;
      // The margins of 0 ask for just the message to be brought in. Its position is mapped
      // afterwards, since scrolling moves the message while the viewport stays put.
      scroll->ensureWidgetVisible(message, 0, 0);
      QApplication::processEvents();
      const QRect inForm(message->mapTo(form, QPoint(0, 0)), message->size());
      const QRect viewport(scroll->viewport()->mapTo(form, QPoint(0, 0)), scroll->viewport()->size());
      // All three rectangles are in the form's coordinates. The message must lie wholly within the
      // viewport and clear of the main button, so being partly cut off counts as a failure.
      EXPECT_TRUE(viewport.contains(inForm)) << at << " " << field->objectName().toStdString();
      EXPECT_FALSE(inForm.intersects(buttons)) << at << " " << field->objectName().toStdString();
    }
    // The drop-down rows look like the text rows: the icon inside the field, the hint in the hint colour.
    for (ModernDropdownField* field : {form->roleField(), form->referralField()}) {
      QComboBox* combo = field->combo();
      auto* icon = combo->findChild<QLabel*>(QStringLiteral("leadingIcon"));
      ASSERT_NE(icon, nullptr) << at;
      EXPECT_TRUE(combo->rect().contains(icon->geometry())) << at;
      const QImage look = combo->grab().toImage();
      int lightest = 0;
      // Reads the area where the hint is drawn: from column 40, past the icon, to the middle, and
      // four rows in from the top and bottom edges. Neither drop-down has a choice yet, so the
      // text there is the hint, and its lightest pixel must stay below 176 of 255.
      for (int x = 40; x < look.width() / 2; ++x) {
        for (int y = 4; y < look.height() - 4; ++y) lightest = std::max(lightest, look.pixelColor(x, y).lightness());
      }
      EXPECT_LT(lightest, 0xB0) << at << " the hint is not drawn in the main text colour";
    }
    // The last scrolling was to the referral field's message. At that same position its drop-down
    // must be wholly in view too, so that the message can be read together with the field it
    // belongs to.
    auto* referral = form->referralField()->combo();
    const QRect combo(referral->mapTo(form, QPoint(0, 0)), referral->size());
    EXPECT_TRUE(QRect(scroll->viewport()->mapTo(form, QPoint(0, 0)), scroll->viewport()->size()).contains(combo)) << at;
  }
}

}  // namespace
}  // namespace tarnovella
