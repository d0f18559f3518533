/*
 * Declares the sign-in page, whose widgets exist from construction on, while its link to the
 * session state holder is made later, by bloc().
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tarnovella {

class AuthenticationBloc;
class ClickableLabel;
class GradientButton;
class ModernTextField;
class ResetPasswordDialog;
struct AuthenticationState;

// "/login": the brand panel and the sign-in card, with the password-reset dialog.
class LoginPage final : public QWidget {
  Q_OBJECT
 public:
  explicit LoginPage(QWidget* parent = nullptr);

  // The getters lend out widgets that the page owns: a caller must neither delete them nor keep
  // them longer than the page.
  ModernTextField* emailField() const { return email; }
  ModernTextField* passwordField() const { return password; }
  GradientButton* signInButton() const { return signIn; }
  ClickableLabel* createAccountLink() const { return createAccount; }
  ClickableLabel* privacyFooter() const { return footer; }
  QWidget* forgotPasswordButton() const { return forgot; }
  // The reset dialog while it is open.
  ResetPasswordDialog* resetDialog() const { return dialog; }

  void submit();
  void showForgotPasswordDialog();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Use this rather than authBloc, which stays null until the first successful lookup.
  std::shared_ptr<AuthenticationBloc> bloc();
  void onState(const AuthenticationState& state);

  std::shared_ptr<AuthenticationBloc> authBloc;
  ModernTextField* email;
  ModernTextField* password;
  GradientButton* signIn;
  QWidget* forgot;
  ClickableLabel* createAccount;
  ClickableLabel* footer;
  // Turns null when the dialog deletes itself; a plain pointer would dangle and keep the next
  // dialog from opening.
  QPointer<ResetPasswordDialog> dialog;
};

}  // namespace tarnovella
