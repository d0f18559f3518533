/*
 * Asks for an address and sends the password-reset request through the state holder it is given.
 * Send adds a ForgotPassword event, and the answer comes back through onState(), which closes the
 * dialog on success and leaves it open on failure for another try. Messages appear on the page
 * beneath, which as the parent outlives the dialog.
 */
#include "features/authentication/presentation/pages/reset_password_dialog.h"

#include "core/theme/app_theme.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/text_field.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/authentication/presentation/widgets/auth_widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarnovella {

// The dialog shares ownership of the state holder. authBloc is empty after the move, so the body
// has to use the member.
ResetPasswordDialog::ResetPasswordDialog(std::shared_ptr<AuthenticationBloc> authBloc, QWidget* page)
    : QDialog(page), bloc(std::move(authBloc)), page(page) {
  setObjectName(QStringLiteral("ResetPasswordDialog"));
  setWindowTitle(QStringLiteral("Reset Password"));
  setModal(true);
  // accept() and reject() delete the dialog as well through this attribute, so it must live on the
  // heap.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedWidth(400);
  returnToWindowOnClose(this);
  // A surface of its own with a border, over the dimmed and blurred window.
  setStyleSheet(QStringLiteral(
      "QDialog#ResetPasswordDialog { background: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 12px; }"));
  new BlurBehind(this, 5);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);
  column->addWidget(new IconTile(QStringLiteral("lock_reset"), 56, false, AuthColors::accent, this), 0,
                    Qt::AlignHCenter);
  column->addWidget(makeText(QStringLiteral("Reset Password"), 20, QFont::Bold, AppColors::mainText, true, this));
  auto* explain =
      makeText(QStringLiteral("Enter your email address and we'll send you instructions to reset your password."), 13,
               QFont::Normal, AppColors::secondaryText, true, this);
  explain->setWordWrap(true);
  column->addWidget(explain);
  // The form gives this field no look of its own: it takes the theme's, with the floating label.
  email = new TextField(QStringLiteral("Email Address"), QStringLiteral("Enter your email address"),
                        QStringLiteral("email"), this);
  email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  email->setObjectName(QStringLiteral("resetEmailField"));
  column->addWidget(email);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("resetCancel"));
  cancel->setFixedHeight(40);
  send = new GradientButton(QStringLiteral("Send Reset Email"), 40, this);
  send->setObjectName(QStringLiteral("resetSend"));
  buttons->addWidget(cancel, 1);
  buttons->addWidget(send, 1);
  column->addLayout(buttons);

  // Cancel only closes the form: no event goes out, so a request already sent runs on.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The form checks nothing itself, so an empty address is sent as well. Should a ValidationError
  // come back, onState() below has no branch for it; LoginPage::onState() shows it.
  connect(send, &QPushButton::clicked, this,
          [this] { bloc->add(AuthenticationEvent::ForgotPassword{email->text().trimmed()}); });
  bloc->listen(this, [this](const AuthenticationState& state) { onState(state); });
  // Only states published from now on close or answer the dialog; an earlier request's outcome does not.
  send->setBusy(bloc->state().is<AuthenticationState::SendingPasswordReset>());
}

void ResetPasswordDialog::onState(const AuthenticationState& state) {
  using S = AuthenticationState;
  // Any other state frees the button, so after a failure the same dialog can send again.
  send->setBusy(state.is<S::SendingPasswordReset>());
  if (state.is<S::PasswordResetSent>()) {
    // Shown on the page, since accept() takes the dialog away and the message has to outlast it.
    SnackBars::showSuccess(page, QStringLiteral("Password reset instructions sent to your email"));
    accept();
  } else if (const auto* failed = state.as<S::PasswordResetFailed>()) {
    SnackBars::showFailure(page, failed->message);
  }
}

}  // namespace tarnovella
