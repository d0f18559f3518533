/*
 * Builds the sign-in page and carries its input to the session state holder. The constructor only
 * lays out widgets and connects them; the state holder is looked up when the page is first shown
 * or used. A sign-in runs from submit() through both field checks to a Login event, and the answer
 * comes back through onState(), which sets the button's busy look and shows failures. The reset
 * dialog works with the same state holder, so both hear the same states.
 */
#include "features/authentication/presentation/pages/login_page.h"

#include "core/bloc/dev_log.h"
#include "core/routes/router.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/snack_bars.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/authentication/presentation/bloc/authentication_validators.h"
#include "features/authentication/presentation/pages/reset_password_dialog.h"
#include "features/authentication/presentation/widgets/auth_widgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnovella {

namespace {

QWidget* brandPanel(QWidget* parent) {
  auto* panel = new QWidget(parent);
  auto* column = new QVBoxLayout(panel);
  column->setSpacing(16);
  column->addWidget(new IconTile(QStringLiteral("photo_camera"), 64, true, AuthColors::accent, panel));
  column->addWidget(makeText(QStringLiteral("Tarnovella"), 36, QFont::Bold, AppColors::mainText, false, panel));
  column->addWidget(makeText(QStringLiteral("Professional Photo Management\nMade Simple"), 18, QFont::Normal,
                             AppColors::secondaryText, false, panel));
  column->addSpacing(16);
  column->addWidget(makeFeatureItem(QStringLiteral("cloud_upload"), QStringLiteral("Seamless Upload"),
                                    QStringLiteral("Upload and organize your photos effortlessly"), 15, 13, panel));
  column->addWidget(makeFeatureItem(QStringLiteral("share"), QStringLiteral("Easy Sharing"),
                                    QStringLiteral("Share galleries with clients in seconds"), 15, 13, panel));
  column->addWidget(makeFeatureItem(QStringLiteral("security"), QStringLiteral("Secure & Private"),
                                    QStringLiteral("Your photos are protected with enterprise security"), 15, 13,
                                    panel));
  // Takes whatever height the rows above do not need, so that they keep their spacing.
  column->addStretch(1);
  return panel;
}

QWidget* orDivider(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto line = [row] {
    auto* l = new QFrame(row);
    l->setFixedHeight(1);
    l->setStyleSheet(QStringLiteral("background: #3A3A3A;"));
    return l;
  };
  // Both lines have stretch 1 and the word has none: the word keeps its own width and the lines
  // share the rest equally.
  layout->addWidget(line(), 1);
  layout->addWidget(makeText(QStringLiteral("or"), 12, QFont::Normal, AppColors::mutedText, false, row));
  layout->addWidget(line(), 1);
  return row;
}

}  // namespace

// The state holder is not looked up in here, because the page need not have its place in the
// widget tree yet; showEvent() does it.
LoginPage::LoginPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LoginPage"));
  auto* frame = new AuthPageFrame(this);
  auto* card = makeCard(360, frame->rightSlot());
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(14);
  column->addWidget(makeText(QStringLiteral("Welcome Back"), 24, QFont::Bold, AppColors::mainText, true, card));
  column->addWidget(makeText(QStringLiteral("Sign in to your Tarnovella account"), 13, QFont::Normal,
                             AppColors::secondaryText, true, card));
  column->addSpacing(6);

  email = new ModernTextField(QStringLiteral("Email Address"), QStringLiteral("Enter your email"),
                              QStringLiteral("email"), card);
  email->setObjectName(QStringLiteral("emailField"));
  // The check runs when submit() calls validate(), not at each keystroke, so a message stays on
  // show until the next attempt.
  email->setValidator(auth_rules::validateEmail);
  password = new ModernTextField(QStringLiteral("Password"), QStringLiteral("Enter your password"),
                                 QStringLiteral("lock"), card);
  password->setObjectName(QStringLiteral("passwordField"));
  password->setPasswordToggle(true);
  password->setValidator(auth_rules::validatePassword);
  column->addWidget(email);
  column->addWidget(password);

  auto* forgotButton = new QPushButton(QStringLiteral("Forgot Password?"), card);
  forgotButton->setObjectName(QStringLiteral("forgotPasswordButton"));
  forgotButton->setFlat(true);
  forgotButton->setCursor(Qt::PointingHandCursor);
  forgotButton->setStyleSheet(
      QStringLiteral("QPushButton { color: #1ABC9C; font-size: 12px; border: none; background: transparent; }"));
  forgot = forgotButton;
  column->addWidget(forgotButton, 0, Qt::AlignRight);

  signIn = new GradientButton(QStringLiteral("Sign In"), 48, card);
  signIn->setObjectName(QStringLiteral("signInButton"));
  column->addWidget(signIn);
  column->addWidget(orDivider(card));

  auto* accountRow = new QHBoxLayout;
  accountRow->addStretch(1);
  accountRow->addWidget(
      makeText(QStringLiteral("Don't have an account? "), 13, QFont::Normal, AppColors::secondaryText, false, card));
  createAccount = new ClickableLabel(QStringLiteral("Create Account"), card);
  createAccount->setObjectName(QStringLiteral("createAccountLink"));
  createAccount->setStyleSheet(QStringLiteral("color: #1ABC9C; font-size: 13px; font-weight: 600;"));
  accountRow->addWidget(createAccount);
  accountRow->addStretch(1);
  column->addLayout(accountRow);

  footer =
      new ClickableLabel(QStringLiteral("By signing in, you agree to our Privacy Policy and Terms of Service"), card);
  footer->setObjectName(QStringLiteral("privacyFooter"));
  footer->setWordWrap(true);
  footer->setAlignment(Qt::AlignCenter);
  footer->setStyleSheet(QStringLiteral("color: #8A8A8A; font-size: 10px;"));
  column->addWidget(footer);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame->setHalves(brandPanel(frame->leftSlot()), card);
  outer->addWidget(frame);

  // A disabled button sends no clicks and setBusy() disables it, so a second click cannot send the
  // request again while one is under way.
  connect(signIn, &QPushButton::clicked, this, &LoginPage::submit);
  // Enter in either field signs in, as the button does (and not while the button is busy).
  for (ModernTextField* field : {email, password}) {
    connect(field->input(), &QLineEdit::returnPressed, this, [this] {
      // The fields stay enabled while the button is busy, so Enter needs this test of its own.
      if (signIn->isEnabled()) submit();
    });
  }
  connect(forgotButton, &QPushButton::clicked, this, &LoginPage::showForgotPasswordDialog);
  connect(createAccount, &ClickableLabel::clicked, this, [this] { navigation::go(this, QStringLiteral("/signup")); });
  connect(footer, &ClickableLabel::clicked, this, [] { openPrivacyPolicy(); });
}

// Finds the state holder on the first call and keeps it, so that the page listens once however
// often it is shown. A lookup that throws leaves authBloc null, and the next call tries again.
std::shared_ptr<AuthenticationBloc> LoginPage::bloc() {
  if (!authBloc) {
    authBloc = findBlocPtr<AuthenticationBloc>(this);
    authBloc->listen(this, [this](const AuthenticationState& state) { onState(state); });
    // A restore may still be running; an earlier request's failure is not shown again.
    const auto& now = authBloc->state();
    // If the state is Loading, the button starts out disabled; onState() frees it at the first
    // state that is neither Loading nor LoggingIn.
    signIn->setBusy(now.is<AuthenticationState::Loading>() || now.is<AuthenticationState::LoggingIn>());
  }
  return authBloc;
}

// By the time the page is shown it has been placed, so the lookup can reach the state holders
// above it. The exception is caught here because Qt does not support exceptions leaving an event
// handler; the page then stays up and the miss is logged.
void LoginPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  try {
    bloc();
  } catch (const BlocNotFound& error) {
    devLog(QString::fromUtf8(error.what()));
  }
}

// Sends a Login request once both fields pass. It does not ask whether a request is already
// running: the click and Enter connections see to that by way of the button's enabled state.
void LoginPage::submit() {
  // Both fields show their messages at once.
  const bool emailOk = email->validate();
  // Both results are taken before they are tested. Joined in one condition, a bad address would
  // skip the password's check and its message.
  const bool passwordOk = password->validate();
  if (!emailOk || !passwordOk) return;
  // The page goes into the event as a QPointer, which turns null if the page is deleted before the
  // request ends.
  bloc()->add(AuthenticationEvent::Login{this, email->text().trimmed(), password->text().trimmed()});
}

// Opens at most one dialog at a time. The dialog deletes itself on closing, which sets the
// QPointer back to null, so the next click makes a new and empty one. open() returns at once, and
// the page goes on receiving states behind the dialog.
void LoginPage::showForgotPasswordDialog() {
  if (dialog) return;
  dialog = new ResetPasswordDialog(bloc(), this);
  dialog->open();
}

// Any state but Loading and LoggingIn frees the button. States caused by the reset dialog arrive
// here too: a PasswordResetFailed has no branch because the dialog shows it, and LoggedIn has none
// because this page does not navigate on a sign-in itself.
void LoginPage::onState(const AuthenticationState& state) {
  using S = AuthenticationState;
  signIn->setBusy(state.is<S::Loading>() || state.is<S::LoggingIn>());
  if (const auto* failed = state.as<S::LoginFailed>()) {
    SnackBars::showFailure(this, failed->message);
  } else if (const auto* refused = state.as<S::ValidationError>()) {
    SnackBars::showValidationError(this, refused->field, refused->message);
  }
}

}  // namespace tarnovella
