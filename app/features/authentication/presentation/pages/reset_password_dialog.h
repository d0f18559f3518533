#pragma once

#include "core/bloc/subscription.h"

#include <QDialog>

#include <memory>

namespace tarnovella {

class AuthenticationBloc;
class GradientButton;
class TextField;
struct AuthenticationState;

// "Reset Password": a modal dialog with one address field. Each opening starts empty.
class ResetPasswordDialog final : public QDialog {
  Q_OBJECT
 public:
  ResetPasswordDialog(std::shared_ptr<AuthenticationBloc> bloc, QWidget* page);

  TextField* emailField() const { return email; }
  GradientButton* sendButton() const { return send; }
  QPushButton* cancelButton() const { return cancel; }

 private:
  void onState(const AuthenticationState& state);

  std::shared_ptr<AuthenticationBloc> bloc;
  QWidget* page;
  TextField* email;
  GradientButton* send;
  QPushButton* cancel;
};

}  // namespace tarnovella
